// The HID braille display halves without a device: the report descriptor
// parser, the display it finds, the output reports of the cells and the key
// state over input reports. The descriptors are those of the virtual
// displays (sim/hb), written out byte for byte there from the layouts; the
// expectations here are stated on their own, so that each side checks the
// other.
#include "hb/protocol.h"
#include "hb.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the parser should find in one virtual display, stated by hand. Each pair in inputReports is
// a report ID and its length in bytes without the ID byte: "20" has report 1 of 5 bytes, so it
// arrives as 6. ID 0 stands for a display that sends no ID byte.
struct Layout {
    const char *model;
    int rows, columns;
    bool sixDot, numbered;
    std::vector<hb::OutputReport> outputs;
    std::vector<std::pair<std::uint8_t, std::size_t>> inputReports;
    const char *quirk;
};

// In "32x10" the input report is 44 bytes: 32 bits of keys and row routers, then 320 bits of
// routers, so 4 + 40. Models are looked up by the first string, which must match a name known to
// find_model.
const Layout layouts[] = {
    {"40", 1, 40, false, false, {{0, 40}}, {{0, 7}}, nullptr},
    {"20", 1, 20, false, true, {{3, 20}}, {{1, 5}, {2, 3}}, nullptr},
    {"32x10", 10, 32, false, true, {{1, 320}}, {{2, 44}}, nullptr},
    {"6dot", 1, 20, true, false, {{0, 20}}, {{0, 2}}, nullptr},
    {"quirk", 1, 40, false, false, {{0, 40}}, {{0, 7}}, "cells without a usage"},
};

// GoogleTest finds this by argument-dependent lookup and prints the model name when a case fails,
// in place of the raw bytes of the struct.
void PrintTo(const Layout &l, std::ostream *out) { *out << l.model; }

// Runs both stages, the parser and then the search for the display. Either stage can fail and
// leave its reason in `error`, so callers print that string whichever one refused.
std::optional<hb::Display> display_of(const sim::hb::Model &m, std::string &error)
{
    const auto parsed = hb::parse(m.descriptor, error);
    if (!parsed) return std::nullopt;
    // The quirk comes from the model's vendor and product. A null quirk is an ordinary argument
    // here: a display that names its own cells needs none.
    return hb::find_display(*parsed, hb::find_quirk(m.vendor, m.product), error);
}

class Models : public ::testing::TestWithParam<Layout> {};

TEST_P(Models, CellsRowsAndReports)
{
    const Layout &l = GetParam();
    const sim::hb::Model *m = sim::hb::find_model(l.model);
    ASSERT_NE(m, nullptr);
    std::string error;
    const auto d = display_of(*m, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->rows, l.rows);
    EXPECT_EQ(d->columns, l.columns);
    EXPECT_EQ(d->sixDot, l.sixDot);
    EXPECT_EQ(d->numbered, l.numbered);
    ASSERT_EQ(d->outputs.size(), l.outputs.size());
    for (std::size_t i = 0; i < l.outputs.size(); ++i) {
        EXPECT_EQ(d->outputs[i].id, l.outputs[i].id);
        EXPECT_EQ(d->outputs[i].bytes, l.outputs[i].bytes);
    }
    EXPECT_EQ(d->inputReports, l.inputReports);
    EXPECT_STREQ(d->quirk ? d->quirk : "", l.quirk ? l.quirk : "");
    // Every model has its cells one byte each, from the start of its report.
    ASSERT_EQ(d->cells.size(), static_cast<std::size_t>(l.rows * l.columns));
    for (std::size_t i = 0; i < d->cells.size(); ++i) {
        // Cell positions count bits from after the ID byte: cell 3 sits at bit 24 of output 0,
        // which is byte 4 of the buffer that build_output fills.
        EXPECT_EQ(d->cells[i].output, 0u);
        EXPECT_EQ(d->cells[i].bit, 8 * i) << i;
    }
    // This holds for the quirk model as well, although find_display refuses that descriptor when
    // it gets no quirk. The check therefore asks less than a full search for cells.
    EXPECT_TRUE(hb::is_braille_display(m->descriptor));
}

TEST_P(Models, RefreshReachesTheDisplay)
{
    const Layout &l = GetParam();
    const sim::hb::Model *m = sim::hb::find_model(l.model);
    std::string error;
    const auto d = display_of(*m, error);
    ASSERT_TRUE(d) << error;
    Bytes cells(d->cells.size());
    // The values wrap at 256: cell 0 is 0xC1, cell 9 is 0x00. As 7 is odd, 256 cells pass before a
    // value repeats, so a shifted or swapped cell shows up. 0xC1 also has dots 7 and 8 set, which
    // the 6-dot case below needs.
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(0xC1 + 7 * i);
    // Three spare bytes filled with 0xEE follow the report, so that a write past its end can be
    // seen, and so that the returned size, not the buffer's size, tells how much to send.
    Bytes out(hb::output_size(*d, 0) + 3, 0xEE);
    const std::size_t size = hb::build_output(*d, 0, cells, out);
    ASSERT_EQ(size, 1 + l.outputs[0].bytes);
    EXPECT_EQ(out[0], l.outputs[0].id);
    EXPECT_EQ(out[size], 0xEE);  // nothing past the report
    sim::hb::Display device(*m);
    // The device gets the ID byte too, even when the display has no report IDs and the byte is 0.
    ASSERT_TRUE(device.output(std::span(out).first(size)));
    Bytes shown = cells;
    // A 6-dot display has no dots 7 and 8, the two top bits, so 0xC1 is shown as 0x01.
    if (l.sixDot)
        for (auto &c : shown) c &= 0x3F;
    EXPECT_EQ(device.cells(), shown);
    EXPECT_TRUE(device.problems().empty());
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores. A
// model not listed here keeps its own name, as "quirk" does, so a new one must meet that rule or
// get an entry.
INSTANTIATE_TEST_SUITE_P(Hb, Models, ::testing::ValuesIn(layouts),
                         [](const auto &tp) {
                             std::string n = tp.param.model;
                             return n == "32x10" ? std::string("multi") : n == "6dot" ? std::string("six") :
                                    n == "40" ? std::string("row40") : n == "20" ? std::string("ids20") : n;
                         });

// Compares whole reports with bytes written out by hand, so this test does not depend on the
// virtual display reading the report the same way as build_output writes it.
TEST(HbFrames, ExactBytes)
{
    std::string error;
    const auto row = display_of(*sim::hb::find_model("40"), error);
    ASSERT_TRUE(row) << error;
    Bytes cells(40, 0);
    cells[0] = 0x01;   // dot 1
    cells[1] = 0x80;   // dot 8
    cells[39] = 0xFF;
    Bytes out(41);
    ASSERT_EQ(hb::build_output(*row, 0, cells, out), 41u);
    Bytes expected(41, 0);
    expected[1] = 0x01;
    expected[2] = 0x80;
    expected[40] = 0xFF;
    EXPECT_EQ(out, expected);

    const auto ids = display_of(*sim::hb::find_model("20"), error);
    ASSERT_TRUE(ids) << error;
    Bytes twenty(20);
    // Cells 1 to 20 make a shift by one visible, and the leading 3 in the expected bytes is the
    // report ID, not a cell.
    std::iota(twenty.begin(), twenty.end(), 1);
    Bytes out20(21);
    ASSERT_EQ(hb::build_output(*ids, 0, twenty, out20), 21u);
    EXPECT_EQ(out20, (Bytes{3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

    const auto six = display_of(*sim::hb::find_model("6dot"), error);
    ASSERT_TRUE(six) << error;
    // All eight dots are asked for, and each cell must leave as 0x3F: the dots that the display
    // lacks are masked off before sending. Byte 0 stays 0, because it is the ID and not a cell.
    Bytes sixCells(20, 0xFF);
    Bytes outSix(21);
    ASSERT_EQ(hb::build_output(*six, 0, sixCells, outSix), 21u);
    Bytes expectedSix(21, 0x3F);
    expectedSix[0] = 0;
    EXPECT_EQ(outSix, expectedSix);

    // A buffer too small, a wrong cell count, a report that is not there.
    Bytes small(40);
    // Each refusal returns 0. The buffer is one byte short of the 41 needed for the ID and 40
    // cells; then 39 cells are given for a row of 40; then output index 1 is asked of a display
    // whose one output has index 0.
    EXPECT_EQ(hb::build_output(*row, 0, cells, small), 0u);
    EXPECT_EQ(hb::build_output(*row, 0, std::span(cells).first(39), out), 0u);
    EXPECT_EQ(hb::build_output(*row, 1, cells, out), 0u);
}

// ---- Keys -------------------------------------------------------------------

struct Fed {
    // Events and notes are kept in the order of the reports that caused them. A report may add to
    // both lists, and one that adds to neither is counted in `silent`, so a test can also tell
    // when something happened.
    std::vector<key_event> events;
    std::vector<std::string> notes;
    int silent = 0;  // reports that gave neither
};

// The key state is the caller's and is changed by the call, so keys left down by one call are
// still held at the next. Tests use this to look at a half-finished chord.
Fed feed(hb::KeyState &keys, const std::vector<Bytes> &reports)
{
    Fed out;
    for (const Bytes &r : reports) {
        const hb::Decoded d = keys.feed(r);
        if (d.event) out.events.push_back(*d.event);
        if (d.note) {
            char text[200];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(text, sizeof text, d.note, d.noteValue);
#pragma GCC diagnostic pop
            out.notes.push_back(text);
        }
        if (!d.event && !d.note) ++out.silent;
    }
    return out;
}

// One key action on one model and the event it should give. The action chooses how `argument` is
// read. A usage is written with its page in the upper 16 bits: 0x41021A is usage 0x21A of page
// 0x41.
struct KeyCase {
    const char *model;
    const char *action;  // "chord", "space-chord", "routing", "row", "press"
    int argument;        // dots, cell, row, or a usage
    int type;
    int code;
    int dots;
};

// Routing codes count cells from 0 across the whole display, row after row: on "32x10" the last is
// 10 * 32 - 1 = 319, and the key of row 3 stands for that row's first cell, 3 * 32 = 96. Space
// alone is a KEY_DOTS event with code ' ', while space with dots becomes KEY_DOTS_COMMAND and
// keeps the dots.
const KeyCase keyCases[] = {
    {"40", "chord", 0x13, KEY_DOTS, 0, 0x13},
    {"40", "chord", 0xC0, KEY_DOTS, 0, 0xC0},
    {"40", "space-chord", 0x00, KEY_DOTS, ' ', 0},
    {"40", "space-chord", 0x09, KEY_DOTS_COMMAND, 0, 0x09},
    {"40", "routing", 0, KEY_ROUTING, 0, 0},
    {"40", "routing", 39, KEY_ROUTING, 39, 0},
    {"40", "press", 0x41021A, KEY_COMMAND, CMD_BACKWARD, 0},
    {"40", "press", 0x41021B, KEY_COMMAND, CMD_FORWARD, 0},
    {"20", "chord", 0x0F, KEY_DOTS, 0, 0x0F},
    {"20", "space-chord", 0x00, KEY_DOTS, ' ', 0},
    {"20", "routing", 19, KEY_ROUTING, 19, 0},
    {"20", "press", 0x41021C, KEY_COMMAND, CMD_UP, 0},
    {"20", "press", 0x41021D, KEY_COMMAND, CMD_DOWN, 0},
    {"20", "press", 0x41020B, KEY_DOTS, ' ', 0},  // right space alone
    {"32x10", "chord", 0xFF, KEY_DOTS, 0, 0xFF},
    {"32x10", "routing", 0, KEY_ROUTING, 0, 0},
    {"32x10", "routing", 100, KEY_ROUTING, 100, 0},
    {"32x10", "routing", 319, KEY_ROUTING, 319, 0},
    {"32x10", "row", 3, KEY_ROUTING, 96, 0},
    {"32x10", "press", 0x410210, KEY_COMMAND, CMD_RETURN, 0},
    {"32x10", "press", 0x410211, KEY_COMMAND, CMD_UP, 0},
    {"32x10", "press", 0x410214, KEY_COMMAND, CMD_FORWARD, 0},
    {"6dot", "chord", 0x3F, KEY_DOTS, 0, 0x3F},
    {"6dot", "space-chord", 0x01, KEY_DOTS_COMMAND, 0, 0x01},
    {"6dot", "press", 0x410215, KEY_COMMAND, CMD_RETURN, 0},
    {"6dot", "press", 0x410218, KEY_COMMAND, CMD_BACKWARD, 0},
    {"6dot", "press", 0x410217, KEY_COMMAND, CMD_DOWN, 0},
    {"quirk", "chord", 0x07, KEY_DOTS, 0, 0x07},
    {"quirk", "routing", 7, KEY_ROUTING, 7, 0},
};

void PrintTo(const KeyCase &c, std::ostream *out) { *out << c.model << ' ' << c.action << ' ' << c.argument; }

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, OneEventWhenTheLastKeyComesUp)
{
    const KeyCase &c = GetParam();
    const sim::hb::Model *m = sim::hb::find_model(c.model);
    std::string error;
    const auto d = display_of(*m, error);
    ASSERT_TRUE(d) << error;
    sim::hb::Display device(*m);
    std::vector<Bytes> reports;
    const std::string action = c.action;
    // The device turns the action into input reports, from the first key down to the last key up.
    // An action that matches none of these names leaves the list empty and is caught by the size
    // check below.
    if (action == "chord") reports = device.chord(static_cast<std::uint8_t>(c.argument), false);
    if (action == "space-chord") reports = device.chord(static_cast<std::uint8_t>(c.argument), true);
    if (action == "routing") reports = device.routing(c.argument);
    if (action == "row") reports = device.row_routing(c.argument);
    if (action == "press") {
        const std::uint32_t usage = static_cast<std::uint32_t>(c.argument);
        reports = device.press(std::span(&usage, 1));
    }
    // A press needs at least one report with the key down and one with it up. Fewer means that the
    // model could not make them, and the test would then prove nothing.
    ASSERT_GE(reports.size(), 2u) << "the model has no such key";
    hb::KeyState keys(*d);
    const Fed fed = feed(keys, reports);
    // The streamed part is evaluated when the check fails, which is when there is a first note to
    // print; front() is never called on an empty list.
    EXPECT_TRUE(fed.notes.empty()) << fed.notes.front();
    ASSERT_EQ(fed.events.size(), 1u);
    EXPECT_EQ(fed.events[0].type, c.type);
    EXPECT_EQ(fed.events[0].code, c.code);
    EXPECT_EQ(fed.events[0].dots, c.dots);
    // Nothing before the last report: keys held give no event.
    EXPECT_EQ(fed.silent, static_cast<int>(reports.size()) - 1);
    EXPECT_TRUE(keys.held().empty());
}

INSTANTIATE_TEST_SUITE_P(Hb, Keys, ::testing::ValuesIn(keyCases));

const hb::Display &row40()
{
    // Parsed on the first call and kept until the program ends, so the reference outlives each
    // KeyState built from it, whatever that object keeps of the display.
    static const hb::Display d = [] {
        std::string error;
        auto found = display_of(*sim::hb::find_model("40"), error);
        return *found;
    }();
    return d;
}

// Input report of the 40-cell row: dots byte, space and panning, 5 router bytes.
Bytes report40(std::uint8_t dots, std::uint8_t second = 0, int router = -1)
{
    Bytes r(7, 0);
    r[0] = dots;
    r[1] = second;
    // Routers are numbered from the lowest bit of byte 2: router 5 is 0x20 in byte 2, router 39 is
    // 0x80 in byte 6. The default of -1 leaves all five bytes at 0.
    if (router >= 0) r[2 + router / 8] = static_cast<std::uint8_t>(1u << (router % 8));
    return r;
}

TEST(HbKeys, ChordBuiltOverSeveralReports)
{
    hb::KeyState keys(row40());
    // Dot 1 down, dot 4 joins, dot 1 up, dot 4 up: one chord of dots 1 and 4.
    const Fed fed = feed(keys, {report40(0x01), report40(0x09), report40(0x08), report40(0x00)});
    ASSERT_EQ(fed.events.size(), 1u);
    EXPECT_EQ(fed.events[0].type, KEY_DOTS);
    // The chord is the union of what was down since the first key: 0x01 | 0x08 = 0x09, although
    // dot 4 alone was down just before the end.
    EXPECT_EQ(fed.events[0].dots, 0x09);
    EXPECT_EQ(fed.silent, 3);
    // The held usages while dot 4 alone is down.
    EXPECT_EQ(feed(keys, {report40(0x08)}).silent, 1);
    // Held keys are listed by full usage, not by dot bit: dot 1 is usage 0x201, so dot 4 is 0x204,
    // with page 0x41 in front.
    EXPECT_EQ(keys.held(), (std::vector<std::uint32_t>{0x410204}));
}

TEST(HbKeys, MixedKeysNameNoKey)
{
    hb::KeyState keys(row40());
    // Dot 1 and router 5 go down in one report. Each would be a valid key alone, but together they
    // give a note that counts both, and no event.
    const Fed dotsAndRouter = feed(keys, {report40(0x01, 0, 5), report40(0)});
    EXPECT_TRUE(dotsAndRouter.events.empty());
    ASSERT_EQ(dotsAndRouter.notes.size(), 1u);
    EXPECT_EQ(dotsAndRouter.notes[0], "HID braille keys pressed together that name no key (2 of them)");
    Bytes twoRouters = report40(0, 0, 3);
    // Adds router 0 to router 3, making the byte 0x09. Two routing keys have no single cell to
    // report, so they are refused like keys of different kinds.
    twoRouters[2] |= 0x01;
    const Fed routers = feed(keys, {twoRouters, report40(0)});
    EXPECT_TRUE(routers.events.empty());
    ASSERT_EQ(routers.notes.size(), 1u);
    // After that, the next key is clean.
    const Fed pan = feed(keys, {report40(0, 0x02), report40(0)});
    ASSERT_EQ(pan.events.size(), 1u);
    EXPECT_EQ(pan.events[0].code, CMD_BACKWARD);
}

TEST(HbKeys, ShortLongAndUnknownReports)
{
    hb::KeyState keys(row40());
    // Two bytes where seven are described. The report is dropped whole: the dot in its first byte
    // does not become held. An empty report gets the same treatment.
    const Fed shortReport = feed(keys, {Bytes{0x01, 0x00}});
    ASSERT_EQ(shortReport.notes.size(), 1u);
    EXPECT_EQ(shortReport.notes[0], "HID input report of 2 bytes unknown or short: ignored");
    EXPECT_TRUE(keys.held().empty());
    EXPECT_TRUE(feed(keys, {Bytes{}}).notes.size() == 1);
    // Bytes past the described seven are left alone.
    Bytes longer = report40(0x02);
    // The 57 added bytes are all ones, so reading any of them as keys would spoil the chord of dot
    // 2.
    longer.resize(64, 0xFF);
    const Fed fed = feed(keys, {longer, report40(0)});
    ASSERT_EQ(fed.events.size(), 1u);
    EXPECT_EQ(fed.events[0].dots, 0x02);

    std::string error;
    const auto ids = display_of(*sim::hb::find_model("20"), error);
    ASSERT_TRUE(ids) << error;
    hb::KeyState numbered(*ids);
    // With numbered reports the note names the ID, not the length. Report 9 does not exist on this
    // model, and report 2 exists but has 1 data byte here instead of 3.
    const Fed unknown = feed(numbered, {Bytes{9, 1, 0, 0, 0, 0}, Bytes{2, 1}});
    ASSERT_EQ(unknown.notes.size(), 2u);
    EXPECT_EQ(unknown.notes[0], "HID input report 9 unknown or short: ignored");
    EXPECT_EQ(unknown.notes[1], "HID input report 2 unknown or short: ignored");
    // Array values out of range name no key.
    const Fed outOfRange = feed(numbered, {Bytes{1, 12, 200, 0, 0, 0}, Bytes{1, 0, 0, 0, 0, 0}});
    EXPECT_TRUE(outOfRange.events.empty());
    EXPECT_TRUE(outOfRange.notes.empty());
    // Keys held in two reports at once: routers in report 2 keep the chord open.
    const Fed two = feed(numbered, {Bytes{1, 1, 0, 0, 0, 0}, Bytes{2, 0x01, 0, 0}, Bytes{1, 0, 0, 0, 0, 0},
                                    Bytes{2, 0, 0, 0}});
    EXPECT_TRUE(two.events.empty());
    ASSERT_EQ(two.notes.size(), 1u);
    EXPECT_EQ(two.silent, 3);
}

TEST(HbKeys, KeysTheTableDoesNotNameAreNoted)
{
    // A small display made for this test. Input bit 0 is the unnamed usage and bit 1 is dot 1, so
    // 0x01 and 0x02 press them; six constant bits fill up the byte. The output is 12 cells (0x0C)
    // of 8 bits.
    const Bytes descriptor = {
        0x05, 0x41, 0x09, 0x01, 0xA1, 0x01,  // Braille Display
        0x0A, 0x30, 0x02,                    //   Usage (0x230, not in the key table)
        0x0A, 0x01, 0x02,                    //   Usage (Dot 1)
        0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x02, 0x81, 0x02,
        0x95, 0x06, 0x81, 0x03,
        0x09, 0x03, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0C, 0x91, 0x02,
        0xC0,
    };
    std::string error;
    const auto parsed = hb::parse(descriptor, error);
    ASSERT_TRUE(parsed) << error;
    const auto d = hb::find_display(*parsed, nullptr, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->columns, 12);
    hb::KeyState keys(*d);
    const Fed fed = feed(keys, {Bytes{0x01}, Bytes{0x00}});
    EXPECT_TRUE(fed.events.empty());
    ASSERT_EQ(fed.notes.size(), 1u);
    // The full usage is in the note, so that a key missing from the table can be identified from
    // the message. The key state stays usable: dot 1 works right afterwards.
    EXPECT_EQ(fed.notes[0], "HID braille key 0x410230 not in the key table");
    const Fed dot = feed(keys, {Bytes{0x02}, Bytes{0x00}});
    ASSERT_EQ(dot.events.size(), 1u);
    EXPECT_EQ(dot.events[0].dots, 0x01);
}

// ---- The quirk ----------------------------------------------------------------

TEST(HbQuirks, CellsWithoutAUsage)
{
    const sim::hb::Model *m = sim::hb::find_model("quirk");
    std::string error;
    const auto parsed = hb::parse(m->descriptor, error);
    ASSERT_TRUE(parsed) << error;
    // The descriptor parses without error; it is the search for cells that fails. The same parsed
    // result then succeeds with the quirk, so the quirk acts on find_display and not on the
    // parser.
    EXPECT_FALSE(hb::find_display(*parsed, nullptr, error));
    EXPECT_EQ(error, "a Braille Display collection without braille cells");
    const hb::Quirk *q = hb::find_quirk(0x1209, 0x0005);
    ASSERT_NE(q, nullptr);
    const auto d = hb::find_display(*parsed, q, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->cellCount(), 40);
    EXPECT_EQ(hb::find_quirk(0x1209, 0x0001), nullptr);
    // A quirk for unnamed cells leaves a display that names its own alone.
    const auto named = hb::parse(sim::hb::find_model("40")->descriptor, error);
    ASSERT_TRUE(named);
    const auto d40 = hb::find_display(*named, q, error);
    ASSERT_TRUE(d40);
    EXPECT_EQ(d40->cellCount(), 40);
}

// ---- Descriptors that lie ---------------------------------------------------------

Bytes repeat(Bytes unit, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sets the usage page to 0x41, which stays in force for what follows, then opens a Braille Display
// collection without closing it. These byte strings are built at start-up from top to bottom of
// the file, so they must stay above the tables that use them.
const Bytes displayOpen = {0x05, 0x41, 0x09, 0x01, 0xA1, 0x01};
const Bytes displayClose = {0xC0};
Bytes cells(int count, int size = 8)
{
    // The count takes two bytes, low byte first: 2000 is 0x07D0 and goes out as D0 07. Size and
    // count are global items and outlast this piece, so an item placed after it inherits them
    // unless it sets its own.
    return {0x09, 0x03, 0x75, static_cast<std::uint8_t>(size), 0x96, static_cast<std::uint8_t>(count & 0xFF),
            static_cast<std::uint8_t>(count >> 8), 0x91, 0x02};
}

struct Lie {
    const char *what;
    Bytes descriptor;
    const char *error;
};

// Offsets in the messages count from 0 and point at the item's first byte. Several cases sit right
// at a limit: 17 pushes against 16, 33 bits against 32, 4097 bytes against 4096. In the report
// length case one Output is 32 bits * 1024 = 4096 bytes, which is still allowed, and the second
// one goes over.
const Lie lies[] = {
    {"item cut short", {0x05, 0x41, 0x26, 0xFF}, "an item cut short at byte 2"},
    {"long item cut short", {0xFE, 0x05, 0x10, 0x01, 0x02}, "a long item cut short at byte 0"},
    {"long item without size", {0x05, 0x41, 0xFE}, "a long item cut short at byte 2"},
    {"report size over 32 bits", {0x75, 0x21}, "a report size of 33 bits, more than 32"},
    {"report count of 10,000", concat({displayOpen, cells(10000)}), "a report count of 10000, more than 4096"},
    {"nested 1000 deep", repeat({0xA1, 0x02}, 1000), "collections nested deeper than 32"},
    {"usage range backwards", {0x05, 0x41, 0x1A, 0x08, 0x02, 0x2A, 0x01, 0x02}, "a usage range that runs backwards at byte 5"},
    {"usage maximum alone", {0x29, 0x05}, "a Usage Maximum without a Usage Minimum at byte 0"},
    {"usage range too wide", {0x19, 0x00, 0x2A, 0xFF, 0xFF}, "more than 4096 usages for one item"},
    {"end without collection", {0xC0}, "an End Collection without a Collection at byte 0"},
    {"collection left open", displayOpen, "a collection left open at the end (1 open)"},
    {"pop without push", {0xA4, 0xB4, 0xB4}, "a Pop without a Push at byte 2"},
    {"push too deep", repeat({0xA4}, 17), "Push nested deeper than 16"},
    {"report ID 0", {0x85, 0x00}, "report ID 0, not 1 to 255"},
    {"report over 4096 bytes", concat({displayOpen, {0x75, 0x20, 0x96, 0x00, 0x04, 0x91, 0x02, 0x91, 0x02}, displayClose}),
     "report 0 longer than 4096 bytes"},
    {"descriptor over 4096 bytes", Bytes(4097, 0x00), "a report descriptor of 4097 bytes, more than 4096"},
};

void PrintTo(const Lie &l, std::ostream *out) { *out << l.what; }

class Lies : public ::testing::TestWithParam<Lie> {};

TEST_P(Lies, RefusedWithTheirFault)
{
    std::string error;
    EXPECT_FALSE(hb::parse(GetParam().descriptor, error));
    EXPECT_EQ(error, GetParam().error);
    // The quick check must refuse these too, including the ones that do open a Braille Display
    // collection before the fault comes.
    EXPECT_FALSE(hb::is_braille_display(GetParam().descriptor));
}

INSTANTIATE_TEST_SUITE_P(Hb, Lies, ::testing::ValuesIn(lies), [](const auto &tp) {
    std::string name;
    // Turns the description into a test name: "report count of 10,000" becomes
    // report_count_of_10_000. Two descriptions that differ in punctuation alone would clash. The
    // cast is needed because isalnum is undefined for negative char values.
    for (const char *c = tp.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

struct NoDisplay {
    const char *what;
    Bytes descriptor;
    const char *error;
};

// These descriptors are well formed, and the fault lies in the display they describe. 2000 cells
// pass the parser's limit of 4096 per count but exceed the 1024 cells of a display. The 6-dot
// piece sets no size of its own and takes over the 8 bits left by the cells before it.
const NoDisplay noDisplays[] = {
    {"no display collection", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0},
     "no Braille Display collection"},
    {"no cells", concat({displayOpen, {0x0A, 0x01, 0x02, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02}, displayClose}),
     "a Braille Display collection without braille cells"},
    {"2000 cells", concat({displayOpen, cells(2000), displayClose}), "more than 1024 braille cells"},
    {"cells of 4 bits", concat({displayOpen, cells(40, 4), displayClose}), "braille cells of 4 bits, not 8"},
    {"6-dot and 8-dot cells",
     concat({displayOpen, cells(20), {0x09, 0x04, 0x95, 0x14, 0x91, 0x02}, displayClose}),
     "both 6-dot and 8-dot braille cells"},
    {"rows of different lengths",
     concat({displayOpen, {0x09, 0x02, 0xA1, 0x02}, cells(20), {0xC0, 0x09, 0x02, 0xA1, 0x02}, cells(19), {0xC0},
             displayClose}),
     "braille rows of different lengths (one of 19 cells)"},
    {"cells in and out of rows",
     concat({displayOpen, {0x09, 0x02, 0xA1, 0x02}, cells(20), {0xC0}, cells(20), displayClose}),
     "braille cells both inside and outside Braille Row collections"},
    {"cells outside the display", concat({{0x05, 0x41}, cells(40)}), "no Braille Display collection"},
};

void PrintTo(const NoDisplay &l, std::ostream *out) { *out << l.what; }

class NoDisplays : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(NoDisplays, RefusedWithTheirFault)
{
    std::string error;
    const auto parsed = hb::parse(GetParam().descriptor, error);
    // Parsing has to succeed first; otherwise the error compared below could come from the parser
    // instead of the search.
    ASSERT_TRUE(parsed) << error;
    EXPECT_FALSE(hb::find_display(*parsed, nullptr, error));
    EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Hb, NoDisplays, ::testing::ValuesIn(noDisplays), [](const auto &tp) {
    std::string name;
    for (const char *c = tp.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// ---- The parser's own rules -----------------------------------------------------------

TEST(HbParser, FieldsUsagesAndGlobals)
{
    const Bytes descriptor = {
        0x05, 0x09,                    // Usage Page (Button)
        0x19, 0x01, 0x29, 0x03,        // Usage Minimum (1), Usage Maximum (3)
        0x0B, 0x01, 0x02, 0x41, 0x00,  // Usage (0x41:0x201)
        0x15, 0x81, 0x25, 0x7F,        // Logical Minimum (-127), Logical Maximum (127)
        0x75, 0x04, 0x95, 0x05,        // Report Size (4), Report Count (5)
        0xA4,                          // Push
        0x85, 0x07,                    // Report ID (7)
        0x75, 0x02,                    // Report Size (2)
        0x81, 0x06,                    // Input (Data, Variable, Relative)
        0xB4,                          // Pop: no ID, 4 bits
        0xFE, 0x02, 0x10, 0xAA, 0xBB,  // a long item, skipped
        0x15, 0x00, 0x26, 0xFF, 0x00,  // Logical 0 to 255
        0x09, 0x05,                    // Usage (Button 5)
        0x91, 0x00,                    // Output (Data, Array)
        0x09, 0x05, 0x05, 0x41,        // Usage (5) then Usage Page (Braille): the page at the main item
        0xB1, 0x01,                    // Feature (Constant)
    };
    std::string error;
    const auto d = hb::parse(descriptor, error);
    ASSERT_TRUE(d) << error;
    // One item with a report ID is enough to make the whole descriptor numbered, even though the
    // fields after the Pop have ID 0.
    EXPECT_TRUE(d->numbered);
    ASSERT_EQ(d->fields.size(), 3u);
    const hb::Field &in = d->fields[0];
    EXPECT_EQ(in.kind, hb::ReportKind::input);
    EXPECT_EQ(in.reportId, 7);
    EXPECT_EQ(in.size, 2u);
    EXPECT_EQ(in.count, 5u);
    // The single byte 0x81 is read as signed, hence -127. The later maximum of 255 is written in
    // two bytes, FF 00, and so stays positive.
    EXPECT_EQ(in.logicalMinimum, -127);
    EXPECT_EQ(in.logicalMaximum, 127);
    EXPECT_EQ(in.flags, hb::FIELD_VARIABLE | hb::FIELD_RELATIVE);
    // Three usages come from the range on page 9 and the fourth brings its own page in a four-byte
    // item. There are five controls, so the fifth has no usage of its own.
    EXPECT_EQ(in.usages, (std::vector<std::uint32_t>{0x90001, 0x90002, 0x90003, 0x410201}));
    EXPECT_EQ(in.usage(4), 0x410201u);  // the last repeats
    const hb::Field &out = d->fields[1];
    EXPECT_EQ(out.reportId, 0);
    // Pop brings back the 4 bits and the missing ID from before the Push. The count of 5 was the
    // same on both sides.
    EXPECT_EQ(out.size, 4u);
    EXPECT_EQ(out.logicalMaximum, 255);
    EXPECT_FALSE(out.variable());
    EXPECT_EQ(out.usage(0), 0x90005u);
    EXPECT_EQ(out.usage(1), 0u);  // past an array's usages: none
    // The usage was given while the Button page was in force, but the page changed before the main
    // item, so it becomes 0x410005 and not 0x90005.
    EXPECT_EQ(d->fields[2].usages, (std::vector<std::uint32_t>{0x410005}));
    ASSERT_NE(d->report(hb::ReportKind::input, 7), nullptr);
    EXPECT_EQ(d->report(hb::ReportKind::input, 7)->bits, 10u);
    // 5 controls of 4 bits are 20 bits, rounded up to 3 whole bytes; the input report above has 5
    // * 2 = 10 bits.
    EXPECT_EQ(d->report(hb::ReportKind::output, 0)->bytes(), 3u);
    EXPECT_EQ(d->report(hb::ReportKind::input, 0), nullptr);
}

TEST(HbParser, CollectionsAndOffsets)
{
    std::string error;
    const auto d = hb::parse(sim::hb::find_model("32x10")->descriptor, error);
    ASSERT_TRUE(d) << error;
    ASSERT_EQ(d->collections.size(), 12u);  // the display, ten rows, the router set
    EXPECT_EQ(d->collections[0].usage, hb::BRAILLE_DISPLAY);
    EXPECT_EQ(d->collections[0].kind, hb::COLLECTION_APPLICATION);
    EXPECT_EQ(d->collections[0].parent, -1);
    // Collections are listed in the order in which they open, so the rows take indices 1 to 10 and
    // name index 0, the display, as their parent.
    for (int row = 1; row <= 10; ++row) {
        EXPECT_EQ(d->collections[static_cast<std::size_t>(row)].usage, hb::BRAILLE_ROW);
        EXPECT_EQ(d->collections[static_cast<std::size_t>(row)].parent, 0);
    }
    EXPECT_EQ(d->collections[11].usage, hb::ROUTER_SET_1);
    // The routers: 320 bits after 32 bits of keys and row routers.
    const hb::Field &routers = d->fields.back().kind == hb::ReportKind::feature ? d->fields[d->fields.size() - 2]
                                                                                : d->fields.back();
    // 32 + 320 = 352 bits, the 44 bytes that the layout table expects for this report.
    EXPECT_EQ(routers.bitOffset, 32u);
    EXPECT_EQ(routers.count, 320u);
    EXPECT_EQ(routers.usage(319), hb::ROUTER_KEY);
}

}  // namespace

// The Handy Tech plug-in loaded on its own, against a pseudo-terminal that
// stands in for the display: the exported model table, the line settings,
// the refresh frames of each model, the status patterns, the keys, and
// the faults an application can provoke through devnr and htdevs.
#include "capture.h"
#include "descriptors.h"
#include "display_driver.h"
#include "ht/handytech.h"
#include "ht_frames.h"
#include "ht_layout.h"
#include "ht_tty.h"
#include "pty_device.h"
#include "taktilo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using testsupport::Bytes;
using testsupport::PtyDevice;
using namespace std::chrono_literals;

namespace {

struct Key {
    int type;
    int value;  // dots for KEY_DOTS, code for KEY_ROUTING and KEY_COMMAND
    bool operator==(const Key &) const = default;
};

std::string show(const std::vector<Key> &keys)
{
    std::string s;
    for (const Key &k : keys) s += "(" + std::to_string(k.type) + "," + std::to_string(k.value) + ")";
    return s;
}

// The plug-in's entry points and exports, and a pseudo-terminal for it.
class HtDriver : public ::testing::Test, public testsupport::DisplayDriver {
protected:
    // The display answers each reset with 0xFE and `identity`.
    HtDriver() : DisplayDriver("libtaktiloht")
    {
        device.set_responder([this](std::span<const std::uint8_t> chunk, const Bytes &) {
            return answering ? httest::reset_answers(chunk, identity) : Bytes{};
        });
    }
    PtyDevice device;
    std::atomic<std::uint8_t> identity{0x00};
    std::atomic<bool> answering{true};
    int (*handyreset)() = plugin.fn<int()>("handyreset");
    ht_model *models = static_cast<ht_model *>(plugin.address("htdevs"));
    std::int32_t &model = *static_cast<std::int32_t *>(plugin.address("devnr"));

    // initbrl on the pseudo-terminal with a fresh record.
    char open() { return init(device.path()); }

    // Descriptors held on the device's terminal: the fixture's own, and
    // the driver's while its port is open.
    std::size_t holders() const { return testsupport::descriptors_of(device.path()).size(); }

    // Distinct patterns, so that a cell sent from the wrong place shows.
    void fill_dots()
    {
        for (int i = 0; i < info.width * info.height; ++i) info.dots[i] = static_cast<unsigned char>(0x80 | (i * 3 + 1));
    }

    // The refresh the open model should get: 0x01, status patterns, cells.
    Bytes expected_refresh(const Bytes &status, int cells) const
    {
        return httest::refresh_frame(status, Bytes(info.dots, info.dots + cells), static_cast<std::size_t>(cells));
    }

    // What one writebrl puts on the line.
    Bytes refresh_sent(std::size_t expectedSize)
    {
        device.clear();
        const auto start = std::chrono::steady_clock::now();
        writebrl(&info);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms) << "a refresh does not pause";
        EXPECT_TRUE(device.wait_for(expectedSize));
        return device.wait_quiet(100ms);
    }

    // Sends the bytes and calls readbrl, after all of them have arrived,
    // until it gives no key; then the line must be empty.
    std::vector<Key> keys_for(const Bytes &bytes)
    {
        device.send(bytes);
        EXPECT_TRUE(httest::wait_pending(device.path(), static_cast<int>(bytes.size())));
        std::vector<Key> keys;
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            key_event e = readbrl();
            if (e.type == KEY_NONE) break;
            Key k{e.type, 0};
            if (e.type == KEY_DOTS) {
                k.value = e.dots;
                if (e.dots == 0) {
                    EXPECT_EQ(e.code, 32) << "the space key carries code 32";
                }
            }
            if (e.type == KEY_ROUTING || e.type == KEY_COMMAND) k.value = e.code;
            keys.push_back(k);
        }
        EXPECT_EQ(httest::pending(device.path()), 0);
        EXPECT_EQ(readbrl().type, KEY_NONE);
        return keys;
    }
};

const Bytes statusAtLoad{0x01, 0x00, 0x00, 0x00};

}  // namespace

TEST_F(HtDriver, ExportsTheModelTableWithItsDocumentedLayout)
{
    EXPECT_STREQ(identbrl(), "HandyTech");
    EXPECT_EQ(model, 2);

    // The record type as a C compiler lays it out.
    const ht_c_layout l = ht_c_layout_of_header();
    EXPECT_EQ(l.id, 0u);
    EXPECT_EQ(l.id_size, 10u);
    EXPECT_EQ(l.name, 10u);
    EXPECT_EQ(l.name_size, 82u);
    EXPECT_EQ(l.status_cells, 92u);
    EXPECT_EQ(l.status_cells_size, 4u);
    EXPECT_EQ(l.cells, 96u);
    EXPECT_EQ(l.cells_size, 4u);
    EXPECT_EQ(l.record, 100u);
    EXPECT_EQ(l.table, 400u);

    // The exported bytes, read at those offsets.
    struct Row {
        const char *id;
        const char *name;
        int status;
        int cells;
    };
    const Row rows[] = {
        {"ht40", "Handy-Tech 40", 4, 40},
        {"ht80", "Handy-Tech 80", 4, 80},
        {"brlwave", "Handy-Tech Braille-Wave", 0, 40},
        {"vario40", "Baum Vario40 via handy-tech emu", 4, 40},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].id);
        const ht_c_record r = ht_c_read_record(models, i);
        EXPECT_STREQ(r.id, rows[i].id);
        EXPECT_STREQ(r.name, rows[i].name);
        EXPECT_EQ(r.status_cells, rows[i].status);
        EXPECT_EQ(r.cells, rows[i].cells);
        // NUL-terminated inside their fields.
        EXPECT_LT(strnlen(models[i].id, sizeof models[i].id), sizeof models[i].id);
        EXPECT_LT(strnlen(models[i].name, sizeof models[i].name), sizeof models[i].name);
    }
}

TEST_F(HtDriver, InitOpensTheLineAndResetsTheDisplayAtOnce)
{
    ASSERT_EQ(open(), 1) << geterror();
    // No pause before the reset, none after its answer.
    EXPECT_LT(took, 500ms);

    // The default model: the 40-cell Braille-Wave, one row.
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 1);
    EXPECT_NE(info.dots, nullptr);
    EXPECT_NE(info.text, nullptr);

    // 19200 baud, 8 data bits, odd parity checked, one stop bit. (A
    // pseudo-terminal keeps no parity generation bit, so the odd scheme and
    // the input check stand for it.)
    termios tio{};
    ASSERT_TRUE(httest::line_settings(device.path(), tio));
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(tio.c_cflag & PARODD);
    EXPECT_TRUE(tio.c_iflag & INPCK);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);

    // The reset, answered at once; nothing more.
    EXPECT_EQ(device.wait_quiet(150ms), Bytes{0xFF});
    closebrl(&info);
}

TEST_F(HtDriver, TheIdentityTheDisplayAnswersSelectsTheModel)
{
    struct Case {
        Bytes answer;  // to the reset
        std::int32_t devnr;
        int width;  // 0: the open fails
        bool status;
    } cases[] = {
        {{0xFE, 0x05}, 0, 40, false},        // Braille Wave
        {{0xFE, 0x89}, 2, 40, true},         // Modular 40
        {{0xFE, 0x88}, 2, 80, true},         // Modular 80
        {{0x7E, 0x83, 0xFE, 0x88}, 2, 80, true},  // bytes before the answer are passed over
        {{0xFE, 0x00}, 1, 80, true},         // unknown: the model at devnr
        {{0xFE, 0x8A}, 3, 40, true},
        {{0xFE, 0x89}, 4, 40, true},         // a known identity does not look at devnr
        {{0xFE}, 2, 0, false},
        {{}, 2, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testsupport::hex(c.answer) + " devnr " + std::to_string(c.devnr));
        const Bytes answer = c.answer;
        device.set_responder([answer](std::span<const std::uint8_t> chunk, const Bytes &) {
            return chunk.size() == 1 && chunk[0] == 0xFF ? answer : Bytes{};
        });
        model = c.devnr;
        device.clear();
        const char ok = open();
        EXPECT_EQ(device.received(), Bytes{0xFF});
        if (!c.width) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(std::string(geterror()), "No answer from the Handy Tech display on " + device.path());
            // One wait for the answer (less the clock's millisecond), and no more.
            EXPECT_GE(took, 990ms);
            EXPECT_LT(took, 1700ms);
            EXPECT_EQ(info.dots, nullptr);
            EXPECT_EQ(holders(), 1u) << "the port is released";
            continue;
        }
        ASSERT_EQ(ok, 1) << geterror();
        EXPECT_EQ(info.width, c.width);
        fill_dots();
        const Bytes expected = expected_refresh(c.status ? statusAtLoad : Bytes{}, c.width);
        EXPECT_EQ(refresh_sent(expected.size()), expected);
        EXPECT_EQ(readbrl().type, KEY_NONE);
        closebrl(&info);
    }
}

TEST_F(HtDriver, AnswerThatComesLateWithinTheWaitStillOpens)
{
    // The display answers the reset late in the wait, one byte at a time.
    answering = false;
    std::thread display([&] {
        if (!device.wait_for(1)) return;
        std::this_thread::sleep_for(700ms);
        for (std::uint8_t b : {std::uint8_t{0xFE}, std::uint8_t{0x88}}) {
            device.send({b});
            std::this_thread::sleep_for(20ms);
        }
    });
    const char ok = open();
    display.join();
    ASSERT_EQ(ok, 1) << geterror();
    EXPECT_EQ(info.width, 80) << "the model of the late identity";
    EXPECT_GE(took, 700ms);
    closebrl(&info);
}

TEST_F(HtDriver, KeysThatComeWithTheAnswerToTheResetAreKept)
{
    // A routing key before the answer, a chord and a routing key after it,
    // all in the same read as the answer.
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        return chunk.size() == 1 && chunk[0] == 0xFF ? Bytes{0x45, 0xFE, 0x05, 0x0F, 0x83, 0x46} : Bytes{};
    });
    ASSERT_EQ(open(), 1) << geterror();
    EXPECT_EQ(info.width, 40);
    std::vector<Key> keys;
    for (int i = 0; i < 4; ++i) {
        const key_event e = readbrl();
        keys.push_back({e.type, e.type == KEY_DOTS ? e.dots : e.code});
    }
    const std::vector<Key> expected{{KEY_ROUTING, 37}, {KEY_DOTS, 0x01}, {KEY_ROUTING, 38}, {KEY_NONE, 0}};
    EXPECT_EQ(keys, expected) << show(keys);
    closebrl(&info);
}

TEST_F(HtDriver, EachModelGetsItsRefreshFrame)
{
    struct Case {
        int model;
        int width;
        bool status;
    };
    const Case cases[] = {{0, 40, true}, {1, 80, true}, {2, 40, false}, {3, 40, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("model " + std::to_string(c.model));
        model = c.model;
        ASSERT_EQ(open(), 1) << geterror();
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, 1);
        fill_dots();
        const Bytes expected = expected_refresh(c.status ? statusAtLoad : Bytes{}, c.width);
        EXPECT_EQ(refresh_sent(expected.size()), expected);
        closebrl(&info);
    }
}

TEST_F(HtDriver, StatusPatternsLastAsLongAsThePlugIn)
{
    model = 1;
    ASSERT_EQ(open(), 1);
    fill_dots();
    const unsigned char status[] = {0x11, 0x22, 0x33, 0x44};
    device.wait_quiet(100ms);
    device.clear();
    setbrlstat(status);
    EXPECT_TRUE(device.wait_quiet(100ms).empty()) << "setbrlstat sends nothing";
    const Bytes set{0x50, 0x22, 0x33, 0x44};
    EXPECT_EQ(refresh_sent(85), expected_refresh(set, 80));

    // A new initialisation keeps them; the Braille-Wave sends none.
    closebrl(&info);
    ASSERT_EQ(open(), 1);
    fill_dots();
    EXPECT_EQ(refresh_sent(85), expected_refresh(set, 80));
    closebrl(&info);

    model = 2;
    ASSERT_EQ(open(), 1);
    fill_dots();
    EXPECT_EQ(refresh_sent(41), expected_refresh({}, 40));
    closebrl(&info);
}

TEST_F(HtDriver, ModelIndexOutsideTheTableFailsInit)
{
    for (std::int32_t bad : {-1, 4, 1000, INT32_MIN}) {
        SCOPED_TRACE("devnr " + std::to_string(bad));
        model = bad;
        EXPECT_EQ(open(), 0);
        EXPECT_EQ(std::string(geterror()), "Unknown Handy Tech model " + std::to_string(bad) + ": devnr must be 0 to 3");
        EXPECT_EQ(info.dots, nullptr);
        EXPECT_EQ(info.text, nullptr);
        EXPECT_EQ(holders(), 1u) << "the port is released";
        EXPECT_EQ(handyreset(), -1);
    }
    // Nothing but the resets of the four opens.
    EXPECT_EQ(device.wait_quiet(100ms), Bytes(4, 0xFF));

    model = 2;
    EXPECT_EQ(open(), 1);
    EXPECT_EQ(info.width, 40);
    closebrl(&info);
}

TEST_F(HtDriver, ModelRecordTheDriverCannotDriveFailsInit)
{
    struct Case {
        int status;
        int cells;
    };
    for (const Case c : {Case{5, 40}, Case{-1, 40}, Case{0, 0}, Case{4, -8}}) {
        SCOPED_TRACE(std::to_string(c.status) + " status cells, " + std::to_string(c.cells) + " cells");
        models[2].status_cells = c.status;
        models[2].cells = c.cells;
        EXPECT_EQ(open(), 0);
        EXPECT_EQ(std::string(geterror()), "Handy Tech model 2 unusable: " + std::to_string(c.status) +
                                               " status cells, " + std::to_string(c.cells) + " cells");
        EXPECT_EQ(info.dots, nullptr);
        EXPECT_EQ(holders(), 1u);
    }
}

// The refresh keeps to the model initbrl opened: changing devnr or the
// table afterwards cannot make it read past the dots buffer.
TEST_F(HtDriver, ChangingTheModelAfterInitKeepsTheOpenedOne)
{
    ASSERT_EQ(open(), 1);
    fill_dots();
    EXPECT_EQ(refresh_sent(41), expected_refresh({}, 40));
    model = 1;
    info.dots[0] ^= 0xFF;
    EXPECT_EQ(refresh_sent(41), expected_refresh({}, 40));
    model = 99;
    info.dots[39] ^= 0xFF;
    EXPECT_EQ(refresh_sent(41), expected_refresh({}, 40));
    models[2].cells = 80;
    models[2].status_cells = 4;
    info.dots[5] ^= 0xFF;
    EXPECT_EQ(refresh_sent(41), expected_refresh({}, 40));
    closebrl(&info);
}

TEST_F(HtDriver, RefreshOfWhatTheDisplayShowsSendsNothing)
{
    model = 1;
    ASSERT_EQ(open(), 1);
    fill_dots();
    EXPECT_EQ(refresh_sent(85), expected_refresh(statusAtLoad, 80));
    device.clear();
    writebrl(&info);
    EXPECT_EQ(testsupport::written_hex(device), "");
    // New status patterns change what the display shows.
    const unsigned char status[] = {0x11, 0x22, 0x33, 0x44};
    setbrlstat(status);
    EXPECT_EQ(refresh_sent(85), expected_refresh({0x50, 0x22, 0x33, 0x44}, 80));
    // A new open sends the line whatever it holds.
    closebrl(&info);
    ASSERT_EQ(open(), 1);
    fill_dots();
    EXPECT_EQ(refresh_sent(85), expected_refresh({0x50, 0x22, 0x33, 0x44}, 80));
    closebrl(&info);
}

TEST_F(HtDriver, RefreshesFasterThanTheLineKeepTheDisplayOneFrameBehindAtMost)
{
    model = 1;  // 85 bytes a refresh: about 49 ms at 19200 baud with parity
    ASSERT_EQ(open(), 1);
    device.clear();
    auto longest = std::chrono::steady_clock::duration{};
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        std::fill_n(info.dots, 80, static_cast<unsigned char>(i + 1));
        const auto start = std::chrono::steady_clock::now();
        writebrl(&info);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    // About one frame's wire time, with the room a loaded machine needs (two
    // cores beside other builds): far below the two seconds that frames
    // piling up behind the line would take.
    EXPECT_LT(longest, 600ms);
    // The refreshes kept pace with the line instead of piling up behind it:
    // all but the last two frames had gone out when the last call returned.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 38 * 48ms);
    // The newest frame goes out with the next call once the line is free.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(readbrl().type, KEY_NONE);
    const Bytes got = device.wait_quiet(150ms);
    ASSERT_GE(got.size(), 85u);
    const Bytes last(got.end() - 85, got.end());
    Bytes expected{0x01, 0x01, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), 80, 40);
    EXPECT_EQ(last, expected);
    EXPECT_EQ(got.size() % 85, 0u);
    closebrl(&info);
}

TEST_F(HtDriver, PortThatCannotBeOpenedFailsAtOnce)
{
    EXPECT_EQ(testsupport::expect_port_refused(*this, 450ms).width, 0);
}

TEST_F(HtDriver, CloseReleasesWhatIsHeldAndMayRunTwice)
{
    EXPECT_EQ(handyreset(), -1) << "no port before initbrl";
    EXPECT_EQ(holders(), 1u);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(holders(), 2u);
    answering = false;
    device.clear();

    EXPECT_EQ(handyreset(), 0);
    ASSERT_TRUE(device.wait_for(1));
    EXPECT_EQ(device.wait_quiet(100ms), Bytes{0xFF});

    closebrl(&info);
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    EXPECT_EQ(info.width, 40) << "closebrl leaves the width";
    EXPECT_EQ(holders(), 1u);
    closebrl(&info);
    EXPECT_EQ(handyreset(), -1);
    writebrl(&info);
    writebrl(nullptr);
    EXPECT_EQ(readbrl().type, KEY_NONE);
    EXPECT_EQ(device.wait_quiet(100ms), Bytes{0xFF});
}

TEST_F(HtDriver, KeyMap)
{
    struct Case {
        const char *what;
        Bytes bytes;
        std::vector<Key> keys;  // one per call, in order
    };
    const std::vector<Case> cases = {
        {"dots 1 2, reported by the first key-up", {0x0F, 0x0B, 0x83, 0x8B}, {{KEY_DOTS, 0x03}}},
        {"all eight dots", {0x1F, 0x03, 0x1B, 0x17, 0x13, 0x07, 0x0B, 0x0F, 0xFF}, {{KEY_DOTS, 0xFF}}},
        {"space alone", {0x10, 0x90}, {{KEY_DOTS, 0x00}}},
        {"forward key alone", {0x04, 0x84}, {{KEY_COMMAND, 401}}},
        {"routing keys at once", {0x20, 0x45, 0x6F}, {{KEY_ROUTING, 0}, {KEY_ROUTING, 37}, {KEY_ROUTING, 79}}},
        {"routing inside a chord", {0x0F, 0x45, 0x8F}, {{KEY_ROUTING, 37}, {KEY_DOTS, 0x01}}},
        {"two chords", {0x0F, 0x13, 0x8F, 0x93, 0x10, 0x90}, {{KEY_DOTS, 0x09}, {KEY_DOTS, 0x00}}},
        {"function keys without an action", {0x08, 0x88, 0x0C, 0x8C, 0x14, 0x94}, {}},
        {"space mixed with a dot", {0x10, 0x0F, 0x90, 0x8F}, {}},
        {"bytes that are no key", {0x7E, 0x80, 0x00, 0x70, 0x7F, 0x82}, {}},
    };
    ASSERT_EQ(open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Key> got = keys_for(c.bytes);
        EXPECT_EQ(got, c.keys) << show(got);
    }
    closebrl(&info);
}

TEST_F(HtDriver, MixedChordWritesOneLineToTheLog)
{
    struct Case {
        Bytes bytes;
        const char *logText;
    };
    const Case cases[] = {
        {{0x10, 0x0F, 0x90}, "unknown key combinaison\n"},
        {{0x04, 0x13, 0x84}, "unknown key combinaison\n"},
        {{0x08, 0x0F, 0x88}, "unknown function key\n"},  // a function key with a dot
        {{0x10, 0x90}, ""},
        {{0x80}, "unknown key pressed 0x80\n"},
    };
    ASSERT_EQ(open(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testsupport::hex(c.bytes));
        const auto output = testsupport::capture_all("TAKTILO_LOG", [&] { keys_for(c.bytes); });
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloht: info: "), c.logText);
    }
    closebrl(&info);
}

TEST_F(HtDriver, ReadTakesEveryByteThatCameAndTheKeyMaskStartsEmptyWithEachInit)
{
    ASSERT_EQ(open(), 1);

    // A six-byte chord comes out in one call, the key-ups after it with it.
    device.send({0x0F, 0x0B, 0x07, 0x83, 0x8B, 0x87});
    ASSERT_TRUE(httest::wait_pending(device.path(), 6));
    key_event e = readbrl();
    EXPECT_EQ(e.type, KEY_DOTS);
    EXPECT_EQ(e.dots, 0x07);
    EXPECT_EQ(readbrl().type, KEY_NONE);
    EXPECT_EQ(httest::pending(device.path()), 0);

    // A chord split across reads is kept.
    device.send({0x13});
    ASSERT_TRUE(httest::wait_pending(device.path(), 1));
    EXPECT_EQ(readbrl().type, KEY_NONE);
    device.send({0x8B});
    ASSERT_TRUE(httest::wait_pending(device.path(), 1));
    e = readbrl();
    EXPECT_EQ(e.type, KEY_DOTS);
    EXPECT_EQ(e.dots, 0x08);

    // A display sending without pause: a call takes a bounded number of
    // bytes and returns.
    device.send(Bytes(600, 0x80));
    ASSERT_TRUE(httest::wait_pending(device.path(), 600));
    EXPECT_EQ(readbrl().type, KEY_NONE);
    EXPECT_EQ(httest::pending(device.path()), 600 - 256);
    for (int i = 0; i < 2; ++i) readbrl();
    EXPECT_EQ(httest::pending(device.path()), 0);

    // Dot 1 held, then a new initialisation: the key-up reports nothing.
    EXPECT_EQ(keys_for({0x0F}), (std::vector<Key>{}));
    closebrl(&info);
    ASSERT_EQ(open(), 1);
    EXPECT_EQ(keys_for({0x8F}), (std::vector<Key>{}));
    closebrl(&info);
}

namespace {

// Routing keys over cells 0 to 39 in turn.
Bytes routing_bytes(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(0x20 + i % 40));
    return out;
}

}  // namespace

TEST_F(HtDriver, BurstOfKeysWhileTheApplicationRedrawsLosesNone)
{
    for (const bool oneAtATime : {false, true}) {
        SCOPED_TRACE(oneAtATime ? "bytes one at a time" : "back to back");
        ASSERT_EQ(open(), 1);
        constexpr int count = 200;
        std::thread display([&] {
            const Bytes keys = routing_bytes(count);
            if (!oneAtATime) return device.send(keys);
            for (std::uint8_t b : keys) {
                device.send({b});
                std::this_thread::sleep_for(1ms);  // about a byte's time on the line
            }
        });
        const std::vector<int> cells = testsupport::read_routing_redrawing(*this, info, count);
        display.join();
        std::vector<int> expected;
        for (int i = 0; i < count; ++i) expected.push_back(i % 40);
        EXPECT_EQ(cells, expected);
        closebrl(&info);
    }
}

// The CombiBraille plug-in against a pseudo-terminal standing in for the
// display: model byte, refresh, giving up on a silent display, keys, and the
// whole path through libtaktilo.
#include "capture.h"
#include "cb_expect.h"
#include "cbec_driver.h"
#include "display_driver.h"
#include "faults_hangup.h"
#include "library_cells.h"
#include "sandbox.h"
#include "sim_fixture.h"
#include "taktilo.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

struct Cb : DisplayDriver {
    Cb() : DisplayDriver("libtaktilocb") {}
    int *devfd = static_cast<int *>(plugin.address("devfd"));
    unsigned char **rawdata = static_cast<unsigned char **>(plugin.address("rawdata"));
};

char open_display(Cb &cb, Line &line, display_info &info, std::uint8_t model,
                  std::chrono::milliseconds later = 0ms)
{
    info = display_info{};
    Announcement modelByte(line.watch, line.device, {model}, later);
    return cb.initbrl(&info, line.device.path().c_str());
}

// A refresh with the display's two answer bytes already waiting.
Bytes refresh(Cb &cb, Line &line, display_info &info, std::size_t expected)
{
    line.device.clear();
    line.device.send({0x00, 0x00});
    EXPECT_TRUE(line.watch.wait_pending(2));
    cb.writebrl(&info);
    return settle(line, expected);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(CbDriver, ModelByteGivesTheWidthAndTheDisplayIsAskedAtOnce)
{
    Cb cb;
    Line line;
    struct Case {
        std::uint8_t model;
        int width;  // 0: not a model
    } cases[] = {{0x00, 20}, {0x01, 40}, {0x02, 80}, {0x04, 40}, {0x07, 20}, {0x08, 40}, {0x09, 80},
                 {0x03, 0},  {0x05, 0},  {0x06, 0},  {0x0A, 0},  {0x1B, 0},  {0xFF, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        line.device.clear();
        display_info info{};
        const char ok = open_display(cb, line, info, c.model);
        if (c.width) {
            ASSERT_EQ(ok, 1) << cb.geterror();
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, 1);
            EXPECT_NE(info.dots, nullptr);
            EXPECT_NE(info.text, nullptr);
            EXPECT_EQ(*cb.devfd, 1);
            ASSERT_NE(*cb.rawdata, nullptr);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(std::string(cb.geterror()), "Unknwown model: " + std::to_string(c.model));
            EXPECT_EQ(info.width, -1);
            EXPECT_EQ(info.dots, nullptr);
            EXPECT_EQ(*cb.devfd, 0);
            EXPECT_EQ(*cb.rawdata, nullptr);
        }
        // The driver asked at once; the byte the display sent by itself
        // answered it.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(hex(line.device.received()), "1B 3F");
        cb.closebrl(&info);
    }
}

TEST(CbDriver, ModelByteArrivingWellAfterTheOpenIsTaken)
{
    Cb cb;
    Line line;
    display_info info{};
    const auto start = Clock::now();
    ASSERT_EQ(open_display(cb, line, info, 0x02, 500ms), 1) << cb.geterror();
    EXPECT_GE(Clock::now() - start, 500ms);
    EXPECT_EQ(info.width, 80);
    cb.closebrl(&info);
}

TEST(CbDriver, NoModelByteFailsAfterAboutASecondAndReleasesThePort)
{
    Cb cb;
    Line line;
    // A byte from before the open is dropped by it and does not count.
    line.device.send({0x01});
    std::this_thread::sleep_for(20ms);
    display_info info{};
    const auto start = Clock::now();
    EXPECT_EQ(cb.initbrl(&info, line.device.path().c_str()), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_STREQ(cb.geterror(), "Error detecting model");
    EXPECT_EQ(*cb.devfd, 0);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.dots, nullptr);

    // The port was closed again: the next open can take it.
    ASSERT_EQ(open_display(cb, line, info, 0x00), 1) << cb.geterror();
    EXPECT_EQ(info.width, 20);
    cb.closebrl(&info);
}

TEST(CbDriver, DisplayThatWaitsToBeAskedGetsTheQueryAndItsAnswerGivesTheModel)
{
    Cb cb;
    Line line;
    struct Case {
        Bytes answer;
        int width;  // 0: the open fails with "Error detecting model"
    } cases[] = {{{0x1B, 0x3F, 0x02}, 80}, {{0x1B, 0x3F, 0x00}, 20}, {{0x09}, 80}, {{0x1B, 0x3F}, 0}, {{}, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.answer));
        line.device.clear();
        const Bytes answer = c.answer;
        line.device.set_responder([answer](std::span<const std::uint8_t>, const Bytes &all) {
            return all.size() == 2 && all[0] == 0x1B && all[1] == 0x3F ? answer : Bytes{};
        });
        display_info info{};
        const char ok = cb.initbrl(&info, line.device.path().c_str());
        EXPECT_EQ(hex(line.device.received()), "1B 3F");
        if (c.width) {
            ASSERT_EQ(ok, 1) << cb.geterror();
            EXPECT_EQ(info.width, c.width);
            // Nothing of the answer is left for the keys.
            EXPECT_EQ(cb.readbrl().type, KEY_NONE);
            EXPECT_EQ(line.watch.pending(), 0);
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_STREQ(cb.geterror(), "Error detecting model");
        }
        cb.closebrl(&info);
        line.device.set_responder(nullptr);
    }
}

TEST(CbDriver, RefreshTakesAThreeByteAnswerWholeAndKeepsTheKeysAroundIt)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x00), 1) << cb.geterror();
    // More reports before the answer than one read of the line takes.
    Bytes many_reports;
    std::vector<std::pair<int, int>> many_keys;
    for (std::uint8_t cell = 0; cell < 15; ++cell) {
        many_reports.insert(many_reports.end(), {0x1B, 0x43, static_cast<std::uint8_t>(0x06 + cell)});
        many_keys.emplace_back(KEY_ROUTING, cell);
    }
    many_reports.insert(many_reports.end(), {0x1B, 0x3F, 0x00});
    struct Case {
        Bytes waiting;  // on the line when the refresh asks
        std::vector<std::pair<int, int>> keys;  // what readbrl gives afterwards
    } cases[] = {
        {{0x1B, 0x3F, 0x00}, {}},
        {{0x1B, 0x43, 0x0A, 0x1B, 0x3F, 0x00}, {{KEY_ROUTING, 4}}},
        {{0x1B, 0x4B, 0x00, 0x02, 0x1B, 0x43, 0x06, 0x1B, 0x3F, 0x00, 0x1B, 0x4B, 0x00, 0x10},
         {{KEY_COMMAND, CMD_UP}, {KEY_ROUTING, 0}, {KEY_COMMAND, CMD_BACKWARD}}},
        {{0x00, 0x00, 0x1B, 0x43, 0x07}, {{KEY_ROUTING, 1}}},
        {many_reports, many_keys},
    };
    std::uint8_t first = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.waiting));
        // Other cells each time: a refresh of unchanged cells sends nothing.
        info.dots[0] = ++first;
        std::vector<std::uint8_t> cells(20, 0);
        cells[0] = first;
        const Bytes frame = concat({cbexpect::query, cbexpect::frame(cells)});
        line.device.clear();
        line.device.send(c.waiting);
        ASSERT_TRUE(line.watch.wait_pending(static_cast<int>(c.waiting.size())));
        cb.writebrl(&info);
        EXPECT_EQ(hex(settle(line, frame.size())), hex(frame));
        EXPECT_EQ(*cb.devfd, 1) << cb.geterror();
        // What follows the answer is left on the line for the reads, where
        // the port's descriptor shows it; the answer itself is all taken.
        for (const auto &[type, code] : c.keys) expect_key(cb.readbrl(), type, code);
        EXPECT_EQ(cb.readbrl().type, KEY_NONE);
        EXPECT_EQ(line.watch.pending(), 0);
    }
    cb.closebrl(&info);
}

TEST(CbDriver, PortThatCannotBeOpened)
{
    Cb cb;
    expect_port_refused(cb);
    EXPECT_EQ(*cb.devfd, 0);
}

TEST(CbDriver, RefreshIsTheQueryThenOneFrameWithConvertedAndEscapedCells)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x01), 1) << cb.geterror();
    ASSERT_EQ(info.width, 40);

    // A blank 40-cell line: the query, then ESC 'B', five status cells, 40 cells.
    Bytes sent = refresh(cb, line, info, 49);
    EXPECT_EQ(hex(sent), "1B 3F 1B 42" + zeros(45));

    // Dots 4; 7; 1,2,7,8 (goes out as ESC, so twice); 1,2,4,5 (not doubled);
    // all eight; 1; 1-6. The status cells stay blank whatever setbrlstat gets.
    const std::uint8_t line1[] = {0x08, 0x40, 0xC3, 0x1B, 0xFF, 0x01, 0x3F};
    std::memcpy(info.dots, line1, sizeof line1);
    const unsigned char status[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    cb.setbrlstat(status);
    const Bytes before(info.dots, info.dots + 40);
    const std::string expected = "1B 3F 1B 42 00 00 00 00 00 80 08 1B 1B C3 FF 01 E7" + zeros(33);

    line.device.clear();
    line.device.send({0x00, 0x00});
    ASSERT_TRUE(line.watch.wait_pending(2));
    cb.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 50)), expected);
    EXPECT_EQ(Bytes(info.dots, info.dots + 40), before);
    // The frame buffer holds the frame last sent.
    EXPECT_EQ(hex(std::span(*cb.rawdata, 48)), expected.substr(6));

    // The same dots send nothing, not even the query; one dot more sends
    // the query and the frame again.
    line.device.clear();
    cb.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 0)), "");
    info.dots[39] = 0x01;
    EXPECT_EQ(hex(refresh(cb, line, info, 50)), expected.substr(0, expected.size() - 2) + "01");
    cb.closebrl(&info);
}

TEST(CbDriver, WidestDisplayWithEveryCellEscaped)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x09), 1) << cb.geterror();
    ASSERT_EQ(info.width, 80);
    std::memset(info.dots, 0xC3, 80);
    const Bytes expected = concat({cbexpect::query, cbexpect::frame(std::vector<std::uint8_t>(80, 0xC3))});
    ASSERT_EQ(expected.size(), 2u + 167u);
    EXPECT_EQ(hex(refresh(cb, line, info, expected.size())), hex(expected));
    cb.closebrl(&info);
}

TEST(CbDriver, LateOrMissingAnswerHoldsTheFrameAndTheDisplayIsNotGivenUp)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x00), 1) << cb.geterror();
    const std::vector<std::uint8_t> blank(20, 0);

    // Half an answer: the frame waits, the port stays open.
    line.device.clear();
    line.device.send({0x00});
    ASSERT_TRUE(line.watch.wait_pending(1));
    cb.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 2)), "1B 3F");
    EXPECT_STREQ(cb.geterror(), "Error reading from display");
    EXPECT_EQ(*cb.devfd, 1);
    EXPECT_EQ(info.width, 20);
    // The rest of the answer comes late: the next read sends the frame.
    line.device.send({0x00});
    ASSERT_TRUE(line.watch.wait_pending(1));
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    EXPECT_EQ(hex(settle(line, 2 + 25)), hex(concat({cbexpect::query, cbexpect::frame(blank)})));

    // No answer at all: the frame waits; a newer one takes its place; after
    // a while the display is asked again, and its answer lets the newest
    // frame out, once.
    line.device.clear();
    info.dots[0] = 0x01;
    cb.writebrl(&info);
    info.dots[0] = 0x02;
    cb.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 2)), "1B 3F");
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    EXPECT_EQ(hex(settle(line, 4)), "1B 3F 1B 3F");
    line.device.send({0x1B, 0x3F, 0x00});
    ASSERT_TRUE(line.watch.wait_pending(3));
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    std::vector<std::uint8_t> two = blank;
    two[0] = 0x02;
    EXPECT_EQ(hex(settle(line, 4 + 25)), hex(concat({cbexpect::query, cbexpect::query, cbexpect::frame(two)})));
    // The second query's answer, coming after, sends nothing more.
    line.device.clear();
    line.device.send({0x1B, 0x3F, 0x00});
    ASSERT_TRUE(line.watch.wait_pending(3));
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    EXPECT_EQ(hex(settle(line, 0)), "");
    EXPECT_EQ(line.watch.pending(), 0);
    cb.closebrl(&info);
}

TEST(CbDriver, AnswerLaterThanAnyWaitInABurstDoesNotStopTheDisplay)
{
    // The display answers every query at once, but one of them 300 ms late,
    // while the application goes on refreshing every few milliseconds.
    Cb cb;
    Line line;
    auto answered = std::make_shared<int>(0);
    line.device.set_responder([answered](std::span<const std::uint8_t> chunk, const Bytes &) {
        Bytes reply;
        for (std::size_t i = 0; i + 1 < chunk.size(); ++i) {
            if (chunk[i] != 0x1B) continue;
            if (chunk[i + 1] == 0x1B) {
                ++i;  // a doubled escape in a frame
                continue;
            }
            if (chunk[i + 1] != 0x3F) continue;
            if (++*answered == 5) std::this_thread::sleep_for(300ms);
            reply.insert(reply.end(), {0x1B, 0x3F, 0x00});
        }
        return reply;
    });
    display_info info{};
    ASSERT_EQ(cb.initbrl(&info, line.device.path().c_str()), 1) << cb.geterror();
    ASSERT_EQ(info.width, 20);
    std::vector<std::uint8_t> cells(20, 0);
    for (int i = 1; i <= 60; ++i) {
        info.dots[0] = cells[0] = static_cast<std::uint8_t>(i);
        const auto start = Clock::now();
        cb.writebrl(&info);
        // A refresh never waits for long, late answer or not.
        EXPECT_LT(Clock::now() - start, 150ms) << i;
        cb.readbrl();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(*cb.devfd, 1);
    // Once the application stops, the last frame is the last thing sent.
    const Bytes last = cbexpect::frame(cells);
    Bytes sent;
    for (int tries = 0; tries < 100; ++tries) {
        cb.readbrl();
        sent = line.device.received();
        if (sent.size() >= last.size() && std::equal(last.begin(), last.end(), sent.end() - static_cast<long>(last.size())))
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(sent.size(), last.size());
    EXPECT_EQ(hex(std::span(sent).last(last.size())), hex(last));
    cb.closebrl(&info);
    line.device.set_responder(nullptr);
}

TEST(CbDriver, HungUpLineFailsTheQueryAndKeepsThePortForClose)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x00), 1) << cb.geterror();
    ASSERT_TRUE(hang_up_and_wait(line.device)) << "the line did not go down";
    for (int i = 0; i < 2; ++i) {
        info.dots[0] = static_cast<unsigned char>(i + 1);
        const auto start = Clock::now();
        cb.writebrl(&info);
        EXPECT_LT(Clock::now() - start, 1500ms);
        EXPECT_STREQ(cb.geterror(), "Error writing to port");
        EXPECT_EQ(info.width, 20);
        EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    }
    cb.closebrl(&info);
    EXPECT_EQ(*cb.devfd, 0);
}

TEST(CbDriver, KeyMap)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x01), 1) << cb.geterror();
    struct Case {
        Bytes report;
        int type;
        int code;
        const char *logged;  // the driver's lines in the log, at priority 6
    } cases[] = {
        {{0x1B, 0x4B, 0x00, 0x01}, KEY_COMMAND, 401, ""},
        {{0x1B, 0x4B, 0x00, 0x02}, KEY_COMMAND, 273, ""},
        {{0x1B, 0x4B, 0x00, 0x10}, KEY_COMMAND, 402, ""},
        {{0x1B, 0x4B, 0x00, 0x04}, KEY_NONE, 0, "unknown thumb key : 4\n"},
        {{0x1B, 0x4B, 0x00, 0x00}, KEY_NONE, 0, "unknown thumb key : 0\n"},
        {{0x1B, 0x4B, 0x05}, KEY_COMMAND, 401, "key : 5\n"},
        {{0x1B, 0x4B, 0xFF}, KEY_COMMAND, 401, "key : 255\n"},
        {{0x1B, 0x43, 0x07}, KEY_ROUTING, 1, ""},
        {{0x1B, 0x43, 0x2E}, KEY_ROUTING, 40, ""},
        {{0x1B, 0x43, 0xFF}, KEY_ROUTING, 249, ""},
        {{0x1B, 0x43, 0x06}, KEY_ROUTING, 0, ""},
        {{0x1B, 0x43, 0x05}, KEY_NONE, 0, ""},
        {{0x1B, 0x43, 0x00}, KEY_NONE, 0, ""},
        {{0x1B, 0x41}, KEY_NONE, 0, "Unknown key type\n"},
        {{0x1B, 0x1B}, KEY_NONE, 0, "Unknown key type\n"},
        {{0x4B}, KEY_NONE, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.report));
        key_event key{};
        const auto output = testsupport::capture_all("TAKTILO_LOG", [&] { key = read_report(cb, line, c.report); });
        expect_key(key, c.type, c.code);
        // Named in the log, never on the application's output.
        EXPECT_EQ(output.out + output.err, "");
        EXPECT_EQ(testsupport::log_lines(output.log, "libtaktilocb: info: "), c.logged);
        // The whole report was taken, and nothing more.
        EXPECT_EQ(line.watch.pending(), 0);
        EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    }
    cb.closebrl(&info);
}

TEST(CbDriver, ReportsAcrossCalls)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x01), 1) << cb.geterror();

    // A report whose bytes come one at a time, each read before the next,
    // is given with its last byte; so is a thumb report cut after its zero.
    const Bytes reports[] = {{0x1B, 0x43, 0x07}, {0x1B, 0x4B, 0x00, 0x10}};
    const std::pair<int, int> keys[] = {{KEY_ROUTING, 1}, {KEY_COMMAND, CMD_BACKWARD}};
    for (int r = 0; r < 2; ++r) {
        for (std::size_t i = 0; i < reports[r].size(); ++i) {
            const key_event key = read_report(cb, line, {reports[r][i]});
            if (i + 1 < reports[r].size()) EXPECT_EQ(key.type, KEY_NONE) << i;
            else expect_key(key, keys[r].first, keys[r].second);
        }
    }

    // Reports waiting together come one per call, after a stray byte.
    line.device.send({0x41, 0x1B, 0x43, 0x08, 0x1B, 0x4B, 0x00, 0x10, 0x1B, 0x43});
    ASSERT_TRUE(line.watch.wait_pending(10));
    expect_key(cb.readbrl(), KEY_ROUTING, 2);
    expect_key(cb.readbrl(), KEY_COMMAND, CMD_BACKWARD);
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    expect_key(read_report(cb, line, {0x09}), KEY_ROUTING, 3);
    EXPECT_EQ(cb.readbrl().type, KEY_NONE);
    cb.closebrl(&info);
}

TEST(CbDriver, CloseReleasesOnceAndMayRunTwice)
{
    Cb cb;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(cb, line, info, 0x00), 1) << cb.geterror();
    EXPECT_EQ(*cb.devfd, 1);
    cb.closebrl(&info);
    EXPECT_EQ(*cb.devfd, 0);
    EXPECT_EQ(*cb.rawdata, nullptr);
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    EXPECT_EQ(info.width, -1);
    cb.closebrl(&info);
    EXPECT_EQ(info.width, -1);
    // The port is free again for the next open.
    ASSERT_EQ(open_display(cb, line, info, 0x08), 1) << cb.geterror();
    EXPECT_EQ(info.width, 40);
    cb.closebrl(&info);
}

namespace {

// Splits what the driver wrote into queries and frames of `cells` cells;
// stops at the first byte that starts neither.
std::vector<Bytes> messages(const Bytes &all, std::size_t cells)
{
    std::vector<Bytes> out;
    std::size_t p = 0;
    while (p + 1 < all.size() && all[p] == 0x1B) {
        if (all[p + 1] == 0x3F) {
            out.push_back({0x1B, 0x3F});
            p += 2;
            continue;
        }
        if (all[p + 1] != 0x42) break;
        std::size_t q = p + 2;
        for (std::size_t unit = 0; unit < 5 + cells && q < all.size(); ++unit) q += all[q] == 0x1B ? 2 : 1;
        if (q > all.size()) break;
        out.emplace_back(all.begin() + static_cast<long>(p), all.begin() + static_cast<long>(q));
        p = q;
    }
    return out;
}

}  // namespace

TEST(CbDriver, WholePathThroughTheLibrary)
{
    int answered = 0;
    Line line;
    Sandbox sandbox;
    sandbox.display_config("braille-driver cb\nbraille-device " + line.device.path() + "\n");
    // The display answers every query with two bytes.
    line.device.set_responder([&answered](std::span<const std::uint8_t>, const Bytes &all) {
        int queries = 0;
        for (const auto &m : messages(all, 40)) queries += m.size() == 2;
        Bytes reply;
        for (; answered < queries; ++answered) reply.insert(reply.end(), {0x06, 0x00});
        return reply;
    });
    {
        Announcement modelByte(line.watch, line.device, {0x04});
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Tieman B.V. CombiBraille backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    const auto cells_of = [](const std::string &text) { return line_cells(text, 40); };
    // The open's query, answered by the two bytes, then the banner.
    const Bytes banner = concat({cbexpect::query, cbexpect::query, cbexpect::frame(cells_of(TAKTILO_VERSION_TEXT))});
    EXPECT_EQ(hex(settle(line, banner.size())), hex(banner));

    // The responder counts the queries in the whole record: keep it.
    taktilo_display("CombiBraille, 1B: \x1B");
    const Bytes shown = concat({banner, cbexpect::query, cbexpect::frame(cells_of("CombiBraille, 1B: \x1B"))});
    EXPECT_EQ(hex(settle(line, shown.size())), hex(shown));

    line.device.send({0x1B, 0x43, 0x0A});
    ASSERT_TRUE(line.watch.wait_pending(3));
    expect_key(taktilo_read(), KEY_ROUTING, 4);
    line.device.send({0x1B, 0x4B, 0x00, 0x02});
    ASSERT_TRUE(line.watch.wait_pending(4));
    expect_key(taktilo_read(), KEY_COMMAND, CMD_UP);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

namespace {

// Reads keys, as an application does between refreshes, until the virtual
// display shows `expected` or the time is up.
::testing::AssertionResult comes_to_show(const sim::VirtualDevice &device, const simtest::Cells &expected,
                                         std::chrono::milliseconds timeout = 3000ms)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (device.screen().cells == expected) return ::testing::AssertionSuccess();
        taktilo_read();
        std::this_thread::sleep_for(2ms);
    }
    return simtest::shows(device, expected, 0ms);
}

}  // namespace

TEST(CbDriver, BurstOfFastRefreshesEndsWithTheLastFrameShown)
{
    simtest::WatchedDisplay display("cb");
    ASSERT_TRUE(display.opens("Tieman B.V. CombiBraille", 40));
    for (int i = 0; i < 300; ++i) taktilo_display(("refresh " + std::to_string(i)).c_str());
    taktilo_display("the last one");
    EXPECT_TRUE(comes_to_show(display.device, simtest::line("the last one", 40)));
    // And the display goes on showing what comes next.
    taktilo_display("and the next");
    EXPECT_TRUE(comes_to_show(display.device, simtest::line("and the next", 40)));
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(CbDriver, BurstOfRoutingKeysWhileTheApplicationRedrawsAllArriveInOrder)
{
    struct Case {
        const char *what;
        std::vector<int> gapsMs;
    } cases[] = {
        {"0 to 20 ms apart", {0, 20, 3, 0, 15, 7, 0, 11}},
        {"back to back at the line's speed", std::vector<int>(8, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        simtest::WatchedDisplay display("cb");
        ASSERT_TRUE(display.opens("Tieman B.V. CombiBraille", 40));
        const std::vector<int> codes = routing_burst(display.device, c.gapsMs);
        ASSERT_EQ(codes.size(), 8u);
        // The key over cell i, counted from the first one's code.
        for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], codes[0] + static_cast<int>(i)) << i;
        EXPECT_TRUE(comes_to_show(display.device, simtest::line("cursor at " + std::to_string(codes.back()), 40)));
        EXPECT_EQ(taktilo_close(), 1);
    }
}

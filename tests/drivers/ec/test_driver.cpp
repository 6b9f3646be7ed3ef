// The EcoBraille plug-in against a pseudo-terminal standing in for the
// display: identification handshake, refresh, keys, and the whole path
// through libtaktilo.
#include "cbec_driver.h"
#include "display_driver.h"
#include "ec_expect.h"
#include "library_cells.h"
#include "sandbox.h"
#include "sim_fixture.h"
#include "taktilo.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

// Names the plug-in library that the shared driver fixture works with. The tests below reach the
// driver's entry points through an object of this type.
struct Ec : DisplayDriver {
    Ec() : DisplayDriver("libtaktiloec") {}
};

// Splits what the driver wrote into identification queries and 20-cell
// frames; stops at the first byte that starts neither.
std::vector<Bytes> messages(const Bytes &all)
{
    // Walks the stream from the front. A query followed by a 20-cell frame gives two entries, at
    // offsets 0 and 8, and ends at 37. Frames of wider models are not recognised, so tests that
    // use them compare raw bytes instead.
    std::vector<Bytes> out;
    std::size_t p = 0;
    while (p < all.size()) {
        std::size_t length = 0;
        // The size is checked before the bytes are compared, so a query still arriving is not read
        // past its end. The first bytes differ, 0x10 against 0x61, so no position can match both
        // kinds.
        if (all.size() - p >= 8 && std::equal(ecexpect::query.begin(), ecexpect::query.end(), all.begin() + static_cast<long>(p)))
            length = 8;
        else if (all.size() - p >= 29 && all[p] == 0x61)
            length = 29;
        // An incomplete message at the end also stops the walk. Without this break p would stay
        // where it is and the loop would not finish.
        if (length == 0) break;
        out.emplace_back(all.begin() + static_cast<long>(p), all.begin() + static_cast<long>(p + length));
        p += length;
    }
    return out;
}

Bytes concat_n(const Bytes &part, int n)
{
    // A count of zero gives an empty result; five queries give 40 bytes.
    Bytes out;
    for (int i = 0; i < n; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

int queries_in(const Bytes &all)
{
    // Each comparison adds 0 or 1. Queries behind an unrecognised byte are not counted, so tests
    // that must rule out extra output compare the size or the raw bytes as well.
    int n = 0;
    for (const auto &m : messages(all)) n += m == ecexpect::query;
    return n;
}

// The display answers its n-th query with replies[n] (nothing when there
// is none, or when it is empty).
void answer_with(Line &line, std::vector<Bytes> replies)
{
    // The count lives on the heap because the responder outlives this function and its captures
    // are const. It starts at 0 with each call, so queries still in the record from an earlier
    // open would use up the first replies; tests that open again clear the line first.
    auto answered = std::make_shared<int>(0);
    line.device.set_responder([replies, answered](std::span<const std::uint8_t>, const Bytes &all) {
        Bytes out;
        // One callback may bring part of a query or several at once, so the loop catches up with
        // the total. With replies {{}, good} the first query moves the count to 1 and adds
        // nothing, and the second adds good. Queries beyond the list are counted but get no
        // answer.
        for (int queries = queries_in(all); *answered < queries; ++*answered)
            if (static_cast<std::size_t>(*answered) < replies.size())
                out.insert(out.end(), replies[static_cast<std::size_t>(*answered)].begin(),
                           replies[static_cast<std::size_t>(*answered)].end());
        return out;
    });
}

char open_display(Ec &ec, Line &line, display_info &info)
{
    // One reply and no announcement, so an open through this helper ends with the 20-cell model. A
    // second query would stay unanswered.
    answer_with(line, {ecexpect::reply});
    // Reset so that the caller's checks see values from this open and not those left by an earlier
    // one.
    info = display_info{};
    return ec.initbrl(&info, line.device.path().c_str());
}

}  // namespace

TEST(EcDriver, HandshakeOutcomes)
{
    // The cases pin down what counts as a reply: 0x10 0x02 0x2E, also behind a stray byte. An echo
    // or 0x10 0x02 0xF1 differs in the third byte and leads to another query. Pieces that arrive
    // in the waits of two different queries are not joined, which is why the split reply needs a
    // third.
    Ec ec;
    Line line;
    const Bytes good = ecexpect::reply;
    struct Case {
        const char *what;
        std::vector<Bytes> replies;
        int queries;  // sent until the handshake ended
    } cases[] = {
        {"the display's reply", {good}, 1},
        {"only the three bytes that count", {{0x10, 0x02, 0x2E}}, 1},
        {"the query echoed, then the reply", {ecexpect::query, good}, 2},
        {"0x10 0x02 0xF1, then the reply", {{0x10, 0x02, 0xF1, 0, 0, 0, 0, 0, 0}, good}, 2},
        {"a reply split over two queries, then the reply", {{0x10, 0x02}, {0x2E, 0, 0, 0, 0, 0, 0}, good}, 3},
        {"a stray byte before the reply", {{0x00, 0x10, 0x02, 0x2E}}, 1},
        {"silence, then the reply", {{}, good}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the new responder is set, so its count and the sent bytes checked below
        // belong to this case alone.
        line.device.clear();
        answer_with(line, c.replies);
        display_info info{};
        const auto start = Clock::now();
        ASSERT_EQ(ec.initbrl(&info, line.device.path().c_str()), 1) << ec.geterror();
        // No pause before the first query; each query waits out its 100 ms,
        // the answered one too, for an announcement that does not come.
        const auto took = Clock::now() - start;
        // The 2 ms allow for timer rounding and the 400 ms for a busy machine: three queries must
        // take at least 298 ms and less than 700 ms.
        EXPECT_GE(took, std::chrono::milliseconds(100 * c.queries - 2));
        EXPECT_LT(took, std::chrono::milliseconds(100 * c.queries + 400));
        const Bytes sent = settle(line, 8 * static_cast<std::size_t>(c.queries));
        EXPECT_EQ(queries_in(sent), c.queries);
        // The size catches stray bytes after the last query, at which the count above would simply
        // stop.
        EXPECT_EQ(sent.size(), 8 * static_cast<std::size_t>(c.queries));
        EXPECT_EQ(info.width, 20);
        EXPECT_EQ(info.height, 1);
        ASSERT_NE(info.dots, nullptr);
        ASSERT_NE(info.text, nullptr);
        EXPECT_TRUE(std::all_of(info.dots, info.dots + 20, [](unsigned char d) { return d == 0; }));
        EXPECT_TRUE(std::all_of(info.text, info.text + 20, [](char t) { return t == 0; }));
        ec.closebrl(&info);
        line.device.set_responder(nullptr);
    }
}

TEST(EcDriver, AnnouncementEndsTheOpenAtOnceAndALateReplyStillCounts)
{
    Ec ec;
    Line line;
    // The fourth byte carries the model, here 0x40 for 40 cells.
    const Bytes announce40{0x10, 0x02, 0xF1, 0x40, 0x00, 0x00, 0x00, 0x10, 0x03};
    {
        // The display announces itself shortly after the open: no waiting
        // out the reply's 100 ms.
        answer_with(line, {ecexpect::reply});
        display_info info{};
        // Set up before initbrl, because that call blocks this thread until the handshake is over.
        Announcement announce(line.watch, line.device, announce40);
        const auto start = Clock::now();
        ASSERT_EQ(ec.initbrl(&info, line.device.path().c_str()), 1) << ec.geterror();
        // The limit lies below the 100 ms of a single wait, so an open that sat out the full wait
        // fails here.
        EXPECT_LT(Clock::now() - start, 95ms);
        EXPECT_EQ(info.width, 40);
        ec.closebrl(&info);
    }
    {
        // A display that replies 80 ms after the query, and one that takes
        // 150 ms and so answers the second query's wait.
        struct Case {
            int lateMs;
            int queries;
        } cases[] = {{80, 1}, {150, 2}};
        // The second query goes out about 100 ms after the first, so a reply at 80 ms falls in the
        // first wait and one at 150 ms in the second.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.lateMs);
            line.device.clear();
            // Makes the device answer once per case. Otherwise the second query of the 150 ms case
            // would bring a reply of its own and hide whether the late one counted.
            auto answered = std::make_shared<bool>(false);
            line.device.set_responder([answered, c](std::span<const std::uint8_t>, const Bytes &all) {
                // Stays silent until a whole query has arrived, so the delay runs from the
                // complete query.
                if (*answered || queries_in(all) == 0) return Bytes{};
                *answered = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(c.lateMs));
                return ecexpect::reply;
            });
            display_info info{};
            ASSERT_EQ(ec.initbrl(&info, line.device.path().c_str()), 1) << ec.geterror();
            EXPECT_EQ(queries_in(settle(line, 8)), c.queries);
            EXPECT_EQ(info.width, 20);
            ec.closebrl(&info);
        }
    }
    line.device.set_responder(nullptr);
}

TEST(EcDriver, AnnouncementGivesTheModel)
{
    Ec ec;
    Line line;
    struct Case {
        Bytes announcement;  // sent once the line is open
        int width;
    } cases[] = {
        {{0x10, 0x02, 0xF1, 0x40, 0x00, 0x00, 0x00, 0x10, 0x03}, 40},
        {{0x10, 0x02, 0xF1, 0x80, 0x00, 0x00, 0x00, 0x10, 0x03}, 80},
        {{0x10, 0x02, 0xF1, 0x20, 0x00, 0x00, 0x00, 0x10, 0x03}, 20},
        {{0x10, 0x02, 0xF1, 0x30, 0x00, 0x00, 0x00, 0x10, 0x03}, 20},  // no such model: the first row
        {{}, 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(hex(c.announcement));
        line.device.clear();
        answer_with(line, {ecexpect::reply});
        display_info info{};
        // Declared outside the block so that the result survives it; the announcement helper is
        // gone before any check can leave the test.
        char ok = 0;
        {
            Announcement announce(line.watch, line.device, c.announcement);
            ok = ec.initbrl(&info, line.device.path().c_str());
        }
        ASSERT_EQ(ok, 1) << ec.geterror();
        EXPECT_EQ(info.width, c.width);
        // An announcement settles the model within the first query's wait, so no second query goes
        // out, whatever the width.
        EXPECT_EQ(queries_in(settle(line, 8)), 1);
        // The frame is the model's: header, status positions, separator, cells, trailer.
        std::fill_n(info.dots, info.width, 0);
        // Drops the query from the record, leaving the frame alone to compare. The cells are
        // blank, yet the first refresh after an open must still send them.
        line.device.clear();
        ec.writebrl(&info);
        // The 20-cell model has two status positions and the wider ones four, which makes frames
        // of 29, 51 and 91 bytes.
        const Bytes frame = ecexpect::frame(std::vector<std::uint8_t>(static_cast<std::size_t>(c.width), 0),
                                            c.width == 20 ? 2 : 4);
        EXPECT_EQ(hex(settle(line, frame.size())), hex(frame));
        ec.closebrl(&info);
        line.device.set_responder(nullptr);
    }
}

TEST(EcDriver, ReportsArrivingTogetherComeOnePerCall)
{
    Ec ec;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    // Two reports in one read of 18, then three of nine bytes each (more
    // than one read takes), then a report cut after its header.
    expect_key(read_report(ec, line, {0, 0x10, 0x02, 0x88, 0x00, 0x08, 0x10, 0x02, 0x88, 0x00, 0x02}), KEY_COMMAND,
               CMD_FORWARD);
    // The second report was already taken from the port by the previous call, so this one must
    // come from what the driver kept.
    expect_key(ec.readbrl(), KEY_COMMAND, CMD_BACKWARD);
    EXPECT_EQ(ec.readbrl().type, KEY_NONE);

    // 27 bytes: routing key 0x85 - 0x80 = 5, then 0x10 in the second key byte for up, then 0xD5
    // for help.
    const Bytes three{0x10, 0x02, 0x88, 0x85, 0x00, 0x00, 0x00, 0x10, 0x03, 0x10, 0x02, 0x88, 0x00, 0x10,
                      0x00, 0x00, 0x10, 0x03, 0x10, 0x02, 0x88, 0xD5, 0x00, 0x00, 0x00, 0x10, 0x03};
    expect_key(read_report(ec, line, three), KEY_ROUTING, 5);
    expect_key(ec.readbrl(), KEY_COMMAND, CMD_UP);
    expect_key(ec.readbrl(), KEY_COMMAND, CMD_HELP);
    EXPECT_EQ(ec.readbrl().type, KEY_NONE);
    // With the last report given and a further call returning no key, no byte may be left in the
    // port.
    EXPECT_EQ(line.watch.pending(), 0);

    // A report whose key bytes come in a later read is given then.
    EXPECT_EQ(read_report(ec, line, {0x10, 0x03, 0x10, 0x02, 0x88, 0x00, 0x00, 0x10, 0x02, 0x88}).type, KEY_NONE);
    // The previous read ended right after a header, so the driver has to keep those three bytes
    // and join them to the 0x93 that opens this one. The complete report before that header had
    // both key bytes zero and gave no key.
    expect_key(read_report(ec, line, {0x93, 0x00, 0x00, 0x00, 0x10, 0x03}), KEY_ROUTING, 0x13);
    EXPECT_EQ(ec.readbrl().type, KEY_NONE);
    ec.closebrl(&info);
}

TEST(EcDriver, DisplayThatNeverAnswersIsGivenUpAfterFiveQueries)
{
    Ec ec;
    Line line;
    // Every query gets the start of an announcement without its model byte, which is neither a
    // reply nor a usable announcement. A hundred entries are far more than the five queries need,
    // so the answers do not run out first.
    answer_with(line, std::vector<Bytes>(100, Bytes{0x10, 0x02, 0xF1}));
    display_info info{};
    const auto start = Clock::now();
    EXPECT_EQ(ec.initbrl(&info, line.device.path().c_str()), 0);
    const auto took = Clock::now() - start;
    EXPECT_EQ(std::string(ec.geterror()), "No answer from the EcoBraille display on " + line.device.path());
    // A failed open leaves the same marks as a close: width -1 and no cell buffer.
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.dots, nullptr);
    const Bytes sent = settle(line, 8);
    EXPECT_EQ(hex(sent), hex(concat_n(ecexpect::query, 5)));  // nothing but the five queries
    // Five queries, each waiting out its 100 ms.
    EXPECT_GE(took, 498ms);
    EXPECT_LT(took, 1500ms);

    // The port was released: the next open can take it.
    line.device.clear();
    // Installs a responder that does reply, so success here depends on the failed open having let
    // go of the port.
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    ec.closebrl(&info);
}

TEST(EcDriver, PortThatCannotBeOpened)
{
    Ec ec;
    expect_port_refused(ec);
}

TEST(EcDriver, RefreshIsOneFrameWithConvertedCellsAndNothingEscaped)
{
    Ec ec;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    // Waits for the handshake query to arrive before the record is cleared; a late one would
    // otherwise show up in front of the frame.
    settle(line, 8);

    line.device.clear();
    // Sends a blank frame although nothing was changed since the open. Unchanged cells are skipped
    // only once a frame has gone out.
    ec.writebrl(&info);
    // The 23 zeros are two status positions, the separator and 20 cells.
    EXPECT_EQ(hex(settle(line, 29)), "61 10 02 BC" + zeros(23) + " 10 03");

    // Dots 1 (0x10, sent once); 4; 8; all eight; 1-6; 1,2,4,5; 7.
    const std::uint8_t cells[] = {0x01, 0x08, 0x80, 0xFF, 0x3F, 0x1B, 0x40};
    // Fills the first seven cells and leaves the other 13 blank. Dots 1, 2, 4 and 5 (0x1B) go to
    // bits 4, 5, 0 and 1, which is 0x33.
    std::memcpy(info.dots, cells, sizeof cells);
    // The stored status cells do not reach the frame. Exactly as many bytes
    // as the model has status cells are read from the caller.
    auto status = std::make_unique<unsigned char[]>(2);
    status[0] = status[1] = 0xFF;
    ec.setbrlstat(status.get());
    // The conversion must not happen in the caller's buffer, or the next refresh would convert the
    // same cells twice.
    const Bytes before(info.dots, info.dots + 20);
    const std::string expected = "61 10 02 BC 00 00 00 10 01 08 FF 77 33 80" + zeros(13) + " 10 03";
    line.device.clear();
    ec.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 29)), expected);
    EXPECT_EQ(Bytes(info.dots, info.dots + 20), before);

    // The same cells again: nothing goes out; one cell back to blank: the
    // whole frame again.
    line.device.clear();
    ec.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 0)), "");
    // Cell 6 held dot 7 and was sent as 0x80, so that one byte turns to 00 while the rest of the
    // frame repeats.
    info.dots[6] = 0;
    ec.writebrl(&info);
    EXPECT_EQ(hex(settle(line, 29)), "61 10 02 BC 00 00 00 10 01 08 FF 77 33 00" + zeros(13) + " 10 03");
    ec.closebrl(&info);
}

TEST(EcDriver, KeyMap)
{
    Ec ec;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    // In the first key byte 0x80 to 0xCF are routing keys, numbered from 0x80, so 0xCF is 79 even
    // on this 20-cell display; 0x7F and 0xD0 lie just outside. A known value in the second byte
    // wins over 0xD5, as 0xD5 0x01 gives 274, while the unknown 0x03 leaves 0xD5 its 315.
    struct Case {
        std::uint8_t a, b;
        int type;
        int code;
    } cases[] = {
        {0x80, 0x00, KEY_ROUTING, 0},   {0xCF, 0x00, KEY_ROUTING, 79},  {0xC0, 0x08, KEY_ROUTING, 64},
        {0xD0, 0x00, KEY_NONE, 0},      {0x7F, 0x00, KEY_NONE, 0},      {0xD5, 0x00, KEY_COMMAND, 315},
        {0xD5, 0x03, KEY_COMMAND, 315}, {0xD5, 0x01, KEY_COMMAND, 274}, {0x00, 0x01, KEY_COMMAND, 274},
        {0x00, 0x02, KEY_COMMAND, 402}, {0x00, 0x04, KEY_DOTS, 32},     {0x00, 0x05, KEY_COMMAND, 279},
        {0x00, 0x08, KEY_COMMAND, 401}, {0xD0, 0x10, KEY_COMMAND, 273}, {0x00, 0x14, KEY_COMMAND, 278},
        {0x00, 0x03, KEY_NONE, 0},      {0x00, 0x20, KEY_NONE, 0},
    };
    for (const auto &c : cases) {
        // Three bytes ahead of the header and two behind the key bytes, so each case also checks
        // that the report is found in the middle of a read.
        const Bytes report{0x00, 0x00, 0x00, 0x10, 0x02, 0x88, c.a, c.b, 0x00, 0x00};
        SCOPED_TRACE(hex(report));
        expect_key(read_report(ec, line, report), c.type, c.code);
        EXPECT_EQ(line.watch.pending(), 0);
    }
    ec.closebrl(&info);
}

TEST(EcDriver, WhatOneReadOfKeysTakes)
{
    Ec ec;
    Line line;
    display_info info{};
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    // The nine-byte case has a false start, 0x10 0x02 followed by 0x10, from which the search must
    // recover. In the last case 22 zeros fill one read of 18 and run into the next, and a single
    // call must still reach the report.
    struct Case {
        const char *what;
        Bytes received;
        int type;
        int code;
    } cases[] = {
        {"eight bytes holding a whole report", {0x10, 0x02, 0x88, 0x00, 0x08, 0x00, 0x00, 0x00}, KEY_COMMAND,
         CMD_FORWARD},
        {"nine bytes, the report at the end", {0x00, 0xFF, 0x10, 0x02, 0x10, 0x02, 0x88, 0x00, 0x08}, KEY_COMMAND,
         CMD_FORWARD},
        {"no header", Bytes(12, 0x88), KEY_NONE, 0},
        {"more than one read of 18 before the report", [] {
             Bytes run(22, 0x00);
             run.insert(run.end(), {0x10, 0x02, 0x88, 0x85, 0x00});
             return run;
         }(), KEY_ROUTING, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        expect_key(read_report(ec, line, c.received), c.type, c.code);
        // Everything that arrived was taken.
        EXPECT_EQ(line.watch.pending(), 0);
        // A second call must not give the same key again or make one from leftover bytes.
        EXPECT_EQ(ec.readbrl().type, KEY_NONE);
    }

    // A report whose bytes come one at a time, each read before the next.
    const Bytes report{0x10, 0x02, 0x88, 0x00, 0x10, 0x00, 0x00, 0x10, 0x03};
    // The key is complete with the fifth byte, at index 4, and is given at once without waiting
    // for the trailer. The trailer's 0x10 looks like the start of a header but must not produce a
    // key.
    for (std::size_t i = 0; i + 1 < report.size(); ++i) {
        line.device.send({report[i]});
        // Without this wait readbrl could run before the byte arrives, and the key would turn up
        // one step late.
        ASSERT_TRUE(line.watch.wait_pending(1));
        const key_event key = ec.readbrl();
        if (i == 4) expect_key(key, KEY_COMMAND, CMD_UP);
        else EXPECT_EQ(key.type, KEY_NONE) << i;
    }
    line.device.send({report.back()});
    ASSERT_TRUE(line.watch.wait_pending(1));
    EXPECT_EQ(ec.readbrl().type, KEY_NONE);
    ec.closebrl(&info);
}

TEST(EcDriver, CloseReleasesOnceAndMayRunTwice)
{
    Ec ec;
    Line line;
    display_info info{};
    // Before any open the status cells have nowhere to go.
    const unsigned char status[4] = {1, 2, 3, 4};
    // Must be harmless without an open display, and the open that follows must work as usual.
    ec.setbrlstat(status);
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    ec.closebrl(&info);
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    EXPECT_EQ(info.width, -1);
    // Runs on an info the first close already emptied, so it must cope with null buffers.
    ec.closebrl(&info);
    EXPECT_EQ(info.width, -1);
    line.device.clear();
    ASSERT_EQ(open_display(ec, line, info), 1) << ec.geterror();
    EXPECT_EQ(info.width, 20);
    ec.closebrl(&info);
}

TEST(EcDriver, WholePathThroughTheLibrary)
{
    Line line;
    Sandbox sandbox;
    // The configuration has to be in place before taktilo_init, which finds the driver and the
    // device through it.
    sandbox.display_config("braille-driver ec\nbraille-device " + line.device.path() + "\n");
    answer_with(line, {ecexpect::reply});
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with EcoBraille backend / 1 rows of 20 cells");
    EXPECT_EQ(taktilo_size(), 20);

    const auto cells_of = [](const std::string &text) { return line_cells(text, 20); };
    // The init is expected to send one query and then the version text as a frame, 8 + 29 = 37
    // bytes with nothing between or after.
    Bytes expected = ecexpect::query;
    const Bytes banner = ecexpect::frame(cells_of(TAKTILO_VERSION_TEXT));
    expected.insert(expected.end(), banner.begin(), banner.end());
    EXPECT_EQ(hex(settle(line, expected.size())), hex(expected));

    line.device.clear();
    // The text holds 0x10 0x03, the same two bytes that end a frame, and must still come out as
    // one frame of 29 bytes. The space after \x03 also ends the escape in the C++ literal.
    taktilo_display("EcoBraille \x10\x03 shown");
    EXPECT_EQ(hex(settle(line, 29)), hex(ecexpect::frame(cells_of("EcoBraille \x10\x03 shown"))));

    const Bytes space{0, 0, 0, 0x10, 0x02, 0x88, 0x00, 0x04, 0};
    line.device.send(space);
    ASSERT_TRUE(line.watch.wait_pending(9));
    const key_event dots = taktilo_read();
    EXPECT_EQ(dots.type, KEY_DOTS);
    // The space key is a cell without dots, so the library must give dots 0 and the character it
    // assigns to that cell.
    EXPECT_EQ(dots.dots, 0);
    EXPECT_EQ(dots.code, taktilo_braille2ascii(0));
    EXPECT_EQ(dots.code, ' ');

    const Bytes routing{0, 0, 0, 0x10, 0x02, 0x88, 0x93, 0x00, 0};
    line.device.send(routing);
    ASSERT_TRUE(line.watch.wait_pending(9));
    // 0x93 - 0x80 = 19, the last cell of this display.
    expect_key(taktilo_read(), KEY_ROUTING, 19);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

TEST(EcDriver, BurstOfRoutingKeysWhileTheApplicationRedrawsAllArriveInOrder)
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
        // Made anew for each case and before taktilo_init, so the library has a device to open and
        // no refreshes are left over from the case before.
        simtest::WatchedDisplay display("ec");
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        const int width = taktilo_size();
        // The frame from the init must have reached the display before the keys start, so that it
        // is not mixed up with the redraws.
        ASSERT_TRUE(display.device.wait_refreshes(1));
        const std::vector<int> codes = routing_burst(display.device, c.gapsMs);
        // Stops the test here if a key was lost or doubled, since the loop below expects code i at
        // position i.
        ASSERT_EQ(codes.size(), 8u);
        for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], static_cast<int>(i));
        // After the last key the display shows the last redraw.
        const simtest::Cells last = simtest::line("cursor at 7", static_cast<std::size_t>(width));
        bool shown = false;
        // Gives the last redraw about a second, 200 tries of 5 ms, and keeps calling taktilo_read
        // meanwhile as an application would.
        for (int tries = 0; tries < 200 && !shown; ++tries) {
            taktilo_read();
            shown = display.device.screen().cells == last;
            if (!shown) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(shown);
        EXPECT_EQ(taktilo_close(), 1);
    }
}

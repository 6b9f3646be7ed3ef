// The BrailleNote plug-in against a pseudo-terminal that answers like the
// display, and the whole path through the library.
#include "bn_mn_he_driver.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace testsupport;

namespace {

// ESC '?', the request the driver sends on opening. The simulated display answers once it has seen
// it, and the tests also compare the bytes received with it.
const Bytes query{0x1B, 0x3F};

// ESC 'B', blank status cells, the cells with each ESC sent twice.
Bytes expected_frame(int status, const Bytes &cells)
{
    Bytes out{0x1B, 0x42};
    out.insert(out.end(), static_cast<std::size_t>(status), 0x00);
    for (std::uint8_t c : cells) {
        // The extra ESC makes the length depend on the content: 2 + status + cells + one for each
        // ESC cell. Cells {1B, 3F} come out as 1B 1B 3F. Status cells are zero here, so they need
        // no such step.
        if (c == 0x1B) out.push_back(0x1B);
        out.push_back(c);
    }
    return out;
}

Bytes padded(Bytes cells, std::size_t width)
{
    // Fills up with blank cells on the right; cells beyond the width would be cut off.
    cells.resize(width, 0x00);
    return cells;
}

// The plug-in opened on a display that answers the query with `answer`.
struct Opened : OpenedDriver {
    explicit Opened(Bytes answer) : OpenedDriver("libtaktilobn", query, std::move(answer)) {}
};

}  // namespace

TEST(BrailleNoteDriver, HandshakeAsSoonAsTheDisplayAnswersAndABlankLine)
{
    // The answer is a type byte, the number of status cells and the number of text cells: 0x86,
    // none, 0x28 = 40.
    Opened d({0x86, 0x00, 0x28});
    EXPECT_STREQ(d.driver.identbrl(), "BrailleNote (PDI)");
    d.open();
    expect_open_row(d, 40);
    ASSERT_NE(d.info.dots, nullptr);
    // Exactly the query and nothing more: opening does not draw a frame by itself.
    EXPECT_EQ(d.device.received(), query);
    // The query at once, the open as soon as the answer is in.
    EXPECT_LT(d.requestAfter, 500);
    EXPECT_LT(d.took, 600);

    d.device.clear();
    // An all-blank first line must still go out. The driver skips a refresh that changes nothing,
    // but after opening it may not assume that the display is already blank.
    std::fill(d.info.dots, d.info.dots + 40, 0x00);
    d.driver.writebrl(&d.info);
    const Bytes blank = expected_frame(0, Bytes(40, 0x00));
    EXPECT_EQ(written(d.device, blank.size()), blank);
    d.driver.closebrl(&d.info);
    expect_released(d);
}

TEST(BrailleNoteDriver, StatusCellsLeadEveryFrameAndEscapeCellsGoTwice)
{
    Opened d({0x86, 0x02, 0x20});
    d.open();
    // Stops the test on a failed open, because the code below writes through d.info.dots.
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    ASSERT_EQ(d.info.width, 32);
    d.device.clear();

    // Dots 1 2 4 5 is the ESC byte.
    Bytes cells(32, 0x00);
    cells[0] = 0x1B;
    cells[1] = 0x3F;
    // Two ESC cells side by side at the very end have to give four ESC bytes, so neither may be
    // taken for the other's double.
    cells[30] = 0x1B;
    cells[31] = 0x1B;
    std::copy(cells.begin(), cells.end(), d.info.dots);
    d.driver.writebrl(&d.info);
    // Spelled out instead of built with expected_frame, so the helper is not checked against
    // itself. Cells 2 to 29 are the 28 blanks; the total is 2 + 2 + 32 + 3 doubled = 39 bytes.
    Bytes first{0x1B, 0x42, 0x00, 0x00, 0x1B, 0x1B, 0x3F};
    first.insert(first.end(), 28, 0x00);
    first.insert(first.end(), {0x1B, 0x1B, 0x1B, 0x1B});
    EXPECT_EQ(written(d.device, first.size()), first);

    // The next refresh: the status cells stay, the cells are the new ones.
    d.device.clear();
    std::fill(d.info.dots, d.info.dots + 32, 0xFF);
    d.driver.writebrl(&d.info);
    const Bytes second = expected_frame(2, Bytes(32, 0xFF));
    EXPECT_EQ(written(d.device, second.size()), second);
    d.driver.closebrl(&d.info);
}

TEST(BrailleNoteDriver, DisplayThatAnswersLateWithinItsThreeSecondsStillOpens)
{
    AnsweringDisplay display;
    DisplayDriver driver("libtaktilobn");
    // init blocks until the answer is complete, so the display's side has to run in a thread of
    // its own. If the query never comes, the thread returns without answering and the join below
    // still ends.
    std::thread late([&] {
        if (!display.device.wait_for(query.size())) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // The answer comes in two pieces, at about 2.5 and 2.6 seconds. The driver has to keep the
        // first two bytes while it waits for the cell count.
        display.device.send({0x86, 0x00});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        display.device.send({0x20});
    });
    const char ok = driver.init(display.device.path());
    // Joined before the first ASSERT: a failing ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the whole process.
    late.join();
    ASSERT_EQ(ok, 1) << driver.geterror();
    EXPECT_EQ(driver.info.width, 32);
    // The two sleeps add up to 2600 ms, so a shorter time would mean that the open did not wait
    // for the third byte.
    EXPECT_GE(driver.took, std::chrono::milliseconds(2600));
    driver.closebrl(&driver.info);
}

TEST(BrailleNoteDriver, RefreshOfWhatTheDisplayShowsSendsNothing)
{
    Opened d({0x86, 0x00, 0x28});
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    d.device.clear();
    std::fill(d.info.dots, d.info.dots + 40, 0x07);
    d.driver.writebrl(&d.info);
    Bytes frame = expected_frame(0, Bytes(40, 0x07));
    EXPECT_EQ(written(d.device, frame.size()), frame);
    // Emptying the record leaves the driver's own memory of the last frame untouched, and that
    // memory is what the next refresh is compared with.
    d.device.clear();
    d.driver.writebrl(&d.info);
    EXPECT_TRUE(written(d.device, 0).empty());
    // The text buffer is not the display's: a change there sends nothing.
    std::fill(d.info.text, d.info.text + 40, 'x');
    d.driver.writebrl(&d.info);
    EXPECT_TRUE(written(d.device, 0).empty());
    // One changed cell, the last, brings the whole 42-byte frame again, not just the cell that
    // differs.
    d.info.dots[39] = 0x08;
    d.driver.writebrl(&d.info);
    frame.back() = 0x08;
    EXPECT_EQ(written(d.device, frame.size()), frame);
    d.driver.closebrl(&d.info);
}

class BrailleNoteRefused : public ::testing::TestWithParam<FailedAnswer> {};

TEST_P(BrailleNoteRefused, ReleasesEverythingWithTheReason)
{
    Opened d(GetParam().answer);
    expect_refused(d, GetParam(), query);
    // A refresh or a read after the refusal touches nothing.
    d.driver.writebrl(&d.info);
    EXPECT_EQ(d.driver.readbrl().type, KEY_NONE);
    // The record has not been cleared since the open, so finding only the query shows that neither
    // the refusal nor the later calls wrote anything.
    EXPECT_EQ(written(d.device, 0), query);
}

// No answer and a cut-off one both end as a read error, since three bytes are needed. A wrong type
// byte and a zero cell count have messages of their own; the two status cells in the last row do
// not make up for missing text cells.
INSTANTIATE_TEST_SUITE_P(Answers, BrailleNoteRefused,
                         ::testing::Values(FailedAnswer{{}, "Error reading from display"},
                                           FailedAnswer{{0x86, 0x00}, "Error reading from display"},
                                           FailedAnswer{{0x85, 0x00, 0x28}, "Bad display type"},
                                           FailedAnswer{{0x86, 0x02, 0x00}, "Display reports no text cells"}));

TEST(BrailleNoteDriver, PortThatCannotBeOpened) { expect_port_refused("libtaktilobn"); }

TEST(BrailleNoteDriver, ReportsAreTakenTwoBytesAtATimeAndKeptAcrossReads)
{
    Opened d({0x86, 0x00, 0x28});
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();

    // Reports that give no key still take their two bytes: the key after
    // them arrives whole, in the same call.
    d.device.send({0x41, 0x00, 0x84, 0x03, 0x80, 0x00, 0x82, 0x41, 0x83, 0x01, 0x86, 0x85, 0x84, 0x08});
    // All seven pairs must be waiting, or the read could run dry before the last and return no
    // key. The pair 86 85 matters most: a decoder that started afresh at 85 would take 85 84 for a
    // routing key and lose the 84 08 behind it.
    ASSERT_TRUE(d.probe.wait_pending(14));
    key_event key = d.driver.readbrl();
    EXPECT_EQ(key.type, KEY_COMMAND);
    EXPECT_EQ(key.code, CMD_BACKWARD);
    EXPECT_EQ(d.probe.pending(), 0);
    EXPECT_EQ(d.driver.readbrl().type, KEY_NONE);

    // A report split across reads is kept: its first byte waits for the second.
    d.device.send({0x85});
    ASSERT_TRUE(d.probe.wait_pending(1));
    EXPECT_EQ(d.driver.readbrl().type, KEY_NONE);
    // The lone byte has left the line, so the driver itself holds it until the next read.
    EXPECT_EQ(d.probe.pending(), 0);
    d.device.send({0x27, 0x84, 0x02});
    ASSERT_TRUE(d.probe.wait_pending(3));
    // 0x27 completes the 85 kept from before and gives cell 39. The 84 02 behind it must wait for
    // the next call, as each read returns at most one key.
    key = d.driver.readbrl();
    EXPECT_EQ(key.type, KEY_ROUTING);
    EXPECT_EQ(key.code, 39);
    key = d.driver.readbrl();
    EXPECT_EQ(key.type, KEY_COMMAND);
    EXPECT_EQ(key.code, CMD_RETURN);
    EXPECT_EQ(d.driver.readbrl().type, KEY_NONE);
    d.driver.closebrl(&d.info);
}

TEST(BrailleNoteDriver, BurstOfKeysWhileTheApplicationRedrawsLosesNone)
{
    for (const bool oneAtATime : {false, true}) {
        SCOPED_TRACE(oneAtATime ? "bytes one at a time" : "back to back");
        Opened d({0x86, 0x00, 0x28});
        d.open();
        ASSERT_EQ(d.ok, 1) << d.driver.geterror();
        constexpr int count = 200;
        Bytes reports;
        // 400 bytes in which cells 0 to 39 repeat five times, so a lost, doubled or shifted byte
        // breaks the sequence.
        for (int i = 0; i < count; ++i) reports.insert(reports.end(), {0x85, static_cast<std::uint8_t>(i % 40)});
        std::thread display([&] {
            if (!oneAtATime) return d.device.send(reports);
            for (std::uint8_t b : reports) {
                d.device.send({b});
                std::this_thread::sleep_for(std::chrono::microseconds(300));  // about a byte's time
            }
        });
        const std::vector<int> cells = testsupport::read_routing_redrawing(d.driver, d.info, count);
        // The thread uses the reports and the device by reference and must end before this round
        // of the loop destroys them.
        display.join();
        std::vector<int> expected;
        for (int i = 0; i < count; ++i) expected.push_back(i % 40);
        EXPECT_EQ(cells, expected);
        d.driver.closebrl(&d.info);
    }
}

TEST(BrailleNoteDriver, NoDotsBufferNoFrameAndASecondCloseDoesNothing)
{
    Opened d({0x86, 0x00, 0x28});
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    expect_nothing_sent_without_dots_or_after_close(d);
}

TEST(BrailleNoteLibrary, BannerLinesAndKeysEndToEnd)
{
    AnsweringDisplay display(query, {0x86, 0x00, 0x28});
    Sandbox sandbox;
    // The configuration has to be in place before taktilo_init, which finds the plug-in and the
    // port through it.
    sandbox.display_config("braille-driver bn\nbraille-device " + display.device.path() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BrailleNote (PDI) backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    // Nothing was cleared after the open, so the record starts with the query and the banner
    // follows it directly.
    Bytes expected = query;
    Bytes banner = expected_frame(0, padded(bannerCells, 40));
    expected.insert(expected.end(), banner.begin(), banner.end());
    EXPECT_EQ(written(display.device, expected.size()), expected);

    // "g" is dots 1 2 4 5, the ESC byte.
    display.device.clear();
    taktilo_display("g");
    // The single cell is doubled, giving 1B 42 1B 1B and 39 blanks, 43 bytes in all.
    const Bytes g = expected_frame(0, padded({0x1B}, 40));
    EXPECT_EQ(written(display.device, g.size()), g);

    struct Row {
        Bytes report;
        int type;
        int code;
    };
    // Through the library, dot patterns arrive as characters: 80 01 gives 'a', where the protocol
    // function alone leaves the code at 0. A chord adds 314 to the character, so 81 01 gives 314 +
    // 97 = 411.
    const Row rows[] = {
        {{0x81, 0x01}, KEY_COMMAND, 314 + 'a'},  // chord command of "a"
        {{0x81, 0x41}, KEY_COMMAND, 314 + 'A'},  // dots 1 7
        {{0x81, 0x00}, KEY_DOTS, ' '},            // space
        {{0x80, 0x01}, KEY_DOTS, 'a'},
        {{0x80, 0x1B}, KEY_DOTS, 'g'},
        {{0x85, 0x07}, KEY_ROUTING, 7},
        {{0x84, 0x04}, KEY_COMMAND, CMD_ESCAPE},
        {{0x82, 0x40}, KEY_COMMAND, CMD_AUX_1},
        {{0x83, 0x00}, KEY_COMMAND, CMD_AUX_2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(hex(r.report));
        display.device.send(r.report);
        key_event key = next_key(taktilo_read);
        EXPECT_EQ(key.type, r.type);
        EXPECT_EQ(key.code, r.code);
    }
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1);
    // Closing must also let go of the port, not just report success.
    EXPECT_FALSE(display.probe.held());
}

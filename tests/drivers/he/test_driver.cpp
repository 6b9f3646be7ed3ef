// The Hermes plug-in against a pseudo-terminal that answers like the
// display, and the whole path through the library.
#include "bn_mn_he_driver.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <algorithm>
#include <optional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

const Bytes request{0x1B, 0x4A};
const Bytes acknowledgement{0x1B, 0x23, 0x41, 0x31};
const Bytes header{0x1B, 0x21, 0x00, 0x00, 0x00, 0x00};

Bytes frame(Bytes cells)
{
    cells.resize(40, 0x00);
    Bytes out = header;
    out.insert(out.end(), cells.begin(), cells.end());
    return out;
}

// The plug-in opened on a display that answers the request with `answer`.
struct Opened : OpenedDriver {
    explicit Opened(Bytes answer) : OpenedDriver("libtaktilohe", request, std::move(answer)) {}
    int *devfd = driver.plugin.fn<int>("devfd");
};

}  // namespace

TEST(HermesDriver, HandshakeGivesAFortyCellRowAndARefreshIsHeaderAndCells)
{
    Opened d(acknowledgement);
    EXPECT_STREQ(d.driver.identbrl(), "Hermes");
    EXPECT_EQ(*d.devfd, 0);
    d.open();
    expect_open_row(d, 40);
    ASSERT_NE(d.info.dots, nullptr);
    // The open goes on as soon as the acknowledgement has come, well within
    // the 100 ms it may take.
    EXPECT_LT(d.took, 100);
    EXPECT_EQ(d.device.received(), request);
    EXPECT_EQ(*d.devfd, 1);

    // Cells go out as they are: an ESC cell is sent once.
    Bytes cells(40);
    for (int i = 0; i < 40; ++i) cells[i] = static_cast<std::uint8_t>(0x1B + 7 * i);
    cells[0] = 0x1B;
    cells[39] = 0x1B;
    std::copy(cells.begin(), cells.end(), d.info.dots);
    d.device.clear();
    d.driver.writebrl(&d.info);
    EXPECT_EQ(written(d.device, 46), frame(cells));

    // The same cells again send nothing.
    d.device.clear();
    d.driver.writebrl(&d.info);
    EXPECT_TRUE(written(d.device, 0).empty());

    d.driver.closebrl(&d.info);
    EXPECT_EQ(*d.devfd, 0);
    expect_released(d);
}

TEST(HermesDriver, AcknowledgementThatComesLateWithinTheWaitStillOpens)
{
    DisplayDriver driver("libtaktilohe");
    PtyDevice device;
    device.set_responder([](std::span<const std::uint8_t>, const Bytes &all) {
        if (all != request) return Bytes{};
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return acknowledgement;
    });
    ASSERT_EQ(driver.init(device.path()), 1) << driver.geterror();
    EXPECT_GE(driver.took, std::chrono::milliseconds(60));
    EXPECT_EQ(driver.info.width, 40);
    driver.closebrl(&driver.info);
}

TEST(HermesDriver, FunctionKeysPressedAsTheDisplayOpensDoNotSpoilTheAnswer)
{
    Bytes answer{0x1B, 0x21, 0xDF, 0x1B, 0x21, 0xE0};
    answer.insert(answer.end(), acknowledgement.begin(), acknowledgement.end());
    Opened d(answer);
    d.open();
    expect_open_row(d, 40);
    EXPECT_LT(d.took, 100);
    d.driver.closebrl(&d.info);
}

TEST(HermesDriver, SilentDisplayFailsAfterTheWait)
{
    DisplayDriver driver("libtaktilohe");
    PtyDevice device;
    EXPECT_EQ(driver.init(device.path()), 0);
    EXPECT_STREQ(driver.geterror(), "Error reading from display");
    // The 100 ms wait, less the clock's granularity, and room for a loaded machine.
    EXPECT_GE(driver.took, std::chrono::milliseconds(98));
    EXPECT_LT(driver.took, std::chrono::milliseconds(1000));
}

class HermesRefused : public ::testing::TestWithParam<FailedAnswer> {};

TEST_P(HermesRefused, ReleasesEverythingWithTheReason)
{
    Opened d(GetParam().answer);
    expect_refused(d, GetParam(), request);
    EXPECT_EQ(*d.devfd, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, HermesRefused,
                         ::testing::Values(FailedAnswer{{0x1B, 0x23, 0x41, 0x32}, "Bad acknowledgement string"},
                                           FailedAnswer{{0x31, 0x41, 0x23, 0x1B}, "Bad acknowledgement string"},
                                           FailedAnswer{{0x1B, 0x23, 0x41}, "Error reading from display"},
                                           FailedAnswer{{}, "Error reading from display"}));

TEST(HermesDriver, PortThatCannotBeOpened)
{
    DisplayDriver loaded("libtaktilohe");  // keeps the plug-in and its state loaded
    expect_port_refused("libtaktilohe");
    EXPECT_EQ(*loaded.plugin.fn<int>("devfd"), 0);
}

TEST(HermesDriver, AHeaderTheDisplayRefusesSendsNoCellsAndTheNextRefreshWorks)
{
    Opened d(acknowledgement);
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    std::fill(d.info.dots, d.info.dots + 40, 0x3F);
    d.device.pause_reading(true);
    d.device.clear();
    const std::size_t filler = d.probe.fill();
    ASSERT_GT(filler, 0u);

    const auto start = Clock::now();
    d.driver.writebrl(&d.info);
    // One write gave up after about a second; the cells were not tried.
    EXPECT_GE(ms_since(start), 900);
    EXPECT_LT(ms_since(start), 1900);
    EXPECT_STREQ(d.driver.geterror(), "Error writing to port");
    EXPECT_EQ(*d.devfd, 1);

    // The display does not show these cells: the next refresh sends them
    // again, although they did not change.
    d.device.pause_reading(false);
    ASSERT_TRUE(d.device.wait_for(filler));
    d.driver.writebrl(&d.info);
    ASSERT_TRUE(d.device.wait_for(filler + 46));
    Bytes all = d.device.wait_quiet();
    ASSERT_EQ(all.size(), filler + 46);
    EXPECT_EQ(Bytes(all.begin() + static_cast<long>(filler), all.end()), frame(Bytes(40, 0x3F)));
    d.driver.closebrl(&d.info);
}

TEST(HermesDriver, RefreshesFasterThanTheLineEndOnTheLastFrame)
{
    Opened d(acknowledgement);
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    d.device.clear();
    // 46 bytes a frame, about 24 ms at 19200 baud.
    constexpr int refreshes = 30;
    long long longest = 0;
    for (int i = 0; i < refreshes; ++i) {
        std::fill(d.info.dots, d.info.dots + 40, static_cast<unsigned char>(0x40 + i));
        const auto start = Clock::now();
        d.driver.writebrl(&d.info);
        longest = std::max(longest, ms_since(start));
        EXPECT_EQ(d.driver.readbrl().type, KEY_NONE);
    }
    // The application goes on reading; a frame that waited goes out.
    for (int i = 0; i < 20; ++i) {
        d.driver.readbrl();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Bytes stream = d.device.wait_quiet();
    ASSERT_EQ(stream.size() % 46, 0u) << hex(stream);
    ASSERT_GE(stream.size(), 46u);
    EXPECT_EQ(hex(Bytes(stream.end() - 46, stream.end())), hex(frame(Bytes(40, 0x40 + refreshes - 1))));
    // One frame's wire time at most, with room for a loaded machine.
    EXPECT_LT(longest, 300);
    d.driver.closebrl(&d.info);
}

// Reads take what has arrived: a function key with a command ends a read
// with its event, the next read takes the rest; the other reports give none.
TEST(HermesDriver, EveryReadTakesWhatHasArrivedAndGivesTheCommandKeys)
{
    Opened d(acknowledgement);
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    d.device.clear();
    const std::pair<Bytes, std::vector<int>> sent[] = {
        {{0x1B, 0x21, 0xDF}, {CMD_BACKWARD}},
        {{0x1B, 0x21, 0xFE, 0x55, 0x1B, 0x6A, 0x1B, 0x21}, {}},
        {{0xE0, 0x41, 0x42, 0x43}, {CMD_FORWARD}},
        {{0x1B, 0x21, 0xE7, 0x1B, 0x21, 0xEA, 0x1B, 0x21, 0xEB, 0x1B, 0x21, 0xE9}, {CMD_HELP, 0, CMD_AUX_2}},
        {{0x1B}, {}},
    };
    for (const auto &[bytes, commands] : sent) {
        SCOPED_TRACE(hex(bytes));
        d.device.send(bytes);
        ASSERT_TRUE(d.probe.wait_pending(static_cast<int>(bytes.size())));
        std::vector<int> got;
        for (int i = 0; i < 8; ++i) {
            const key_event key = d.driver.readbrl();
            if (key.type == KEY_NONE) {
                EXPECT_EQ(key.code, 0);
                break;
            }
            EXPECT_EQ(key.type, KEY_COMMAND);
            got.push_back(key.code);
        }
        std::vector<int> expected;
        for (int c : commands)
            if (c) expected.push_back(c);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(d.probe.pending(), 0);
    }
    EXPECT_TRUE(written(d.device, 0).empty());
    d.driver.closebrl(&d.info);
}

TEST(HermesDriver, NoDotsBufferNoFrameAndASecondCloseDoesNothing)
{
    Opened d(acknowledgement);
    d.open();
    ASSERT_EQ(d.ok, 1) << d.driver.geterror();
    expect_nothing_sent_without_dots_or_after_close(d);
    EXPECT_EQ(*d.devfd, 0);
}

TEST(HermesLibrary, BannerLinesAndFunctionKeysEndToEnd)
{
    AnsweringDisplay d(request, acknowledgement);
    Sandbox sandbox;
    sandbox.display_config("braille-driver he\nbraille-device " + d.device.path() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Hermes backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    Bytes expected = request;
    Bytes banner = frame(bannerCells);
    expected.insert(expected.end(), banner.begin(), banner.end());
    EXPECT_EQ(written(d.device, expected.size()), expected);

    // "g" is dots 1 2 4 5, the ESC byte, sent once.
    d.device.clear();
    taktilo_display("g");
    EXPECT_EQ(written(d.device, 46), frame({0x1B}));

    d.device.send({0x1B, 0x21, 0xDF, 0x1B, 0x21, 0xF0, 0x1B, 0x21, 0xE4});
    ASSERT_TRUE(d.probe.wait_pending(9));
    const key_event first = taktilo_read();
    EXPECT_EQ(first.type, KEY_COMMAND);
    EXPECT_EQ(first.code, CMD_BACKWARD);
    const key_event second = taktilo_read();  // function key 17 passed over
    EXPECT_EQ(second.type, KEY_COMMAND);
    EXPECT_EQ(second.code, CMD_END);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(d.probe.pending(), 0);

    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_FALSE(d.probe.held());
}

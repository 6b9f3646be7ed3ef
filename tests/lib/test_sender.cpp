// The support layer's refresh sender on a pseudo-terminal, whose line time
// the serial layer works out from the line's speed: a frame of the cells
// the display shows sends nothing, a frame that finds the line busy waits
// in the place of an older waiting one, and the waiting one goes out once
// the line has room.
#include "line.h"
#include "pty_device.h"
#include "sender.h"
#include "support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using testsupport::Bytes;
using testsupport::PtyDevice;
using namespace std::chrono_literals;

namespace {

constexpr support::Line line{.speed = 38400, .parity = support::Parity::Keep, .stopBits = 1};

struct OpenLine {
    OpenLine() { EXPECT_EQ(support::open_line(device.path().c_str(), line), 1) << support::geterror(); }
    ~OpenLine()
    {
        sender.reset();
        support::close_serial();
    }
    PtyDevice device;
    support::Sender sender;
};

TEST(Sender, SendsAFrameOnlyWhenItsCellsChanged)
{
    OpenLine l;
    const Bytes first{0x01, 0x10, 0x20}, second{0x01, 0x10, 0x21};
    ASSERT_TRUE(l.sender.send(first));
    ASSERT_TRUE(l.device.wait_for(first.size()));
    ASSERT_TRUE(l.sender.send(first));
    ASSERT_TRUE(l.sender.send(second));
    ASSERT_TRUE(l.device.wait_for(first.size() + second.size()));
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(l.device.wait_quiet(100ms), expected) << "the repeated frame went out again";

    // Content the display is known to show (a blank display at open) is not sent.
    l.device.clear();
    l.sender.reset();
    ASSERT_TRUE(l.sender.assume_shown(first));
    EXPECT_TRUE(l.sender.shows(first));
    ASSERT_TRUE(l.sender.send(first));
    EXPECT_TRUE(l.device.wait_quiet(100ms).empty());
}

TEST(Sender, TheNewestFrameTakesThePlaceOfOneThatWaits)
{
    OpenLine l;
    // About a second on the line at 38400 baud.
    const Bytes big(4000, 0x55);
    const Bytes older{0xA1, 0xA2, 0xA3}, newest{0xB1, 0xB2, 0xB3};
    ASSERT_TRUE(l.sender.send(big));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(l.sender.send(older));
    EXPECT_TRUE(l.sender.waiting());
    ASSERT_TRUE(l.sender.send(newest));
    EXPECT_TRUE(l.sender.waiting());
    // Each waited about a frame's time for the line, not for the big frame.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    l.sender.flush();
    EXPECT_TRUE(l.sender.waiting()) << "the line is still busy";

    std::this_thread::sleep_for(std::chrono::milliseconds(support::wire_ms(big.size())));
    l.sender.flush();
    EXPECT_FALSE(l.sender.waiting());
    Bytes expected = big;
    expected.insert(expected.end(), newest.begin(), newest.end());
    ASSERT_TRUE(l.device.wait_for(expected.size()));
    EXPECT_EQ(l.device.wait_quiet(100ms), expected) << "the older waiting frame went out";
    // What went out last is what the display shows.
    EXPECT_TRUE(l.sender.shows(newest));
    EXPECT_FALSE(l.sender.shows(older));
}

}  // namespace

// The Concept Universal keyboard through the keyboard library, on a
// pseudo-terminal standing in for the keyboard.
#include "board_sandbox.h"
#include "klavo.h"
#include "pty_device.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testsupport::Bytes;
using testsupport::hex;
using testsupport::PtyDevice;
using Clock = std::chrono::steady_clock;

namespace {

// What the keyboard is sent at open: three commands of two bytes.
const Bytes openCommands{0x00, 0x0E, 0x00, 0xDE, 0x00, 0x42};

class Concept : public ::testing::Test {
protected:
    void SetUp() override
    {
        sandbox.board_config("board-driver cp\nboard-device " + device.path() + "\n");
    }
    PtyDevice device;
    boardtest::BoardSandbox sandbox;
};

// What the keyboard received at open, once the six bytes have come and the
// line has been quiet for a while.
Bytes sent_at_open(const PtyDevice &device)
{
    device.wait_for(openCommands.size());
    return device.wait_quiet();
}

// Reads until `count` keys have come or three seconds have passed; -1
// results while the bytes are still on their way are skipped.
std::vector<int> read_keys(std::size_t count)
{
    std::vector<int> keys;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (keys.size() < count && Clock::now() < deadline) {
        int key = klavo_read();
        if (key != -1) keys.push_back(key);
    }
    return keys;
}

}  // namespace

TEST_F(Concept, OpensWithThreeCommandsAfterHalfASecond)
{
    std::atomic<long long> firstByteMs{-1};
    const auto start = Clock::now();
    device.set_responder([&](std::span<const std::uint8_t>, const Bytes &) {
        long long expected = -1;
        long long now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        firstByteMs.compare_exchange_strong(expected, now);
        return Bytes{};
    });
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_STREQ(klavo_geterror(), "libklavo 0.9.7 with Concept Universal backend / 8 rows of 16 cells");
    EXPECT_EQ(klavo_size(), 16);
    Bytes sent = sent_at_open(device);
    EXPECT_EQ(sent, openCommands) << hex(sent);
    EXPECT_GE(firstByteMs.load(), 500);
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(klavo_size(), 0);  // no keyboard is open
}

TEST_F(Concept, EveryByteIsOneKeyUnchanged)
{
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    ASSERT_EQ(sent_at_open(device), openCommands);
    Bytes all(256);
    std::vector<int> expected(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<std::uint8_t>(i);
        expected[i] = i;
    }
    device.send(all);  // in one piece: each byte still comes with a read of its own
    EXPECT_EQ(read_keys(256), expected);
    EXPECT_EQ(klavo_read(), -1);

    device.send({0xFF, 0x00});
    EXPECT_EQ(read_keys(2), (std::vector<int>{255, 0}));

    // Nothing waiting: -1 at once.
    const auto before = Clock::now();
    EXPECT_EQ(klavo_read(), -1);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(200));
    // Reading sends nothing to the keyboard.
    EXPECT_EQ(device.received(), openCommands);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Concept, BytesSentBeforeTheOpenAreNotDelivered)
{
    device.send({0x41, 0x42, 0x43});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the port's input queue
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    device.send({0x44});
    EXPECT_EQ(read_keys(1), std::vector<int>{0x44});
    EXPECT_EQ(klavo_read(), -1);
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Concept, ClosingReleasesThePortForTheNextOpen)
{
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_EQ(sent_at_open(device), openCommands);
    EXPECT_EQ(klavo_close(), 1);
    device.clear();
    // The port was taken exclusively; a second open succeeds only if the
    // first one let it go.
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_EQ(sent_at_open(device), openCommands);
    device.send({0x07});
    EXPECT_EQ(read_keys(1), std::vector<int>{7});
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Concept, PortThatCannotBeOpened)
{
    sandbox.board_config("board-driver cp\nboard-device /dev/ttyZ8\n");
    // Kept loaded, so that its text outlasts the unload of the failed init.
    boardtest::Keep driver(testsupport::board_plugin_dir(), "libklavocp-1.so");
    EXPECT_EQ(klavo_init(), 0);
    // The open's text, with the device and the system's reason, is the
    // driver's and reaches the library's.
    EXPECT_STREQ(klavo_geterror(),
                 "Board driver initialization failed: Port open failed dev: /dev/ttyZ8: No such file or directory");
    auto geterror = reinterpret_cast<const char *(*)()>(driver.symbol("klavoi_geterror"));
    ASSERT_NE(geterror, nullptr);
    EXPECT_STREQ(geterror(), "Port open failed dev: /dev/ttyZ8: No such file or directory");
    EXPECT_EQ(klavo_close(), 0);  // nothing open
}

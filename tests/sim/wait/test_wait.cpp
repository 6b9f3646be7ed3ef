// Waiting for keys through both libraries: the wait returns a key as soon
// as the device sends it and KEY_NONE at its timeout, the descriptor polls
// readable exactly while keys wait, a burst arrives whole and in order, and
// a device that hangs up ends a wait at once without the next calls
// spinning. Against virtual displays and the virtual keyboard, the test
// driver (keys already with the driver, with and without the optional
// entries) and the None drivers.
#include "family_keys.h"
#include "klavo.h"
#include "link_session.h"
#include "waits.h"

#include <ctime>
#include <poll.h>

using namespace simtest;
using testsupport::ms_since;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time of the calling thread, in milliseconds: a wait that spins uses
// about as much as it waits, one that sleeps almost none.
double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

bool readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Runs `action` after `delay` on a thread of its own, joined at the end of
// the scope.
class Later {
public:
    Later(std::chrono::milliseconds delay, std::function<void()> action)
        : thread_([delay, action] {
              std::this_thread::sleep_for(delay);
              action();
          })
    {
    }
    ~Later() { thread_.join(); }

private:
    std::thread thread_;
};

using Session = LinkSession;

class DisplayWait : public ::testing::TestWithParam<std::string> {};

TEST_P(DisplayWait, AKeyEndsTheWaitWhenItComes)
{
    Session s(GetParam());
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    for (int timeout : {5000, -1}) {
        SCOPED_TRACE(timeout);
        const auto start = Clock::now();
        key_event key{};
        std::optional<Key> expected;
        {
            Later press(200ms, [&] { expected = press_key(*s.device, GetParam(), 5); });
            key = taktilo_wait(timeout);
        }
        const auto took = ms_since(start);
        ASSERT_TRUE(expected);
        EXPECT_EQ(seen({key}), std::vector<Key>{*expected});
        EXPECT_GE(took, 190) << "returned before the key was sent";
        EXPECT_LT(took, 2500) << "did not return when the key came";
    }
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_P(DisplayWait, NoKeyEndsTheWaitAtItsTimeoutWithoutSpinning)
{
    Session s(GetParam());
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    for (int timeout : {0, 40, 300}) {
        SCOPED_TRACE(timeout);
        const auto start = Clock::now();
        const double cpu = thread_cpu_ms();
        const key_event key = taktilo_wait(timeout);
        const auto took = ms_since(start);
        EXPECT_EQ(key.type, KEY_NONE);
        EXPECT_GE(took, timeout - 1) << "returned before its timeout";
        EXPECT_LT(took, timeout + 1000) << "overran its timeout";
        EXPECT_LT(thread_cpu_ms() - cpu, 20 + timeout / 5) << "the wait spun";
    }
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_P(DisplayWait, ABurstArrivesWholeAndInOrder)
{
    Session s(GetParam());
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    std::vector<Key> expected;
    for (int cell : {3, 1, 4, 1, 5, 9, 2, 6}) {
        const auto key = press_key(*s.device, GetParam(), cell);
        ASSERT_TRUE(key);
        expected.push_back(*key);
    }
    std::vector<key_event> keys;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        keys.push_back(taktilo_wait(2000));
        taktilo_display("redrawn after every key");
    }
    EXPECT_EQ(seen(keys), expected);
    EXPECT_EQ(taktilo_wait(100).type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST_P(DisplayWait, TheDescriptorPollsReadableWhileKeysWait)
{
    Session s(GetParam());
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    const int fd = taktilo_descriptor();
    ASSERT_GE(fd, 0);
    // What the display answered to the banner is read (and no key) ...
    EXPECT_EQ(taktilo_wait(200).type, KEY_NONE);
    EXPECT_FALSE(readable(fd, 50)) << "readable with no key sent";
    std::vector<Key> expected;
    for (int cell : {7, 0, 30}) {
        const auto key = press_key(*s.device, GetParam(), cell);
        ASSERT_TRUE(key);
        expected.push_back(*key);
    }
    // The documented pattern: poll, then read until KEY_NONE.
    std::vector<key_event> keys;
    for (const auto end = Clock::now() + 3s; keys.size() < expected.size() && Clock::now() < end;) {
        if (!readable(fd, 1000)) continue;
        for (key_event k; (k = taktilo_read()).type != KEY_NONE;) keys.push_back(k);
    }
    EXPECT_EQ(seen(keys), expected);
    EXPECT_FALSE(readable(fd, 50)) << "still readable with every key read";
    EXPECT_EQ(taktilo_descriptor(), fd) << "the descriptor changed";
    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_EQ(taktilo_descriptor(), -1);
}

TEST_P(DisplayWait, AHangUpEndsTheWaitAtOnceAndTheNextCallsDoNotSpin)
{
    Session s(GetParam(), "braille-reconnect no\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    const int fd = taktilo_descriptor();
    const auto start = Clock::now();
    key_event key{};
    {
        Later gone(200ms, [&] { s.stop(); });
        key = taktilo_wait(10000);
    }
    EXPECT_EQ(key.type, KEY_NONE);
    EXPECT_GE(ms_since(start), 190);
    EXPECT_LT(ms_since(start), 2000) << "the hang-up did not end the wait";
    EXPECT_STREQ(taktilo_geterror(), "Braille display gone: Input/output error");

    const double cpu = thread_cpu_ms();
    const auto again = Clock::now();
    EXPECT_EQ(taktilo_wait(300).type, KEY_NONE);
    EXPECT_GE(ms_since(again), 299);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(taktilo_read().type, KEY_NONE);
    taktilo_display("nobody sees this");
    EXPECT_LT(thread_cpu_ms() - cpu, 100) << "the calls after the hang-up spun";
    EXPECT_FALSE(readable(fd, 50)) << "the descriptor of a gone display polls readable";
    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

INSTANTIATE_TEST_SUITE_P(Families, DisplayWait, ::testing::Values("eu", "ht", "va", "he"),
                         [](const auto &p) { return p.param; });

// Drivers without a port: the test driver with keys it already holds (with
// the optional entries, and without them as older plug-ins) and None.
struct PortlessCase {
    const char *driver;
    const char *keys;   // FAKE_KEYS, for the test driver
    std::vector<Key> expected;
};

class PortlessWait : public ::testing::TestWithParam<PortlessCase> {};

TEST_P(PortlessWait, KeysTheDriverHoldsComeAtOnceThenTheWaitSleepsInSteps)
{
    const PortlessCase &c = GetParam();
    testsupport::Sandbox sandbox;
    sandbox.display_config(std::string("braille-driver ") + c.driver + "\n");
    ::setenv("FAKE_KEYS", c.keys, 1);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_descriptor(), -1);
    std::vector<key_event> keys;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < c.expected.size(); ++i) keys.push_back(taktilo_wait(5000));
    EXPECT_LT(ms_since(start), 100) << "waited with keys at hand";
    EXPECT_EQ(seen(keys), c.expected);

    const auto timeout = Clock::now();
    const double cpu = thread_cpu_ms();
    EXPECT_EQ(taktilo_wait(200).type, KEY_NONE);
    EXPECT_GE(ms_since(timeout), 199);
    EXPECT_LT(ms_since(timeout), 1200);
    EXPECT_LT(thread_cpu_ms() - cpu, 60) << "the wait spun";
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Drivers, PortlessWait,
                         ::testing::Values(PortlessCase{"fk", "2:0:7,1:3:0,2:0:9", {{KEY_ROUTING, 7}, {KEY_DOTS, 'b', 3}, {KEY_ROUTING, 9}}},
                                           PortlessCase{"od", "3:0:401,2:0:2", {{KEY_COMMAND, CMD_FORWARD}, {KEY_ROUTING, 2}}},
                                           PortlessCase{"no", "", {}},
                                           // A routing key past the 40 cells is dropped, not returned as no key.
                                           PortlessCase{"fk", "2:0:99,2:0:5", {{KEY_ROUTING, 5}}}),
                         [](const auto &p) { return std::string(p.param.driver) + std::to_string(p.index); });

TEST(Wait, WithNoDisplayOpenReturnsAtOnce)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver no\n");
    for (int round = 0; round < 2; ++round) {
        const auto start = Clock::now();
        EXPECT_EQ(taktilo_wait(1000).type, KEY_NONE);
        EXPECT_EQ(taktilo_wait(-1).type, KEY_NONE);
        EXPECT_LT(ms_since(start), 100);
        EXPECT_EQ(taktilo_descriptor(), -1);
        EXPECT_EQ(klavo_wait(-1), KLAVO_NO_KEY);
        EXPECT_EQ(klavo_descriptor(), -1);
        ASSERT_EQ(taktilo_init(), 1);  // then closed again for the second round
        EXPECT_EQ(taktilo_close(), 1);
    }
}

// ---- the keyboard library ----

TEST(KeyboardWait, BytesEndTheWaitTheDescriptorPollsAndTimeoutsHold)
{
    Session s("cp");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    ASSERT_TRUE(s.device->wait_refreshes(3));  // the keyboard took the driver's three commands
    {
        const auto start = Clock::now();
        Later press(200ms, [&] { s.device->byte(0x41); });
        EXPECT_EQ(klavo_wait(5000), 0x41);
        EXPECT_GE(ms_since(start), 190);
        EXPECT_LT(ms_since(start), 2500);
    }
    const auto start = Clock::now();
    EXPECT_EQ(klavo_wait(300), KLAVO_NO_KEY);
    EXPECT_GE(ms_since(start), 299);
    EXPECT_LT(ms_since(start), 1300);

    const int fd = klavo_descriptor();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd, 50));
    for (std::uint8_t b : {0x00, 0xFF, 0x1B}) ASSERT_TRUE(s.device->byte(b));
    std::vector<int> bytes;
    for (const auto end = Clock::now() + 3s; bytes.size() < 3 && Clock::now() < end;) {
        if (!readable(fd, 1000)) continue;
        for (int b; (b = klavo_read()) != KLAVO_NO_KEY;) bytes.push_back(b);
    }
    EXPECT_EQ(bytes, (std::vector<int>{0x00, 0xFF, 0x1B}));
    EXPECT_FALSE(readable(fd, 50));
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(klavo_descriptor(), -1);
}

TEST(KeyboardWait, AHangUpEndsTheWaitAtOnce)
{
    Session s("cp", "board-reconnect no\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    const auto start = Clock::now();
    {
        Later gone(200ms, [&] { s.stop(); });
        EXPECT_EQ(klavo_wait(10000), KLAVO_NO_KEY);
    }
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_STREQ(klavo_geterror(), "Board gone: Input/output error");
    const double cpu = thread_cpu_ms();
    const auto again = Clock::now();
    EXPECT_EQ(klavo_wait(300), KLAVO_NO_KEY);
    EXPECT_GE(ms_since(again), 299);
    EXPECT_LT(thread_cpu_ms() - cpu, 60);
    EXPECT_EQ(klavo_close(), 1);
}

TEST(KeyboardWait, TheNoneKeyboardHasNoDescriptorAndSleeps)
{
    testsupport::Sandbox sandbox;
    sandbox.board_config("board-driver no\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    EXPECT_EQ(klavo_descriptor(), -1);
    const auto start = Clock::now();
    const double cpu = thread_cpu_ms();
    EXPECT_EQ(klavo_wait(200), KLAVO_NO_KEY);
    EXPECT_GE(ms_since(start), 199);
    EXPECT_LT(ms_since(start), 1200);
    EXPECT_LT(thread_cpu_ms() - cpu, 60);
    EXPECT_EQ(klavo_close(), 1);
}

}  // namespace

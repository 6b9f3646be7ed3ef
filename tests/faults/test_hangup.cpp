// The display goes away in the middle of a session: the other end of the
// line closes, so that reads find nothing and writes fall short. Through
// the library, for every serial family: refreshes and reads return at once,
// nothing crashes, the driver sets the error texts it has for the case, and
// taktilo_close still works. When the system gives no thread to reconnect
// on, or no memory while the line goes down, both libraries report the
// device gone and go on.
#include "alloc_hook.h"
#include "descriptors.h"
#include "families.h"
#include "faults_hangup.h"
#include "klavo.h"
#include "link_session.h"
#include "thread_hook.h"
#include "waits.h"

#include <gtest/gtest.h>
#include <set>

namespace {

using namespace std::chrono_literals;
using faults::Family;
using testsupport::ms_since;
using Clock = std::chrono::steady_clock;

class FaultsHangUp : public ::testing::TestWithParam<Family> {};

TEST_P(FaultsHangUp, TheDisplayGoesAwayDuringASession)
{
    const Family &f = GetParam();
    faults::LibraryLine line(f);
    // Here the display stays gone: its driver's own texts for the case are checked.
    line.sandbox.display_config("braille-driver " + f.code + "\nbraille-device " + line.device.path() +
                                "\nbraille-reconnect no\n");
    testsupport::PtyDevice &device = line.device;
    const int beforeInit = testsupport::open_descriptors();
    {
        testsupport::Announcement hello(line.watch, device, f.speaksFirst);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    // The session works: a refresh goes out, a key comes in.
    device.clear();
    taktilo_display("before");
    EXPECT_TRUE(device.wait_for(1)) << "nothing written on a refresh";
    if (f.reportType != KEY_NONE) {
        device.send(f.report);
        EXPECT_EQ(testsupport::next_key(taktilo_read, 2s).type, f.reportType);
    }
    const std::string textBefore = faults::loaded_driver_error(f.code);

    const int beforeHangUp = testsupport::open_descriptors();
    ASSERT_TRUE(testsupport::hang_up_and_wait(device)) << "the line did not go down";
    const int deviceEnds = beforeHangUp - testsupport::open_descriptors();  // what the hang-up closed

    // Each write call gives up when the line refuses it, at the latest after
    // its 1000 ms; reads find nothing and return at once.
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        taktilo_display("after");
        EXPECT_LT(ms_since(start), 1500) << "refresh " << i;
    }
    long long slowest = 0;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        const key_event key = taktilo_read();
        slowest = std::max(slowest, ms_since(start));
        EXPECT_EQ(key.type, KEY_NONE) << "read " << i;
    }
    EXPECT_LT(slowest, 100);
    EXPECT_EQ(faults::loaded_driver_error(f.code), f.writeError ? std::string(f.writeError) : textBefore);

    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
    EXPECT_EQ(testsupport::open_descriptors(), beforeInit - deviceEnds)
        << "the driver's descriptor of the line, or one of the library's, stays open";
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsHangUp, ::testing::ValuesIn(faults::serial_families()),
                         faults::family_name);

// A library as a program calls it when its device goes away.
struct Library {
    const char *name;
    const char *family;  // the virtual device
    int (*init)();
    int (*close)();
    int (*wait)(int);  // the key, or none: not looked at
    int (*state)();
    const char *(*geterror)();
    const char *goneText;
    int closed, connected, gone;
};

int taktilo_wait_any(int ms) { return taktilo_wait(ms).type; }

const Library libraries[] = {
    {"taktilo", "eu", taktilo_init, taktilo_close, taktilo_wait_any, taktilo_state, taktilo_geterror,
     "Braille display gone: ", TAKTILO_CLOSED, TAKTILO_CONNECTED, TAKTILO_GONE},
    {"klavo", "cp", klavo_init, klavo_close, klavo_wait, klavo_state, klavo_geterror, "Board gone: ", KLAVO_CLOSED,
     KLAVO_CONNECTED, KLAVO_GONE},
};

std::string library_name(const ::testing::TestParamInfo<Library> &p) { return p.param.name; }
std::ostream &operator<<(std::ostream &out, const Library &l) { return out << l.name; }

// Waits until the library has seen the loss; false when it has not within `timeout`.
bool sees_the_loss(const Library &l, std::chrono::milliseconds timeout = 3s)
{
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
        l.wait(50);
        if (l.state() != l.connected) return true;
    }
    return false;
}

// The state over `time` of the usual calls.
std::set<int> states_over(const Library &l, std::chrono::milliseconds time)
{
    std::set<int> seen;
    for (const auto end = Clock::now() + time; Clock::now() < end;) {
        l.wait(50);
        seen.insert(l.state());
    }
    return seen;
}

class FaultsLoss : public ::testing::TestWithParam<Library> {};

// The system has no thread for the reconnection (a process at its limit):
// the device is reported gone for good, and a device that comes back is
// left alone until the next init.
TEST_P(FaultsLoss, NoThreadToReconnectOnLeavesTheDeviceGone)
{
    const Library &l = GetParam();
    simtest::LinkSession s(l.family);
    ASSERT_EQ(l.init(), 1) << l.geterror();
    s.stop();
    faults::threads::refuse();
    const bool lost = sees_the_loss(l);
    EXPECT_EQ(faults::threads::allow(), 1) << "the library asked for no thread, or asked again";
    ASSERT_TRUE(lost);
    EXPECT_EQ(l.state(), l.gone);
    EXPECT_EQ(std::string(l.geterror()).rfind(l.goneText, 0), 0u) << l.geterror();
    s.start();
    EXPECT_EQ(states_over(l, 3500ms), std::set<int>{l.gone}) << "a reconnection ran";
    EXPECT_EQ(l.close(), 1) << l.geterror();
    EXPECT_EQ(l.state(), l.closed);
    // The next init takes the device that is there.
    ASSERT_EQ(l.init(), 1) << l.geterror();
    EXPECT_EQ(l.state(), l.connected);
    EXPECT_EQ(l.close(), 1);
}

// Each allocation the calls that find the loss make fails in turn: no call
// fails for it, the device is gone (or being reopened), the application's
// writes meanwhile go nowhere harmful, and the close works.
TEST_P(FaultsLoss, EachAllocationOfTheLossFailsInTurn)
{
    const Library &l = GetParam();
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        simtest::LinkSession s(l.family);
        ASSERT_EQ(l.init(), 1) << l.geterror();
        s.stop();
        faults::alloc::fail_nth(n);
        const bool lost = sees_the_loss(l);
        const int asked = faults::alloc::disarm();
        ASSERT_TRUE(lost);
        EXPECT_NE(l.state(), l.connected);
        EXPECT_EQ(std::string(l.geterror()).rfind(l.goneText, 0), 0u) << l.geterror();
        if (l.init == taktilo_init) {
            taktilo_display("while gone");
            taktilo_filter(0xC0, 0);
            EXPECT_EQ(taktilo_writeutf8("\xe2\xa0\x81", 3), 1);
            taktilo_render();
        }
        EXPECT_EQ(l.close(), 1) << l.geterror();
        if (asked < n) {  // no allocation left to fail
            std::printf("%s: the loss took %d allocations\n", l.name, asked);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Libraries, FaultsLoss, ::testing::ValuesIn(libraries), library_name);

}  // namespace

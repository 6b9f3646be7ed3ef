// The display goes away in the middle of a session: the other end of the
// line closes, so that reads find nothing and writes fall short. Through
// the library, for every serial family: refreshes and reads return at once,
// nothing crashes, the driver sets the error texts it has for the case, and
// taktilo_close still works.
#include "descriptors.h"
#include "families.h"
#include "faults_hangup.h"
#include "waits.h"

#include <gtest/gtest.h>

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

}  // namespace

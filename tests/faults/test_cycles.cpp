// Opening and closing a serial display again and again through the library,
// against a display that answers: no descriptor and no block is left behind
// by a cycle. The sanitizer build's leak check looks at the heap at exit
// besides.
#include "alloc_hook.h"
#include "descriptors.h"
#include "families.h"

#include <gtest/gtest.h>

namespace {

using faults::Family;
namespace alloc = faults::alloc;

class FaultsCycles : public ::testing::TestWithParam<Family> {};

TEST_P(FaultsCycles, InitAndCloseLeaveNothingBehind)
{
    const Family &f = GetParam();
    // The plug-ins on their virtual clock: the cycles do not sleep through
    // the pauses of every open.
    faults::LibraryLine line(f, testsupport::Plugins::clocked);

    // One cycle: open (the display speaks first where it does), a refresh,
    // a read, close. The blocks allocated meanwhile are noted.
    auto cycle = [&](int i) {
        testsupport::Announcement hello(line.watch, line.device, f.speaksFirst);
        alloc::track(true);
        const int opened = taktilo_init();
        int closed = 0;
        if (opened) {
            taktilo_display("cycle");
            (void)taktilo_read();
            closed = taktilo_close();
        }
        alloc::track(false);
        ASSERT_EQ(opened, 1) << "cycle " << i << ": " << taktilo_geterror();
        ASSERT_EQ(closed, 1) << "cycle " << i << ": " << taktilo_geterror();
        line.device.clear();
    };

    cycle(0);  // first-time work of the libraries (libltdl, the loader) out of the way
    const int descriptors = testsupport::open_descriptors();
    alloc::forget_all();
    cycle(1);
    // What stays from one cycle to the next (the settings the library keeps)
    // is replaced by the next: the count of live blocks stays level.
    const std::size_t level = alloc::live();
    for (int i = 2; i < f.cycles; ++i) {
        cycle(i);
        if (HasFatalFailure()) return;
        ASSERT_EQ(testsupport::open_descriptors(), descriptors) << "after cycle " << i;
    }
    EXPECT_FALSE(alloc::overflowed());
    // A block lost per cycle would have added one for every cycle.
    EXPECT_LT(alloc::live(), level + static_cast<std::size_t>(f.cycles - 2) / 2)
        << "live blocks: " << level << " after the second cycle, " << alloc::live() << " after cycle " << f.cycles;
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsCycles, ::testing::ValuesIn(faults::serial_families()),
                         faults::family_name);

}  // namespace

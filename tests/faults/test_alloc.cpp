// Out of memory in initbrl: every allocation of every driver's initbrl is
// made to fail in turn. initbrl returns 0 with the driver's text for it,
// frees every block it took, lets go of the line, and the next initbrl, with
// memory to spare, works.
#include "alloc_hook.h"
#include "families.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using faults::Family;
using testsupport::Bytes;
namespace alloc = faults::alloc;

struct Driver {
    std::string code;
    bool serial;
    std::string text;  // the error text when an allocation fails
};

std::ostream &operator<<(std::ostream &out, const Driver &d) { return out << d.code; }

std::vector<Driver> drivers()
{
    const std::string oom = std::strerror(ENOMEM);
    std::vector<Driver> list{{"no", false, "Error allocating buffers: " + oom}, {"te", false, oom}};
    for (const Family &f : faults::serial_families()) list.push_back({f.code, true, oom});
    return list;
}

class FaultsAllocation : public ::testing::TestWithParam<Driver> {};

TEST_P(FaultsAllocation, EachAllocationOfInitbrlFailsInTurn)
{
    const Driver &d = GetParam();
    const Family *f = d.serial ? &faults::family(d.code) : nullptr;
    // Serial drivers from the test build: their pauses are not slept through.
    faults::DirectLine line(d.code, d.serial);
    if (f) line.device.set_responder(faults::responder(*f));
    const Bytes first = f ? f->speaksFirst : Bytes{};

    // initbrl with its n-th allocation failing; the blocks it took are noted.
    auto open_failing = [&](int n, int &asked) {
        testsupport::Announcement hello(line.watch, line.device, first);
        line.info = display_info{};
        alloc::forget_all();
        alloc::track(true);
        alloc::fail_nth(n);
        const char ok = line.driver.initbrl(&line.info, line.device.path().c_str());
        asked = alloc::disarm();
        alloc::track(false);
        return ok;
    };

    int n = 1;
    for (;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        int asked = 0;
        const char ok = open_failing(n, asked);
        if (asked < n) {
            // No allocation left to fail: an ordinary open.
            ASSERT_EQ(ok, 1) << line.driver.geterror();
            line.driver.closebrl(&line.info);
            EXPECT_EQ(alloc::live(), 0u) << "closebrl left blocks of initbrl behind";
            break;
        }
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(line.driver.geterror(), d.text);
        EXPECT_EQ(line.info.dots, nullptr);
        EXPECT_EQ(line.info.text, nullptr);
        EXPECT_EQ(alloc::live(), 0u) << "blocks of the failed initbrl are not freed";
        if (f) {
            EXPECT_FALSE(line.probe.held()) << "the line is still locked";
        }
        line.driver.closebrl(&line.info);  // after a failed open: releases nothing twice

        ASSERT_EQ(line.open(first), 1) << "after the failure: " << line.driver.geterror();
        line.driver.closebrl(&line.info);
        if (f) {
            EXPECT_FALSE(line.probe.held());
        }
    }
    EXPECT_FALSE(alloc::overflowed());
    // Every driver allocates at least its two buffers.
    EXPECT_GE(n, 3) << "initbrl made " << n - 1 << " allocations";
    std::printf("%s: %d allocations in initbrl, each failed in turn\n", d.code.c_str(), n - 1);
}

std::string driver_name(const ::testing::TestParamInfo<Driver> &p) { return p.param.code; }

INSTANTIATE_TEST_SUITE_P(Drivers, FaultsAllocation, ::testing::ValuesIn(drivers()), driver_name);

}  // namespace

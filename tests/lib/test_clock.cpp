// The plug-ins' clock: real until a test switches a plug-in onto its
// virtual clock through the exported entry every plug-in has, and then
// pauses written down and added to the clock; with no real part and a
// bound per call, as the fuzz targets run it, a call that would pause
// longer than its bound stops the process.
#include "clock.h"
#include "plugin.h"
#include "support.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

using testsupport::Plugin;
using namespace std::chrono_literals;

namespace {

struct Kind {
    const char *module;
    const char *prefix;  // of the support layer's exports
};

class PluginClock : public ::testing::TestWithParam<Kind> {};

std::chrono::milliseconds timed(void (*delay)(int), int ms)
{
    const auto start = std::chrono::steady_clock::now();
    delay(ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST_P(PluginClock, RealUntilSwitchedThenPausesAreCounted)
{
    const Kind &k = GetParam();
    Plugin plugin(k.module);
    auto delay = plugin.fn<void(int)>((std::string(k.prefix) + "_delay").c_str());
    auto use = plugin.fn<support_virtual_clock *()>((std::string(k.prefix) + "_virtual_clock").c_str());

    EXPECT_GE(timed(delay, 60), 60ms);

    support_virtual_clock *clock = use();
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(use(), clock);  // the same clock every time
    EXPECT_EQ(clock->realMs, 250);
    EXPECT_EQ(clock->count, 0);
    clock->realMs = 20;
    // Without a line, the real part of a pause passes for real and the rest is added.
    const auto took = timed(delay, 5000);
    EXPECT_GE(took, 20ms);
    EXPECT_LT(took, 2000ms);
    delay(0);  // nothing to note
    delay(7);
    EXPECT_EQ(clock->count, 2);
    EXPECT_EQ(clock->pauses[0], 5000);
    EXPECT_EQ(clock->pauses[1], 7);
    EXPECT_EQ(clock->skippedMs, 5000 - 20);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PluginClock,
                         ::testing::Values(Kind{"libtaktilono", "taktiloi"}, Kind{"libklavocp", "klavoi"}),
                         [](const ::testing::TestParamInfo<Kind> &p) { return std::string(p.param.prefix); });

TEST(VirtualClock, DeadlinesPassWithThePausesAdded)
{
    support_virtual_clock *clock = support::use_virtual_clock();
    clock->realMs = 0;
    const long long before = support::now_ms();
    const auto start = std::chrono::steady_clock::now();
    support::delay(10000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_GE(support::now_ms() - before, 10000);
    // A wait for bytes without a line is a pause too.
    EXPECT_FALSE(support::wait_readable(300));
    EXPECT_EQ(clock->count, 2);
    EXPECT_EQ(clock->skippedMs, 10300);
}

TEST(VirtualClockDeathTest, ACallThatPausesBeyondItsBoundTraps)
{
    support_virtual_clock *clock = support::use_virtual_clock();
    clock->realMs = 0;
    support::begin_call(clock, 100);
    support::delay(60);
    support::delay(40);  // exactly the bound
    EXPECT_EQ(clock->callMs, 100);
    EXPECT_DEATH(support::delay(1), "");
    support::begin_call(clock, 100);
    support::delay(100);  // a new call: a new bound
    support::begin_call(clock, -1);
    support::delay(100000);  // no bound
    EXPECT_EQ(clock->callMs, 100000);
}

}  // namespace

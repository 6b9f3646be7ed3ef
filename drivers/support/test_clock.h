// The clock of the plug-ins' test build (compiled with SUPPORT_TEST_CLOCK,
// in build/braille-clock/): every pause a driver asks for is written down
// and added to the clock rather than slept through, but for a short real
// wait that lets a device on the line answer (until its answer has come
// and the line has been quiet for 10 ms, at most realMs). support::now_ms() is the
// real monotonic clock plus the time so skipped, so that a driver's
// deadlines pass as they would. Tests reach it through the test build's
// one extra export, support_test_clock(); the plug-ins that are installed
// have neither.
#pragma once

extern "C" {

struct support_test_clock_state {
    long long skippedMs;  // pause time added to the clock, not slept
    int realMs;           // the most of each pause or wait spent for real (250 unless a test sets it)
    int count;            // pauses asked for (delay), all of them
    int pauses[256];      // the first 256 of them in order, in milliseconds
};

}

#ifdef SUPPORT_TEST_CLOCK
namespace support::test_clock {
// Adds `ms` to the clock.
void skip(int ms);
// How much of a wait of `ms` is spent for real.
int real_part(int ms);
}  // namespace support::test_clock
#endif

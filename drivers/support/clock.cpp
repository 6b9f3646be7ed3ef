// The real clock and the virtual one (clock.h).
#include "clock.h"

#include "support.h"
#include "transport.h"

#include <cerrno>
#include <ctime>

namespace support {
namespace {

long long real_now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

constexpr long long nsPerMs = 1000000;

// Sleeps `ms` milliseconds of the real monotonic clock.
void sleep_ms(int ms)
{
    if (ms <= 0) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * nsPerMs;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // An absolute deadline resumes correctly after a signal.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

class RealClock final : public Clock {
public:
    long long now_ms() const override { return real_now_ns() / nsPerMs; }
    void pause(int ms) override { sleep_ms(ms); }
    bool wait_readable(int ms) override { return line_heard(ms < 0 ? 0 : ms); }
};

// Bytes that stopped arriving this long ago are the device's whole answer.
constexpr int quietMs = 10;

class VirtualClock final : public Clock {
public:
    // A device thread that answers at once does so well within 250 ms, even
    // on a loaded machine under the sanitizers; it is a small share of the
    // pauses the drivers ask for.
    support_virtual_clock state{0, 250, 0, {}, 0, -1};

    long long now_ms() const override { return real_now_ns() / nsPerMs + state.skippedMs; }

    void pause(int ms) override
    {
        if (ms <= 0) return;
        if (state.count < static_cast<int>(sizeof state.pauses / sizeof state.pauses[0])) state.pauses[state.count] = ms;
        ++state.count;
        asked(ms);
        const int real = wait_for_device(real_part(ms));
        skip(ms - real);
    }

    bool wait_readable(int ms) override
    {
        if (ms < 0) ms = 0;
        const int real = real_part(ms);
        if (line_heard(real)) return true;
        asked(ms);
        skip(ms - real);
        return false;
    }

private:
    int real_part(int ms) const { return ms < state.realMs ? ms : state.realMs; }
    void skip(int ms)
    {
        if (ms > 0) state.skippedMs += ms;
    }
    void asked(int ms)
    {
        state.callMs += ms;
        if (state.callBoundMs >= 0 && state.callMs > state.callBoundMs) __builtin_trap();
    }

    // The real part of a pause: until what the device sends in answer has
    // come and the line has been quiet since, or at most `ms`. Returns the
    // whole milliseconds spent, rounded down, so that the clock never counts
    // a pause shorter than asked.
    static int wait_for_device(int ms)
    {
        if (line_arrived() < 0) {
            sleep_ms(ms);
            return ms;
        }
        const long long start = real_now_ns();
        int seen = -1;
        long long changed = start;
        for (;;) {
            const long long now = real_now_ns();
            if (now - start >= ms * nsPerMs) return ms;
            const int pending = line_arrived();
            if (pending != seen) {
                seen = pending;
                changed = now;
            } else if (pending > 0 && now - changed >= quietMs * nsPerMs) {
                return static_cast<int>((now - start) / nsPerMs);
            }
            sleep_ms(1);
        }
    }
};

RealClock realClock;
VirtualClock virtualClock;
Clock *current = &realClock;

}  // namespace

Clock &clock() { return *current; }

support_virtual_clock *use_virtual_clock()
{
    current = &virtualClock;
    return &virtualClock.state;
}

long long now_ms() { return clock().now_ms(); }

void delay(int ms) { clock().pause(ms); }

}  // namespace support

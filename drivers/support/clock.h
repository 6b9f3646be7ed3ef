// The clock of one plug-in: every pause a driver asks for (delay), every
// deadline it sets (now_ms) and every wait for its device's bytes
// (wait_readable) goes through it. A plug-in starts on the real clock; a
// test or a harness may switch it onto the virtual clock, through the
// plug-in's exported taktiloi_virtual_clock()/klavoi_virtual_clock()
// (documented with the entry points, in brl_driver.h and brd_driver.h) or,
// where the driver is linked in, use_virtual_clock().
//
// The virtual clock writes down every pause and adds it to the clock
// instead of sleeping through it, but for a short real wait that lets a
// device on the line answer (until its answer has come and the line has
// been quiet for 10 ms, at most realMs). A wait for bytes waits realMs at
// most for real, and a line still silent then has stayed silent for the
// whole wait. now_ms() is the real monotonic clock plus the time so
// skipped, so that a driver's deadlines pass as they would. With realMs 0
// nothing waits at all (a device whose bytes are all there from the
// start), and a bound per call traps a call whose pauses add up to more.
// The serial line's own bound on a write (1000 ms) stays on the real clock.
#pragma once

extern "C" {

struct support_virtual_clock {
    long long skippedMs;  // pause time added to the clock, not slept
    int realMs;           // the most of each pause or wait spent for real (250 unless set)
    int count;            // pauses asked for (delay), all of them
    int pauses[256];      // the first 256 of them in order, in milliseconds
    long long callMs;       // what pauses, and waits that heard nothing, asked for since the call began
    long long callBoundMs;  // the most callMs may reach before the process traps; -1: no bound
};

}

namespace support {

class Clock {
public:
    // Milliseconds on the clock, for deadlines.
    virtual long long now_ms() const = 0;
    // At least `ms` milliseconds pass; <= 0 returns at once.
    virtual void pause(int ms) = 0;
    // Up to `ms` milliseconds pass or bytes arrive on the open line; true
    // when they have.
    virtual bool wait_readable(int ms) = 0;

protected:
    ~Clock() = default;
};

// The plug-in's clock.
Clock &clock();

// Switches the plug-in onto the virtual clock, for good, and gives its
// state (the same one every time).
support_virtual_clock *use_virtual_clock();

// Starts a call of an entry point on the virtual clock: its pauses may add
// up to `boundMs` (-1: no bound).
inline void begin_call(support_virtual_clock *clock, long long boundMs)
{
    clock->callMs = 0;
    clock->callBoundMs = boundMs;
}

}  // namespace support

// Waiting for keys, shared by the display and keyboard libraries: the
// descriptor an application polls, and the wait itself.
//
// The descriptor is an epoll set that holds the plug-in's port while the
// line is up, and an event that the reconnecting worker raises when the
// device is back. It stays the same from a successful open to the close, so
// that an application registers it once, whatever happens to the line.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace waiting {

// The wait's step when the plug-in gives no descriptor, and its pause when
// the port holds bytes that the plug-in did not take.
inline constexpr int stepMs = 4;

class Readiness {
public:
    Readiness() = default;
    ~Readiness() { close(); }
    Readiness(const Readiness &) = delete;
    Readiness &operator=(const Readiness &) = delete;

    // With the plug-in's port (>= 0) makes the set; with -1 there is none.
    // A set that cannot be made leaves none too: the wait then sleeps in steps.
    void open(int port);
    void close();

    // The set's descriptor, -1 when there is none.
    int descriptor() const { return set_; }

    // The line went down: its port leaves the set (a hung-up port polls
    // ready for ever). A new port after a reconnection takes its place.
    void drop_port();
    void take_port(int port);

    // Raises the event (from any thread); the next wait, and the
    // application's poll of the descriptor, return at once.
    void wake() const;
    // Takes the event down again.
    void calm() const;

    enum class Wake { ready, hungUp, timeout, woken };
    // Waits up to `ms` (< 0 without end) for the port or the event. With no
    // set it sleeps one step (at most `ms`) and returns timeout.
    Wake wait(int ms) const;

    // Bytes wait on the port: the plug-in left them there.
    bool stuck() const;

private:
    int set_ = -1;
    int port_ = -1;
    int event_ = -1;
};

// A deadline of `ms` milliseconds from now; negative: none.
class Deadline {
public:
    explicit Deadline(int ms) : endless_(ms < 0), end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms)) {}
    // Milliseconds left, rounded up; 0 once passed; -1 without end.
    int left() const
    {
        if (endless_) return -1;
        const auto rest = end_ - std::chrono::steady_clock::now();
        if (rest <= rest.zero()) return 0;
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(rest).count());
    }

private:
    bool endless_;
    std::chrono::steady_clock::time_point end_;
};

void sleep_ms(int ms);

enum class Outcome { key, timeout, lineDown };

// The wait for a key on a connected line. `read` asks the plug-in once and
// returns true when it gave a key; `failure` returns 0 while the line is up,
// else the reason it went down (reconnect::line_failure). On lineDown
// `reason` holds that reason, or EIO for a port that polled hung up before
// the plug-in noticed. The plug-in is asked first, and the port is polled
// only after it had nothing: a key that a driver has already taken off the
// line comes out at once. Every round reads a bounded amount, so a flood of
// bytes cannot hold the wait past its deadline.
template <class Read, class Failure>
Outcome wait_for_key(const Readiness &ready, int timeoutMs, Read read, Failure failure, int &reason)
{
    if (read()) return Outcome::key;
    if ((reason = failure()) != 0) return Outcome::lineDown;
    if (timeoutMs == 0) return Outcome::timeout;
    const Deadline deadline(timeoutMs);
    for (;;) {
        const int left = deadline.left();
        if (left == 0) return Outcome::timeout;
        const Readiness::Wake woke = ready.wait(left);
        if (read()) return Outcome::key;
        if ((reason = failure()) != 0) return Outcome::lineDown;
        if (woke == Readiness::Wake::hungUp) {
            reason = EIO;
            return Outcome::lineDown;
        }
        if (woke == Readiness::Wake::ready && ready.stuck()) {
            const int rest = deadline.left();
            sleep_ms(rest < 0 ? stepMs : std::min(stepMs, rest));
        }
    }
}

}  // namespace waiting

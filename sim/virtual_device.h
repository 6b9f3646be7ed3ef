// An emulator on the device end of a pseudo-terminal: the host opens path()
// as its serial port. A thread moves bytes between the line and the
// emulator, optionally logging every byte with a timestamp.
//
// A pseudo-terminal moves bytes as fast as the processes take them. A paced
// device puts its family's line between them: each byte reaches the other
// end one byte time (byte_seconds) after the previous one has, in each
// direction, as a real serial line delivers it.
#pragma once

#include "emulator.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sim {

enum class Pace {
    none,  // as fast as the pseudo-terminal
    line,  // at the family's line speed (a family without a description is not paced)
};

// What crossed the line, and when, since the device was made or the last
// reset_traffic().
struct Traffic {
    using Time = std::chrono::steady_clock::time_point;
    std::size_t heard = 0;  // bytes the device received from the host
    std::size_t sent = 0;   // bytes the host has been given
    std::optional<Time> lineOpened;  // the host's first flush of the line (a port open makes one)
    std::optional<Time> firstHeard;
    std::optional<Time> lastRefresh;  // the last complete refresh frame taken
};

class VirtualDevice {
public:
    // Takes the emulator; throws std::runtime_error when no pty can be made.
    explicit VirtualDevice(std::unique_ptr<Emulator> emulator, const std::string &logFile = "",
                           Pace pace = Pace::none);
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice &) = delete;
    VirtualDevice &operator=(const VirtualDevice &) = delete;

    // The device path the host opens (/dev/pts/N).
    const std::string &path() const { return path_; }

    // User actions, sent on the line at once. False when the family has no such key.
    bool chord(std::uint8_t dots);
    bool routing(int cell);
    bool key(std::string_view name);
    bool byte(std::uint8_t value);

    // A copy of what the display shows now, and its problem list.
    Screen screen() const;
    std::vector<std::string> problems() const;

    // Waits until the display has taken at least `refreshes` refresh frames.
    bool wait_refreshes(int refreshes, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    // Called (from the device thread) after every change of the screen.
    void on_change(std::function<void()> callback);

    const Emulator &emulator() const { return *emulator_; }

    Traffic traffic() const;
    void reset_traffic();

    // The time one byte takes on this device's line; 0 when not paced.
    double byte_seconds() const { return byteSeconds_; }

private:
    using Time = Traffic::Time;
    struct Timed {
        Time due;  // when the byte has crossed the line
        std::uint8_t value;
    };
    // Puts bytes on one direction of the line: each is through one byte
    // time after the one before it (at once when the line is not paced).
    void queue(std::deque<Timed> &line, Time &free, std::span<const std::uint8_t> bytes) const;
    // Bytes whose time has come go on: to the emulator or to the host.
    void deliver_inbound(Bytes &reply);
    void write_outbound();
    std::chrono::nanoseconds byte_time() const;

    void run();
    // A user action: what the emulator encodes goes on the line at once.
    bool act(const std::function<bool(Emulator &, Bytes &)> &action);
    void send(const Bytes &bytes);  // onto the line towards the host, with mutex_ held
    void log(const char *direction, std::span<const std::uint8_t> bytes);
    void note(const char *event);  // a line event in the log
    double seconds() const;        // since the device was made

    std::unique_ptr<Emulator> emulator_;
    int master_ = -1;
    bool packet_ = false;  // reads from master_ carry a control byte first
    int slave_ = -1;  // held open so that the line never hangs up between host sessions
    int wake_[2] = {-1, -1};
    std::string path_;
    std::FILE *log_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    mutable std::mutex mutex_;
    std::function<void()> changed_;
    bool stop_ = false;
    double byteSeconds_ = 0;
    std::deque<Timed> inbound_, outbound_;  // bytes on the line, not yet through
    Time inboundFree_{}, outboundFree_{};   // when each direction's last byte is through
    Traffic traffic_;
    std::thread thread_;
};

}  // namespace sim

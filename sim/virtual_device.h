// An emulator on the device end of a pseudo-terminal: the host opens path()
// as its serial port. A thread moves bytes between the line and the
// emulator, optionally logging every byte with a timestamp.
#pragma once

#include "emulator.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class VirtualDevice {
public:
    // Takes the emulator; throws std::runtime_error when no pty can be made.
    explicit VirtualDevice(std::unique_ptr<Emulator> emulator, const std::string &logFile = "");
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

private:
    void run();
    // A user action: what the emulator encodes goes on the line at once.
    bool act(const std::function<bool(Emulator &, Bytes &)> &action);
    void send(const Bytes &bytes);  // with mutex_ held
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
    std::thread thread_;
};

}  // namespace sim

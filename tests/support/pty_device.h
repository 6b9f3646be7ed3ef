// A pseudo-terminal that stands in for a serial device in tests.
//
// The driver opens path() as its port. The fixture holds the other end: it
// records every byte the driver writes, can answer through a responder
// called on each chunk that arrives (from a reader thread, so that a driver
// waiting for a handshake reply gets it), and sends device reports.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

class PtyDevice {
public:
    // Called with each chunk the driver wrote and everything recorded so
    // far; returns the bytes the device answers (possibly none).
    using Responder = std::function<Bytes(std::span<const std::uint8_t> chunk, const Bytes &all)>;

    PtyDevice();
    ~PtyDevice();
    PtyDevice(const PtyDevice &) = delete;
    PtyDevice &operator=(const PtyDevice &) = delete;

    const std::string &path() const { return path_; }

    void set_responder(Responder responder);

    // Device -> driver.
    void send(std::span<const std::uint8_t> bytes);
    void send(std::initializer_list<std::uint8_t> bytes) { send(std::span<const std::uint8_t>(bytes.begin(), bytes.size())); }

    // Everything the driver wrote so far, and forgetting it (after letting
    // bytes already on their way arrive).
    Bytes received() const;
    void clear();

    // Waits until at least `count` bytes have been recorded.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;
    // Waits until no byte has arrived for `quiet`, at most `timeout`.
    Bytes wait_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) const;

    // Stops taking bytes from the driver (the device stalls) or resumes.
    void pause_reading(bool paused);

    // Closes the device end: the driver's port sees a hang-up.
    void hang_up();

private:
    void reader_loop();

    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees a hang-up between sessions
    std::string path_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Bytes record_;
    std::chrono::steady_clock::time_point lastByte_;
    Responder responder_;
    bool paused_ = false;
    bool stop_ = false;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread reader_;
};

// Formats bytes as "01 1B 7F" for test messages.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace testsupport

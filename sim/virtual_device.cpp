/*
 * Joins an emulator to the master end of a pseudo-terminal and runs it on a thread of its own.
 * Host bytes read from the master wait in inbound_ until their due time and then go to the
 * emulator; its replies pass through outbound_ back to the master in the same way. User actions
 * come in on the caller's thread through act() and share the outbound queue. Both sides hold
 * mutex_ while they touch the emulator, the queues or the traffic counts, and a byte in the wake
 * pipe ends the thread's poll early.
 */
#include "virtual_device.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {
std::int64_t monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Shared by all devices in the process, so a wake-up may come from another device; a waiter has to
// check its own screen again.
std::condition_variable_any screenChanged;
// The most the paced line holds of the host's bytes before the host's
// writes wait, as a serial port's output buffer does.
constexpr std::size_t lineBuffer = 4096;
}  // namespace

VirtualDevice::VirtualDevice(std::unique_ptr<Emulator> emulator, const std::string &logFile, Pace pace)
    : emulator_(std::move(emulator)), start_(std::chrono::steady_clock::now())
{
    if (pace == Pace::line) {
        auto it = families().find(std::string(emulator_->family()));
        if (it != families().end()) byteSeconds_ = sim::byte_seconds(it->second.description);
    }
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) throw std::runtime_error("cannot open " + path_);
    // Raw mode keeps the terminal from echoing bytes, translating line ends or acting on control
    // characters such as 0x03, all of which would corrupt a binary protocol.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Packet mode: the host's flushes of the line (a port open makes them)
    // reach us as control bytes, so that devices that speak first can.
    int packet = 1;
    // If the request fails, packet_ stays false: run() then takes the first byte of a read as
    // data, and host flushes go unnoticed.
    packet_ = ::ioctl(master_, TIOCPKT, &packet) == 0;
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    if (!logFile.empty()) {
        log_ = std::fopen(logFile.c_str(), "w");
        if (!log_) throw std::runtime_error("cannot write the log " + logFile);
    }
    // Started last, because run() uses the descriptors, packet_ and the log set up above.
    thread_ = std::thread([this] { run(); });
}

VirtualDevice::~VirtualDevice()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    char c = 0;
    (void)!::write(wake_[1], &c, 1);
    // The thread polls and writes these descriptors and the log, so it must have ended before they
    // are closed.
    thread_.join();
    ::close(master_);
    ::close(slave_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    if (log_) std::fclose(log_);
}

double VirtualDevice::seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void VirtualDevice::log(const char *direction, std::span<const std::uint8_t> bytes)
{
    if (!log_ || bytes.empty()) return;
    std::fprintf(log_, "%10.3f %s", seconds(), direction);
    for (auto b : bytes) std::fprintf(log_, " %02X", b);
    std::fputc('\n', log_);
    std::fflush(log_);
}

void VirtualDevice::note(const char *event)
{
    if (!log_) return;
    std::fprintf(log_, "%10.3f %s\n", seconds(), event);
    std::fflush(log_);
}

std::chrono::nanoseconds VirtualDevice::byte_time() const
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(byteSeconds_ * 1e9));
}

void VirtualDevice::queue(std::deque<Timed> &line, Time &free, std::span<const std::uint8_t> bytes) const
{
    const Time now = std::chrono::steady_clock::now();
    for (auto b : bytes) {
        // An idle line starts from now, a busy one behind its last byte. With a byte time of 1 ms
        // and the line free at 10 ms, two bytes queued at 4 ms are due at 11 and 12; queued at 20
        // ms, at 21 and 22. Due times therefore never decrease along a queue, and readers need
        // only look at its front.
        free = std::max(free, now) + byte_time();
        line.push_back({free, b});
    }
}

void VirtualDevice::send(const Bytes &bytes)
{
    // Also called with no new bytes: run() does so each round to write what has come due
    // meanwhile.
    queue(outbound_, outboundFree_, bytes);
    write_outbound();
}

void VirtualDevice::deliver_inbound(Bytes &reply)
{
    const Time now = std::chrono::steady_clock::now();
    Bytes due;
    while (!inbound_.empty() && inbound_.front().due <= now) {
        due.push_back(inbound_.front().value);
        inbound_.pop_front();
    }
    if (due.empty()) return;
    log("host->device", due);
    if (!traffic_.firstHeard) traffic_.firstHeard = now;
    traffic_.heard += due.size();
    emulator_->receive(due, reply);
}

void VirtualDevice::write_outbound()
{
    const Time now = std::chrono::steady_clock::now();
    std::uint8_t due[4096];
    std::size_t count = 0;
    while (count < outbound_.size() && count < sizeof due && outbound_[count].due <= now) {
        due[count] = outbound_[count].value;
        ++count;
    }
    if (count == 0) return;
    // The master does not block and may take only part. If 6 of 10 due bytes go through, those 6
    // are logged, counted and removed, and 4 stay at the front for the next try.
    const ssize_t n = ::write(master_, due, count);
    if (n <= 0) return;  // the host's input is full: the bytes wait on the line
    log("device->host", std::span<const std::uint8_t>(due, static_cast<std::size_t>(n)));
    traffic_.sent += static_cast<std::size_t>(n);
    outbound_.erase(outbound_.begin(), outbound_.begin() + n);
}

void VirtualDevice::run()
{
    using namespace std::chrono;
    std::uint8_t buffer[4096];
    for (;;) {
        // Awake for the line, for the next paced byte, for room in the
        // host's input while a byte due to it waits there, and every few
        // milliseconds for the emulator's tick.
        nanoseconds wait = milliseconds(5);
        short events = 0;
        {
            std::lock_guard lock(mutex_);
            const Time now = steady_clock::now();
            if (!inbound_.empty()) wait = std::min(wait, std::max(nanoseconds(0), inbound_.front().due - now));
            // A byte already due but not yet accepted waits for POLLOUT; a zero timeout here would
            // spin while the host's input is full.
            if (!outbound_.empty() && outbound_.front().due > now) wait = std::min(wait, outbound_.front().due - now);
            else if (!outbound_.empty()) events |= POLLOUT;
            // A threshold, not a hard cap: one read may carry the queue past it. Beyond it, bytes
            // stay in the pseudo-terminal until the host's writes have to wait.
            if (inbound_.size() < lineBuffer) events |= POLLIN;
        }
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {master_, events, 0}};
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        ::ppoll(p, 2, &timeout, nullptr);
        if (p[0].revents & POLLIN) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        // Copied under the lock but called after it is released, so that the callback can itself
        // use screen() or problems() without deadlock.
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            Bytes reply;
            int before = emulator_->screen().refreshes;
            const std::size_t problemsBefore = emulator_->problems().size();
            if (p[1].revents & POLLIN) {
                ssize_t n = ::read(master_, buffer, sizeof buffer);
                // In packet mode a nonzero first byte is a set of status flags with no data behind
                // it. Both flush flags may be set at once, hence two separate tests.
                if (n > 0 && packet_ && buffer[0] != TIOCPKT_DATA) {
                    if (buffer[0] & TIOCPKT_FLUSHWRITE) {
                        // What the host had not yet put on the line is gone.
                        const Time now = steady_clock::now();
                        // Keeps the bytes whose transmission has begun. With a byte time of 1 ms,
                        // now at 10.5 and bytes due at 11, 12 and 13, the first began at 10 and
                        // stays; the other two are dropped.
                        std::size_t kept = 0;
                        while (kept < inbound_.size() && inbound_[kept].due - byte_time() <= now) ++kept;
                        if (kept < inbound_.size()) {
                            note(("host dropped " + std::to_string(inbound_.size() - kept) + " unsent bytes").c_str());
                            inbound_.resize(kept);
                            // Moves the line's free time back, so that the host's next byte does
                            // not wait behind the dropped ones.
                            inboundFree_ = kept ? inbound_.back().due : now;
                        }
                    }
                    if (buffer[0] & TIOCPKT_FLUSHREAD) {
                        note("host flushed the line");
                        if (!traffic_.lineOpened) traffic_.lineOpened = steady_clock::now();
                        emulator_->line_opened(monotonic_ms(), reply);
                    }
                } else if (n > 0) {
                    std::size_t skip = packet_ ? 1 : 0;
                    queue(inbound_, inboundFree_,
                          std::span<const std::uint8_t>(buffer + skip, static_cast<std::size_t>(n) - skip));
                }
            }
            // When the line is not paced, bytes queued just above are already due and reach the
            // emulator in this same round.
            deliver_inbound(reply);
            emulator_->tick(monotonic_ms(), reply);
            // Frames the device dropped go into the log beside the bytes.
            for (std::size_t i = problemsBefore; i < emulator_->problems().size(); ++i)
                note(("problem: " + emulator_->problems()[i]).c_str());
            send(reply);  // with the bytes whose time on the line has come
            // Several refreshes within one round lead to a single callback.
            if (emulator_->screen().refreshes != before) {
                traffic_.lastRefresh = steady_clock::now();
                callback = changed_;
            }
        }
        if (callback) callback();
        screenChanged.notify_all();
    }
}

// Runs the action on the caller's thread with mutex_ held, so it must not call back into the
// device's locking methods. The reply is sent whatever the action returns.
bool VirtualDevice::act(const std::function<bool(Emulator &, Bytes &)> &action)
{
    std::lock_guard lock(mutex_);
    Bytes reply;
    bool ok = action(*emulator_, reply);
    send(reply);
    // The thread may be asleep on a timeout worked out before these bytes were queued; waking it
    // makes it reckon again.
    if (!outbound_.empty()) {
        // The device thread puts the rest on the line in its time.
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
    }
    return ok;
}

bool VirtualDevice::chord(std::uint8_t dots)
{
    return act([dots](Emulator &e, Bytes &reply) { return e.chord(dots, reply); });
}

bool VirtualDevice::routing(int cell)
{
    return act([cell](Emulator &e, Bytes &reply) { return e.routing(cell, reply); });
}

bool VirtualDevice::key(std::string_view name)
{
    return act([name](Emulator &e, Bytes &reply) { return e.key(name, reply); });
}

bool VirtualDevice::byte(std::uint8_t value)
{
    return act([value](Emulator &e, Bytes &reply) { return e.byte(value, reply); });
}

Screen VirtualDevice::screen() const
{
    std::lock_guard lock(mutex_);
    return emulator_->screen();
}

std::vector<std::string> VirtualDevice::problems() const
{
    std::lock_guard lock(mutex_);
    return emulator_->problems();
}

bool VirtualDevice::wait_refreshes(int refreshes, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Releases mutex_ while waiting, so the device thread can go on. The count is the screen's
    // running total, which reset_traffic() leaves alone: asking for 3 after 2 refreshes waits for
    // one more, and a total already reached returns true at once.
    return screenChanged.wait_for(lock, timeout, [&] { return emulator_->screen().refreshes >= refreshes; });
}

Traffic VirtualDevice::traffic() const
{
    std::lock_guard lock(mutex_);
    return traffic_;
}

void VirtualDevice::reset_traffic()
{
    std::lock_guard lock(mutex_);
    traffic_ = Traffic{};
}

void VirtualDevice::on_change(std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    changed_ = std::move(callback);
}

}  // namespace sim

/*
 * Plays the device end of a pseudo-terminal: a reader thread takes what the driver writes, adds it
 * to a record and sends back what the responder answers. One mutex guards the record, the
 * responder, the flags and the device-end descriptor, while the waiting methods sleep on a
 * condition variable that the reader signals after each chunk. A byte written to an internal pipe
 * gets the reader out of its poll when a flag has changed.
 */
#include "pty_device.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

PtyDevice::PtyDevice()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("cannot create a pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal slave");
    // Raw mode belongs to the terminal, not to this descriptor. Without it the line would echo
    // bytes and translate some of them, such as carriage returns.
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = pipefd[0];
    wakeWrite_ = pipefd[1];
    // Until a first byte comes, wait_quiet and clear measure silence from here.
    lastByte_ = std::chrono::steady_clock::now();
    // Started last, because the loop uses the descriptors and the pipe at once.
    reader_ = std::thread([this] { reader_loop(); });
}

PtyDevice::~PtyDevice()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The flag is set before the wake byte, so the woken reader finds it. The join then comes
    // before the closes, so that the reader never polls a closed descriptor.
    char c = 0;
    (void)!::write(wakeWrite_, &c, 1);
    reader_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void PtyDevice::set_responder(Responder responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void PtyDevice::send(std::span<const std::uint8_t> bytes)
{
    // Each write under the lock: a hang-up on another thread closes the
    // device end between two writes, never during one.
    std::size_t done = 0;
    while (done < bytes.size()) {
        int fd;
        ssize_t n;
        {
            std::lock_guard lock(mutex_);
            fd = master_;
            if (fd < 0) break;
            n = ::write(fd, bytes.data() + done, bytes.size() - done);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits for room without holding the lock, so the reader can go on recording. The next
            // pass fetches master_ again and stops if a hang-up came meanwhile.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            break;
        }
    }
}

Bytes PtyDevice::received() const
{
    std::lock_guard lock(mutex_);
    return record_;
}

void PtyDevice::clear()
{
    // Bytes the driver wrote just before may still be on their way through
    // the pseudo-terminal (the kernel hands them over asynchronously): let
    // the line settle, so that they are not taken for bytes written after.
    constexpr auto settle = std::chrono::milliseconds(20);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        int pending = 0;
        if (master_ >= 0) ::ioctl(master_, FIONREAD, &pending);
        // A byte that arrives 15 ms after the start moves the end from 20 ms to 35 ms. While
        // reading is paused, waiting bytes keep pending above 0, and only the one-second limit
        // ends the loop.
        const bool settled = now - start >= settle && now - lastByte_ >= settle && pending == 0;
        if (settled || now - start >= std::chrono::seconds(1)) break;
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    record_.clear();
}

bool PtyDevice::wait_for(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts everything since the last clear, so bytes recorded before the call count too.
    return changed_.wait_for(lock, timeout, [&] { return record_.size() >= count; });
}

Bytes PtyDevice::wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now - lastByte_ >= quiet || now >= end) return record_;
        // Each chunk moves the deadline: with a quiet of 100 ms and bytes at 0 and 60 ms, the
        // return comes at 160 ms.
        changed_.wait_until(lock, std::min(end, lastByte_ + quiet));
    }
}

void PtyDevice::pause_reading(bool paused)
{
    {
        std::lock_guard lock(mutex_);
        paused_ = paused;
    }
    // Ends a poll that began with the old setting, so the change need not wait for its timeout.
    char c = 0;
    (void)!::write(wakeWrite_, &c, 1);
}

void PtyDevice::hang_up()
{
    std::lock_guard lock(mutex_);
    if (slave_ >= 0) ::close(slave_);
    // The -1 tells send, the reader and the destructor that the end is gone, and makes a second
    // call harmless.
    slave_ = -1;
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void PtyDevice::reader_loop()
{
    std::uint8_t buffer[4096];
    for (;;) {
        int fd;
        bool paused;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            fd = master_;
            paused = paused_;
        }
        // While paused, no input is asked for, so the bytes stay in the kernel until its buffer
        // fills and the driver's writes stall.
        pollfd p[2] = {{wakeRead_, POLLIN, 0}, {fd, static_cast<short>(paused || fd < 0 ? 0 : POLLIN), 0}};
        ::poll(p, fd < 0 ? 1 : 2, 50);
        if (p[0].revents & POLLIN) {
            char drain[64];
            // Empties the non-blocking pipe, as a byte left in it would make every later poll
            // return at once.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (fd < 0 || paused || !(p[1].revents & POLLIN)) continue;
        Bytes reply;
        {
            // The read under the lock: hang_up closes the device end under
            // it, so that the descriptor is never read while it is closed
            // (or after its number went to another file).
            std::lock_guard lock(mutex_);
            // The poll ran without the lock, so a hang-up or a pause may have come since.
            if (master_ != fd || paused_) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) continue;
            record_.insert(record_.end(), buffer, buffer + n);
            lastByte_ = std::chrono::steady_clock::now();
            // The responder runs with the mutex held, so it must not call methods of this device
            // that lock it, such as send or received. Its answer goes out below, after the lock is
            // released.
            if (responder_) reply = responder_(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), record_);
        }
        changed_.notify_all();
        if (!reply.empty()) send(reply);
    }
}

std::string hex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    // Room for a space, two digits and the closing null.
    char b[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        out += b;
    }
    return out;
}

}  // namespace testsupport

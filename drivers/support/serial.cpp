// The serial line transport, on termios: a path, or "serial:PATH".
//
// The port is taken exclusively, set raw (every byte passes unchanged in
// both directions), and reads never wait: a driver polls its device and
// returns at once when nothing has arrived. A write call waits at most
// 1000 ms for the device to take the bytes. A read or a write that finds
// the line hung up or failed marks the port down until the next open, so
// that the library learns that the display has gone.
#include "serial_settings.h"
#include "support.h"
#include "descriptor_link.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace support {
namespace {

constexpr int writeTimeoutMs = 1000;
constexpr const char *portInUse = "in use by another program";

bool speed_constant(int speed, speed_t &out)
{
    switch (speed) {
    case 4800: out = B4800; return true;
    case 9600: out = B9600; return true;
    case 19200: out = B19200; return true;
    case 38400: out = B38400; return true;
    default: return false;
    }
}

}  // namespace

// Raw line: no echo, no canonical input, no signals, no CR/LF mapping, no
// stripping, no software flow control, no output processing.
void apply_line_settings(termios &tio, speed_t baud, signed char parity, signed char stopbits)
{
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, baud);
    ::cfsetospeed(&tio, baud);
    if (stopbits == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (parity != 0) {
        // Any non-zero code switches checking on; above 1 the scheme is odd,
        // and 1 selects even, the scheme EuroBraille displays use. Code 0
        // leaves the port's parity as it was.
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
        if (parity > 1)
            tio.c_cflag |= PARODD;
        else
            tio.c_cflag &= ~static_cast<tcflag_t>(PARODD);
    }
}

namespace {

class SerialLine final : public DescriptorLink {
public:
    SerialLine() : DescriptorLink(EIO) {}
    Transport *open(const char *device, const char *path, const Line &line);

    int read(std::uint8_t *buffer, int count) override;
    int write(const std::uint8_t *bytes, int count) override;
    int arrived() const override;
    int unsent() const override;
    Pace pace() const override { return pace_; }
    void close() override;

private:
    // A terminal whose far end has gone reads as empty (a hung-up serial
    // line) or fails (a pseudo-terminal): the line failed, EIO.
    Pace pace_{};
};

Transport *SerialLine::open(const char *device, const char *path, const Line &line)
{
    failure_ = 0;  // a new line: whatever took the last one down is past
    speed_t baud{};
    if (!check_line(line) || !speed_constant(line.speed, baud)) return nullptr;
    const auto parity = static_cast<signed char>(line.parity);
    const auto stopbits = static_cast<signed char>(line.stopBits);

    // The texts name the device first and then why; a device name too long
    // for both in 99 characters comes after the reason instead.
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A line marked exclusive by another program refuses with EBUSY.
        seterror_fitted(usualText, briefText, device, errno == EBUSY ? portInUse : std::strerror(errno));
        return nullptr;
    }
    // Only a terminal is a port: a regular file, a FIFO or a device such as
    // /dev/null is refused before a byte goes to it.
    struct stat st {};
    termios current{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &current) != 0) {
        ::close(fd);
        seterror_fitted(usualText, briefText, device, "not a terminal");
        return nullptr;
    }
    // Exclusive use: no other process may open or lock the port meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        seterror_fitted(usualText, briefText, device, why == EWOULDBLOCK ? portInUse : std::strerror(why));
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;

    termios tio = current;
    apply_line_settings(tio, baud, parity, stopbits);
    // The C library reports a parity setting that a pseudo-terminal does not
    // keep as a failure although the rest took effect: what the line now
    // holds is checked instead, parity aside.
    ::tcsetattr(fd, TCSANOW, &tio);
    termios now{};
    if (::tcgetattr(fd, &now) != 0 || now.c_iflag != tio.c_iflag || now.c_oflag != tio.c_oflag ||
        now.c_lflag != tio.c_lflag || (now.c_cflag & CSIZE) != (tio.c_cflag & CSIZE) ||
        ::cfgetospeed(&now) != baud || now.c_cc[VMIN] != 0 || now.c_cc[VTIME] != 0) {
        seterror_fitted(usualText, briefText, device, "terminal settings refused");
        close();
        return nullptr;
    }
    // Nothing sent before the open may be read after it.
    ::tcflush(fd, TCIOFLUSH);

    // Start, eight data bits, parity, stop bits.
    pace_ = Pace{.units = line.speed, .unitsPerByte = 1 + 8 + (parity != 0 ? 1 : 0) + stopbits};
    return this;
}

// One platform write: as many bytes as the device takes within 1000 ms.
int SerialLine::write(const std::uint8_t *buffer, int count)
{
    if (fd_ < 0) return 0;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, buffer + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && !try_again(errno)) {
            failed(errno);
            break;
        }
        // Rounded up: a call that gives up does so after its whole time, not just before.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;  // the device stalls: its line is still up
        pollfd p{fd_, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            failed(errno);
            break;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
            failed(EIO);
            break;
        }
    }
    return done;
}

// One platform read: what has arrived, without waiting.
int SerialLine::read(std::uint8_t *buffer, int count) { return read_arrived(buffer, count); }

int SerialLine::arrived() const
{
    int pending = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &pending) != 0) return 0;
    return pending;
}

int SerialLine::unsent() const
{
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

void SerialLine::close()
{
    if (fd_ >= 0) {
        // The exclusive mark stays on the line while anyone else holds it
        // open (a pseudo-terminal's other end does): take it off first.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }
}

SerialLine serialLine;

Transport *open_serial_line(const char *device, const char *path, const Line &line)
{
    return serialLine.open(device, path, line);
}

const Registration registration{{.name = "serial", .carries = Carries::Bytes, .open = &open_serial_line, .bareNames = true}};

}  // namespace

}  // namespace support

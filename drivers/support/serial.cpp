// The serial port of one driver plug-in, on termios.
//
// The port is taken exclusively, set raw (every byte passes unchanged in
// both directions), and reads never wait: a driver polls its device and
// returns at once when nothing has arrived. A write call waits at most
// 1000 ms for the device to take the bytes. A read or a write that finds
// the line hung up or failed marks the port down until the next open, so
// that the library learns that the display has gone.
#include "support.h"
#include "line.h"
#include "serial_settings.h"
#ifdef SUPPORT_TEST_CLOCK
#include "test_clock.h"
#endif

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
// The texts of a port that cannot be opened: the device, then why; the
// brief form puts why first.
constexpr const char *usualText = "Port open failed dev: %1$s: %2$s";
constexpr const char *briefText = "Port open failed (%2$s) dev: %1$s";

struct Port {
    int fd = -1;  // the port slot: -1 when empty
    int failure = 0;  // errno of the hang-up or failure that took the line down; 0 while up
    int speed = 9600;
    int bitsPerByte = 10;  // start, eight data bits, parity, stop bits
    // When the line will have sent what was written so far, as far as its
    // speed tells: a pseudo-terminal, unlike a UART, keeps no count of
    // bytes waiting to go out.
    long long busyUntilMs = 0;
};
Port port;

void line_failed(int error)
{
    if (port.failure == 0) port.failure = error != 0 ? error : EIO;
}

bool try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// A terminal whose far end has gone reads as empty (a hung-up serial line)
// or fails (a pseudo-terminal); either way it polls as hung up.
void check_hang_up()
{
    pollfd p{port.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) line_failed(EIO);
}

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

// One platform write: as many bytes as the device takes within 1000 ms.
int write_call(const unsigned char *buffer, int count)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(port.fd, buffer + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && !try_again(errno)) {
            line_failed(errno);
            break;
        }
        // Rounded up: a call that gives up does so after its whole time, not just before.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) break;  // the device stalls: its line is still up
        pollfd p{port.fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno != EINTR) {
            line_failed(errno);
            break;
        }
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT)) {
            line_failed(EIO);
            break;
        }
    }
    return done;
}

// One platform read: what has arrived, without waiting.
int read_call(unsigned char *buffer, int count)
{
    for (;;) {
        ssize_t n = ::read(port.fd, buffer, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !try_again(errno))
            line_failed(errno);
        else if (port.failure == 0)
            check_hang_up();
        return 0;
    }
}

}  // namespace

int open_serial(const char *device, int databits, signed char parity, signed char stopbits, int speed)
{
    (void)databits;  // always 8 data bits; every driver passes 8
    port.failure = 0;  // a new line: whatever took the last one down is past
    const Line line{.speed = speed, .parity = parity_from_code(parity), .stopBits = stopbits};
    speed_t baud{};
    if (!check_line(line) || !speed_constant(speed, baud)) return 0;

    // The texts name the device first and then why; a device name too long
    // for both in 99 characters comes after the reason instead.
    int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A line marked exclusive by another program refuses with EBUSY.
        seterror_fitted(usualText, briefText, device, errno == EBUSY ? portInUse : std::strerror(errno));
        return 0;
    }
    // Only a terminal is a port: a regular file, a FIFO or a device such as
    // /dev/null is refused before a byte goes to it.
    struct stat st {};
    termios current{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &current) != 0) {
        ::close(fd);
        seterror_fitted(usualText, briefText, device, "not a terminal");
        return 0;
    }
    // Exclusive use: no other process may open or lock the port meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        ::close(fd);
        seterror_fitted(usualText, briefText, device, why == EWOULDBLOCK ? portInUse : std::strerror(why));
        return 0;
    }
    ::ioctl(fd, TIOCEXCL);
    port.fd = fd;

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
        close_serial();
        return 0;
    }
    // Nothing sent before the open may be read after it.
    ::tcflush(fd, TCIOFLUSH);

    port.speed = speed;
    port.busyUntilMs = 0;
    port.bitsPerByte = 1 + 8 + (parity != 0 ? 1 : 0) + stopbits;
    log(5, "Port init success: %s", device);
    return 1;
}

int safe_read(int, unsigned char *buffer, int count)
{
    if (count <= 0 || port.fd < 0) return 0;
    int done = 0;
    while (done < count) {
        int n = read_call(buffer + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

int safe_write(int, const unsigned char *buffer, int count)
{
    if (count <= 0 || port.fd < 0) return 0;
    int done = 0;
    while (done < count) {
        int n = write_call(buffer + done, count - done);
        if (n == 0) break;
        done += n;
    }
    const long long now = now_ms();
    port.busyUntilMs = (port.busyUntilMs > now ? port.busyUntilMs : now) + wire_ms(static_cast<std::size_t>(done));
    return done;
}

int port_descriptor() { return port.fd; }

int output_queued()
{
    if (port.fd < 0) return 0;
    int queued = 0;
    if (::ioctl(port.fd, TIOCOUTQ, &queued) != 0) queued = 0;
    if (queued > 0) return queued;
    // What the line's speed says is still on its way.
    const long long left = port.busyUntilMs - now_ms();
    return left > 0 ? static_cast<int>((left * port.speed) / (1000LL * port.bitsPerByte)) + 1 : 0;
}

int wire_ms(std::size_t bytes)
{
    const long long bits = static_cast<long long>(bytes) * port.bitsPerByte;
    return static_cast<int>((bits * 1000 + port.speed - 1) / port.speed);
}

bool wait_readable(int ms)
{
    if (port.fd < 0) {
        delay(ms);
        return false;
    }
#ifdef SUPPORT_TEST_CLOCK
    // A test build waits a short while for real; a line still silent then
    // has stayed silent for the whole wait.
    const int real = test_clock::real_part(ms < 0 ? 0 : ms);
#else
    const int real = ms < 0 ? 0 : ms;
#endif
    pollfd p{port.fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, real);
        if (r > 0) return true;
        if (r == 0) {
#ifdef SUPPORT_TEST_CLOCK
            test_clock::skip(ms - real);
#endif
            return false;
        }
        if (errno != EINTR) return false;
    }
}

int close_serial()
{
    if (port.fd >= 0) {
        // The exclusive mark stays on the line while anyone else holds it
        // open (a pseudo-terminal's other end does): take it off first.
        ::ioctl(port.fd, TIOCNXCL);
        ::close(port.fd);
        port.fd = -1;
    }
    return 0;
}

int serial_line_up()
{
    if (port.failure == 0) return 1;
    errno = port.failure;
    return 0;
}

}  // namespace support

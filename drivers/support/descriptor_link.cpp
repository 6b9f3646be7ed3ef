/*
 * Reads and polls one file descriptor for the transports built on it: passing errors count as
 * nothing arrived, while lasting errors and a hang-up are recorded through failed().
 */
#include "descriptor_link.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace support {

bool DescriptorLink::try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void DescriptorLink::check_hang_up()
{
    // The zero timeout makes this a glance, not a wait; poll reports the three hang-up flags
    // without being asked for them.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) failed(hangUpReason_);
}

int DescriptorLink::read_arrived(std::uint8_t *buffer, int count)
{
    if (fd_ < 0 || count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !try_again(errno))
            failed(errno);
        else if (failure_ == 0)
            check_hang_up();
        return 0;
    }
}

bool DescriptorLink::wait_readable(int ms)
{
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace support

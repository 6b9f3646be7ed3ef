/*
 * Waits on a port and on an eventfd through one epoll set, so that wake() can end a wait early.
 * take_port and drop_port swap the port while the set's descriptor stays the same. The port itself
 * is never closed here.
 */
#include "waiting.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace waiting {

void sleep_ms(int ms)
{
    if (ms <= 0) return;
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left back into pause, so a signal does not lengthen the sleep.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void Readiness::open(int port)
{
    close();
    if (port < 0) return;
    set_ = ::epoll_create1(EPOLL_CLOEXEC);
    event_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = event_;
    if (set_ < 0 || event_ < 0 || ::epoll_ctl(set_, EPOLL_CTL_ADD, event_, &e) != 0) {
        close();
        return;
    }
    take_port(port);
}

void Readiness::close()
{
    if (set_ >= 0) ::close(set_);
    if (event_ >= 0) ::close(event_);
    set_ = port_ = event_ = -1;
}

void Readiness::drop_port()
{
    if (set_ >= 0 && port_ >= 0) ::epoll_ctl(set_, EPOLL_CTL_DEL, port_, nullptr);
    port_ = -1;
}

void Readiness::take_port(int port)
{
    drop_port();
    if (set_ < 0 || port < 0) return;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = port;
    // If epoll refuses the descriptor, port_ stays -1 and only wake() can end a wait early.
    if (::epoll_ctl(set_, EPOLL_CTL_ADD, port, &e) == 0) port_ = port;
}

void Readiness::wake() const
{
    if (event_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(event_, &one, sizeof one);
}

// One read resets the counter, however many wakes came before; until then every wait returns woken
// at once.
void Readiness::calm() const
{
    if (event_ < 0) return;
    std::uint64_t count = 0;
    (void)!::read(event_, &count, sizeof count);
}

Readiness::Wake Readiness::wait(int ms) const
{
    if (set_ < 0) {
        // Without a set this may return before ms is over, so timeout does not prove the full time
        // has passed.
        sleep_ms(ms < 0 ? stepMs : std::min(stepMs, ms));
        return Wake::timeout;
    }
    epoll_event events[2];
    const int n = ::epoll_wait(set_, events, 2, ms);
    if (n < 0) return Wake::ready;  // a signal: the caller looks again
    Wake result = Wake::timeout;
    for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == event_) return Wake::woken;
        // A hang-up wins even when bytes are still readable.
        result = events[i].events & (EPOLLHUP | EPOLLERR) ? Wake::hungUp : Wake::ready;
    }
    return result;
}

bool Readiness::stuck() const
{
    int pending = 0;
    return port_ >= 0 && ::ioctl(port_, FIONREAD, &pending) == 0 && pending > 0;
}

}  // namespace waiting

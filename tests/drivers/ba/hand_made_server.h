// A hand-made peer where a BrlAPI server would be, on 127.0.0.1 at the TCP
// port of a BrlAPI host number: it takes every connection, sends each the
// same greeting (nothing, for a silent peer), then says nothing more and
// keeps what the client sends. A connection is held until the client closes
// it or `hold` has passed since it came: a client that waits without a bound
// is let go in the end, late, so that a test of a bound fails instead of
// hanging.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class HandMadeServer {
public:
    using Bytes = std::vector<std::uint8_t>;

    // Listens on 127.0.0.1 port 4101 + `number` from the constructor on.
    HandMadeServer(int number, Bytes greeting, std::chrono::milliseconds hold = std::chrono::milliseconds(8000))
        : number_(number), greeting_(std::move(greeting)), hold_(hold)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(4101 + number));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            ::listen(listener_, 16) != 0) {
            if (listener_ >= 0) ::close(listener_);
            throw std::runtime_error("cannot listen on port " + std::to_string(4101 + number));
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~HandMadeServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    HandMadeServer(const HandMadeServer &) = delete;
    HandMadeServer &operator=(const HandMadeServer &) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(number_); }
    int connections() const { return connections_; }
    Bytes received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    struct Peer {
        int fd;
        std::chrono::steady_clock::time_point came;
    };

    void serve()
    {
        std::vector<Peer> peers;
        while (!stop_) {
            std::vector<pollfd> p{{listener_, POLLIN, 0}};
            for (const Peer &peer : peers) p.push_back({peer.fd, POLLIN, 0});
            ::poll(p.data(), p.size(), 20);
            if (p[0].revents & POLLIN) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    ++connections_;
                    if (!greeting_.empty() && ::send(fd, greeting_.data(), greeting_.size(), MSG_NOSIGNAL) < 0) {
                        // The client is gone already: nothing to hold.
                    }
                    peers.push_back({fd, std::chrono::steady_clock::now()});
                }
            }
            const auto now = std::chrono::steady_clock::now();
            std::vector<Peer> kept;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                bool done = now - peers[i].came >= hold_;
                if (!done && i + 1 < p.size() && (p[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                    std::uint8_t buffer[512];
                    const ssize_t got = ::recv(peers[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (got > 0) {
                        std::lock_guard<std::mutex> lock(mutex_);
                        received_.insert(received_.end(), buffer, buffer + got);
                    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        done = true;
                    }
                }
                if (done) ::close(peers[i].fd);
                else kept.push_back(peers[i]);
            }
            peers.swap(kept);
        }
        for (const Peer &peer : peers) ::close(peer.fd);
    }

    int number_;
    Bytes greeting_;
    std::chrono::milliseconds hold_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    Bytes received_;
    std::thread thread_;
};

}  // namespace testsupport

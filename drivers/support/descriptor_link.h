// What the transports over a file descriptor share (the serial line, the
// hidraw device): the descriptor, the first failure and its reason, reads
// that never wait, and the wait for input.
#pragma once

#include "transport.h"

#include <cerrno>

namespace support {

// The texts of a device that cannot be opened: the device, then why; the
// brief form puts why first, for a device name too long for both.
inline constexpr const char *usualText = "Port open failed dev: %1$s: %2$s";
inline constexpr const char *briefText = "Port open failed (%2$s) dev: %1$s";

class DescriptorLink : public Transport {
public:
    int descriptor() const override { return fd_; }
    int failure() const override { return failure_; }
    bool wait_readable(int ms) override;

protected:
    // `hangUpReason`: the errno a far end found gone by a poll stands for.
    explicit DescriptorLink(int hangUpReason) : hangUpReason_(hangUpReason) {}

    // What has arrived, up to count bytes (one report where the device
    // gives one a read), without waiting; a read that fails, or finds the
    // far end gone, marks the link failed.
    int read_arrived(std::uint8_t *buffer, int count);
    // The first failure stays: it is the reason the link went down.
    void failed(int error)
    {
        if (failure_ == 0) failure_ = error != 0 ? error : EIO;
    }
    // A descriptor whose far end has gone reads as empty or fails; either
    // way it polls as hung up.
    void check_hang_up();
    static bool try_again(int error);

    int fd_ = -1;
    int failure_ = 0;  // errno of the hang-up or failure that took the link down; 0 while up

private:
    int hangUpReason_;
};

}  // namespace support

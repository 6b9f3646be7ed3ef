// A virtual HID display made a real device of the kernel through /dev/uhid:
// the kernel then shows it as /dev/hidrawN with its report descriptor, and
// hands the reports a host writes or asks for back here, where the
// display's logic (hb.h) answers them.
#pragma once

#include "hb.h"

#include <string>

namespace sim::hb {

class UhidDevice {
public:
    explicit UhidDevice(Display &display) : display_(display) {}
    ~UhidDevice() { destroy(); }
    UhidDevice(const UhidDevice &) = delete;
    UhidDevice &operator=(const UhidDevice &) = delete;

    // Opens /dev/uhid and creates the device with `uniq` as its unique id
    // (serial). Returns false with `error` set when uhid is missing or the
    // kernel refuses the device.
    bool create(const std::string &uniq, std::string &error);
    // The /dev/hidrawN the kernel made of it, waiting up to `timeoutMs` for
    // it to appear; empty when it did not.
    std::string hidraw(int timeoutMs);
    // Sends one input report (ID first when numbered).
    bool input(std::span<const std::uint8_t> report);
    // Answers what the kernel has for the device (output reports, get and
    // set report requests), waiting up to `timeoutMs` for the first.
    // Returns the events handled, or -1 when uhid failed.
    int serve(int timeoutMs);
    // Unplugs the device; create() may make it again.
    void destroy();
    int descriptor() const { return fd_; }
    bool started() const { return started_; }
    bool opened() const { return opened_; }

private:
    Display &display_;
    int fd_ = -1;
    std::string uniq_;
    bool started_ = false;
    bool opened_ = false;
};

// The hidraw device of the HID device whose unique id is `uniq`, from
// /sys/class/hidraw; empty when there is none.
std::string find_hidraw(const std::string &uniq);

}  // namespace sim::hb

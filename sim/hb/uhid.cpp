#include "uhid.h"

#include <linux/uhid.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace sim::hb {
namespace {

constexpr std::uint16_t busUsb = 0x03;

bool send(int fd, const uhid_event &event)
{
    const ssize_t n = ::write(fd, &event, sizeof event);
    return n == static_cast<ssize_t>(sizeof event);
}

}  // namespace

std::string find_hidraw(const std::string &uniq)
{
    DIR *dir = ::opendir("/sys/class/hidraw");
    if (!dir) return {};
    std::string found;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("hidraw", 0) != 0) continue;
        std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
        std::string line;
        while (std::getline(uevent, line))
            if (line == "HID_UNIQ=" + uniq) found = "/dev/" + name;
        if (!found.empty()) break;
    }
    ::closedir(dir);
    return found;
}

bool UhidDevice::create(const std::string &uniq, std::string &error)
{
    destroy();
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = std::string("/dev/uhid: ") + std::strerror(errno);
        return false;
    }
    const Model &m = display_.model();
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto &c = event.u.create2;
    std::snprintf(reinterpret_cast<char *>(c.name), sizeof c.name, "%s", m.title.c_str());
    std::snprintf(reinterpret_cast<char *>(c.phys), sizeof c.phys, "taktilo-sim/%s", m.name.c_str());
    std::snprintf(reinterpret_cast<char *>(c.uniq), sizeof c.uniq, "%s", uniq.c_str());
    if (m.descriptor.size() > sizeof c.rd_data) {
        error = "descriptor too long for uhid";
        destroy();
        return false;
    }
    c.rd_size = static_cast<std::uint16_t>(m.descriptor.size());
    c.bus = busUsb;
    c.vendor = m.vendor;
    c.product = m.product;
    std::memcpy(c.rd_data, m.descriptor.data(), m.descriptor.size());
    if (!send(fd_, event)) {
        error = std::string("UHID_CREATE2: ") + std::strerror(errno);
        destroy();
        return false;
    }
    uniq_ = uniq;
    return true;
}

std::string UhidDevice::hidraw(int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        serve(0);
        std::string path = find_hidraw(uniq_);
        if (!path.empty() && ::access(path.c_str(), F_OK) == 0) return path;
        if (std::chrono::steady_clock::now() >= until) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool UhidDevice::input(std::span<const std::uint8_t> report)
{
    if (fd_ < 0) return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    if (report.size() > sizeof event.u.input2.data) return false;
    event.u.input2.size = static_cast<std::uint16_t>(report.size());
    std::memcpy(event.u.input2.data, report.data(), report.size());
    return send(fd_, event);
}

int UhidDevice::serve(int timeoutMs)
{
    if (fd_ < 0) return -1;
    int handled = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, handled == 0 ? timeoutMs : 0);
        if (ready < 0) return errno == EINTR ? handled : -1;
        if (ready == 0) return handled;
        uhid_event event{};
        const ssize_t n = ::read(fd_, &event, sizeof event);
        if (n < 0) return (errno == EAGAIN || errno == EINTR) ? handled : -1;
        if (n < static_cast<ssize_t>(sizeof event.type)) return handled;
        ++handled;
        switch (event.type) {
        case UHID_START: started_ = true; break;
        case UHID_STOP: started_ = false; break;
        case UHID_OPEN: opened_ = true; break;
        case UHID_CLOSE: opened_ = false; break;
        case UHID_OUTPUT: {
            const auto &o = event.u.output;
            const std::size_t size = std::min<std::size_t>(o.size, sizeof o.data);
            display_.output(std::span<const std::uint8_t>(o.data, size));
            break;
        }
        case UHID_GET_REPORT: {
            const auto &g = event.u.get_report;
            const auto report = display_.get_report(g.rtype == UHID_FEATURE_REPORT, g.rnum);
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = g.id;
            if (report && report->size() <= sizeof reply.u.get_report_reply.data) {
                reply.u.get_report_reply.size = static_cast<std::uint16_t>(report->size());
                std::memcpy(reply.u.get_report_reply.data, report->data(), report->size());
            } else {
                reply.u.get_report_reply.err = EIO;
            }
            if (!send(fd_, reply)) return -1;
            break;
        }
        case UHID_SET_REPORT: {
            const auto &s = event.u.set_report;
            const std::size_t size = std::min<std::size_t>(s.size, sizeof s.data);
            // The data begins with the report number, as for an output report.
            std::span<const std::uint8_t> data(s.data, size);
            if (!data.empty() && data[0] == s.rnum) data = data.subspan(1);
            const bool ok = display_.set_report(s.rtype == UHID_FEATURE_REPORT, s.rnum, data);
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = s.id;
            reply.u.set_report_reply.err = ok ? 0 : EIO;
            if (!send(fd_, reply)) return -1;
            break;
        }
        default: break;
        }
    }
}

void UhidDevice::destroy()
{
    if (fd_ < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    send(fd_, event);
    ::close(fd_);
    fd_ = -1;
    started_ = opened_ = false;
}

}  // namespace sim::hb

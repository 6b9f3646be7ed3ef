// HID devices on Linux hidraw: "hid:" (the first device the driver takes,
// found through /sys/class/hidraw without opening any other), "hid:VVVV:PPPP"
// (the first such device with that vendor and product id, hexadecimal),
// "hid:/dev/hidrawN" and a bare "/dev/hidrawN" (that device).
//
// One read is one input report, one write one output report (its report
// ID first, 0 where the device numbers none). The device's report
// descriptor, ids and serial are read at the open for the driver
// (line_device). A removed device makes reads fail (ENODEV) or poll hung
// up; either marks the link down until the next open.
#include "support.h"
#include "descriptor_link.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/hidraw.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace support {
namespace {

constexpr int writeTimeoutMs = 1000;
constexpr const char *sysClass = "/sys/class/hidraw";
constexpr const char *devPrefix = "/dev/";

// Scans the node's uevent file for a line starting with "key=". A file that cannot be read and a
// key that is not there both give an empty string.
std::string uevent_value(const std::string &node, const char *key)
{
    std::ifstream in(std::string(sysClass) + "/" + node + "/device/uevent");
    const std::string prefix = std::string(key) + "=";
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

// HID_ID=BUS:VENDOR:PRODUCT, each in hexadecimal.
bool uevent_ids(const std::string &node, unsigned &vendor, unsigned &product)
{
    // For example, "0003:00001234:0000ABCD" has its colons at 4 and 13; strtoul stops at the
    // second one, giving vendor 0x1234 and product 0xABCD.
    const std::string id = uevent_value(node, "HID_ID");
    const auto first = id.find(':');
    const auto second = first == std::string::npos ? first : id.find(':', first + 1);
    if (second == std::string::npos) return false;
    vendor = static_cast<unsigned>(std::strtoul(id.c_str() + first + 1, nullptr, 16));
    product = static_cast<unsigned>(std::strtoul(id.c_str() + second + 1, nullptr, 16));
    return true;
}

// Read through sysfs, so the search can judge a device without opening it. An unreadable file
// gives an empty descriptor.
std::vector<std::uint8_t> sys_descriptor(const std::string &node)
{
    std::ifstream in(std::string(sysClass) + "/" + node + "/device/report_descriptor", std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The hidraw nodes, in the order of their numbers.
std::vector<std::string> hidraw_nodes()
{
    // Paired with the number so that hidraw2 sorts before hidraw10, which plain name order would
    // reverse.
    std::vector<std::pair<long, std::string>> found;
    if (DIR *dir = ::opendir(sysClass)) {
        while (const dirent *entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, "hidraw", 6) == 0)
                found.emplace_back(std::strtol(entry->d_name + 6, nullptr, 10), entry->d_name);
        ::closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> nodes;
    for (auto &f : found) nodes.push_back(f.second);
    return nodes;
}

// A driver that sets no takesDevice accepts whatever descriptor it is shown.
bool takes_descriptor(const Line &line, const std::vector<std::uint8_t> &descriptor)
{
    return !line.takesDevice || line.takesDevice(descriptor.data(), descriptor.size());
}

// "VVVV:PPPP": the ids; false for anything else.
bool parse_ids(const char *text, unsigned &vendor, unsigned &product)
{
    char *end = nullptr;
    vendor = static_cast<unsigned>(std::strtoul(text, &end, 16));
    // One to four characters must come before the colon: "12345:1" fails here with five, and ":1"
    // because nothing was parsed.
    if (end == text || end - text > 4 || *end != ':') return false;
    const char *p = end + 1;
    product = static_cast<unsigned>(std::strtoul(p, &end, 16));
    return end != p && end - p <= 4 && *end == '\0';
}

class HidLine final : public DescriptorLink {
public:
    HidLine() : DescriptorLink(ENODEV) {}
    Transport *open(const char *device, const char *path, const Line &line);

    int read(std::uint8_t *buffer, int count) override;
    int write(const std::uint8_t *bytes, int count) override;
    int arrived() const override { return 0; }
    int unsent() const override { return 0; }
    Pace pace() const override { return Pace{}; }
    void close() override;
    // Points into this object, so the next successful open overwrites what it shows; null while
    // closed.
    const ReportDevice *device() const override { return fd_ >= 0 ? &device_ : nullptr; }

private:
    ReportDevice device_;
};

// Settles on a node, opens it, queries it and lets the driver judge it. fd_ is set only after
// every check has passed, so a failed open closes its own descriptor and leaves none behind here.
Transport *HidLine::open(const char *device, const char *path, const Line &line)
{
    // failed() keeps the first reason, so one left from an earlier open would mask a new one and
    // stop read_arrived from looking for a hang-up.
    failure_ = 0;
    const char *kind = line.deviceKind ? line.deviceKind : "a HID device this driver takes";
    std::string node;
    if (std::strncmp(path, devPrefix, std::strlen(devPrefix)) == 0) {
        node = path;
    } else {
        unsigned vendor = 0, product = 0;
        // An empty path, from plain "hid:", means the first device the driver takes, whatever its
        // ids.
        const bool byIds = *path != '\0';
        if (byIds && !parse_ids(path, vendor, product)) {
            seterror_fitted(usualText, briefText, device, "not a hidraw path nor VVVV:PPPP");
            return nullptr;
        }
        for (const std::string &n : hidraw_nodes()) {
            unsigned v = 0, p = 0;
            // The ids are compared first, so that descriptors are read only for nodes that match
            // them.
            if (byIds && (!uevent_ids(n, v, p) || v != vendor || p != product)) continue;
            if (!takes_descriptor(line, sys_descriptor(n))) continue;
            node = std::string(devPrefix) + n;
            break;
        }
        if (node.empty()) {
            // Drops a leading "a " from the kind: the default text becomes "no HID device this
            // driver takes found".
            const std::string why = std::string("no ") + (kind[0] == 'a' && kind[1] == ' ' ? kind + 2 : kind) + " found";
            seterror_fitted(usualText, briefText, device, why.c_str());
            return nullptr;
        }
    }

    // O_NONBLOCK is what lets read_arrived return at once when no report is waiting, and what lets
    // write keep its own time limit.
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        seterror_fitted(usualText, briefText, device, std::strerror(errno));
        return nullptr;
    }
    int size = 0;
    hidraw_report_descriptor descriptor{};
    hidraw_devinfo info{};
    // The order matters: HIDIOCGRDESC needs the size filled in beforehand, so it is stored between
    // the two calls. The range check also bounds the copy out of descriptor.value below.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &size) != 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE ||
        (descriptor.size = static_cast<__u32>(size), ::ioctl(fd, HIDIOCGRDESC, &descriptor) != 0) ||
        ::ioctl(fd, HIDIOCGRAWINFO, &info) != 0) {
        ::close(fd);
        seterror_fitted(usualText, briefText, device, "not a HID device");
        return nullptr;
    }
    device_ = ReportDevice{};
    device_.vendor = static_cast<std::uint16_t>(info.vendor);
    device_.product = static_cast<std::uint16_t>(info.product);
    device_.path = node;
    device_.descriptor.assign(descriptor.value, descriptor.value + size);
    // Zeroed and offered one byte short, so the name stays terminated. If the call fails, the name
    // is left empty and the refusal text below uses the node's path instead.
    char name[256] = {};
    if (::ioctl(fd, HIDIOCGRAWNAME(sizeof name - 1), name) >= 0) device_.name = name;
    // "/dev/hidraw3" becomes "hidraw3", the name sysfs knows the device by.
    const std::string base = node.substr(node.rfind('/') + 1);
    device_.unique = uevent_value(base, "HID_UNIQ");
    // Needed even after the search: a device named by its path has not been judged until now.
    if (!takes_descriptor(line, device_.descriptor)) {
        ::close(fd);
        const std::string why = (device_.name.empty() ? node : device_.name) + " is no " +
                                (kind[0] == 'a' && kind[1] == ' ' ? kind + 2 : kind);
        seterror_fitted(usualText, briefText, device, why.c_str());
        return nullptr;
    }
    fd_ = fd;
    return this;
}

int HidLine::read(std::uint8_t *buffer, int count) { return read_arrived(buffer, count); }

// One report: the device takes it whole or not at all.
int HidLine::write(const std::uint8_t *bytes, int count)
{
    if (fd_ < 0 || count <= 0) return 0;
    using clock = std::chrono::steady_clock;
    // One deadline for the whole call, so that retries and interrupted polls cannot stretch it. It
    // runs on the steady clock, not on the plug-in's switchable one.
    const auto deadline = clock::now() + std::chrono::milliseconds(writeTimeoutMs);
    for (;;) {
        const ssize_t n = ::write(fd_, bytes, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (!try_again(errno)) {
            failed(errno);
            return 0;
        }
        // Rounded up: with 0.4 ms left the poll waits 1 ms, where rounding down would give up
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        // A timeout returns 0 without calling failed(), so the link still counts as up and a later
        // write may succeed.
        if (left <= 0) return 0;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            failed(ENODEV);
            return 0;
        }
    }
}

// failure_ is left alone, so serial_line_up() can still give the reason after the close. With fd_
// at -1, a second close does nothing, and reads and writes return 0.
void HidLine::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The one instance that every open hands out; callers get a pointer to it and must not free it.
HidLine hidLine;

Transport *open_hid_line(const char *device, const char *path, const Line &line)
{
    return hidLine.open(device, path, line);
}

// Its constructor adds this kind to the list in line.cpp at load. The paths entry lets a bare
// "/dev/hidrawN" reach this transport without the "hid:" prefix, and Carries::Reports lets
// open_line turn away drivers that do not accept reports.
const Registration registration{
    {.name = "hid", .carries = Carries::Reports, .open = &open_hid_line, .paths = "/dev/hidraw"}};

}  // namespace
}  // namespace support

// The virtual HID braille displays as real kernel devices: each model is
// created through /dev/uhid, its /dev/hidrawN appears, the kernel's copy of
// its report descriptor (in sysfs, found without opening anything) is the
// model's byte for byte and gives the driver's parser the expected cells and
// keys, and reports pass through hidraw both ways. Runs where /dev/uhid
// exists: in the test suite, inside a guest that boots Debian's kernel
// (run-in-guest); elsewhere it skips.
#include "hb/protocol.h"
#include "hb.h"
#include "uhid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/hidraw.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expected {
    const char *model;
    int rows, columns;
    bool sixDot;
    const char *hidId;  // uevent's HID_ID: bus, vendor, product
};

const Expected expected[] = {
    {"40", 1, 40, false, "0003:00001209:00000001"},
    {"20", 1, 20, false, "0003:00001209:00000002"},
    {"32x10", 10, 32, false, "0003:00001209:00000003"},
    {"6dot", 1, 20, true, "0003:00001209:00000004"},
    {"quirk", 1, 40, false, "0003:00001209:00000005"},
};

void PrintTo(const Expected &e, std::ostream *out) { *out << e.model; }

Bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string uevent_value(const std::string &node, const std::string &key)
{
    std::ifstream in("/sys/class/hidraw/" + node + "/device/uevent");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// An input report from hidraw, waiting up to a second.
std::optional<Bytes> read_report(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return std::nullopt;
    Bytes buffer(4096);
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

class Guest : public ::testing::TestWithParam<Expected> {
protected:
    void SetUp() override
    {
        if (::access("/dev/uhid", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/uhid here (the suite runs this inside a guest kernel)";
    }
};

TEST_P(Guest, DeviceDescriptorCellsAndKeys)
{
    const Expected &e = GetParam();
    const sim::hb::Model *model = sim::hb::find_model(e.model);
    ASSERT_NE(model, nullptr);
    sim::hb::Display display(*model);
    sim::hb::UhidDevice device(display);
    std::string error;
    ASSERT_TRUE(device.create(std::string("taktilo-guest-") + e.model, error)) << error;
    const std::string path = device.hidraw(3000);
    ASSERT_FALSE(path.empty()) << "no hidraw device for model " << e.model;
    ASSERT_EQ(path.rfind("/dev/hidraw", 0), 0u) << path;
    const std::string node = path.substr(5);

    // What a host sees without opening the device.
    const Bytes descriptor = read_file("/sys/class/hidraw/" + node + "/device/report_descriptor");
    EXPECT_EQ(descriptor, model->descriptor);
    EXPECT_EQ(uevent_value(node, "HID_ID"), e.hidId);
    EXPECT_EQ(uevent_value(node, "HID_NAME"), model->title);
    EXPECT_TRUE(hb::is_braille_display(descriptor));
    const auto parsed = hb::parse(descriptor, error);
    ASSERT_TRUE(parsed) << error;
    const auto d = hb::find_display(*parsed, hb::find_quirk(model->vendor, model->product), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->rows, e.rows);
    EXPECT_EQ(d->columns, e.columns);
    EXPECT_EQ(d->sixDot, e.sixDot);

    // Through the device: the same descriptor and ids by ioctl.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    int size = 0;
    ASSERT_EQ(::ioctl(fd, HIDIOCGRDESCSIZE, &size), 0);
    EXPECT_EQ(size, static_cast<int>(model->descriptor.size()));
    hidraw_devinfo info{};
    ASSERT_EQ(::ioctl(fd, HIDIOCGRAWINFO, &info), 0);
    EXPECT_EQ(info.vendor, static_cast<__s16>(model->vendor));
    EXPECT_EQ(info.product, static_cast<__s16>(model->product));

    // A refresh written to hidraw reaches the display as its cells.
    Bytes cells(d->cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i * 37 + 1);
    Bytes report(hb::output_size(*d, 0));
    ASSERT_EQ(hb::build_output(*d, 0, cells, report), report.size());
    ASSERT_EQ(::write(fd, report.data(), report.size()), static_cast<ssize_t>(report.size())) << std::strerror(errno);
    for (int i = 0; i < 100 && display.refreshes() == 0; ++i) device.serve(20);
    ASSERT_EQ(display.refreshes(), 1);
    if (e.sixDot)
        for (auto &c : cells) c &= 0x3F;
    EXPECT_EQ(display.cells(), cells);

    // A chord of dots 1, 2 and 5 comes back as the driver's one event.
    hb::KeyState keys(*d);
    std::vector<key_event> events;
    for (const Bytes &r : display.chord(0x13, false)) {
        ASSERT_TRUE(device.input(r));
        const auto got = read_report(fd);
        ASSERT_TRUE(got) << "no input report through hidraw";
        EXPECT_EQ(*got, r);
        if (auto event = keys.feed(*got).event) events.push_back(*event);
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, KEY_DOTS);
    EXPECT_EQ(events[0].dots, 0x13);

    // A feature report the display answers through uhid.
    if (model->feature) {
        std::thread server([&device] { device.serve(2000); });
        Bytes buffer(64, 0);
        buffer[0] = model->feature->first;
        const int got = ::ioctl(fd, HIDIOCGFEATURE(buffer.size()), buffer.data());
        server.join();
        ASSERT_EQ(got, static_cast<int>(1 + model->feature->second.size())) << std::strerror(errno);
        EXPECT_EQ(buffer[1], model->feature->second[0]);
    }

    // Unplugged: the reader hears of it, the node goes.
    device.destroy();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR)) << p.revents;
    ::close(fd);
    for (int i = 0; i < 100 && !sim::hb::find_hidraw(std::string("taktilo-guest-") + e.model).empty(); ++i)
        ::usleep(10000);
    EXPECT_TRUE(sim::hb::find_hidraw(std::string("taktilo-guest-") + e.model).empty());
}

INSTANTIATE_TEST_SUITE_P(Hb, Guest, ::testing::ValuesIn(expected), [](const auto &tp) {
    const std::string n = tp.param.model;
    return n == "32x10" ? std::string("multi") : n == "6dot" ? std::string("six") : "m" + n;
});

}  // namespace

// The support layer's line over its transports, in process: the device
// name chooses the transport, a driver's line says what it runs on, the
// receive pump takes the line's bytes a chunk at a time within its budget,
// and pacing follows the link's pace. A transport of the test's own, a
// byte script, registers itself as the serial line and the in-memory device
// do: nothing else knows of it.
#include "line.h"
#include "memory_port.h"
#include "receive.h"
#include "support.h"
#include "transport.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A device whose bytes are handed in by the test; every read is noted.
class Script final : public support::Transport {
public:
    std::vector<std::uint8_t> pending;
    std::vector<int> reads;  // what each read asked for
    std::string openedPath;
    support::Pace pace_{};
    bool open = false;

    int read(std::uint8_t *buffer, int count) override
    {
        reads.push_back(count);
        const int n = std::min<int>(count, static_cast<int>(pending.size()));
        std::copy(pending.begin(), pending.begin() + n, buffer);
        pending.erase(pending.begin(), pending.begin() + n);
        return n;
    }
    int write(const std::uint8_t *, int count) override { return count; }
    int descriptor() const override { return -1; }
    bool wait_readable(int) override { return !pending.empty(); }
    int arrived() const override { return static_cast<int>(pending.size()); }
    int unsent() const override { return 0; }
    int failure() const override { return 0; }
    support::Pace pace() const override { return pace_; }
    void close() override { open = false; }
};
Script script;

support::Transport *open_script(const char *, const char *path, const support::Line &)
{
    script.openedPath = path;
    script.open = true;
    return &script;
}

const support::Registration registration{{.name = "script", .carries = support::Carries::Bytes, .open = &open_script}};

// Reports of three bytes, the first 0xA0 or above; it knows how many
// bytes it needs, at the least, before a report can be complete.
struct Reports {
    int needed() const { return 3 - static_cast<int>(report.size()); }
    std::vector<std::uint8_t> report;
    support::Fed<int> feed(std::uint8_t byte)
    {
        if (byte >= 0xA0) report.clear();
        if (report.empty() && byte < 0xA0) return support::Fed<int>::nothing();
        report.push_back(byte);
        if (report.size() < 3) return support::Fed<int>::nothing();
        const int value = report[1] * 256 + report[2];
        report.clear();
        return support::Fed<int>::of(value);
    }
};

constexpr support::Line bytesLine{.speed = 9600};

struct OpenScript {
    explicit OpenScript(std::vector<std::uint8_t> bytes)
    {
        script = Script{};
        script.pending = std::move(bytes);
        EXPECT_EQ(support::open_line("script:one", bytesLine), 1) << support::geterror();
    }
    ~OpenScript() { support::close_serial(); }
};

struct Named {
    const char *device;
    int result;
    const char *text;  // the error text, or the path the script transport was given
};

TEST(Transport, TheDeviceNameChoosesTheTransport)
{
    const Named cases[] = {
        {"script:abc", 1, "abc"},
        {"script:", 1, ""},
        {"script:/dev/x:y", 1, "/dev/x:y"},
        {"/nonexistent/ttyX", 0, "Port open failed dev: /nonexistent/ttyX: No such file or directory"},
        {"serial:/nonexistent/ttyX", 0, "Port open failed dev: serial:/nonexistent/ttyX: No such file or directory"},
        // A prefix no transport has is part of a path, as are colons after a slash.
        {"usb:/nonexistent", 0, "Port open failed dev: usb:/nonexistent: No such file or directory"},
        {"/nonexistent/pci-0000:00:14.0", 0, "Port open failed dev: /nonexistent/pci-0000:00:14.0: No such file or directory"},
        // HID devices carry reports, which a driver on a byte stream cannot use;
        // a hidraw node is a HID device without the prefix too.
        {"hid:1234:5678", 0, "Port open failed dev: hid:1234:5678: this display's driver cannot use such a link"},
        {"/dev/hidraw999", 0, "Port open failed dev: /dev/hidraw999: this display's driver cannot use such a link"},
    };
    for (const Named &c : cases) {
        script = Script{};
        support::seterror("%s", "");
        EXPECT_EQ(support::open_line(c.device, bytesLine), c.result) << c.device;
        EXPECT_EQ(c.result ? script.openedPath : std::string(support::geterror()), c.text) << c.device;
        support::close_serial();
    }
}

TEST(Transport, ADriverTakesOnlyTheLinksItsLineAccepts)
{
    constexpr support::Line reportsOnly{.accepts = support::Carries::Reports};
    script = Script{};
    EXPECT_EQ(support::open_line("script:x", reportsOnly), 0);
    EXPECT_STREQ(support::geterror(), "Port open failed dev: script:x: this display's driver cannot use such a link");
    EXPECT_FALSE(script.open);
    constexpr support::Line either{.accepts = support::Carries::Bytes | support::Carries::Reports};
    EXPECT_EQ(support::open_line("script:x", either), 1);
    support::close_serial();
}

TEST(Transport, AHidNameIsAPathOrIds)
{
    constexpr support::Line reports{.accepts = support::Carries::Reports};
    const Named cases[] = {
        {"hid:/dev/hidraw999", 0, "Port open failed dev: hid:/dev/hidraw999: No such file or directory"},
        {"/dev/hidraw999", 0, "Port open failed dev: /dev/hidraw999: No such file or directory"},
        {"hid:12345:1", 0, "Port open failed dev: hid:12345:1: not a hidraw path nor VVVV:PPPP"},
        {"hid:1234", 0, "Port open failed dev: hid:1234: not a hidraw path nor VVVV:PPPP"},
        {"hid:1234:56x", 0, "Port open failed dev: hid:1234:56x: not a hidraw path nor VVVV:PPPP"},
    };
    for (const Named &c : cases) {
        support::seterror("%s", "");
        EXPECT_EQ(support::open_line(c.device, reports), c.result) << c.device;
        EXPECT_STREQ(support::geterror(), c.text) << c.device;
        support::close_serial();
    }
}

// The same reports to a decoder that does not say what it needs.
struct ByteByByte {
    Reports reports;
    support::Fed<int> feed(std::uint8_t byte) { return reports.feed(byte); }
};

TEST(Transport, ThePumpReadsWhatTheDecoderNeedsAndNoFurther)
{
    OpenScript open({0xA1, 0x00, 0x01, 0x55, 0xA2, 0x00, 0x02, 0xA3, 0x00});
    Reports decoder;
    EXPECT_EQ(support::pump(decoder, 64), 0x0001);
    EXPECT_EQ(script.reads, (std::vector<int>{3}));
    // The report's last byte ends the read: the rest is on the line still.
    EXPECT_EQ(script.pending.size(), 6u);
    EXPECT_EQ(support::line_arrived(), 6);
    // Noise read with the first bytes of a report: the read after them
    // takes what the report still needs. A report cut short leaves its
    // part with the decoder.
    EXPECT_EQ(support::pump(decoder, 64), 0x0002);
    EXPECT_EQ(support::pump(decoder, 64), std::nullopt);
    EXPECT_EQ(script.reads, (std::vector<int>{3, 3, 1, 3, 1}));
    script.pending = {0x03};
    EXPECT_EQ(support::pump(decoder, 64), 0x0003);

    script.reads.clear();
    script.pending = {0xA4, 0x00, 0x04};
    ByteByByte one;
    EXPECT_EQ(support::pump(one, 64), 0x0004);
    EXPECT_EQ(script.reads, (std::vector<int>{1, 1, 1}));
}

TEST(Transport, ThePumpReadsNoFurtherThanItsBudget)
{
    // Noise without a report: the budget ends the call, and what it did not
    // reach stays on the link.
    OpenScript open({1, 2, 3, 4, 5, 6, 7, 8, 9});
    Reports decoder;
    EXPECT_EQ(support::pump(decoder, 4), std::nullopt);
    EXPECT_EQ(script.reads, (std::vector<int>{3, 1}));
    EXPECT_EQ(script.pending.size(), 5u);
    // A driver's own reads take what the layer holds first, then the link.
    support::pump(decoder, 2);
    EXPECT_EQ(script.pending.size(), 3u);
    unsigned char rest[8] = {};
    EXPECT_EQ(support::safe_read(1, rest, 8), 3);
    EXPECT_EQ(rest[0], 7);
}

TEST(Transport, BytesTheLayerHoldsAreReadFirstAndWaitedForNot)
{
    // Noise read ahead as the first bytes of a report, then a driver's own read.
    OpenScript open({0x41, 0x42, 0x43, 0x44});
    Reports decoder;
    ASSERT_EQ(support::pump(decoder, 1), std::nullopt);
    EXPECT_EQ(script.reads, (std::vector<int>{1}));
    std::uint8_t byte = 0;
    ASSERT_TRUE(support::next_byte(byte, 3));
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(support::line_arrived(), 2);
    EXPECT_EQ(script.pending.size(), 0u);
    EXPECT_TRUE(support::wait_readable(0));
    unsigned char got[4] = {};
    EXPECT_EQ(support::safe_read(1, got, 4), 2);
    EXPECT_EQ(got[0], 0x43);
    EXPECT_EQ(got[1], 0x44);
    EXPECT_FALSE(support::wait_readable(0));
}

TEST(Transport, PacingFollowsTheLinksPace)
{
    {
        OpenScript open({});
        // Not paced: no wire time, nothing on its way.
        EXPECT_EQ(support::wire_ms(100), 0);
        const unsigned char frame[10] = {};
        EXPECT_EQ(support::safe_write(1, frame, 10), 10);
        EXPECT_EQ(support::output_queued(), 0);
    }
    script = Script{};
    script.pace_ = support::Pace{.units = 1000, .unitsPerByte = 10};  // 100 bytes a second
    ASSERT_EQ(support::open_line("script:paced", bytesLine), 1);
    EXPECT_EQ(support::wire_ms(3), 30);
    EXPECT_EQ(support::wire_ms(1), 10);
    const unsigned char frame[50] = {};
    EXPECT_EQ(support::safe_write(1, frame, 50), 50);
    // Half a second of bytes: most of them are still on their way.
    EXPECT_GT(support::output_queued(), 40);
    EXPECT_LE(support::output_queued(), 51);
    support::close_serial();
}

TEST(Transport, TheInMemoryDeviceTakesEveryName)
{
    const std::uint8_t bytes[] = {0xA1, 0x00, 0x07};
    support::memory_port::reset(bytes, sizeof bytes);
    ASSERT_EQ(support::open_line("/dev/anything", bytesLine), 1) << support::geterror();
    EXPECT_EQ(support::port_descriptor(), -1);
    Reports decoder;
    EXPECT_EQ(support::pump(decoder, 64), 0x0007);
    EXPECT_EQ(support::memory_port::remaining(), 0u);
    EXPECT_EQ(support::wire_ms(80), 0);
    support::close_serial();
}

}  // namespace

// Every registered display family through the library, on its emulator:
// the display opens as its description says (the default model's cells,
// one row), with the library's banner and device in its log and nothing
// on the application's output; where the family's key report is a routing
// key, the keys over the first and the last cell arrive as routing keys
// that many cells apart (where a family counts its cells from, its own
// tests say). A family is covered here as soon as its emulator registers
// its description.
#include "capture.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace simtest;

class SimFamilies : public ::testing::TestWithParam<sim::Description> {};

std::string family_name(const ::testing::TestParamInfo<sim::Description> &p) { return p.param.code; }

TEST_P(SimFamilies, OpenAsDescribedAndTakeTheRoutingKeys)
{
    const sim::Description &d = GetParam();
    SimDisplay display(d.code);
    int opened = 0;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] { opened = taktilo_init(); });
    ASSERT_EQ(opened, 1) << taktilo_geterror();
    EXPECT_EQ(output.out + output.err, "");
    const std::string library = testsupport::log_lines(output.log, "libtaktilo: info: ");
    EXPECT_NE(library.find(TAKTILO_VERSION_TEXT "\n"), std::string::npos) << library;
    EXPECT_NE(library.find("Braille device: " + display.device.path() + "\n"), std::string::npos) << library;
    EXPECT_EQ(taktilo_size(), d.cells);
    const std::string summary = taktilo_geterror();
    const std::string size = " / 1 rows of " + std::to_string(d.cells) + " cells";
    EXPECT_EQ(summary.rfind(TAKTILO_VERSION_TEXT " with ", 0), 0u) << summary;
    EXPECT_TRUE(summary.ends_with(size)) << summary;

    if (d.reportKind == sim::ReportKind::routing) {
        std::vector<key_event> keys;
        for (int cell : {0, d.cells - 1}) {
            ASSERT_TRUE(display.device.routing(cell));
            const auto one = read_keys(1);
            ASSERT_EQ(one.size(), 1u) << "routing key over cell " << cell;
            keys.push_back(one[0]);
        }
        EXPECT_EQ(keys[0].type, KEY_ROUTING);
        EXPECT_EQ(keys[1].type, KEY_ROUTING);
        EXPECT_EQ(keys[1].code - keys[0].code, d.cells - 1);
    }
    EXPECT_EQ(taktilo_close(), 1);
}

// Waits as an application waiting for keys does, reading them, until the
// display shows `expected`: a refresh whose display has not answered the
// driver's query within the refresh's wait goes out with a later call.
::testing::AssertionResult shows_while_reading(const sim::VirtualDevice &device, const Cells &expected,
                                               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    for (const auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
        if (device.screen().cells == expected) return ::testing::AssertionSuccess();
        taktilo_read();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return shows(device, expected, std::chrono::milliseconds(0));
}

// On a line that moves bytes at the family's own speed, as a real one does:
// the display opens, shows what the application writes, takes a refresh of
// the same cells without a byte on the line, and after a burst of refreshes
// far faster than the line (for a second at most) shows exactly the last
// one while the application reads keys; no refresh call waits for the line
// much longer than a frame takes on it.
TEST_P(SimFamilies, OnAPacedLineOpenShowAndKeepUpWithABurst)
{
    using namespace std::chrono;
    const sim::Description &d = GetParam();
    SimDisplay display(d.code, "", Table::identity, "", sim::Pace::line);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_EQ(taktilo_size(), d.cells);
    const std::size_t width = static_cast<std::size_t>(d.cells);
    // The Manager's refresh sends the same pattern whatever it is given.
    const bool showsText = d.code != "mn";

    const auto opened = display.device.traffic();
    taktilo_display("paced line");
    if (showsText) {
        EXPECT_TRUE(shows_while_reading(display.device, line("paced line", width)));
    } else {
        ASSERT_TRUE(display.device.wait_refreshes(1));
    }
    std::this_thread::sleep_for(100ms);
    const auto first = display.device.traffic();
    const double frameSeconds = static_cast<double>(first.heard + first.sent - opened.heard - opened.sent) *
                                display.device.byte_seconds();
    ASSERT_GT(frameSeconds, 0.0);
    for (int i = 0; i < 5; ++i) taktilo_display("paced line");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(display.device.traffic().heard, first.heard) << "an unchanged refresh went on the line";

    double longest = 0;
    std::string text;
    const auto burstEnd = steady_clock::now() + 1s;
    for (int i = 0; i < 100 && steady_clock::now() < burstEnd; ++i) {
        text = "burst " + std::to_string(i);
        const auto start = steady_clock::now();
        taktilo_display(text.c_str());
        longest = std::max(longest, duration<double>(steady_clock::now() - start).count());
    }
    if (showsText) {
        EXPECT_TRUE(shows_while_reading(display.device, line(text, width), 5000ms));
    }
    // A frame's time, with room for a loaded machine.
    EXPECT_LT(longest, 2 * frameSeconds + 0.25) << "a frame takes " << frameSeconds * 1e3 << " ms on the line";
    if (d.reportKind == sim::ReportKind::routing) {
        ASSERT_TRUE(display.device.routing(0));
        const auto keys = read_keys(1);
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].type, KEY_ROUTING);
    }
    EXPECT_EQ(taktilo_close(), 1);
}

// The paced line: bytes the host writes at once reach the device one byte
// time apart, a byte time being the start bit, 8 data bits, the family's
// parity bit and stop bits at its speed.
TEST_P(SimFamilies, APacedLineTakesEachByteItsTime)
{
    using namespace std::chrono;
    const sim::Description &d = GetParam();
    sim::VirtualDevice device(make_emulator(d.code), "", sim::Pace::line);
    const double bits = 9 + (d.parityBit ? 1 : 0) + d.stopBits;
    EXPECT_DOUBLE_EQ(device.byte_seconds(), bits / d.speed);
    const int fd = ::open(device.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> bytes(40, 0x00);
    const auto start = steady_clock::now();
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    while (device.traffic().heard < bytes.size() && steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(100us);
    const double took = duration<double>(steady_clock::now() - start).count();
    ::close(fd);
    EXPECT_EQ(device.traffic().heard, bytes.size());
    EXPECT_GE(took, 0.95 * static_cast<double>(bytes.size()) * device.byte_seconds());
}

// And the other way: key reports the device sends at once reach the host
// one byte time apart.
TEST_P(SimFamilies, APacedLineTakesEachOfTheDevicesBytesItsTime)
{
    using namespace std::chrono;
    const sim::Description &d = GetParam();
    // The bytes of 20 presses of one of its keys, as a second emulator
    // encodes them.
    const int presses = 20;
    auto twin = make_emulator(d.code);
    if (twin->keys().empty()) GTEST_SKIP() << "the " << d.name << " display has no keys";
    const std::string key = twin->keys().begin()->first;
    sim::Bytes reports;
    for (int i = 0; i < presses; ++i) ASSERT_TRUE(twin->key(key, reports)) << key;
    ASSERT_FALSE(reports.empty());

    sim::VirtualDevice device(make_emulator(d.code), "", sim::Pace::line);
    const std::size_t before = device.traffic().sent;
    const auto start = steady_clock::now();
    for (int i = 0; i < presses; ++i) ASSERT_TRUE(device.key(key));
    while (device.traffic().sent - before < reports.size() && steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(100us);
    const double took = duration<double>(steady_clock::now() - start).count();
    EXPECT_EQ(device.traffic().sent - before, reports.size());
    EXPECT_GE(took, 0.95 * static_cast<double>(reports.size()) * device.byte_seconds());
}

INSTANTIATE_TEST_SUITE_P(Registered, SimFamilies, ::testing::ValuesIn(sim::descriptions()), family_name);

}  // namespace

// The whole chain with BRLTTY's own serial drivers: BRLTTY drives our virtual
// BrailleNote on a pseudo-terminal with its BrailleNote driver, and the
// application reaches that display through the BrlAPI plug-in. What the
// application writes shows on the virtual display; keys pressed there reach
// the application as BRLTTY binds them.
#include "brltty.h"
#include "emulator.h"
#include "sandbox.h"
#include "taktilo.h"
#include "virtual_device.h"
#include "waits.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Cells = std::vector<std::uint8_t>;

namespace {

std::unique_ptr<sim::Emulator> braillenote()
{
    std::string error;
    auto emulator = sim::make("bn", sim::Options{""}, error);
    if (!emulator) throw std::runtime_error(error);
    return emulator;
}

Cells cells_of(const std::string &text, std::size_t width = 40)
{
    Cells cells(width, taktilo_ascii2braille(' '));
    for (std::size_t i = 0; i < text.size() && i < width; ++i)
        cells[i] = taktilo_ascii2braille(static_cast<unsigned char>(text[i]));
    return cells;
}

bool shows(const sim::VirtualDevice &device, const Cells &cells, std::chrono::milliseconds timeout = 5000ms)
{
    const auto end = Clock::now() + timeout;
    do {
        if (device.screen().cells == cells) return true;
        std::this_thread::sleep_for(5ms);
    } while (Clock::now() < end);
    return false;
}

// What the display shows, for failure messages.
std::string shown(const sim::VirtualDevice &device)
{
    std::string text = "the display shows:";
    char hex[4];
    for (std::uint8_t c : device.screen().cells) {
        std::snprintf(hex, sizeof hex, " %02X", c);
        text += hex;
    }
    return text + "\n";
}

}  // namespace

TEST(BrlapiChain, BrlttysBrailleNoteDriverBetweenTheApplicationAndTheDisplay)
{
    sim::VirtualDevice device(braillenote());  // outlives the server that holds its line
    Brltty::Options options;
    options.driver = "bn";
    options.device = "serial:" + device.path();
    Brltty brltty(options);
    ::setenv("CONTROLVT", "1", 1);
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    // BRLTTY has found the display once it shows something on it.
    ASSERT_TRUE(device.wait_refreshes(1, 10000ms)) << brltty.log();

    Sandbox sandbox;
    sandbox.display_config("braille-driver ba\nbraille-device " + brltty.host() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with BrlAPI backend / 1 rows of 40 cells");
    EXPECT_TRUE(shows(device, cells_of("libtaktilo 0.9.12"))) << shown(device) << brltty.log();
    taktilo_display("through BRLTTY");
    taktilo_filter(0xC0, 20);
    taktilo_filter(0xFF, 39);
    taktilo_render();
    Cells expected = cells_of("through BRLTTY");
    expected[20] |= 0xC0;
    expected[39] = 0xFF;
    EXPECT_TRUE(shows(device, expected)) << shown(device);

    // BRLTTY's BrailleNote key table: the thumb keys Previous, Back, Advance
    // and Next move the window back, a line up, a line down and the window on.
    struct Row {
        std::function<bool(sim::VirtualDevice &)> press;
        const char *what;
        int type, code;
    };
    const Row rows[] = {
        {[](sim::VirtualDevice &d) { return d.routing(0); }, "routing 0", KEY_ROUTING, 0},
        {[](sim::VirtualDevice &d) { return d.routing(5); }, "routing 5", KEY_ROUTING, 5},
        {[](sim::VirtualDevice &d) { return d.routing(39); }, "routing 39", KEY_ROUTING, 39},
        {[](sim::VirtualDevice &d) { return d.key("thumb1"); }, "thumb1", KEY_COMMAND, CMD_BACKWARD},
        {[](sim::VirtualDevice &d) { return d.key("thumb2"); }, "thumb2", KEY_COMMAND, CMD_UP},
        {[](sim::VirtualDevice &d) { return d.key("thumb3"); }, "thumb3", KEY_COMMAND, CMD_DOWN},
        {[](sim::VirtualDevice &d) { return d.key("thumb4"); }, "thumb4", KEY_COMMAND, CMD_FORWARD},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(r.press(device));
        const key_event key = next_key(taktilo_read, 3000ms);
        EXPECT_EQ(key.type, r.type);
        EXPECT_EQ(key.code, r.code);
    }
    EXPECT_EQ(next_key(taktilo_read, 300ms).type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
}

// The library on a real kernel's HID braille displays: a virtual display
// is created through /dev/uhid and opened with "braille-driver hb" by each
// kind of device name (the first braille display, its vendor and product
// id, its hidraw path); text shown reaches the display's cells, and a chord
// and a routing key come back as the library's events. Runs where
// /dev/uhid exists: in the suite, inside a guest kernel (run-in-guest).
#include "hb.h"
#include "sandbox.h"
#include "taktilo.h"
#include "uhid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

class GuestLibrary : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        if (::access("/dev/uhid", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no /dev/uhid here (the suite runs this inside a guest kernel)";
    }
};

// Serves the device until its cells begin with `start` or 2 s have passed.
bool shows(sim::hb::UhidDevice &device, const sim::hb::Display &display, const Bytes &start)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        device.serve(20);
        if (Bytes(display.cells().begin(), display.cells().begin() + static_cast<long>(start.size())) == start)
            return true;
    }
    return false;
}

TEST_P(GuestLibrary, ShowsTextAndReadsKeys)
{
    const sim::hb::Model *model = sim::hb::find_model("40");
    ASSERT_NE(model, nullptr);
    sim::hb::Display display(*model);
    sim::hb::UhidDevice device(display);
    std::string error;
    ASSERT_TRUE(device.create("taktilo-library-40", error)) << error;
    const std::string path = device.hidraw(3000);
    ASSERT_FALSE(path.empty());

    std::string name = GetParam();
    if (name == "path") name = path;
    if (name == "hid:path") name = "hid:" + path;
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver hb\nbraille-device " + name + "\n");
    ASSERT_EQ(taktilo_init(), 1) << name << ": " << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), 40);

    taktilo_display("abc");
    Bytes expected(40, 0);
    expected[0] = 0x01;  // a: dot 1
    expected[1] = 0x03;  // b: dots 1 2
    expected[2] = 0x09;  // c: dots 1 4
    ASSERT_TRUE(shows(device, display, Bytes(expected.begin(), expected.begin() + 3)));
    EXPECT_EQ(display.cells(), expected);

    // Dots 1, 2 and 5 held together and released: one chord, the letter h.
    for (const Bytes &r : display.chord(0x13, false)) ASSERT_TRUE(device.input(r));
    key_event key = taktilo_wait(2000);
    EXPECT_EQ(key.type, KEY_DOTS);
    EXPECT_EQ(key.dots, 0x13);
    EXPECT_EQ(key.code, 'h');

    for (const Bytes &r : display.routing(7)) ASSERT_TRUE(device.input(r));
    key = taktilo_wait(2000);
    EXPECT_EQ(key.type, KEY_ROUTING);
    EXPECT_EQ(key.code, 7);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

INSTANTIATE_TEST_SUITE_P(Hb, GuestLibrary, ::testing::Values("hid:", "hid:1209:0001", "path", "hid:path"),
                         [](const auto &tp) {
                             const std::string n = tp.param;
                             return n == "hid:" ? std::string("first") : n == "path" ? std::string("path")
                                                : n == "hid:path" ? std::string("hidpath") : std::string("ids");
                         });

// A HID device without the Braille Display collection (a vendor page's
// one byte in, one byte out) is passed over by "hid:" and refused by path.
TEST_F(GuestLibrary, ADeviceThatIsNoBrailleDisplayIsRefused)
{
    sim::hb::Model other = *sim::hb::find_model("40");
    other.name = "other";
    other.title = "Virtual HID Gadget";
    other.product = 0x00F0;
    other.descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                        0x95, 0x01, 0x09, 0x02, 0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};
    sim::hb::Display display(other);
    sim::hb::UhidDevice device(display);
    std::string error;
    ASSERT_TRUE(device.create("taktilo-library-other", error)) << error;
    const std::string path = device.hidraw(3000);
    ASSERT_FALSE(path.empty());

    testsupport::Sandbox sandbox;
    const std::string names[] = {path, "hid:" + path, "hid:", "hid:1209:00f0"};
    const std::string texts[] = {
        "Port open failed dev: " + path + ": Virtual HID Gadget is no HID braille display",
        "Port open failed dev: hid:" + path + ": Virtual HID Gadget is no HID braille display",
        "Port open failed dev: hid:: no HID braille display found",
        "Port open failed dev: hid:1209:00f0: no HID braille display found",
    };
    for (std::size_t i = 0; i < std::size(names); ++i) {
        sandbox.display_config("braille-driver hb\nbraille-device " + names[i] + "\n");
        EXPECT_EQ(taktilo_init(), 0) << names[i];
        EXPECT_EQ(std::string(taktilo_geterrorfull()), "Braille driver initialization failed: " + texts[i]) << names[i];
    }
}

// A display of ten rows of 32 opens with its rows and columns, text fills
// row after row.
TEST_F(GuestLibrary, AMultiLineDisplayOpensWithItsRows)
{
    const sim::hb::Model *model = sim::hb::find_model("32x10");
    ASSERT_NE(model, nullptr);
    sim::hb::Display display(*model);
    sim::hb::UhidDevice device(display);
    std::string error;
    ASSERT_TRUE(device.create("taktilo-library-32x10", error)) << error;
    ASSERT_FALSE(device.hidraw(3000).empty());
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver hb\nbraille-device hid:1209:0003\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), 32);  // the width: a row
    const std::string text(33, 'a');
    taktilo_display(text.c_str());
    Bytes expected(320, 0);
    for (std::size_t i = 0; i < 33; ++i) expected[i] = 0x01;
    ASSERT_TRUE(shows(device, display, Bytes(expected.begin(), expected.begin() + 33)));
    EXPECT_EQ(display.cells(), expected);

    // A router of the first row reaches the application.
    for (const Bytes &r : display.routing(5)) ASSERT_TRUE(device.input(r));
    const key_event key = taktilo_wait(2000);
    EXPECT_EQ(key.type, KEY_ROUTING);
    EXPECT_EQ(key.code, 5);
    EXPECT_EQ(taktilo_close(), 1);
}

}  // namespace

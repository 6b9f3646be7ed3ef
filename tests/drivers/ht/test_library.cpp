// The Handy Tech plug-in through libtaktilo-7: taktilo_init with the code
// "ht" and a pseudo-terminal as the device, the library's banner refresh,
// taktilo_display, keys through taktilo_read, taktilo_close; and an
// application that picks the model through the exported devnr.
#include "descriptors.h"
#include "ht/handytech.h"
#include "ht_frames.h"
#include "library_cells.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"
#include "waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <string>
#include <vector>

using httest::refresh_frame;
using testsupport::bannerCells;
using testsupport::Bytes;
using testsupport::PtyDevice;
using testsupport::Sandbox;
using namespace std::chrono_literals;

namespace {

std::string config_for(const PtyDevice &device)
{
    return "braille-driver ht\nbraille-device " + device.path() + "\n";
}

}  // namespace

TEST(HtLibrary, WholePathFromInitToClose)
{
    Sandbox sandbox;
    PtyDevice device;
    sandbox.display_config(config_for(device));
    // A Braille Wave: it answers the reset with its identity, and the first
    // full refresh with a chord: dot 1 down, then up.
    device.set_responder([answered = false](std::span<const std::uint8_t> chunk, const Bytes &all) mutable {
        Bytes reply = httest::reset_answers(chunk, 0x05);
        if (answered || all.size() < 42) return reply;
        answered = true;
        reply.insert(reply.end(), {0x0F, 0x83});
        return reply;
    });

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // The display answers the reset at once: no pause before it or after.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with HandyTech backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    // The reset, then the banner as one 41-byte refresh.
    ASSERT_TRUE(device.wait_for(42));
    Bytes opening{0xFF};
    const Bytes banner = refresh_frame({}, bannerCells, 40);
    opening.insert(opening.end(), banner.begin(), banner.end());
    EXPECT_EQ(device.wait_quiet(100ms), opening);

    const std::vector<key_event> answer = testsupport::read_keys(taktilo_read, 1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, KEY_DOTS);
    EXPECT_EQ(answer[0].dots, 0x01);
    EXPECT_EQ(answer[0].code, 'a');

    device.clear();
    taktilo_display("abc");
    ASSERT_TRUE(device.wait_for(41));
    EXPECT_EQ(device.wait_quiet(100ms), refresh_frame({}, {0x01, 0x03, 0x09}, 40));

    // Dots 1 2, space, the forward key, a routing key.
    device.send({0x0F, 0x0B, 0x83, 0x8B, 0x10, 0x90, 0x04, 0x84, 0x45});
    const std::vector<key_event> keys = testsupport::read_keys(taktilo_read, 4);
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].type, KEY_DOTS);
    EXPECT_EQ(keys[0].dots, 0x03);
    EXPECT_EQ(keys[0].code, 'b');
    EXPECT_EQ(keys[1].type, KEY_DOTS);
    EXPECT_EQ(keys[1].dots, 0x00);
    EXPECT_EQ(keys[1].code, ' ');
    EXPECT_EQ(keys[2].type, KEY_COMMAND);
    EXPECT_EQ(keys[2].code, CMD_FORWARD);
    EXPECT_EQ(keys[3].type, KEY_ROUTING);
    EXPECT_EQ(keys[3].code, 37);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);

    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_EQ(testsupport::descriptors_of(device.path()).size(), 1u) << "the port is closed";
}

TEST(HtLibrary, ApplicationPicksTheModelThroughDevnr)
{
    Sandbox sandbox;
    PtyDevice device;
    sandbox.display_config(config_for(device));
    // A display whose identity names no model of the table.
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        return httest::reset_answers(chunk, 0x00);
    });

    // The application takes hold of the plug-in the library loaded, reads
    // htdevs and sets devnr; the next initialisation opens that model.
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), 40);
    void *module = dlopen("libtaktiloht-7.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << dlerror();
    auto *models = static_cast<ht_model *>(dlsym(module, "htdevs"));
    auto *model = static_cast<std::int32_t *>(dlsym(module, "devnr"));
    auto *drivererror = reinterpret_cast<const char *(*)()>(dlsym(module, "taktiloi_geterror"));
    ASSERT_TRUE(models && model && drivererror);
    EXPECT_STREQ(models[1].name, "Handy-Tech 80");
    *model = 1;
    EXPECT_EQ(taktilo_close(), 1);

    // The first session's banner (Braille-Wave: start byte and 40 cells)
    // must be in before the record is cleared.
    ASSERT_TRUE(device.wait_for(42));
    device.clear();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with HandyTech backend / 1 rows of 80 cells");
    EXPECT_EQ(taktilo_size(), 80);
    ASSERT_TRUE(device.wait_for(86));
    Bytes opening{0xFF};
    const Bytes banner = refresh_frame({0x01, 0x00, 0x00, 0x00}, bannerCells, 80);
    opening.insert(opening.end(), banner.begin(), banner.end());
    EXPECT_EQ(device.wait_quiet(100ms), opening);

    // A later change of devnr does not change the open display.
    *model = 7;
    device.clear();
    taktilo_display("abc");
    ASSERT_TRUE(device.wait_for(85));
    EXPECT_EQ(device.wait_quiet(100ms), refresh_frame({0x01, 0x00, 0x00, 0x00}, {0x01, 0x03, 0x09}, 80));
    EXPECT_EQ(taktilo_close(), 1);

    // Outside the table the display does not open.
    *model = 4;
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "Braille driver initialization failed: Unknown Handy Tech model 4: devnr must be 0 to 3");
    EXPECT_STREQ(drivererror(), "Unknown Handy Tech model 4: devnr must be 0 to 3");
    EXPECT_EQ(testsupport::descriptors_of(device.path()).size(), 1u);
    dlclose(module);
}

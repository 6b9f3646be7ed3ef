// The Handy Tech plug-in through libtaktilo-7: taktilo_init with the code
// "ht" and a pseudo-terminal as the device, the library's banner refresh,
// taktilo_display, keys through taktilo_read, taktilo_close; and an
// application that picks the model through the exported devnr.
#include "ht/handytech.h"
#include "ht_tty.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

using testsupport::Bytes;
using testsupport::PtyDevice;
using testsupport::Sandbox;
using namespace std::chrono_literals;

namespace {

// "libtaktilo 0.9.12" through the built-in table, by hand: l i b t a k t i
// l o, space, 0 . 9 . 1 2.
const Bytes bannerDots = {0x07, 0x0A, 0x03, 0x1E, 0x01, 0x05, 0x1E, 0x0A, 0x07,
                          0x15, 0x00, 0x34, 0x28, 0x14, 0x28, 0x02, 0x06};

Bytes frame(const Bytes &status, const Bytes &dots, std::size_t cells)
{
    Bytes f{0x01};
    f.insert(f.end(), status.begin(), status.end());
    f.insert(f.end(), dots.begin(), dots.end());
    f.resize(1 + status.size() + cells, 0x00);
    return f;
}

// Collects `count` keys from taktilo_read, skipping KEY_NONE, within a bound.
std::vector<key_event> read_keys(std::size_t count)
{
    std::vector<key_event> keys;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (keys.size() < count && std::chrono::steady_clock::now() < end) {
        key_event e = taktilo_read();
        if (e.type != KEY_NONE)
            keys.push_back(e);
        else
            std::this_thread::sleep_for(1ms);
    }
    return keys;
}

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
    // The display answers the first full refresh with a chord: dot 1 down,
    // then up.
    device.set_responder([answered = false](std::span<const std::uint8_t>, const Bytes &all) mutable {
        if (answered || all.size() < 41) return Bytes{};
        answered = true;
        return Bytes{0x0F, 0x83};
    });

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with HandyTech backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    // Nothing before the banner, and the banner as one 41-byte refresh.
    ASSERT_TRUE(device.wait_for(41));
    EXPECT_EQ(device.wait_quiet(100ms), frame({}, bannerDots, 40));

    const std::vector<key_event> answer = read_keys(1);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].type, KEY_DOTS);
    EXPECT_EQ(answer[0].dots, 0x01);
    EXPECT_EQ(answer[0].code, 'a');

    device.clear();
    taktilo_display("abc");
    ASSERT_TRUE(device.wait_for(41));
    EXPECT_EQ(device.wait_quiet(100ms), frame({}, {0x01, 0x03, 0x09}, 40));

    // Dots 1 2, space, the forward key, a routing key.
    device.send({0x0F, 0x0B, 0x83, 0x8B, 0x10, 0x90, 0x04, 0x84, 0x45});
    const std::vector<key_event> keys = read_keys(4);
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
    EXPECT_EQ(httest::descriptors_of(device.path()).size(), 1u) << "the port is closed";
}

TEST(HtLibrary, ApplicationPicksTheModelThroughDevnr)
{
    Sandbox sandbox;
    PtyDevice device;
    sandbox.display_config(config_for(device));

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
    ASSERT_TRUE(device.wait_for(41));
    device.clear();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with HandyTech backend / 1 rows of 80 cells");
    EXPECT_EQ(taktilo_size(), 80);
    ASSERT_TRUE(device.wait_for(85));
    EXPECT_EQ(device.wait_quiet(100ms), frame({0x01, 0x00, 0x00, 0x00}, bannerDots, 80));

    // A later change of devnr does not change the open display.
    *model = 7;
    device.clear();
    taktilo_display("abc");
    ASSERT_TRUE(device.wait_for(85));
    EXPECT_EQ(device.wait_quiet(100ms), frame({0x01, 0x00, 0x00, 0x00}, {0x01, 0x03, 0x09}, 80));
    EXPECT_EQ(taktilo_close(), 1);

    // Outside the table the display does not open.
    *model = 4;
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "Braille driver initialization failed: Library libtaktiloht loaded");
    EXPECT_STREQ(drivererror(), "Unknown Handy Tech model 4: devnr must be 0 to 3");
    EXPECT_EQ(httest::descriptors_of(device.path()).size(), 1u);
    dlclose(module);
}

// The Text driver's drawing, through the library and through its exports.
#include "capture.h"
#include "plugin.h"
#include "sandbox.h"
#include "taktilo.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::capture_stdout;
using testsupport::Plugin;
using testsupport::Sandbox;

namespace {

// The drawing of cells, built from the dots rule independently of the driver.
std::string drawing(const std::vector<unsigned char> &cells)
{
    // Each pair holds the bit numbers of the left and right dot in one row: dots 1 and 4, 2 and 5,
    // 3 and 6, 7 and 8. The rows form the outer loop because a line of output crosses all cells. A
    // single cell 0x07 gives "|. " three times, then ".. ".
    const int pairs[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
    std::string out;
    for (const auto &p : pairs) {
        for (unsigned char c : cells) {
            // The shift binds tighter than &, so this tests one bit: 0x01 >> 0 & 1 is 1 and draws
            // a bar.
            out += (c >> p[0] & 1) ? '|' : '.';
            out += (c >> p[1] & 1) ? '|' : '.';
            out += ' ';
        }
        out += '\n';
    }
    return out + "\n\n";
}

}  // namespace

TEST(TextDriver, DrawsTheBannerAndAOneCharacterLine)
{
    Sandbox sandbox;
    sandbox.display_config("braille-driver te\n");
    int ok = 0;
    // The banner is drawn during the start itself, so the call has to run inside the capture, and
    // its result comes out through the reference.
    std::string banner = capture_stdout([&] { ok = taktilo_init(); });
    ASSERT_EQ(ok, 1);
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Text backend / 1 rows of 30 cells");
    EXPECT_EQ(taktilo_size(), 30);

    // Every cell starts as a space, which pads the banner to the full width. The version text must
    // not exceed 30 characters, or the loop would write past the end.
    std::vector<unsigned char> cells(30, taktilo_ascii2braille(' '));
    std::string version = TAKTILO_VERSION_TEXT;
    for (std::size_t i = 0; i < version.size(); ++i) cells[i] = taktilo_ascii2braille(version[i]);
    EXPECT_EQ(banner, drawing(cells));

    std::string line = capture_stdout([] { taktilo_display("a"); });
    // Dot 1 raised in the first cell; the other 29 cells are spaces.
    std::string first = "|. " + std::string();
    std::string blank;
    for (int i = 0; i < 29; ++i) blank += ".. ";
    EXPECT_EQ(line, "|. " + blank + "\n.. " + blank + "\n.. " + blank + "\n.. " + blank + "\n\n\n");
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(TextDriver, AllDotsRaisedAndAllLowered)
{
    Plugin text("libtaktilote");
    auto init = text.fn<char(display_info *, const char *)>("initbrl");
    auto write = text.fn<void(display_info *)>("writebrl");
    auto close = text.fn<void(display_info *)>("closebrl");
    // The braces zero every field, so the driver starts from null pointers.
    display_info info{};
    ASSERT_EQ(init(&info, "ignored"), 1);
    // These must stop the test on failure, because the loop below writes 30 bytes through
    // info.dots.
    ASSERT_EQ(info.width, 30);
    ASSERT_EQ(info.height, 1);
    // 0x07 raises only dots 1 to 3, so swapped columns or rows would show, which all-raised and
    // all-lowered cells can't reveal.
    for (unsigned char value : {0x00, 0xFF, 0x07}) {
        std::fill(info.dots, info.dots + 30, value);
        EXPECT_EQ(capture_stdout([&] { write(&info); }), drawing(std::vector<unsigned char>(30, value))) << int(value);
    }
    close(&info);
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    close(&info);  // twice: nothing freed twice
}

TEST(TextDriver, ItobAndDots)
{
    Plugin text("libtaktilote");
    auto itob = text.fn<void(int, char *)>("itob");
    auto dots = text.fn<int(int)>("dots");
    // The digits run from the lowest bit up: 6 is bits 1 and 2, hence "01100000".
    struct Case {
        int value;
        const char *digits;
    } cases[] = {{0, "00000000"}, {128, "00000001"}, {1, "10000000"}, {6, "01100000"}, {255, "11111111"}};
    for (const auto &c : cases) {
        // The question marks make any digit left unwritten visible, and the ninth byte holds the
        // terminator.
        char digits[9] = "????????";
        itob(c.value, digits);
        EXPECT_STREQ(digits, c.digits) << c.value;
    }
    // Bit 8 of 256 lands in the ninth place, so the buffer needs ten bytes with the terminator.
    char nine[10] = "?????????";
    itob(256, nine);  // needs nine digits and gets them all
    EXPECT_STREQ(nine, "000000001");
    int results[3];
    // Each call both prints its character and returns it, so the output is captured while the
    // results are kept. 0x130 has the low byte 0x30, which is '0', and prints a dot.
    EXPECT_EQ(capture_stdout([&] {
                  results[0] = dots('0');
                  results[1] = dots('1');
                  results[2] = dots(0x130);  // only the low byte counts
              }),
              ".|.");
    EXPECT_EQ(results[0], '.');
    EXPECT_EQ(results[1], '|');
}

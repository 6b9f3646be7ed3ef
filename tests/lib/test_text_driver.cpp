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

namespace {

// Cells as Unicode braille, built from the code points independently of the driver.
std::string patterns(const std::vector<unsigned char> &cells)
{
    std::string out;
    for (unsigned char c : cells) {
        const unsigned code = 0x2800u + c;
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

std::vector<unsigned char> translated(const std::string &text)
{
    std::vector<unsigned char> cells;
    for (unsigned char c : text) cells.push_back(taktilo_ascii2braille(c));
    return cells;
}

}  // namespace

// "text-display unicode": one line per refresh, the cells as braille
// patterns up to the last raised dot, then the text; the drawing otherwise,
// also in the init after one that asked for the line.
TEST(TextDriver, OneLineOfUnicodeBrailleWhereConfigured)
{
    Sandbox sandbox;
    sandbox.display_config("braille-driver te\ntext-display unicode\n");
    int ok = 0;
    std::string banner = capture_stdout([&] { ok = taktilo_init(); });
    ASSERT_EQ(ok, 1) << taktilo_geterror();
    EXPECT_EQ(banner, patterns(translated(TAKTILO_VERSION_TEXT)) + " " TAKTILO_VERSION_TEXT "\n");

    EXPECT_EQ(capture_stdout([] { taktilo_display("a b"); }), "\u2801\u2800\u2803 a b\n");
    // Latin-1 text in UTF-8, a control character as "?", the dots filtered
    // onto a blank cell past the text.
    EXPECT_EQ(capture_stdout([] {
                  taktilo_writeutf8("\xC3\xA9\t", 3);
                  taktilo_filter(0xC0, 3);
                  taktilo_render();
              }),
              patterns({taktilo_ascii2braille(0xE9), taktilo_ascii2braille('\t'), 0, 0xC0}) + " \u00e9?\n");
    // Nothing raised, nothing written: an empty line.
    EXPECT_EQ(capture_stdout([] {
                  taktilo_write(nullptr, 0);
                  taktilo_render();
              }),
              "\n");
    EXPECT_EQ(taktilo_close(), 1);

    struct Case {
        const char *config;
        bool line;
    } cases[] = {
        {"braille-driver te\n", false},
        {"braille-driver te\ntext-display dots\n", false},
        {"braille-driver te\nTEXT-DISPLAY Unicode\n", true},
        {"braille-driver te\n", false},  // every init starts from the defaults
    };
    for (const auto &c : cases) {
        sandbox.display_config(c.config);
        std::string out = capture_stdout([&] { ok = taktilo_init(); });
        ASSERT_EQ(ok, 1) << c.config << taktilo_geterror();
        std::string line = capture_stdout([] { taktilo_display("a"); });
        std::string blank;
        for (int i = 0; i < 29; ++i) blank += ".. ";
        EXPECT_EQ(line, c.line ? "\u2801 a\n" : "|. " + blank + "\n.. " + blank + "\n.. " + blank + "\n.. " + blank + "\n\n\n")
            << c.config;
        EXPECT_EQ(taktilo_close(), 1);
    }
}

// The entry a plug-in loader finds by name: 1 for the line, 0 for the drawing.
TEST(TextDriver, UnicodeEntrySwitchesTheForm)
{
    Plugin text("libtaktilote");
    auto unicode = text.fn<void(int)>("unicodebrl");
    auto init = text.fn<char(display_info *, const char *)>("initbrl");
    auto write = text.fn<void(display_info *)>("writebrl");
    auto close = text.fn<void(display_info *)>("closebrl");
    display_info info{};
    unicode(1);
    ASSERT_EQ(init(&info, "ignored"), 1);
    std::fill(info.dots, info.dots + 30, 0xFF);
    std::fill(info.text, info.text + 30, 'x');
    EXPECT_EQ(capture_stdout([&] { write(&info); }),
              patterns(std::vector<unsigned char>(30, 0xFF)) + " " + std::string(30, 'x') + "\n");
    unicode(0);
    EXPECT_EQ(capture_stdout([&] { write(&info); }), drawing(std::vector<unsigned char>(30, 0xFF)));
    close(&info);
}

// Text: draws the display on the standard output, four lines per refresh,
// "|" for a raised dot and "." for a lowered one; or, where the
// configuration says "text-display unicode", one line per refresh: the
// cells as Unicode braille patterns, then the text, which a screen reader
// reads as it is. One row of 30 cells.
#include "brl_driver.h"
#include "cells.h"
#include "support.h"

#include <cstdio>
#include <string>

namespace te {
namespace {
constexpr int cells = 30;
constexpr int rows = 1;
constexpr char raised = '|';
constexpr char lowered = '.';
constexpr int digitsPerCell = 8;
constexpr const char *digitTable = "0123456789";

struct State {
    support::Cells cells;
    bool unicode = false;  // one line of braille patterns and text
};
State state;

// UTF-8 of a character from U+0000 to U+FFFF.
void append_utf8(std::string &out, unsigned c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The cells as braille patterns up to the last one with a raised dot, a
// space, and the text (8-bit characters, taken as Latin-1) without its
// trailing spaces; a control character shows as "?". Either part may be
// empty; the line ends with a newline.
std::string unicode_line(const display_info &info, int drawn)
{
    int lastDots = drawn, lastText = drawn;
    while (lastDots > 0 && info.dots[lastDots - 1] == 0) --lastDots;
    while (lastText > 0 && info.text[lastText - 1] == ' ') --lastText;
    std::string line;
    for (int j = 0; j < lastDots; ++j) append_utf8(line, 0x2800u + info.dots[j]);
    if (lastDots > 0 && lastText > 0) line += ' ';
    for (int j = 0; j < lastText; ++j) {
        const unsigned c = static_cast<unsigned char>(info.text[j]);
        append_utf8(line, c < 0x20 || (c >= 0x7F && c < 0xA0) ? '?' : c);
    }
    return line + '\n';
}
}  // namespace
}  // namespace te

using namespace te;

// Draws one dot: "." for the digit "0", "|" for anything else.
BRL_EXPORT int dots(int c)
{
    return std::putchar(static_cast<unsigned char>(c) == '0' ? lowered : raised);
}

// The base-2 digits of value, least significant first, filled up with "0"
// to eight digits. No terminator is written.
BRL_EXPORT void itob(int value, char *digits)
{
    int count = 0;
    while (value > 0) {
        digits[count++] = digitTable[value % 2];
        value /= 2;
    }
    while (count < digitsPerCell) digits[count++] = '0';
}

BRL_EXPORT const char *identbrl(void) { return "Text"; }

// 1: one line of braille patterns and text per refresh; 0: the drawing.
BRL_EXPORT void unicodebrl(int on) { state.unicode = on != 0; }

BRL_EXPORT char initbrl(display_info *info, const char *)
{
    if (state.cells.allocate(cells * rows)) {
        state.cells.hand_out(info, cells, rows);
        return 1;
    }
    closebrl(info);
    return 0;
}

// The width stays as it was.
BRL_EXPORT void closebrl(display_info *info)
{
    support::release_display(info, state.cells, support::WidthAfterClose::Kept);
}

// The drawing: rows of dots 1 and 4, 2 and 5, 3 and 6, then 7 and 8; a
// space after every cell, two empty lines after the drawing.
BRL_EXPORT void writebrl(display_info *info)
{
    const int width = info->width;
    char digits[cells][digitsPerCell + 1];
    const int drawn = width < cells ? width : cells;
    if (state.unicode) {
        std::fputs(unicode_line(*info, drawn).c_str(), stdout);
        return;
    }
    for (int j = 0; j < drawn; ++j) itob(info->dots[j], digits[j]);

    for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < drawn; ++j) {
            dots(digits[j][r]);
            dots(digits[j][r + 3]);
            std::putchar(' ');
        }
        std::putchar('\n');
    }
    for (int j = 0; j < drawn; ++j) {
        dots(digits[j][6]);
        dots(digits[j][7]);
        std::putchar(' ');
    }
    std::putchar('\n');
    std::putchar('\n');
    std::putchar('\n');
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

BRL_EXPORT key_event readbrl(void) { return key_event{}; }

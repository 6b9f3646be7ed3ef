// Text: draws the display on the standard output, four lines per refresh,
// "|" for a raised dot and "." for a lowered one. One row of 30 cells.
#include "brl_driver.h"
#include "cells.h"
#include "support.h"

#include <cstdio>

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
};
State state;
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

// Rows of dots 1 and 4, 2 and 5, 3 and 6, then 7 and 8; a space after
// every cell, two empty lines after the drawing.
BRL_EXPORT void writebrl(display_info *info)
{
    const int width = info->width;
    char digits[cells][digitsPerCell + 1];
    const int drawn = width < cells ? width : cells;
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

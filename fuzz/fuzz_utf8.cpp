// Any bytes as UTF-8 text on a 40-cell line, with a liblouis text table.
#include "error_text.h"
#include "louis.h"
#include "table.h"
#include "taktilo.h"
#include "utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {
constexpr int width = 40;
std::array<unsigned char, width> dots;
std::array<char, width> text;
display_info display{dots.data(), text.data(), width, 1};
}  // namespace

// What the library's state gives the UTF-8 functions: an open display.
display_info *taktilo::open_display() { return &display; }
extern "C" void taktilo_render(void) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool configured = [] {
        taktilo::ErrorText error;
        return taktilo::louis::configure("el.ctb", error);
    }();
    if (!configured) __builtin_trap();
    const int length = static_cast<int>(size > 100000 ? 100000 : size);
    const int taken = taktilo_writeutf8(reinterpret_cast<const char *>(data), length);
    // One cell per character, a character at most four bytes: every byte
    // is in exactly one cell.
    if (taken > length || taken * 4 < length) __builtin_trap();
    for (int i = 0; i < width; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (i >= taken && (c != ' ' || dots[i] != taktilo::table::translation[' '])) __builtin_trap();
        // A Latin-1 cell holds its character and the 8-bit table's dots.
        if (c != '?' && dots[i] != taktilo::table::translation[c]) __builtin_trap();
    }
    return 0;
}

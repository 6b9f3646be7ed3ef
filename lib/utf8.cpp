// The UTF-8 text functions: one cell per character, through the braille
// patterns, the 8-bit table or the text table.
#include "utf8.h"

#include "error_text.h"
#include "louis.h"
#include "table.h"

#include <climits>
#include <cstring>

namespace taktilo::utf8 {

namespace {
constexpr char32_t patternFirst = 0x2800;
constexpr char32_t patternLast = 0x28FF;
constexpr char outsideLatin1 = '?';  // the text buffer holds 8-bit characters
}  // namespace

Step decode(const unsigned char *p, std::size_t left)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need;
    char32_t value;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;   // no overlong forms
        if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;   // no overlong forms
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {0, 1, false};  // a continuation byte, C0, C1 or F5 to FF
    }
    std::size_t i = 1;
    for (; i <= need; ++i) {
        if (i >= left) return {0, i, false};  // cut short by the end of the text
        const unsigned char b = p[i];
        if (b < low || b > high) return {0, i, false};
        value = value << 6 | (b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, i, true};
}

bool cell(const Step &step, unsigned char &dots, char &text)
{
    if (!step.valid) {
        dots = TAKTILO_UNKNOWN_DOTS;
        text = outsideLatin1;
        return false;
    }
    const char32_t c = step.character;
    if (c <= 0xFF) {
        dots = table::translation[c];
        text = static_cast<char>(c);
        return true;
    }
    text = outsideLatin1;
    if (c >= patternFirst && c <= patternLast) {
        dots = static_cast<unsigned char>(c - patternFirst);
        return true;
    }
    int d = louis::dots(c);
    dots = static_cast<unsigned char>(d < 0 ? int{TAKTILO_UNKNOWN_DOTS} : d);
    return d >= 0;
}

}  // namespace taktilo::utf8

namespace {

using namespace taktilo;

int write_utf8(const char *text, std::size_t length)
{
    display_info *display = open_display();
    if (!display) return 0;
    const std::size_t cells = static_cast<std::size_t>(display->width) * static_cast<std::size_t>(display->height);
    if (cells > 0) {  // none: a gone display whose cells could not be kept
        std::memset(display->text, ' ', cells);
        std::memset(display->dots, table::translation[' '], cells);
    }
    if (!text) return 0;

    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    std::size_t at = 0, count = 0;
    int unknown = 0;
    while (at < length) {
        utf8::Step step = utf8::decode(bytes + at, length - at);
        at += step.length;
        if (count < cells && !utf8::cell(step, display->dots[count], display->text[count])) ++unknown;
        ++count;
    }
    if (unknown > 0) log(7, "Text: %d characters without a cell, shown as dots 1-2-3-4-5-6-7-8", unknown);
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

}  // namespace

extern "C" {

TAKTILO_API int taktilo_writeutf8(const char *text, int length)
{
    return write_utf8(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

TAKTILO_API int taktilo_displayutf8(const char *text)
{
    int count = write_utf8(text, text ? std::strlen(text) : 0);
    taktilo_render();
    return count;
}

TAKTILO_API int taktilo_keychar(key_event key)
{
    if (key.type != KEY_DOTS) return -1;
    const unsigned char d = key.dots;
    // A reverse entry counts only if its character still has these dots:
    // entries that the table in force no longer reaches are left-overs.
    const unsigned char c = table::reverse[d];
    if (table::translation[c] == d) return c;
    if (char32_t other = louis::character(d)) return static_cast<int>(other);
    return static_cast<int>(utf8::patternFirst + d);
}

}  // extern "C"

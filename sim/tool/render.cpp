/*
 * Formats a Screen as one line of UTF-8 for a terminal. screen_line joins the parts, taking cells
 * through braille and device text through printable, and both encode with append_utf8. The
 * functions share no state.
 */
#include "render.h"

namespace sim::tool {

namespace {
constexpr char32_t BRAILLE_BLOCK = 0x2800;

// Encodes at most three bytes, so c must stay below 0x10000. U+2813 becomes E2 A0 93.
void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string braille(std::span<const std::uint8_t> cells)
{
    std::string out;
    out.reserve(cells.size() * 3);
    for (std::uint8_t dots : cells) append_utf8(out, BRAILLE_BLOCK + dots);
    return out;
}

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes 0x80 to 0x9F are control codes in Latin-1, so they become '?' like the ASCII
        // controls. 0xE9 passes and is written as C3 A9.
        if ((c >= 0x20 && c < 0x7F) || c >= 0xA0)
            append_utf8(out, c);
        else
            out += '?';
    }
    return out;
}

std::string screen_line(const Screen &screen)
{
    std::string line;
    if (!screen.status.empty()) line += "status " + braille(screen.status) + " | ";
    if (screen.cells.empty() && !screen.hasText)
        return line + "(no cells; " + std::to_string(screen.refreshes) + " frames taken)";
    line += braille(screen.cells);
    if (screen.hasText) {
        // Trimming moves only the end of this view; the screen's own text is unchanged.
        std::string_view text = screen.text;
        while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
        line += " | " + printable(text);
    }
    return line;
}

std::size_t columns(std::string_view utf8)
{
    std::size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so two braille cells, six bytes
    // long, count as 2.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace sim::tool

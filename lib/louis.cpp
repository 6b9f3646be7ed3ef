#include "louis.h"

#include <array>
#include <cstdint>
#include <liblouis.h>
#include <string>

namespace taktilo::louis {
namespace {

constexpr widechar dotsFlag = LOU_DOTS;
constexpr widechar eightDots = 0xFF;        // dots 9 to 16 have no place in a cell
constexpr widechar anyDot = 0x7FFF;         // every dot liblouis knows, virtual ones included
constexpr std::size_t cacheSize = 1024;     // a power of two
constexpr int unknown = -1;
constexpr char32_t noCharacter = 0xFFFFFFFF;  // beyond Unicode: marks an empty cache entry

struct Entry {
    char32_t character = noCharacter;
    int dots = unknown;
};

struct State {
    bool active = false;
    std::string tables;
    std::array<Entry, cacheSize> cache{};
    char reason[160] = {};  // liblouis's first error while compiling
};
State state;

void EXPORT_CALL capture(logLevels level, const char *message)
{
    if (level >= LOU_LOG_ERROR && state.reason[0] == '\0' && message)
        std::snprintf(state.reason, sizeof state.reason, "%s", message);
}

std::size_t slot(char32_t c) { return (static_cast<std::uint32_t>(c) * 0x9E3779B1u) >> 22 & (cacheSize - 1); }

// liblouis gives a character that its table does not define the empty cell,
// like a space. A translation that drops undefined characters tells them
// apart: a defined one leaves at least one cell.
bool defined(widechar c)
{
    std::array<widechar, 16> out{};
    int inlen = 1;
    int outlen = static_cast<int>(out.size());
    if (!lou_translateString(state.tables.c_str(), &c, &inlen, out.data(), &outlen, nullptr, nullptr,
                             noUndefined | dotsIO))
        return false;
    return outlen > 0;
}

int ask(char32_t character)
{
    widechar in = static_cast<widechar>(character);
    widechar out = 0;
    if (!lou_charToDots(state.tables.c_str(), &in, &out, 1, 0)) return unknown;
    if ((out & anyDot) == 0 && !defined(in)) return unknown;
    return static_cast<int>(out & eightDots);
}

}  // namespace

bool configure(const char *tables, ErrorText &error)
{
    state.active = false;
    state.cache.fill(Entry{});
    if (!tables) {
        state.tables.clear();
        return true;
    }
    state.tables = tables;
    state.reason[0] = '\0';
    // liblouis has one log callback per process: ours is in place only while
    // the table compiles, then liblouis's own one again.
    lou_registerLogCallback(capture);
    const void *compiled = lou_getTable(tables);
    lou_registerLogCallback(nullptr);
    if (!compiled) {
        error.set("Cannot compile text table: %s",
                  state.reason[0] ? state.reason : "liblouis gave no reason");
        log(3, "Text table: %s cannot be compiled", tables);
        return false;
    }
    state.active = true;
    log(6, "Text table: %s", tables);
    return true;
}

int dots(char32_t character)
{
    if (!state.active) return unknown;
    Entry &entry = state.cache[slot(character)];
    if (entry.character != character) entry = Entry{character, ask(character)};
    return entry.dots;
}

char32_t character(unsigned char cell)
{
    if (!state.active) return 0;
    widechar in = dotsFlag | cell;
    widechar out = 0;
    if (!lou_dotsToChar(state.tables.c_str(), &in, &out, 1, 0)) return 0;
    // Back-translation falls back on a space or the braille pattern when the
    // table has no character for the dots; only a character that goes
    // forward to the same cell counts.
    if (out <= 0xFF || (out >= 0x2800 && out <= 0x28FF) || out > 0x10FFFF) return 0;
    if (dots(out) != cell) return 0;
    return out;
}

}  // namespace taktilo::louis

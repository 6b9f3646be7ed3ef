#include "louis.h"

#include "environment.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <liblouis.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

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

// liblouis's own resolver takes LOUIS_TABLEPATH from the environment and
// looks in the current directory, both the caller's in a privileged
// process. There a table is found only as liblouis's installation has it:
// an absolute name as it is, another one beside the table that includes it
// or in liblouis's table directory. liblouis keeps what a resolver other
// than its own returns, so each answer is kept here, one per question.
struct Resolved {
    std::vector<std::string> files;
    std::vector<char *> list;  // into `files`, ended by a null pointer
};

bool regular_file(const std::string &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

char **EXPORT_CALL resolve_installed(const char *tables, const char *base)
{
    static std::map<std::string, Resolved> answers;
    if (!tables) return nullptr;
    try {
        const std::string key = std::string(tables) + '\n' + (base ? base : "");
        if (auto known = answers.find(key); known != answers.end()) return known->second.list.data();
        std::string baseDirectory;
        if (base) {
            const std::string_view b(base);
            if (const auto slash = b.rfind('/'); slash != std::string_view::npos) baseDirectory = b.substr(0, slash);
        }
        Resolved answer;
        const std::string_view all(tables);
        for (std::size_t at = 0; at <= all.size();) {
            std::size_t end = all.find(',', at);
            if (end == std::string_view::npos) end = all.size();
            const std::string name(all.substr(at, end - at));
            at = end + 1;
            if (name.empty()) continue;
            std::string found;
            if (name.front() == '/') {
                if (regular_file(name)) found = name;
            } else if (!baseDirectory.empty() && regular_file(baseDirectory + "/" + name)) {
                found = baseDirectory + "/" + name;
            } else if (regular_file(std::string(TAKTILO_LOUIS_TABLES) + "/" + name)) {
                found = std::string(TAKTILO_LOUIS_TABLES) + "/" + name;
            }
            if (found.empty()) return nullptr;  // liblouis says it cannot find the table
            answer.files.push_back(found);
        }
        if (answer.files.empty()) return nullptr;
        auto &kept = answers.emplace(key, std::move(answer)).first->second;
        for (auto &file : kept.files) kept.list.push_back(file.data());
        kept.list.push_back(nullptr);
        return kept.list.data();
    } catch (...) {
        return nullptr;  // out of memory: no table
    }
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

// Compiles the table list; false with liblouis's reason in state.reason
// when it does not compile.
bool compile_tables(const char *tables)
{
    state.reason[0] = '\0';
    // liblouis has one resolver per process and no way back to its own: a
    // privileged process keeps this one, for the application's tables too.
    static bool resolverSet = false;
    if (!resolverSet && environment::elevated()) {
        lou_registerTableResolver(resolve_installed);
        resolverSet = true;
    }
    // liblouis has one log callback per process: ours is in place only while
    // the table compiles, then liblouis's own one again.
    lou_registerLogCallback(capture);
    const void *compiled = lou_getTable(tables);
    lou_registerLogCallback(nullptr);
    if (compiled) return true;
    if (state.reason[0] == '\0') std::snprintf(state.reason, sizeof state.reason, "%s", "liblouis gave no reason");
    return false;
}

}  // namespace

bool compile(const char *tables, const char *what, ErrorText &error)
{
    if (compile_tables(tables)) return true;
    error.set("Cannot compile %s table: %s", what, state.reason);
    log(3, "%c%s table: %s cannot be compiled", std::toupper(static_cast<unsigned char>(what[0])), what + 1, tables);
    return false;
}

std::string compile_failure(const char *tables, const char *what)
{
    if (compile_tables(tables)) return {};
    return std::string("Cannot compile ") + what + " table: " + state.reason;
}

bool configure(const char *tables, ErrorText &error)
{
    state.active = false;
    state.cache.fill(Entry{});
    if (!tables) {
        state.tables.clear();
        return true;
    }
    state.tables = tables;
    if (!compile(tables, "text", error)) return false;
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

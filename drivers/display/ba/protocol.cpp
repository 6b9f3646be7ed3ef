/*
 * Turns a device setting into a host string, judges a reported display size and maps key codes to
 * library events, keeping no state between calls. translate picks the path by the code's type
 * bits: commands go to from_command, which splits block from argument, and key symbols go to
 * from_symbol, which tries a fixed table before treating the symbol as a character. Whatever
 * neither path recognises stays a default key_event.
 */
#include "protocol.h"

#include <brlapi.h>

#include <array>
#include <cstring>
#include <string_view>

namespace ba {
namespace {

struct CommandMap {
    std::uint64_t brlapi;  // a command of the server's first block (no argument)
    int command;           // our CMD_ code
};
constexpr std::array<CommandMap, 9> commands{{
    {BRLAPI_KEY_CMD_LNUP, CMD_UP},
    {BRLAPI_KEY_CMD_LNDN, CMD_DOWN},
    {BRLAPI_KEY_CMD_FWINLT, CMD_BACKWARD},
    {BRLAPI_KEY_CMD_FWINRT, CMD_FORWARD},
    {BRLAPI_KEY_CMD_TOP, CMD_HOME},
    {BRLAPI_KEY_CMD_TOP_LEFT, CMD_HOME},
    {BRLAPI_KEY_CMD_BOT, CMD_END},
    {BRLAPI_KEY_CMD_BOT_LEFT, CMD_END},
    {BRLAPI_KEY_CMD_HELP, CMD_HELP},
}};

struct SymbolMap {
    std::uint64_t symbol;  // a key symbol of the keyboard
    int command;
};
// BRLAPI_KEY_SYM_LINEFEED is the Return key's symbol (0xFF0D).
constexpr std::array<SymbolMap, 6> symbols{{
    {BRLAPI_KEY_SYM_LINEFEED, CMD_RETURN},
    {BRLAPI_KEY_SYM_ESCAPE, CMD_ESCAPE},
    {BRLAPI_KEY_SYM_UP, CMD_UP},
    {BRLAPI_KEY_SYM_DOWN, CMD_DOWN},
    {BRLAPI_KEY_SYM_HOME, CMD_HOME},
    {BRLAPI_KEY_SYM_END, CMD_END},
}};

constexpr std::uint64_t dotsMask = 0xFF;
constexpr std::uint64_t latin1Last = 0xFF;
// Modifiers that leave a typed character what it is.
constexpr std::uint64_t caseFlags = BRLAPI_KEY_FLG_SHIFT | BRLAPI_KEY_FLG_UPPER;

// The gap from 0x7F to 0x9F holds control codes, which have no character to show.
constexpr bool printable(std::uint64_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= latin1Last); }

key_event command(int code)
{
    key_event key{};
    key.type = KEY_COMMAND;
    key.code = code;
    return key;
}

key_event from_command(std::uint64_t code, int cells)
{
    const std::uint64_t block = code & BRLAPI_KEY_CMD_BLK_MASK;
    const std::uint64_t argument = code & BRLAPI_KEY_CMD_ARG_MASK;
    key_event key{};
    if (block == BRLAPI_KEY_CMD_PASSDOTS) {
        key.type = (argument & BRLAPI_DOT_CHORD) ? KEY_DOTS_COMMAND : KEY_DOTS;
        key.dots = static_cast<unsigned char>(argument & dotsMask);
    } else if (block == BRLAPI_KEY_CMD_ROUTE) {
        // A cell beyond the display is no key of this display.
        if (argument < static_cast<std::uint64_t>(cells > 0 ? cells : 0)) {
            // A negative cell count is taken as 0 before the cast, so it cannot wrap into a huge
            // bound. With 40 cells, arguments 0 to 39 get here.
            key.type = KEY_ROUTING;
            key.code = static_cast<int>(argument);
        }
    } else if (block == 0) {
        // Only the argument is compared, so flag bits in the code do not affect the match.
        for (const CommandMap &m : commands)
            if (m.brlapi == argument) return command(m.command);
    }
    return key;
}

key_event from_symbol(std::uint64_t code, DotsOf dotsOf)
{
    const std::uint64_t symbol = code & BRLAPI_KEY_CODE_MASK;
    const std::uint64_t flags = code & BRLAPI_KEY_FLAGS_MASK;
    // Named keys are matched before the flags are looked at, so a modifier does not stop them; it
    // matters only for characters below.
    for (const SymbolMap &m : symbols)
        if (m.symbol == symbol) return command(m.command);
    // Latin-1 characters come as their own code or as Unicode symbols.
    const std::uint64_t c = (symbol & BRLAPI_KEY_SYM_UNICODE) ? symbol & (BRLAPI_KEY_SYM_UNICODE - 1) : symbol;
    key_event key{};
    // The symbol for U+00E9 has been reduced to 0xE9 and passes; a character above 0xFF fails
    // printable, so the narrowing cast below loses nothing. A null dotsOf yields no key.
    if (printable(c) && (flags & ~caseFlags) == 0 && dotsOf) {
        key.type = KEY_DOTS;
        key.dots = dotsOf(static_cast<unsigned char>(c));
    }
    return key;
}

}  // namespace

std::optional<std::string> server_host(const char *device)
{
    if (!device || !*device || std::strcmp(device, unconfiguredDevice) == 0) return std::string();
    if (device[0] != '/') return std::string(device);
    const std::string_view path(device);
    const std::string_view directory = BRLAPI_SOCKETPATH "/";
    if (!path.starts_with(directory)) return std::nullopt;
    const std::string_view number = path.substr(directory.size());
    // Requires one to five digits, so a deeper path or a trailing slash is refused; a socket file
    // named 0 becomes ":0".
    if (number.empty() || number.size() > 5 || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return ":" + std::string(number);
}

Size check_size(unsigned width, unsigned height)
{
    if (width == 0 || height == 0) return Size::empty;
    // Compared by division, so that no product can wrap.
    if (width > maxCells || height > maxCells / width) return Size::tooLarge;
    return Size::ok;
}

key_event translate(std::uint64_t code, int cells, DotsOf dotsOf)
{
    switch (code & BRLAPI_KEY_TYPE_MASK) {
    case BRLAPI_KEY_TYPE_CMD: return from_command(code, cells);
    case BRLAPI_KEY_TYPE_SYM: return from_symbol(code, dotsOf);
    default: return key_event{};
    }
}

}  // namespace ba

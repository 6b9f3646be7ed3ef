/*
 * Turns bytes typed on a terminal into Commands, one byte per call to feed. Between calls,
 * pending_ holds a prefix with what follows it, and escape_ the position in a terminal escape
 * sequence. Enter hands the collected text to finish, which parses it with the number and dots
 * parsers from script.h. Bad input comes back as an Error command, not an exception.
 */
#include "keymap.h"

#include "script.h"

namespace sim::tool {

namespace {
constexpr std::uint8_t CTRL_C = 0x03;
constexpr std::uint8_t CTRL_D = 0x04;
constexpr std::uint8_t BACKSPACE = 0x08;
constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t DEL = 0x7F;

bool is_prefix(std::uint8_t c) { return c == '/' || c == ':' || c == '=' || c == '#'; }

Command error(std::string text) { return Command{Command::Kind::Error, 0, std::move(text)}; }
}  // namespace

const char *const KEYMAP_HELP =
    "  a printable character   its chord through the built-in table (a keyboard\n"
    "                          without chords gets the character's byte)\n"
    "  /N Enter                the routing key over cell N, counted from 0\n"
    "  :NAME Enter             the command or function key NAME; :help lists them\n"
    "  =DOTS Enter             a chord given as dots: 1-2-5, or hex 0x13\n"
    "  #N Enter                the raw byte N, 0 to 255 or 0x00 to 0xFF (keyboards)\n"
    "  a prefix typed twice    the prefix character itself as a chord (// is '/')\n"
    "  Backspace, Esc          edit or drop what follows a prefix\n"
    "  Ctrl-D, Ctrl-C          quit\n";

std::optional<Command> Keymap::feed(std::uint8_t c)
{
    // Tested before the other states so that quitting works in the middle of a prefix or an escape
    // sequence.
    if (c == CTRL_C || c == CTRL_D) {
        pending_.clear();
        escape_ = 0;
        return Command{Command::Kind::Quit, 0, ""};
    }
    // Cursor and function keys of the terminal arrive as ESC [ ... final byte: ignored.
    if (escape_ == 1) {
        // Any other byte ends the sequence and falls through to the code below, so Esc followed by
        // 'a' still yields the character 'a'.
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        if (escape_ == 2) return std::nullopt;
    } else if (escape_ == 2) {
        // Parameter bytes lie below 0x40: in ESC [ 3 ~ the '3' is swallowed and '~' (0x7E) ends
        // the sequence.
        if (c >= 0x40 && c <= 0x7E) escape_ = 0;
        return std::nullopt;
    }
    if (c == ESC) {
        pending_.clear();
        escape_ = 1;
        return std::nullopt;
    }
    if (pending_.empty()) {
        if (is_prefix(c)) {
            pending_ = static_cast<char>(c);
            return std::nullopt;
        }
        if (c >= 0x20 && c < 0x7F) return Command{Command::Kind::Character, c, ""};
        return std::nullopt;  // Enter, Backspace and other control bytes alone do nothing
    }
    if (c == '\r' || c == '\n') return finish();
    if (c == DEL || c == BACKSPACE) {
        // Removing the prefix itself leaves pending_ empty, which returns feed to its idle state.
        pending_.pop_back();
        return std::nullopt;
    }
    // Must precede the append below, and holds only directly after the prefix: "//" gives '/',
    // while in ":a:" the second ':' joins the name.
    if (pending_.size() == 1 && c == static_cast<std::uint8_t>(pending_[0])) {
        pending_.clear();
        return Command{Command::Kind::Character, c, ""};
    }
    // The limit counts the prefix too; further characters are dropped without an error.
    if (c >= 0x20 && c < 0x7F && pending_.size() < MAX_PENDING) pending_ += static_cast<char>(c);
    return std::nullopt;
}

Command Keymap::finish()
{
    // Needs a non-empty pending_, which feed ensures by returning earlier when it is empty.
    const char prefix = pending_[0];
    const std::string rest = pending_.substr(1);
    pending_.clear();
    switch (prefix) {
    case '/':
        // Decimal only: "/0x10" is an error, as is "/" alone.
        if (auto cell = parse_number(rest, 0xFFFF))
            return Command{Command::Kind::Routing, static_cast<int>(*cell), ""};
        return error("a routing key is / and a cell number counted from 0, then Enter: /12");
    case ':':
        if (rest.empty()) return error("a key is : and its name, then Enter: :help lists the names");
        if (rest == "help") return Command{Command::Kind::Help, 0, ""};
        return Command{Command::Kind::Key, 0, rest};
    case '=':
        if (auto dots = parse_dots(rest)) return Command{Command::Kind::Chord, *dots, ""};
        return error("a chord is = and its dots, then Enter: =1-2-5 or =0x13");
    // Only '#' is left here; a prefix added to is_prefix needs its own case or it would be read as
    // a byte.
    default:
        if (auto value = parse_number(rest, 0xFF, true))
            return Command{Command::Kind::Byte, static_cast<int>(*value), ""};
        return error("a byte is # and a value from 0 to 255, then Enter: #65 or #0x41");
    }
}

}  // namespace sim::tool

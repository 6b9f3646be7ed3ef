// The interactive keymap of taktilo-sim: what each key typed on the
// terminal (in raw mode, byte by byte) does on the virtual device.
//
//   a printable character   its chord through the built-in table (a keyboard
//                           without chords gets the character's byte)
//   /N Enter                the routing key over cell N, counted from 0
//   :NAME Enter             the command or function key NAME; ":help" lists them
//   =DOTS Enter             a chord given as dots, "1-2-5" or "0x13"
//   #N Enter                the raw byte N, 0 to 255 or 0x00 to 0xFF (keyboards)
//   a prefix typed twice    the prefix character itself as a chord ("//" is '/')
//   Backspace, Esc          edit or drop what follows a prefix
//   Ctrl-D, Ctrl-C          quit
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::tool {

struct Command {
    enum class Kind { Character, Chord, Routing, Key, Byte, Help, Quit, Error };
    Kind kind = Kind::Error;
    int value = 0;        // character, dots, cell or byte
    std::string text;     // key name, or the error
};

class Keymap {
public:
    // One byte typed; a command when the byte completes one.
    std::optional<Command> feed(std::uint8_t byte);
    // What has been typed after a prefix so far ("" when nothing is pending).
    const std::string &pending() const { return pending_; }

    static constexpr std::size_t MAX_PENDING = 64;

private:
    Command finish();
    std::string pending_;
    int escape_ = 0;  // inside a terminal escape sequence: 1 after ESC, 2 after ESC [ or ESC O
};

// The keymap as --help prints it.
extern const char *const KEYMAP_HELP;

}  // namespace sim::tool

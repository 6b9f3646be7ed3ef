// Scripts of user actions on a virtual device, for taktilo-sim --script:
// one action per line, played in order.
//
//   wait MS                           pause MS milliseconds
//   chord DOTS                        a braille chord: "1-2-5" or hex "0x13" (bit n-1 = dot n)
//   type TEXT                         each character of TEXT as the chord of the built-in table
//                                     (as raw bytes on a keyboard that takes no chords)
//   routing N                         the routing key over cell N, counted from 0
//   key NAME                          a command or function key of the family
//   byte N                            one raw byte, 0 to 255 or 0x00 to 0xFF (keyboards)
//   expect-refreshes N [TIMEOUT_MS]   wait until the display has taken N refreshes in all
//                                     (default timeout 5000 ms); an error when it has not
//   # ...                             a comment; blank lines are skipped
#pragma once

#include "virtual_device.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sim::tool {

struct Action {
    enum class Kind { Wait, Chord, Type, Routing, Key, Byte, ExpectRefreshes };
    Kind kind = Kind::Wait;
    int line = 0;            // line number in the script, from 1
    long value = 0;          // milliseconds, routing cell, byte, refresh count
    long timeout = 0;        // expect-refreshes: milliseconds
    std::uint8_t dots = 0;   // chord
    std::string text;        // type: the text; key: the name
};

// A malformed script line.
class ScriptError : public std::runtime_error {
public:
    ScriptError(int line, const std::string &message)
        : std::runtime_error("line " + std::to_string(line) + ": " + message), line_(line)
    {
    }
    int line() const { return line_; }

private:
    int line_;
};

constexpr long DEFAULT_EXPECT_TIMEOUT_MS = 5000;
constexpr long MAX_WAIT_MS = 3600L * 1000;  // a longer pause is a typing error

// Reads a whole script; throws ScriptError at the first malformed line.
std::vector<Action> parse_script(std::string_view text);

// A whole word as a number from 0 to `max`: decimal, or with `hex` also
// hexadecimal after "0x" or "0X". No sign, no other characters.
std::optional<long> parse_number(std::string_view word, long max, bool hex = false);

// "1-2-5" (dots 1 to 8, each at most once) or "0x13" / "0X13" (0x00 to 0xFF).
std::optional<std::uint8_t> parse_dots(std::string_view text);

// "1-2-5" for dots 1, 2 and 5; "none" for the empty chord.
std::string dot_list(std::uint8_t dots);

// What playing does beside the device: the character's dots, and a line
// describing each action as it is sent.
struct PlayHooks {
    std::function<std::uint8_t(unsigned char)> dots_of;
    std::function<void(const std::string &)> report;
};

// Plays the actions on the device. Returns an empty string when all went
// well, else the error ("line N: ..."). Stops early, without error, when
// `stop` becomes true.
std::string play(const std::vector<Action> &actions, VirtualDevice &device, const PlayHooks &hooks,
                 const std::atomic<bool> &stop);

// The description of one user action as taktilo-sim reports it.
std::string describe_chord(std::uint8_t dots, int character = -1);

}  // namespace sim::tool

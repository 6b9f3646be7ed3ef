// Hermes protocol: the identification exchange, the refresh header and the
// function key reports. Pure functions, no I/O.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace he {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::array<std::uint8_t, 2> identifyRequest{ESC, 0x4A};                  // ESC 'J'
constexpr std::array<std::uint8_t, 4> acknowledgement{ESC, 0x23, 0x41, 0x31};      // ESC '#' 'A' '1'
constexpr std::array<std::uint8_t, 6> frameHeader{ESC, 0x21, 0x00, 0x00, 0x00, 0x00};  // ESC '!' 0 0 0 0

// Function key reports: ESC '!' then one byte 0xDF + key number.
constexpr std::array<std::uint8_t, 2> keyReport{ESC, 0x21};
constexpr std::uint8_t FIRST_FUNCTION_KEY = 0xDF;
constexpr std::uint8_t LAST_FUNCTION_KEY = 0xFE;

// True when the display's answer is exactly the acknowledgement.
bool is_acknowledgement(std::span<const std::uint8_t> answer);

// Where the acknowledgement starts among the display's first bytes: past
// the function key reports (ESC '!' x) that came before it. Nothing while
// such a report is not complete yet.
std::optional<std::size_t> answer_start(std::span<const std::uint8_t> bytes);

// True when two bytes open a function key report.
bool is_key_report(std::span<const std::uint8_t> prefix);

// The function key number 0 to 31 of a report's last byte, or -1.
int function_key(std::uint8_t x);

// The commands of the function keys, by key number from 0; the keys past
// them give no event.
constexpr std::array<int, 11> functionKeyCommands{
    CMD_BACKWARD, CMD_FORWARD, CMD_UP,     CMD_DOWN,  CMD_HOME,  CMD_END,
    CMD_RETURN,   CMD_ESCAPE,  CMD_HELP,   CMD_AUX_1, CMD_AUX_2,
};

// The command of function key `key`, or 0 for a key without one.
int function_key_command(int key);

// The frame of a refresh: the header, then the cells as they are.
constexpr int cells = 40;
constexpr std::size_t frameSize = frameHeader.size() + cells;

// The display's reports, a byte at a time: ESC '!' x is function key
// x - 0xDF, noted in the log, and the KEY_COMMAND of its command where it
// has one; any other byte pair is passed over. A report may arrive over
// several reads.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);

private:
    enum class Expect { Escape, Kind, Key };
    Expect expect_ = Expect::Escape;
};

}  // namespace he

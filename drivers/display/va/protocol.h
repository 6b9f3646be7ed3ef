// Baum Vario displays (emulation 1): the bytes of the serial protocol, the
// two models and the pure halves of the driver (identity parsing, frame
// building, report lengths), kept apart from the port so that tests and
// benchmarks can call them.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vario {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t IDENTITY = 0x84;
constexpr std::uint8_t WRITE_CELLS = 0x01;
constexpr std::uint8_t ROUTING_KEYS = 0x22;
constexpr std::uint8_t KEY_REPORT = '$';

// Driver to display.
constexpr std::array<std::uint8_t, 2> identityQuery{ESC, IDENTITY};
constexpr std::array<std::uint8_t, 2> writeHeader{ESC, WRITE_CELLS};  // then every cell, ESC doubled

// Display to driver.
constexpr int identityReplyLength = 18;  // ESC 0x84, then 16 identity characters
constexpr int identityTextLength = identityReplyLength - 2;
constexpr int modelCharacterIndex = 13;
constexpr std::array<std::uint8_t, 3> oldVarioReply{ESC, WRITE_CELLS, '('};
constexpr char oldVarioModel = '4';
constexpr int keyReportLength = 1;  // the byte after ESC '$'

struct Model {
    char character;  // the model character of the identity answer
    int textCells;
    int totalCells;  // text cells, then status cells
    int routingBytes;
};

constexpr std::array<Model, 2> models{{
    {'8', 80, 84, 11},
    {'4', 40, 40, 5},
}};

constexpr int maxRoutingBytes = 11;

// The model of a model character; nullptr if it is neither '8' nor '4'.
const Model *find_model(char character);

// The model character of a query answer: byte 13 of an 18-byte answer
// beginning ESC 0x84, or '4' for the three bytes of an older Vario.
// Any other answer yields nothing.
std::optional<char> model_character(std::span<const std::uint8_t> reply);

// Where the display's bytes hold an answer to the query: the first one in
// them, wherever it starts (bytes from before the query may come first).
struct FoundAnswer {
    enum Kind { None, Partial, Complete } kind = None;
    std::size_t at = 0;      // where it starts
    std::size_t length = 0;  // its bytes (Complete)
};
FoundAnswer find_answer(std::span<const std::uint8_t> bytes);

// The buffer a frame of `cells` patterns needs at most: every byte doubled.
constexpr std::size_t frame_capacity(std::size_t cells) { return 2 * cells + writeHeader.size(); }

// Builds ESC 0x01 and the patterns, every ESC written twice, into out.
// Returns the frame's size, or 0 when out is smaller than frame_capacity.
std::size_t write_frame(std::span<const std::uint8_t> cells, std::span<std::uint8_t> out);

// The number of bytes that follow ESC and the kind byte of a report, or
// nullopt for a kind the display does not send.
std::optional<int> report_length(std::uint8_t kind, int routingBytes);

// The display's keys, a bit each in its key state reports: the routing
// keys one bit per cell, cell 0 in bit 0 of the first byte (the status cells
// of the 80-cell model after the text cells); the six display keys, two
// triples at the ends of the line, bits 0 to 5 of the key state byte, left
// triple first. The display sends the whole state whenever a key goes down
// or comes up.
constexpr std::uint8_t KEY_D1 = 0x01;
constexpr std::uint8_t KEY_D2 = 0x02;  // pans back
constexpr std::uint8_t KEY_D3 = 0x04;
constexpr std::uint8_t KEY_D4 = 0x08;
constexpr std::uint8_t KEY_D5 = 0x10;  // pans forward
constexpr std::uint8_t KEY_D6 = 0x20;

// The display keys, alone or pressed together, and their commands.
struct KeyCommand {
    std::uint8_t keys;
    int command;
};
constexpr std::array<KeyCommand, 9> keyCommands{{
    {KEY_D1, CMD_AUX_1},
    {KEY_D2, CMD_BACKWARD},
    {KEY_D3, CMD_AUX_2},
    {KEY_D4, CMD_UP},
    {KEY_D5, CMD_FORWARD},
    {KEY_D6, CMD_DOWN},
    {KEY_D1 | KEY_D2 | KEY_D3, CMD_HOME},
    {KEY_D4 | KEY_D5 | KEY_D6, CMD_END},
    {KEY_D1 | KEY_D2 | KEY_D5, CMD_HELP},
}};

// The event of the keys pressed together, once the first of them came up:
// one routing key alone is KEY_ROUTING with its cell (status cells count on
// past the text cells), display keys are the command of keyCommands. Any
// other combination names no key; nullopt.
std::optional<key_event> chord_event(std::span<const std::uint8_t> routing, std::uint8_t keys);

// The display's reports, a byte at a time: ESC, the kind, then the bytes of
// that kind's report. A report may arrive over several reads; its state
// is kept from byte to byte. The keys pressed together are collected from
// the reports while they are held and give one event, or a note, when the
// first of them comes up.
class Decoder {
public:
    explicit Decoder(int routingBytes = 0) : routingBytes_(routingBytes) {}
    support::Fed<key_event> feed(std::uint8_t byte);
    // The bytes it takes, at the least, before it can give an event: the
    // rest of the report (every report has a body of at least one byte).
    int needed() const { return expect_ == Expect::Body ? left_ : expect_ == Expect::Kind ? 2 : 3; }

private:
    enum class Expect { Escape, Kind, Body };
    support::Fed<key_event> take_report();

    int routingBytes_;
    Expect expect_ = Expect::Escape;
    std::uint8_t kind_ = 0;
    int got_ = 0;   // bytes of the report so far
    int left_ = 0;  // bytes of the report still to come
    std::array<std::uint8_t, maxRoutingBytes> body_{};
    // The keys down now, and those pressed since the last event.
    std::array<std::uint8_t, maxRoutingBytes> routingDown_{};
    std::array<std::uint8_t, maxRoutingBytes> routingPressed_{};
    std::uint8_t keysDown_ = 0;
    std::uint8_t keysPressed_ = 0;
};

}  // namespace vario

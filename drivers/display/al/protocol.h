// Alva displays: the bytes of the serial protocol, the model table and the
// pure halves of the driver (frame building, identity and report parsing),
// kept apart from the port so that tests and benchmarks can call them.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace al {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t CR = 0x0D;

// Driver to display.
constexpr std::array<std::uint8_t, 6> identityRequest{ESC, 'F', 'U', 'N', 0x06, CR};
constexpr std::array<std::uint8_t, 3> writeHeader{CR, ESC, 'B'};  // then start, length, patterns, CR
constexpr std::uint8_t writeTrailer = CR;
constexpr std::size_t frameOverhead = writeHeader.size() + 3;    // start, length, trailer
constexpr int maxFrameCells = 255;                               // what the length byte can say
constexpr std::size_t maxFrameSize = frameOverhead + maxFrameCells;

// Display to driver.
constexpr std::array<std::uint8_t, 4> identityPrefix{ESC, 'I', 'D', '='};
constexpr int identityLength = 5;  // the prefix, then the identity byte
constexpr std::uint8_t reportCR = CR;
constexpr std::uint8_t routingKey = 'r';
constexpr std::uint8_t routingKeyAlt = 'u';
constexpr std::uint8_t frontKeys = 'q';
constexpr std::uint8_t sideKeys = 'w';
constexpr std::uint8_t routingBase = 0x80;  // routing byte of cell 0

struct Model {
    const char *name;  // nullptr ends the table
    int id;
    int textCells;
    int statusCells;
};

constexpr std::array<Model, 9> models{{
    {"ABT320", 0, 20, 3},
    {"ABT340", 1, 40, 3},
    {"ABT340 Desktop", 2, 40, 5},
    {"ABT380", 3, 80, 5},
    {"ABT380 Twin Space", 4, 80, 5},
    {"Alva Delphi 40", 11, 40, 3},
    {"Alva Delphi 80", 13, 80, 5},
    {"Alva Satellite 40", 14, 40, 0},
    {nullptr, 0, 0, 0},
}};

constexpr int statusBufferSize = 16;

// The model row of an identity byte, first row first; nullptr if none.
const Model *find_model(int id);

// The identity byte of a detection reply: exactly five bytes beginning
// with ESC 'I' 'D' '='. Anything else is no identity.
std::optional<int> identity_byte(std::span<const std::uint8_t> reply);

// Whether the bytes that came so far can be the start of an identity
// message: a prefix of ESC 'I' 'D' '=' and at most one byte after it.
bool could_be_identity(std::span<const std::uint8_t> bytes);

// Builds the write frame CR ESC 'B' start length patterns CR into out.
// Returns its size, or 0 when the run is longer than the length byte can
// say or does not fit into out.
std::size_t write_frame(int start, std::span<const std::uint8_t> patterns, std::span<std::uint8_t> out);

// The receive side: the display's reports, one byte at a time. A report
// is a lead byte and, for the key reports, one byte more; an identity
// message that comes after the open (a display that announced itself and
// was asked as well) is passed over whole. What a report does not turn into
// a key event is named in the log. The decoder keeps a report that is split
// across reads.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    // Forgets a report begun: the line was opened anew.
    void reset() { lead_ = 0, identityAt_ = 0; }

private:
    support::Fed<key_event> lead(std::uint8_t byte);
    std::uint8_t lead_ = 0;       // a key report's lead byte waiting for its second byte, or 0
    std::size_t identityAt_ = 0;  // bytes of an identity message taken so far
};

}  // namespace al

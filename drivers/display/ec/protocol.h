// EcoBraille: the bytes on the line, without any I/O.
//
// The display announces itself once the line is open, 0x10 0x02 0xF1 m and
// five more bytes, m telling its cells (0x20, 0x40, 0x80), and answers the
// identification query with a reply that begins 0x10 0x02 0x2E. A frame is
// a fixed header, the status positions, one separator, the cells in the
// display's dot order and a fixed trailer; nothing in it is escaped. Key
// reports are 0x10 0x02 0x88 followed by a routing or command byte a and a
// key byte b; the packet then runs on to its end, 0x10 0x03.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ec {

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

constexpr std::array<std::uint8_t, 8> identityQuery{DLE, STX, 0xF1, 0x57, 0x57, 0x57, DLE, ETX};
constexpr std::array<std::uint8_t, 3> identityReply{DLE, STX, 0x2E};
constexpr std::size_t replyMax = 9;                                   // the longest reply to the query
constexpr std::array<std::uint8_t, 3> announcement{DLE, STX, 0xF1};  // then m
constexpr std::size_t announcementLength = 9;

constexpr std::array<std::uint8_t, 4> frameHeader{0x61, DLE, STX, 0xBC};
constexpr std::array<std::uint8_t, 2> frameTrailer{DLE, ETX};
constexpr std::uint8_t SEPARATOR = 0x00;

constexpr std::array<std::uint8_t, 3> keyHeader{DLE, STX, 0x88};
// The bytes of a key packet after its key byte b: two more and the end.
constexpr std::size_t keyTailMax = 4;

// Routing bytes a, from the first cell on.
constexpr std::uint8_t ROUTING_FIRST = 0x80;
constexpr std::uint8_t ROUTING_LAST = 0xCF;
constexpr std::uint8_t HELP = 0xD5;

// Key bytes b.
constexpr std::uint8_t KEY_DOWN = 0x01;
constexpr std::uint8_t KEY_BACKWARD = 0x02;
constexpr std::uint8_t KEY_SPACE = 0x04;
constexpr std::uint8_t KEY_END = 0x05;  // down and space together
constexpr std::uint8_t KEY_FORWARD = 0x08;
constexpr std::uint8_t KEY_UP = 0x10;
constexpr std::uint8_t KEY_HOME = 0x14;  // up and space together

constexpr int maxStatusCells = 4;

struct Model {
    const char *name;
    int cells;
    int statusCells;
};
constexpr std::array<Model, 3> models{{{"ECO20", 20, 2}, {"ECO40", 40, 4}, {"ECO80", 80, 4}}};

// Bytes between header and trailer: the status positions, the separator, the cells.
constexpr std::size_t frame_data_length(const Model &m)
{
    return static_cast<std::size_t>(m.cells + m.statusCells + 1);
}
constexpr std::size_t frame_length(const Model &m)
{
    return frameHeader.size() + frame_data_length(m) + frameTrailer.size();
}

// True when `received` holds the reply to the identification query: its
// three leading bytes, wherever they begin.
bool holds_identity_reply(std::span<const std::uint8_t> received);

// The model row that an announcement among `received` names by its cells,
// or -1 when there is no announcement of a known model.
int announced_model(std::span<const std::uint8_t> received);

// One cell in the display's dot order: dots 1-3 go to bits 4-6, dots 4-6
// to bits 0-2, dot 7 stays in bit 7 and dot 8 goes to bit 3.
std::uint8_t to_device(std::uint8_t dots);

// Builds the whole frame for the model with its status positions blank and
// the cells (in dots-buffer order, at most the model's cells; missing cells
// are blank) into `out`. Returns its length, or 0 when `out` is too small.
std::size_t build_frame(const Model &model, std::span<const std::uint8_t> cells, std::span<std::uint8_t> out);

// The key of a report's bytes a and b; KEY_NONE for a pair that names none.
key_event decode_report(std::uint8_t a, std::uint8_t b);

// Takes the display's bytes one at a time and finds the key reports among
// them: any bytes before a key header are passed over, a report gives its
// key once its byte b has come, whatever reads it came in. The rest of the
// packet after b is taken as its tail.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    // True while the bytes that come belong to the tail of the last report.
    bool in_tail() const { return stage_ == Stage::tail; }

private:
    enum class Stage { scan, a, b, tail };
    Stage stage_ = Stage::scan;
    std::size_t matched_ = 0;  // bytes of the key header seen so far
    std::size_t tail_ = 0;     // bytes of the tail seen so far
    std::uint8_t a_ = 0;
    // Matches the key header byte by byte; true once it is complete.
    bool header_byte(std::uint8_t byte);
};

}  // namespace ec

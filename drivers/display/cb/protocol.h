// Tieman CombiBraille: the bytes on the line, without any I/O.
//
// A refresh is the query ESC '?' (answered by two bytes, or by ESC '?' and
// the model byte) and then one frame
// ESC 'B', five status cells and the cells in the display's dot order, with
// every data byte that equals ESC sent twice. Key reports begin with ESC:
// ESC 'K' k (a key, or with k = 0 a thumb key t follows) and ESC 'C' r
// (a cursor routing key).
#pragma once

#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cb {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t QUERY = 0x3F;    // '?'
constexpr std::uint8_t FRAME = 0x42;    // 'B'
constexpr std::uint8_t KEY = 0x4B;      // 'K'
constexpr std::uint8_t ROUTING = 0x43;  // 'C'

constexpr std::array<std::uint8_t, 2> query{ESC, QUERY};

constexpr int statusCells = 5;

// Thumb keys, reported as ESC 'K' 0x00 t.
constexpr std::uint8_t THUMB_FORWARD = 0x01;
constexpr std::uint8_t THUMB_UP = 0x02;
constexpr std::uint8_t THUMB_BACKWARD = 0x10;

// Routing reports count from 6 for the first cell.
constexpr int routingOffset = 6;

// Cells of the display for its model byte, or 0 for a byte that names no model.
int model_cells(std::uint8_t model);

// The frame buffer of a display with `cells` cells: room for the worst case,
// every byte escaped.
constexpr std::size_t frame_buffer_size(std::size_t cells) { return 2 * cells + 20; }

// One cell in the display's dot order: dots 1-3 keep bits 0-2, dot 4 goes
// to bit 7, 5 to 6, 6 to 5, 7 to 3, 8 to 4.
std::uint8_t to_device(std::uint8_t dots);

// Builds the frame for the status cells and the cells (in dots-buffer
// order) into `out`. Returns its length, or 0 when `out` is too small.
std::size_t build_frame(std::span<const std::uint8_t> status, std::span<const std::uint8_t> cells,
                        std::span<std::uint8_t> out);

// What a key report asks the driver to say besides its event.
enum class Note { none, key, unknownThumb, unknownType };

// Reads one key report byte by byte. feed() returns `done` once the report
// is complete (or refused); until then the report needs more bytes.
class KeyDecoder {
public:
    struct Step {
        bool done = false;
        key_event event{};
        Note note = Note::none;
        int value = 0;  // the key or thumb key byte that the note names
    };

    Step feed(std::uint8_t byte);

private:
    enum class Stage { start, kind, key, thumb, routing };
    Stage stage_ = Stage::start;
};

}  // namespace cb

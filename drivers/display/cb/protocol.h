// Tieman CombiBraille: the bytes on the line, without any I/O.
//
// The display names its model by one byte, which some displays send on
// their own when the line opens and others give in answer to the query
// ESC '?' as ESC '?' and the model byte. A refresh is the query (answered
// by two bytes, or by ESC '?' and the model byte) and then one frame
// ESC 'B', five status cells and the cells in the display's dot order, with
// every data byte that equals ESC sent twice. Key reports begin with ESC:
// ESC 'K' k (a key, or with k = 0 a thumb key t follows) and ESC 'C' r
// (a cursor routing key).
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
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

// The model byte among the bytes heard since the line opened, the query
// sent: the answer ESC '?' m, or a model byte on its own (sent unasked, or
// a display's whole answer). Two bytes together that are not ESC '?' are
// the answer of a display that sends its model byte unasked, and key
// reports are passed over. Nothing until the bytes tell; once the wait is
// over (`final`), a lone ESC counts as the byte it is.
std::optional<std::uint8_t> model_from(std::span<const std::uint8_t> heard, bool final);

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

// What the display sends, read byte by byte: key reports (a key other than
// the thumb keys, and an unknown thumb key, are named in the log), and
// while a query waits for its answer, that answer. The answer is ESC '?' and the
// model byte, or two bytes of any value; key reports that come before it
// are reports, not the answer. State is kept across calls, so that a
// report split over several reads is whole once its last byte has come.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);

    // A query has gone out: the next answer is its.
    void expect_answer() { awaiting_ = true; }
    bool awaiting() const { return awaiting_; }
    // True right after ESC '?', where the answer's model byte may follow.
    bool after_answer() const { return stage_ == Stage::afterQuery; }
    // True once after the awaited answer has come.
    bool take_answer()
    {
        const bool answered = answered_;
        answered_ = false;
        return answered;
    }

private:
    enum class Stage { start, kind, key, thumb, routing, answerSecond, afterQuery };
    Stage stage_ = Stage::start;
    bool awaiting_ = false;
    bool answered_ = false;
    void answer();
};

}  // namespace cb

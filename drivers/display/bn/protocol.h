// BrailleNote protocol: the identification exchange, the refresh frame and
// the two-byte key reports. Pure functions, no I/O.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace bn {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t frameCommand = 0x42;     // 'B': cells follow
constexpr std::uint8_t identifyCommand = 0x3F;  // '?'
constexpr std::array<std::uint8_t, 2> identifyQuery{ESC, identifyCommand};

// The display answers the query with 0x86, status cell count, text cell count.
constexpr std::uint8_t identityAnswer = 0x86;
constexpr int answerLength = 3;

constexpr std::uint8_t blankStatus = 0x00;

// Key reports: a report byte, then one data byte.
constexpr int reportLength = 2;
constexpr std::uint8_t reportChord = 0x80;          // data: chord dots
constexpr std::uint8_t reportChordCommand = 0x81;  // data: chord dots, 0 = space
constexpr std::uint8_t reportAux1 = 0x82;          // data 0x40
constexpr std::uint8_t reportAux2 = 0x83;          // data 0x00
constexpr std::uint8_t reportThumb = 0x84;          // data: one thumb key
constexpr std::uint8_t reportRouting = 0x85;        // data: cell index
constexpr std::uint8_t aux1Data = 0x40;
constexpr std::uint8_t aux2Data = 0x00;
constexpr int spaceCode = 32;

struct ThumbKey {
    std::uint8_t data;
    int command;
};
constexpr std::array<ThumbKey, 4> thumbKeys{{
    {0x01, CMD_FORWARD},
    {0x02, CMD_RETURN},
    {0x04, CMD_ESCAPE},
    {0x08, CMD_BACKWARD},
}};

enum class Answer { ok, tooShort, badType, noCells };

struct Identity {
    Answer result = Answer::tooShort;
    int statusCells = 0;
    int textCells = 0;
};

// Judges the identification answer (the bytes that arrived, at most three):
// a first byte that is not the answer's is a bad type however few bytes
// came; fewer than three bytes are too short.
Identity parse_identity(std::span<const std::uint8_t> answer);

// Room for a frame in the worst case: every cell doubled.
constexpr std::size_t frame_capacity(int textCells, int statusCells)
{
    return 2 * (static_cast<std::size_t>(textCells) + static_cast<std::size_t>(statusCells)) + 2;
}

// ESC 'B', statusCells blank status cells, then the cells with every ESC
// doubled. Returns the frame length, or 0 when `out` has less room than
// the worst case (2 + statusCells + 2 × cells bytes).
std::size_t build_frame(std::span<const std::uint8_t> cells, int statusCells, std::span<std::uint8_t> out);

// True for the report bytes 0x80 to 0x85.
constexpr bool known_report(std::uint8_t b0) { return b0 >= reportChord && b0 <= reportRouting; }

// The key event of one report; KEY_NONE for reports that carry no key.
key_event parse_report(std::uint8_t b0, std::uint8_t b1);

// The receive side: the display's two-byte key reports, one byte at a
// time. Bytes pair up in the order they come, without any other
// synchronisation; the first byte of a report that is split across reads
// is kept for the second. A report with an unknown first byte is a note.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    void reset() { waiting_ = false; }

private:
    bool waiting_ = false;  // first holds the first byte of a report
    std::uint8_t first_ = 0;
};

}  // namespace bn

// Skeleton protocol: the family's bytes as named constants and its frames
// as pure functions, no I/O. Copy this folder to drivers/display/<code>/,
// rename the namespace to the code and write the device's protocol here.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace skeleton {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::array<std::uint8_t, 2> identityRequest{ESC, '?'};  // what the host asks
constexpr std::uint8_t IDENTITY = 0x80;                           // first byte of the answer
constexpr std::size_t identityLength = 2;                         // IDENTITY, the cell count
constexpr std::array<std::uint8_t, 2> frameHeader{ESC, 'B'};      // then one byte per cell
constexpr std::uint8_t ROUTING = 0x81;                            // then the cell, from 0

// The cell count of an identity answer, or 0 when the bytes are none.
int identity_cells(std::span<const std::uint8_t> answer);

// The refresh frame of `cells` into `out`; its size, or 0 when `out` is
// too small.
std::size_t build_frame(std::span<const std::uint8_t> cells, std::span<std::uint8_t> out);

// The receive side: the display's two-byte routing reports, one byte at a
// time, kept across calls so that a report split over reads is whole once
// its second byte has come. A byte that begins no report is a note.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    void reset() { inReport_ = false; }

private:
    bool inReport_ = false;  // ROUTING has come; the cell is next
};

}  // namespace skeleton

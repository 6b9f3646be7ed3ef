// Handy Tech protocol, without I/O: the refresh frame the driver sends and
// the one-byte key reports the display sends back.
//
// A refresh is the header byte, the status patterns of the model, then one
// pattern per text cell, cell 0 first. Keys arrive one byte per event:
// routing keys report at once; braille and function keys are collected in
// a key mask while they are held and reported as one chord by the first
// key-up byte.
#pragma once

#include "receive.h"
#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ht {

// Driver to display.
constexpr std::uint8_t writeDisplay = 0x01;  // header of every refresh
constexpr std::uint8_t resetDisplay = 0xFF;

// Display to driver.
constexpr std::uint8_t resetAnswer = 0xFE;  // then the identity byte
constexpr std::uint8_t routingFirst = 0x20;  // routing key over cell byte - 0x20
constexpr std::uint8_t routingLast = 0x6F;
constexpr std::uint8_t keyUpFirst = 0x83;  // 0x83 to 0xFF: a key went up
constexpr std::uint8_t passedOver = 0x7E;  // the acknowledgement of every frame the display takes

// Identity bytes of the displays in the model table (by its short name).
struct Identity {
    std::uint8_t identity;
    const char *model;
};
constexpr std::array<Identity, 3> identities{{{0x05, "brlwave"}, {0x89, "ht40"}, {0x88, "ht80"}}};

// Status patterns the driver keeps; the first one always shows this
// pattern once an application has set them.
constexpr std::size_t statusPatternCount = 4;
constexpr std::uint8_t firstStatusPattern = 0x50;
constexpr std::array<std::uint8_t, statusPatternCount> statusAtLoad{0x01, 0x00, 0x00, 0x00};

// Braille and function keys: the byte that reports a key going down, and
// its bit in the key mask.
struct KeyBit {
    std::uint8_t byte;
    std::uint32_t bit;
};
constexpr std::array<KeyBit, 13> keyTable{{
    {0x0F, 0x0001},  // dot 1
    {0x0B, 0x0002},  // dot 2
    {0x07, 0x0004},  // dot 3
    {0x13, 0x0008},  // dot 4
    {0x17, 0x0010},  // dot 5
    {0x1B, 0x0020},  // dot 6
    {0x03, 0x0040},  // dot 7
    {0x1F, 0x0080},  // dot 8
    {0x10, 0x0100},  // space
    {0x04, 0x0200},  // forward function key
    {0x08, 0x0400},  // function keys without an action
    {0x0C, 0x0800},
    {0x14, 0x1000},
}};

constexpr std::uint32_t dotKeys = 0x00FF;
constexpr std::uint32_t spaceKey = 0x0100;
constexpr std::uint32_t forwardKey = 0x0200;
constexpr std::uint32_t lastSpaceOrForwardChord = 0x03FF;
constexpr std::array<std::uint32_t, 3> silentFunctionKeys{0x0400, 0x0800, 0x1000};
constexpr int spaceCode = 32;

// Bytes of a refresh with the given numbers of status patterns and cells.
constexpr std::size_t refresh_size(std::size_t statusCount, std::size_t cellCount)
{
    return 1 + statusCount + cellCount;
}

// Writes a refresh into out: the header, the status patterns, the cells.
// Returns its length, or 0 (and writes nothing) when out is too small.
std::size_t build_refresh(std::span<std::uint8_t> out, std::span<const std::uint8_t> status,
                          std::span<const std::uint8_t> cells);

// Takes the four status patterns an application gives; the first one is
// replaced by firstStatusPattern whatever was given for it.
void store_status(std::span<std::uint8_t, statusPatternCount> patterns, const std::uint8_t *given);

// The receive side: the display's key bytes, one at a time. The decoder
// holds the braille and function keys pressed since the last chord was
// reported; a key-down byte adds to them, a key-up byte reports them as one
// chord and clears them. What a byte means besides its key is a note for
// the log.
class Decoder {
public:
    support::Fed<key_event> feed(std::uint8_t byte);
    std::uint32_t held() const { return mask_; }
    void reset() { mask_ = 0; }

private:
    std::uint32_t mask_ = 0;
};

}  // namespace ht

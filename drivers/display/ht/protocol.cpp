#include "protocol.h"

#include <algorithm>

namespace ht {
namespace {

std::uint32_t key_bit(std::uint8_t byte)
{
    for (const KeyBit &key : keyTable)
        if (key.byte == byte) return key.bit;
    return 0;
}

// The chord the keys in mask make once the first of them goes up.
Decoded chord(std::uint32_t mask)
{
    Decoded out{};
    out.event.type = KEY_NONE;
    out.note = Note::none;
    if (mask == 0) return out;  // the rest of a chord already reported
    if ((mask & ~dotKeys) == 0) {
        out.event.type = KEY_DOTS;
        out.event.dots = static_cast<unsigned char>(mask);
    } else if (mask == spaceKey) {
        out.event.type = KEY_DOTS;
        out.event.dots = 0;
        out.event.code = spaceCode;
    } else if (mask == forwardKey) {
        out.event.type = KEY_COMMAND;
        out.event.code = CMD_FORWARD;
    } else if (mask <= lastSpaceOrForwardChord) {
        out.note = Note::unknownCombination;
    } else if (std::find(silentFunctionKeys.begin(), silentFunctionKeys.end(), mask) == silentFunctionKeys.end()) {
        out.note = Note::unknownFunctionKey;
    }
    return out;
}

}  // namespace

std::size_t build_refresh(std::span<std::uint8_t> out, std::span<const std::uint8_t> status,
                          std::span<const std::uint8_t> cells)
{
    const std::size_t size = refresh_size(status.size(), cells.size());
    if (out.size() < size) return 0;
    out[0] = writeDisplay;
    std::copy(status.begin(), status.end(), out.begin() + 1);
    std::copy(cells.begin(), cells.end(), out.begin() + 1 + static_cast<std::ptrdiff_t>(status.size()));
    return size;
}

void store_status(std::span<std::uint8_t, statusPatternCount> patterns, const std::uint8_t *given)
{
    std::copy(given, given + statusPatternCount, patterns.begin());
    patterns[0] = firstStatusPattern;
}

Decoded decode(std::uint8_t byte, std::uint32_t &mask)
{
    Decoded out{};
    out.event.type = KEY_NONE;
    out.note = Note::none;
    if (byte >= routingFirst && byte <= routingLast) {
        out.event.type = KEY_ROUTING;
        out.event.code = byte - routingFirst;
        out.note = Note::cursorKey;
    } else if (std::uint32_t bit = key_bit(byte)) {
        mask |= bit;
    } else if (byte >= keyUpFirst) {
        out = chord(mask);
        mask = 0;
    } else if (byte != passedOver) {
        out.note = Note::unknownByte;
    }
    return out;
}

}  // namespace ht

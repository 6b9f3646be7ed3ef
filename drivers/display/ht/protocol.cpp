/*
 * Builds refresh frames and turns key bytes into key events, doing no I/O itself. Decoder::feed
 * sorts each byte by range or table lookup; key-down bits gather in mask_ across calls until a
 * key-up byte passes them to chord. store_status only changes the kept patterns, which a later
 * build_refresh carries out.
 */
#include "protocol.h"

#include <algorithm>

namespace ht {
namespace {

std::uint32_t key_bit(std::uint8_t byte)
{
    // Table bits are all non-zero, so 0 can mean that the byte is no key-down.
    for (const KeyBit &key : keyTable)
        if (key.byte == byte) return key.bit;
    return 0;
}

using Fed = support::Fed<key_event>;

key_event event(int type, int code = 0, unsigned char dots = 0)
{
    key_event out{};
    out.type = type;
    out.code = code;
    out.dots = dots;
    return out;
}

// The chord the keys in mask make once the first of them goes up.
Fed chord(std::uint32_t mask)
{
    if (mask == 0) return Fed::nothing();  // the rest of a chord already reported
    // Dots 1 and 4 give 0x0001 | 0x0008 = 0x09; no bit lies above 0x00FF here, so the cast loses
    // nothing.
    if ((mask & ~dotKeys) == 0) return Fed::of(event(KEY_DOTS, 0, static_cast<unsigned char>(mask)));
    if (mask == spaceKey) return Fed::of(event(KEY_DOTS, spaceCode));
    if (mask == forwardKey) return Fed::of(event(KEY_COMMAND, CMD_FORWARD));
    // Space or forward alone has returned by now, leaving mixtures such as dot 1 with space,
    // 0x0101. A function key with dot 1, 0x0401, goes on to the last note.
    if (mask <= lastSpaceOrForwardChord) return Fed::noted(6, "unknown key combinaison");
    if (std::find(silentFunctionKeys.begin(), silentFunctionKeys.end(), mask) != silentFunctionKeys.end())
        return Fed::nothing();
    return Fed::noted(6, "unknown function key");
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
    // Has to follow the copy, which would overwrite it.
    patterns[0] = firstStatusPattern;
}

Fed Decoder::feed(std::uint8_t byte)
{
    // 0x25 gives code 5. mask_ is left alone, so a chord still being held survives a routing key.
    if (byte >= routingFirst && byte <= routingLast) {
        Fed out = Fed::of(event(KEY_ROUTING, byte - routingFirst));
        out.note = support::Note{6, "cursor key"};
        return out;
    }
    if (const std::uint32_t bit = key_bit(byte)) {
        mask_ |= bit;
        return Fed::nothing();
    }
    if (byte >= keyUpFirst) {
        const Fed out = chord(mask_);
        mask_ = 0;
        return out;
    }
    if (byte == passedOver) return Fed::nothing();
    return Fed::noted(6, "unknown key pressed 0x%x", byte);
}

}  // namespace ht

/*
 * Turns identities, cell patterns and key reports into bytes and back without touching the port.
 * The identity checks and the model lookup serve detection, and the frame builder serves output.
 * Received bytes enter through feed, which finishes a report already begun or hands the byte to
 * lead to start one. Two members carry a split report between calls, and at most one of them is
 * non-zero.
 */
#include "protocol.h"

#include <algorithm>

namespace al {
namespace {

constexpr std::uint8_t lowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool within(std::uint8_t value, std::uint8_t low, std::uint8_t high) { return value >= low && value <= high; }

}  // namespace

const Model *find_model(int id)
{
    for (const Model &model : models) {
        // The end row also has id 0, so its name is tested before its id.
        if (!model.name) break;
        if (model.id == id) return &model;
    }
    return nullptr;
}

std::optional<int> identity_byte(std::span<const std::uint8_t> reply)
{
    // The exact length also keeps the read behind the prefix in range.
    if (reply.size() != identityLength) return std::nullopt;
    if (!std::equal(identityPrefix.begin(), identityPrefix.end(), reply.begin())) return std::nullopt;
    return reply[identityPrefix.size()];
}

std::size_t write_frame(int start, std::span<const std::uint8_t> patterns, std::span<std::uint8_t> out)
{
    const std::size_t size = frameOverhead + patterns.size();
    // Refused before the first copy, so out stays untouched.
    if (patterns.size() > static_cast<std::size_t>(maxFrameCells) || size > out.size()) return 0;
    auto at = std::copy(writeHeader.begin(), writeHeader.end(), out.begin());
    *at++ = lowByte(start);
    *at++ = lowByte(static_cast<int>(patterns.size()));
    at = std::copy(patterns.begin(), patterns.end(), at);
    *at = writeTrailer;
    return size;
}

namespace {

using Fed = support::Fed<key_event>;

Fed key(int code)
{
    key_event event{};
    event.type = KEY_ROUTING;
    event.code = code;
    return Fed::of(event);
}

// The meaning of a key report's second byte.
Fed second(std::uint8_t lead, std::uint8_t k)
{
    // Byte 0x85 gives code 5; a byte below 0x80 is dropped without a note.
    if (lead == routingKey || lead == routingKeyAlt) return k >= routingBase ? key(k - routingBase) : Fed::nothing();
    if (lead == frontKeys) {
        if (within(k, 0x01, 0x06)) return Fed::nothing();  // a known key without a meaning here
        if (within(k, 0x81, 0x86)) return Fed::noted(6, "to be implemented\n");
        return Fed::noted(6, "(71) unknown key: %x\n", k);
    }
    // Only sideKeys gets this far, since lead stores no other lead byte.
    if (k <= 0x05 || within(k, 0x20, 0x25)) return Fed::nothing();
    if (within(k, 0x80, 0x85)) return Fed::noted(6, "left to be implemented\n");
    if (within(k, 0xA0, 0xA5)) return Fed::noted(6, "right to be implemented\n");
    return Fed::noted(6, "(77) unknown key: 0x%x\n", k);
}

bool is_key_lead(std::uint8_t byte)
{
    return byte == routingKey || byte == routingKeyAlt || byte == frontKeys || byte == sideKeys;
}

}  // namespace

bool could_be_identity(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() > identityLength) return false;
    // A fifth byte is not compared, as any value can be an identity; no bytes at all also pass.
    const std::size_t prefix = std::min(bytes.size(), identityPrefix.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(prefix), identityPrefix.begin());
}

Fed Decoder::lead(std::uint8_t byte)
{
    if (byte == reportCR) return Fed::nothing();
    if (is_key_lead(byte)) {
        lead_ = byte;
        return Fed::nothing();
    }
    if (byte == identityPrefix[0]) {
        identityAt_ = 1;
        return Fed::nothing();
    }
    return Fed::noted(6, "unknow key: %x\n", byte);
}

Fed Decoder::feed(std::uint8_t byte)
{
    if (lead_) {
        const std::uint8_t first = lead_;
        // Cleared whatever the second byte means, so the byte after it starts a new report.
        lead_ = 0;
        return second(first, byte);
    }
    if (identityAt_ == identityPrefix.size()) {
        identityAt_ = 0;
        return Fed::noted(7, "identity 0x%x passed over", byte);
    }
    if (identityAt_ > 0) {
        if (byte == identityPrefix[identityAt_]) {
            ++identityAt_;
            return Fed::nothing();
        }
        // An ESC that begins no identity is an unknown report of its own;
        // the byte after it starts the next report.
        identityAt_ = 0;
        // The counter is cleared first because lead sets it to 1 again when this byte is another
        // ESC. After ESC 'r' 0x82 the 'r' still counts as a lead, and 0x82 gives code 2.
        Fed next = lead(byte);
        // A result holds one note, so the byte's own note goes before the one for ESC.
        if (!next.note.format) next.note = support::Note{6, "unknow key: %x\n", identityPrefix[0]};
        return next;
    }
    return lead(byte);
}

}  // namespace al

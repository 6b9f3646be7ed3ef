/*
 * Finds key reports among incoming bytes, reads the model from an announcement and builds outgoing
 * frames. The two search functions look through a whole buffer and keep nothing, while Decoder
 * works byte by byte: header_byte finds the header, then feed stores a_ and passes it with the
 * next byte to decode_report. Scanning and the tail share matched_, so a header that begins inside
 * a tail is still recognised.
 */
#include "protocol.h"

#include "dot_table.h"

#include <algorithm>

namespace ec {
namespace {

// Bit of the display's cell byte that carries dot n (index n - 1).
constexpr std::array<int, 8> deviceBit{4, 5, 6, 0, 1, 2, 7, 3};
// Dots 1 and 8 together, 0x81, go to bits 4 and 3, so entry 0x81 holds 0x18.
constexpr std::array<std::uint8_t, 256> deviceOrder = dot_table::table(deviceBit);

struct KeyCode {
    std::uint8_t b;
    int type;
    int code;
};
// Rows are compared with the whole byte, not bit by bit, so combined keys need rows of their own:
// 0x05 finds KEY_END, and 0x03 finds nothing.
constexpr std::array<KeyCode, 7> keyMap{{
    {KEY_DOWN, KEY_COMMAND, CMD_DOWN},
    {KEY_BACKWARD, KEY_COMMAND, CMD_BACKWARD},
    {KEY_SPACE, KEY_DOTS, ' '},
    {KEY_END, KEY_COMMAND, CMD_END},
    {KEY_FORWARD, KEY_COMMAND, CMD_FORWARD},
    {KEY_UP, KEY_COMMAND, CMD_UP},
    {KEY_HOME, KEY_COMMAND, CMD_HOME},
}};

}  // namespace

bool holds_identity_reply(std::span<const std::uint8_t> received)
{
    return std::search(received.begin(), received.end(), identityReply.begin(), identityReply.end()) !=
           received.end();
}

int announced_model(std::span<const std::uint8_t> received)
{
    auto at = std::search(received.begin(), received.end(), announcement.begin(), announcement.end());
    // Covers both an absent announcement, where the distance is 0, and one whose m has not come
    // yet, where it is 3. Reading m is valid only past this check.
    if (received.end() - at <= static_cast<std::ptrdiff_t>(announcement.size())) return -1;
    // m counts the cells in two decimal digits: 0x40 for 40.
    const std::uint8_t m = at[announcement.size()];
    const int cells = (m >> 4) * 10 + (m & 0x0F);
    for (std::size_t row = 0; row < models.size(); ++row)
        if (models[row].cells == cells) return static_cast<int>(row);
    return -1;
}

std::uint8_t to_device(std::uint8_t dots) { return deviceOrder[dots]; }

std::size_t build_frame(const Model &model, std::span<const std::uint8_t> cells, std::span<std::uint8_t> out)
{
    const std::size_t length = frame_length(model);
    // The one size check covers every write below. For ECO40 the length is 4 + 4 + 1 + 40 + 2 =
    // 51.
    if (out.size() < length) return 0;
    std::size_t n = 0;
    for (std::uint8_t h : frameHeader) out[n++] = h;
    for (int s = 0; s < model.statusCells; ++s) out[n++] = 0x00;
    out[n++] = SEPARATOR;
    const std::size_t shown = std::min(cells.size(), static_cast<std::size_t>(model.cells));
    for (std::size_t i = 0; i < static_cast<std::size_t>(model.cells); ++i)
        out[n++] = i < shown ? deviceOrder[cells[i]] : 0x00;
    for (std::uint8_t t : frameTrailer) out[n++] = t;
    return n;
}

key_event decode_report(std::uint8_t a, std::uint8_t b)
{
    key_event event{};
    // A routing byte decides alone and b is ignored: 0x80 gives code 0 and 0xCF gives code 79.
    if (a >= ROUTING_FIRST && a <= ROUTING_LAST) {
        event.type = KEY_ROUTING;
        event.code = a - ROUTING_FIRST;
        return event;
    }
    if (a == HELP) {
        event.type = KEY_COMMAND;
        event.code = CMD_HELP;
    }
    // A known b wins over HELP: 0xD5 with 0x01 gives CMD_DOWN, and CMD_HELP remains only when no
    // row matches.
    for (const auto &k : keyMap) {
        if (k.b != b) continue;
        event = key_event{};
        event.type = k.type;
        event.code = k.code;
        event.dots = 0x00;  // the space key: an empty chord
        break;
    }
    return event;
}

bool Decoder::header_byte(std::uint8_t byte)
{
    if (byte == keyHeader[matched_]) {
        if (++matched_ < keyHeader.size()) return false;
        matched_ = 0;
        return true;
    }
    // The mismatched byte may itself begin a header: in 10 10 02 88 the second 10 restarts the
    // match at 1 and the header is still found. DLE occurs only at the header's start, so no
    // longer partial match can survive.
    matched_ = byte == keyHeader[0] ? 1 : 0;
    return false;
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    switch (stage_) {
    case Stage::scan:
        if (header_byte(byte)) stage_ = Stage::a;
        return Fed::nothing();
    case Stage::a:
        a_ = byte;
        stage_ = Stage::b;
        return Fed::nothing();
    case Stage::b: {
        // The key is given before the tail has been read, so the caller can tell from in_tail()
        // that bytes of this packet are still due.
        stage_ = Stage::tail;
        tail_ = 0;
        const key_event event = decode_report(a_, byte);
        return event.type == KEY_NONE ? Fed::nothing() : Fed::of(event);
    }
    case Stage::tail: {
        // The tail ends with DLE ETX, after its most bytes, or where DLE STX
        // begins the next packet.
        const bool afterDle = matched_ == 1;
        ++tail_;
        if (afterDle && byte == ETX) {
            matched_ = 0;
            stage_ = Stage::scan;
            return Fed::nothing();
        }
        header_byte(byte);
        // matched_ keeps its value on the way back to scan: after DLE STX it is 2, so an 0x88 next
        // completes the new header.
        if (matched_ >= 2 || tail_ >= keyTailMax) stage_ = Stage::scan;
        return Fed::nothing();
    }
    }
    return Fed::nothing();
}

}  // namespace ec

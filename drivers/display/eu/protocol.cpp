#include "protocol.h"

#include <algorithm>
#include <utility>

namespace eu {
namespace {

// Appends b, escaped when it is a control byte. The caller has checked room.
std::size_t put_escaped(std::span<std::uint8_t> out, std::size_t at, std::uint8_t b)
{
    if (needs_escape(b)) out[at++] = DLE;
    out[at++] = b;
    return at;
}

void store(Receiver &rx, std::uint8_t byte)
{
    // Bytes beyond the buffer are dropped; the checksum then decides.
    if (rx.count < static_cast<int>(receiveCapacity)) rx.buffer[static_cast<std::size_t>(rx.count++)] = byte;
}

key_event no_key() { return key_event{}; }

SubMessage key(key_event event)
{
    SubMessage m;
    m.kind = SubMessage::Key;
    m.key = event;
    return m;
}

SubMessage kind(SubMessage::Kind k)
{
    SubMessage m;
    m.kind = k;
    return m;
}

// Acts on one sub-message whose L bytes start at `at` (class letter first),
// all of them inside the payload.
SubMessage interpret(const Receiver &rx, std::size_t at, int length)
{
    if (length < headerLength) return kind(SubMessage::Ignored);
    const auto byte = [&](int n) { return rx.buffer[at + static_cast<std::size_t>(n) - 1]; };  // n from the length byte
    const std::uint8_t cls = byte(1);
    const std::uint8_t type = byte(2);

    if (cls == classKey) {
        if (type == typeBrailleKeys) {
            if (length < brailleKeysLength) return kind(SubMessage::Ignored);
            const std::uint8_t d0 = byte(3), d1 = byte(4);
            if (d0 & notAChord) return kind(SubMessage::Ignored);
            key_event e = no_key();
            e.type = KEY_DOTS;
            e.dots = static_cast<unsigned char>((d0 & chordMaskLow) | ((d1 & chordMaskHigh) << chordHighShift));
            return key(e);
        }
        if (type == typeRouting) {
            if (length < oneDataByteLength) return kind(SubMessage::Ignored);
            key_event e = no_key();
            e.type = KEY_ROUTING;
            e.code = byte(3) - 1;  // the display counts cells from 1
            return key(e);
        }
        if (type == typeFunction) {
            if (length < oneDataByteLength) return kind(SubMessage::Ignored);
            const std::uint8_t letter = byte(3);
            for (const auto &f : functionKeys) {
                if (f.letter != letter) continue;
                key_event e = no_key();
                e.type = KEY_COMMAND;
                e.code = f.command;
                return key(e);
            }
            return kind(SubMessage::Ignored);
        }
        return kind(SubMessage::UndefinedKey);
    }
    if (cls == classReport && type == typeSpeech) return kind(SubMessage::SpeechMissing);
    if (cls == classSystem && type == typeIdentity) {
        if (length < identityLength) return kind(SubMessage::Ignored);
        const std::uint8_t digit = byte(5);
        // Only '1' to '9' make a display size; anything else leaves it unknown.
        if (digit < '1' || digit > '9') return kind(SubMessage::Ignored);
        SubMessage m = kind(SubMessage::Identity);
        m.cells = cellsPerIdentityDigit * (digit - '0');
        return m;
    }
    return kind(SubMessage::Ignored);
}

}  // namespace

std::size_t encode_packet(std::span<const std::uint8_t> payload, std::uint8_t counter, std::span<std::uint8_t> out)
{
    if (payload.empty() || out.size() < packet_capacity(payload.size())) return 0;
    std::size_t at = 0;
    std::uint8_t checksum = 0;
    out[at++] = SOH;
    for (std::uint8_t b : payload) {
        checksum ^= b;
        at = put_escaped(out, at, b);
    }
    out[at++] = counter;  // the counter always has its top bit set from the second packet on; never escaped
    checksum ^= counter;
    at = put_escaped(out, at, checksum);
    out[at++] = EOT;
    return at;
}

std::size_t build_display_payload(std::span<const char> text, std::span<const std::uint8_t> dots,
                                  std::span<std::uint8_t> out)
{
    const std::size_t cells = text.size();
    const std::size_t size = display_payload_size(cells);
    if (dots.size() < cells || out.size() < size) return 0;
    const auto length = static_cast<std::uint8_t>((cells + headerLength) & 0xFF);
    std::size_t at = 0;
    out[at++] = length;
    out[at++] = classDisplay;
    out[at++] = typeLine;
    for (char c : text) out[at++] = static_cast<std::uint8_t>(c);
    out[at++] = length;
    out[at++] = classDisplay;
    out[at++] = typePatterns;
    std::copy_n(dots.begin(), cells, out.begin() + static_cast<std::ptrdiff_t>(at));
    return size;
}

Reply receive_byte(Receiver &rx, std::uint8_t byte)
{
    if (rx.escape) {
        rx.escape = false;
        store(rx, byte);
        return Reply::None;
    }
    if (rx.skip) {
        rx.skip = false;
        return Reply::None;
    }
    switch (byte) {
    case NAK:
        rx.skip = true;
        rx.count = 0;
        return Reply::None;
    case SOH:
    case ACK:
        rx.count = 0;
        return Reply::None;
    case DLE:
        rx.escape = true;
        return Reply::None;
    case EOT: {
        if (rx.count < minimumPacket) return Reply::None;
        const auto last = static_cast<std::size_t>(rx.count - 1);
        std::uint8_t checksum = 0;
        for (std::size_t i = 0; i < last; ++i) checksum ^= rx.buffer[i];
        // On either fault the buffer stays as it is until the next SOH.
        if (checksum != rx.buffer[last]) return Reply::NakChecksum;
        if (rx.buffer[last - 1] < counterTopBit) return Reply::NakCounter;
        rx.count -= 2;  // counter and checksum stay behind the payload
        rx.position = 0;
        rx.ready = true;
        return Reply::Ack;
    }
    default:
        store(rx, byte);
        return Reply::None;
    }
}

SubMessage next_submessage(Receiver &rx)
{
    if (!rx.ready) return kind(SubMessage::End);
    // position <= count < 256 here: the length byte is inside the buffer
    // (at the end of the payload it is the counter, 0x80 or more).
    const int length = rx.buffer[static_cast<std::size_t>(rx.position)];
    rx.position += 1;
    if (length > maxSubMessageLength || rx.position + length > rx.count) {
        rx.ready = false;
        return kind(SubMessage::End);
    }
    const auto at = static_cast<std::size_t>(rx.position);
    rx.position += length;
    SubMessage m = interpret(rx, at, length);
    if (length >= 1) m.cls = rx.buffer[at];
    if (length >= 2) m.type = rx.buffer[at + 1];
    return m;
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    if (rx_.ready) {
        // The driver takes a packet's keys before the next byte; a packet
        // still being taken apart is done with first, its keys dropped.
        while (next_submessage(rx_).kind != SubMessage::End) {
        }
    }
    if (byte == NAK && !rx_.escape && !rx_.skip) refusal_ = true;
    switch (receive_byte(rx_, byte)) {
    case Reply::Ack: answer_ = {ACK, 0}; answerLength_ = 1; break;
    case Reply::NakChecksum: answer_ = {NAK, nakBadChecksum}; answerLength_ = 2; break;
    case Reply::NakCounter: answer_ = {NAK, nakBadCounter}; answerLength_ = 2; break;
    case Reply::None: break;
    }
    return take_apart();
}

support::Fed<key_event> Decoder::resume() { return take_apart(); }

support::Fed<key_event> Decoder::take_apart()
{
    support::Fed<key_event> fed;
    while (rx_.ready) {
        const SubMessage m = next_submessage(rx_);
        switch (m.kind) {
        case SubMessage::End: break;
        case SubMessage::Key: fed.event = m.key; return fed;
        case SubMessage::Identity:
            if (identity_ == 0) identity_ = m.cells;
            break;
        case SubMessage::SpeechMissing: speechMissing_ = true; break;
        case SubMessage::UndefinedKey: fed.note = support::Note{6, "Undefined Braille key", 0}; break;
        case SubMessage::Ignored:
            if (m.cls == classSystem && m.type == typeIdentity) refusal_ = true;
            break;
        }
    }
    return fed;
}

std::span<const std::uint8_t> Decoder::take_answer()
{
    const std::size_t length = answerLength_;
    answerLength_ = 0;
    return std::span<const std::uint8_t>(answer_.data(), length);
}

bool Decoder::take_speech_missing() { return std::exchange(speechMissing_, false); }

bool Decoder::take_refusal() { return std::exchange(refusal_, false); }

}  // namespace eu

/*
 * Turns the display's bytes into identity answers and key events, and cells into frames, without
 * touching the port. At open, find_answer locates an answer among the received bytes, and
 * model_character accepts just that slice. For keys, Decoder::feed gathers one report at a time,
 * sized by report_length, and take_report merges it into the held and pressed keys until a release
 * lets chord_event name the result. State lasts between calls only in the Decoder.
 */
#include "protocol.h"

#include <algorithm>

namespace vario {

const Model *find_model(char character)
{
    for (const Model &model : models)
        if (model.character == character) return &model;
    return nullptr;
}

std::optional<char> model_character(std::span<const std::uint8_t> reply)
{
    // The exact size is tested first, which keeps the indexed reads within the reply.
    if (reply.size() == identityReplyLength && reply[0] == ESC && reply[1] == IDENTITY)
        return static_cast<char>(reply[modelCharacterIndex]);
    if (std::ranges::equal(reply, oldVarioReply)) return oldVarioModel;
    return std::nullopt;
}

std::size_t write_frame(std::span<const std::uint8_t> cells, std::span<std::uint8_t> out)
{
    // Tests the worst case, so the loop needs no bounds checks: 40 cells require 82 bytes even if
    // none is ESC.
    if (out.size() < frame_capacity(cells.size())) return 0;
    auto at = std::copy(writeHeader.begin(), writeHeader.end(), out.begin());
    for (std::uint8_t pattern : cells) {
        // Cells 1B 07 go out as 1B 1B 07 after the header.
        if (pattern == ESC) *at++ = ESC;
        *at++ = pattern;
    }
    return static_cast<std::size_t>(at - out.begin());
}

std::optional<int> report_length(std::uint8_t kind, int routingBytes)
{
    if (kind == ROUTING_KEYS) return routingBytes;
    if (kind == KEY_REPORT) return keyReportLength;
    return std::nullopt;
}

FoundAnswer find_answer(std::span<const std::uint8_t> bytes)
{
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] != ESC) continue;
        const auto rest = bytes.subspan(at);
        if (rest.size() >= identityReplyLength && rest[1] == IDENTITY) return {FoundAnswer::Complete, at, identityReplyLength};
        if (rest.size() >= oldVarioReply.size() && std::ranges::equal(rest.first(oldVarioReply.size()), oldVarioReply))
            return {FoundAnswer::Complete, at, oldVarioReply.size()};
        // The start of either answer, the rest still to come.
        const bool identityStart = rest.size() < identityReplyLength && (rest.size() < 2 || rest[1] == IDENTITY);
        // The size test must precede first(), which may not ask for more than the three bytes
        // there are.
        const bool oldStart = rest.size() < oldVarioReply.size() &&
                              std::ranges::equal(rest, std::span(oldVarioReply).first(rest.size()));
        // Bytes 00 1B 84 give Partial at 1; an ESC that begins neither answer is passed over.
        if (identityStart || oldStart) return {FoundAnswer::Partial, at, 0};
    }
    return {};
}

std::optional<key_event> chord_event(std::span<const std::uint8_t> routing, std::uint8_t keys)
{
    int cell = -1, routingKeys = 0;
    for (std::size_t byte = 0; byte < routing.size(); ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (routing[byte] & (1u << bit)) {
                // Byte 2, bit 3 is cell 19. With several keys the last one stays here, but it is
                // used only when the count is 1.
                cell = static_cast<int>(byte) * 8 + bit;
                ++routingKeys;
            }
    key_event event{};
    if (routingKeys == 1 && keys == 0) {
        event.type = KEY_ROUTING;
        event.code = cell;
        return event;
    }
    if (routingKeys != 0) return std::nullopt;
    // The match is exact: D1 with D2 (0x03) has no entry and yields nullopt.
    for (const KeyCommand &k : keyCommands)
        if (k.keys == keys) {
            event.type = KEY_COMMAND;
            event.code = k.command;
            return event;
        }
    return std::nullopt;
}

// A whole report: the keys that went down join those pressed together; when
// one of them came up, the keys pressed together make their event.
support::Fed<key_event> Decoder::take_report()
{
    using Fed = support::Fed<key_event>;
    bool released = false;
    if (kind_ == ROUTING_KEYS) {
        for (int i = 0; i < routingBytes_; ++i) {
            const auto at = static_cast<std::size_t>(i);
            // Releases and new presses are both worked out against the previous state, so
            // routingDown_ is overwritten last.
            released = released || (routingDown_[at] & ~body_[at]) != 0;
            routingPressed_[at] = static_cast<std::uint8_t>(routingPressed_[at] | (body_[at] & ~routingDown_[at]));
            routingDown_[at] = body_[at];
        }
    } else {
        // Going from 0x07 to 0x06 is a release, while keysPressed_ still holds 0x07, the chord for
        // CMD_HOME.
        released = (keysDown_ & ~body_[0]) != 0;
        keysPressed_ = static_cast<std::uint8_t>(keysPressed_ | (body_[0] & ~keysDown_));
        keysDown_ = body_[0];
    }
    const bool routing = std::ranges::any_of(routingPressed_, [](std::uint8_t b) { return b != 0; });
    // Once a chord has been reported, its remaining keys come up with nothing pressed and give no
    // second event.
    if (!released || (keysPressed_ == 0 && !routing)) return Fed::nothing();
    const auto event = chord_event(
        std::span<const std::uint8_t>(routingPressed_.data(), static_cast<std::size_t>(routingBytes_)), keysPressed_);
    const std::uint8_t keys = keysPressed_;
    // Cleared even when the chord names no key, so it cannot mix with the next one.
    routingPressed_.fill(0);
    keysPressed_ = 0;
    if (event) return Fed::of(*event);
    if (routing) return Fed::noted(6, "routing keys pressed together (display keys 0x%02X): no key", keys);
    return Fed::noted(6, "display keys 0x%02X: no command", keys);
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    switch (expect_) {
    case Expect::Escape:
        if (byte != ESC) return Fed::noted(3, "unrecognized byte (garbage...?)");
        expect_ = Expect::Kind;
        return Fed::nothing();
    case Expect::Kind: {
        const auto length = report_length(byte, routingBytes_);
        // Keeps the body within body_; a length of 0, as with a default Decoder's routing report,
        // is dropped without a note.
        if (!length || *length <= 0 || *length > maxRoutingBytes) {
            expect_ = Expect::Escape;
            return length ? Fed::nothing() : Fed::noted(3, "Unknow key type");
        }
        kind_ = byte;
        got_ = 0;
        left_ = *length;
        expect_ = Expect::Body;
        return Fed::nothing();
    }
    case Expect::Body:
        // Body bytes are taken by count, so 0x1B here is key data.
        body_[static_cast<std::size_t>(got_++)] = byte;
        if (--left_ > 0) return Fed::nothing();
        expect_ = Expect::Escape;
        return take_report();
    }
    return Fed::nothing();
}

}  // namespace vario

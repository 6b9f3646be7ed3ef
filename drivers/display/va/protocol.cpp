/*
 * Turns received bytes into a model at open and cells into frames at refresh, without touching the
 * port. find_answer locates an answer among the received bytes, model_character takes one
 * character from a reply of exact length, and find_model maps it to a table entry. That entry's
 * routingBytes tells Decoder how long a routing report is. Only Decoder keeps state between calls.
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
    if (reply.size() == identityReplyLength && reply[0] == ESC && reply[1] == IDENTITY)
        return static_cast<char>(reply[modelCharacterIndex]);
    if (std::ranges::equal(reply, oldVarioReply)) return oldVarioModel;
    return std::nullopt;
}

std::size_t write_frame(std::span<const std::uint8_t> cells, std::span<std::uint8_t> out)
{
    // Checked once for the worst case, so the loop needs no bounds test: 40 cells need 82 bytes
    // even when none is ESC.
    if (out.size() < frame_capacity(cells.size())) return 0;
    auto at = std::copy(writeHeader.begin(), writeHeader.end(), out.begin());
    for (std::uint8_t pattern : cells) {
        // Cells 01 1B give the frame 1B 01 01 1B 1B, five bytes.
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
        const bool oldStart = rest.size() < oldVarioReply.size() &&
                              std::ranges::equal(rest, std::span(oldVarioReply).first(rest.size()));
        // Length stays 0 here: 1B 84 and ten more bytes make 12, below 18, so only the position is
        // known.
        if (identityStart || oldStart) return {FoundAnswer::Partial, at, 0};
    }
    return {};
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
        // A length of zero would let left_ drop below zero in Body and miss the way back to
        // Escape.
        if (!length || *length <= 0) {
            expect_ = Expect::Escape;
            return length ? Fed::nothing() : Fed::noted(3, "Unknow key type");
        }
        left_ = *length;
        expect_ = Expect::Body;
        return Fed::nothing();
    }
    case Expect::Body:
        // Bytes are counted, not examined, so an ESC inside a report does not start a new one.
        if (--left_ == 0) expect_ = Expect::Escape;
        return Fed::nothing();
    }
    return Fed::nothing();
}

}  // namespace vario

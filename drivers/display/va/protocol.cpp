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
    if (out.size() < frame_capacity(cells.size())) return 0;
    auto at = std::copy(writeHeader.begin(), writeHeader.end(), out.begin());
    for (std::uint8_t pattern : cells) {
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

}  // namespace vario

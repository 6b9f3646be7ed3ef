#include "protocol.h"

#include "dot_table.h"

#include <algorithm>

namespace ec {
namespace {

// Bit of the display's cell byte that carries dot n (index n - 1).
constexpr std::array<int, 8> deviceBit{4, 5, 6, 0, 1, 2, 7, 3};
constexpr std::array<std::uint8_t, 256> deviceOrder = dot_table::table(deviceBit);

struct KeyCode {
    std::uint8_t b;
    int type;
    int code;
};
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

bool is_identity_reply(std::span<const std::uint8_t> reply)
{
    return reply.size() >= identityReply.size() &&
           std::equal(identityReply.begin(), identityReply.end(), reply.begin());
}

int announced_model(std::span<const std::uint8_t> received)
{
    auto at = std::search(received.begin(), received.end(), announcement.begin(), announcement.end());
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

std::size_t first_report_end(std::span<const std::uint8_t> bytes)
{
    auto header = std::search(bytes.begin(), bytes.end(), keyHeader.begin(), keyHeader.end());
    if (bytes.end() - header < static_cast<std::ptrdiff_t>(keyHeader.size() + 2)) return 0;
    return static_cast<std::size_t>(header - bytes.begin()) + keyHeader.size() + 2;
}

std::size_t unfinished_report(std::span<const std::uint8_t> bytes)
{
    auto header = std::search(bytes.begin(), bytes.end(), keyHeader.begin(), keyHeader.end());
    if (header != bytes.end()) return static_cast<std::size_t>(bytes.end() - header);
    for (std::size_t part = keyHeader.size() - 1; part > 0; --part)
        if (bytes.size() >= part && std::equal(keyHeader.begin(), keyHeader.begin() + static_cast<std::ptrdiff_t>(part),
                                               bytes.end() - static_cast<std::ptrdiff_t>(part)))
            return part;
    return 0;
}

key_event decode_keys(std::span<const std::uint8_t> received)
{
    key_event event{};
    if (received.size() <= static_cast<std::size_t>(keyReadShort)) return event;
    return decode_report(received);
}

key_event decode_report(std::span<const std::uint8_t> received)
{
    key_event event{};
    auto header = std::search(received.begin(), received.end(), keyHeader.begin(), keyHeader.end());
    if (header == received.end() || received.end() - header < static_cast<std::ptrdiff_t>(keyHeader.size() + 2))
        return event;
    const std::uint8_t a = header[keyHeader.size()];
    const std::uint8_t b = header[keyHeader.size() + 1];

    if (a == HELP) {
        event.type = KEY_COMMAND;
        event.code = CMD_HELP;
    }
    if (a >= ROUTING_FIRST && a <= ROUTING_LAST) {
        key_event routing{};
        routing.type = KEY_ROUTING;
        routing.code = a - ROUTING_FIRST;
        return routing;
    }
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

}  // namespace ec

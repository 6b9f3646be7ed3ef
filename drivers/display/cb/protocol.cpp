#include "protocol.h"

#include "dot_table.h"

namespace cb {
namespace {

struct Model {
    std::uint8_t byte;
    int cells;
};
constexpr std::array<Model, 7> models{{
    {0x00, 20}, {0x01, 40}, {0x02, 80}, {0x04, 40}, {0x07, 20}, {0x08, 40}, {0x09, 80},
}};

// Bit of the display's cell byte that carries dot n (index n - 1).
constexpr std::array<int, 8> deviceBit{0, 1, 2, 7, 6, 5, 3, 4};
constexpr std::array<std::uint8_t, 256> deviceOrder = dot_table::table(deviceBit);

key_event command(int code)
{
    key_event event{};
    event.type = KEY_COMMAND;
    event.code = code;
    return event;
}

}  // namespace

int model_cells(std::uint8_t model)
{
    for (const auto &m : models)
        if (m.byte == model) return m.cells;
    return 0;
}

std::uint8_t to_device(std::uint8_t dots) { return deviceOrder[dots]; }

std::size_t build_frame(std::span<const std::uint8_t> status, std::span<const std::uint8_t> cells,
                        std::span<std::uint8_t> out)
{
    std::size_t n = 0;
    auto put = [&](std::uint8_t byte) {
        if (n >= out.size()) return false;
        out[n++] = byte;
        return true;
    };
    // Data bytes that equal ESC go out twice, so that the display does not
    // take them for the start of a command.
    auto put_data = [&](std::uint8_t byte) { return put(byte) && (byte != ESC || put(ESC)); };

    if (!put(ESC) || !put(FRAME)) return 0;
    for (std::uint8_t s : status)
        if (!put_data(s)) return 0;
    for (std::uint8_t c : cells)
        if (!put_data(deviceOrder[c])) return 0;
    return n;
}

KeyDecoder::Step KeyDecoder::feed(std::uint8_t byte)
{
    Step step;
    step.done = true;
    switch (stage_) {
    case Stage::start:
        if (byte != ESC) return step;
        stage_ = Stage::kind;
        step.done = false;
        return step;
    case Stage::kind:
        if (byte == KEY) {
            stage_ = Stage::key;
            step.done = false;
        } else if (byte == ROUTING) {
            stage_ = Stage::routing;
            step.done = false;
        } else {
            stage_ = Stage::start;
            step.note = Note::unknownType;
        }
        return step;
    case Stage::key:
        if (byte == 0) {
            stage_ = Stage::thumb;
            step.done = false;
            return step;
        }
        stage_ = Stage::start;
        step.event = command(CMD_FORWARD);
        step.note = Note::key;
        step.value = byte;
        return step;
    case Stage::thumb:
        stage_ = Stage::start;
        switch (byte) {
        case THUMB_FORWARD: step.event = command(CMD_FORWARD); break;
        case THUMB_UP: step.event = command(CMD_UP); break;
        case THUMB_BACKWARD: step.event = command(CMD_BACKWARD); break;
        default:
            step.note = Note::unknownThumb;
            step.value = byte;
            break;
        }
        return step;
    case Stage::routing:
        stage_ = Stage::start;
        if (byte >= routingOffset) {
            step.event.type = KEY_ROUTING;
            step.event.code = byte - routingOffset;
        }
        return step;
    }
    return step;
}

}  // namespace cb

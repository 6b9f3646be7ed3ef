/*
 * Finds the model byte, decodes key reports and builds the frame to send. model_from scans the
 * whole span it is given afresh and keeps nothing, while Decoder takes one byte per call and holds
 * its place in stage_. When an answer has come, feed calls answer(), which moves awaiting_ into
 * answered_ for take_answer to collect. build_frame and to_device share one lookup table, built at
 * compile time.
 */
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
// Dots 4 and 8 together, 0x88, go to bits 7 and 4, so entry 0x88 holds 0x90.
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

std::optional<std::uint8_t> model_from(std::span<const std::uint8_t> heard, bool final)
{
    const std::size_t n = heard.size();
    for (std::size_t i = 0; i < n;) {
        if (heard[i] != ESC) {
            // A byte counts as the model byte only when it stands alone, at the end or before an
            // ESC: 08 1B 4B 01 gives 08, while 08 01 is skipped as a pair.
            if (i + 1 == n || heard[i + 1] == ESC) return heard[i];
            i += 2;  // a two-byte answer
            continue;
        }
        if (i + 1 == n) return final ? std::optional<std::uint8_t>(ESC) : std::nullopt;
        std::size_t length = 2;
        // ESC 'K' cut off before its third byte gets length 3, which runs past n, so the result
        // stays open until more bytes are heard.
        if (heard[i + 1] == QUERY) length = 3;
        else if (heard[i + 1] == ROUTING) length = 3;
        else if (heard[i + 1] == KEY) length = i + 2 < n && heard[i + 2] == 0 ? 4 : 3;
        if (i + length > n) return std::nullopt;
        if (heard[i + 1] == QUERY) return heard[i + 2];
        i += length;
    }
    return std::nullopt;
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

    // The ESC that opens the command goes through put, not put_data: doubled, it would read as
    // data.
    if (!put(ESC) || !put(FRAME)) return 0;
    for (std::uint8_t s : status)
        if (!put_data(s)) return 0;
    // Doubling looks at the mapped byte: dots byte 0xC3 becomes 0x1B and takes two bytes, while
    // dots byte 0x1B becomes 0xC3 and takes one. Status cells go out unmapped.
    for (std::uint8_t c : cells)
        if (!put_data(deviceOrder[c])) return 0;
    return n;
}

void Decoder::answer()
{
    // Copying awaiting_ instead of setting true keeps an answer that no query waits for from being
    // counted.
    answered_ = awaiting_;
    awaiting_ = false;
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    switch (stage_) {
    case Stage::start:
        if (byte == ESC)
            stage_ = Stage::kind;
        else if (awaiting_)
            stage_ = Stage::answerSecond;  // the first of a two-byte answer
        // Otherwise the byte begins nothing and is dropped.
        return Fed::nothing();
    case Stage::answerSecond:
        // The second byte is taken whatever its value; even an ESC starts no report here.
        stage_ = Stage::start;
        answer();
        return Fed::nothing();
    case Stage::kind:
        stage_ = Stage::start;
        if (byte == KEY) {
            stage_ = Stage::key;
        } else if (byte == ROUTING) {
            stage_ = Stage::routing;
        } else if (byte == QUERY) {
            // The answer ESC '?'; the model byte that may follow is the
            // display's and is passed over (a late answer's too).
            stage_ = Stage::afterQuery;
            answer();
        } else if (awaiting_) {
            answer();  // a two-byte answer that begins with ESC
        } else {
            return Fed::noted(6, "Unknown key type");
        }
        return Fed::nothing();
    case Stage::afterQuery:
        // This ESC came in place of a model byte and already opens the next report, which would be
        // lost if it were dropped.
        if (byte == ESC) {
            stage_ = Stage::kind;
            return Fed::nothing();
        }
        stage_ = Stage::start;
        return Fed::nothing();
    case Stage::key:
        if (byte == 0) {
            stage_ = Stage::thumb;
            return Fed::nothing();
        }
        stage_ = Stage::start;
        return Fed{command(CMD_FORWARD), support::Note{6, "key : %d", byte}};
    case Stage::thumb:
        stage_ = Stage::start;
        switch (byte) {
        case THUMB_FORWARD: return Fed::of(command(CMD_FORWARD));
        case THUMB_UP: return Fed::of(command(CMD_UP));
        case THUMB_BACKWARD: return Fed::of(command(CMD_BACKWARD));
        default: return Fed::noted(6, "unknown thumb key : %d", byte);
        }
    case Stage::routing: {
        stage_ = Stage::start;
        // Byte 6 gives code 0; a smaller byte would give a negative code.
        if (byte < routingOffset) return Fed::nothing();
        key_event event{};
        event.type = KEY_ROUTING;
        event.code = byte - routingOffset;
        return Fed::of(event);
    }
    }
    return Fed::nothing();
}

}  // namespace cb

/*
 * Judges the identification answer, encodes cells into an outgoing frame and pairs incoming bytes
 * into key events. Decoder::feed holds back the first byte of a pair, and parse_report interprets
 * the pair once the second arrives. The decoder's fields are the only state kept between calls;
 * the other functions depend on their arguments alone.
 */
#include "protocol.h"

namespace bn {

Identity parse_identity(std::span<const std::uint8_t> answer)
{
    Identity id;
    if (!answer.empty() && answer[0] != identityAnswer) {
        id.result = Answer::badType;
        return id;
    }
    // The result is still the default tooShort here, which also covers an empty answer.
    if (answer.size() < answerLength) return id;
    id.statusCells = answer[1];
    id.textCells = answer[2];
    id.result = id.textCells == 0 ? Answer::noCells : Answer::ok;
    return id;
}

std::size_t build_frame(std::span<const std::uint8_t> cells, int statusCells, std::span<std::uint8_t> out)
{
    if (statusCells < 0) return 0;
    // Room for every cell doubled, so the loop below cannot run past `out`.
    if (out.size() < 2 + static_cast<std::size_t>(statusCells) + 2 * cells.size()) return 0;
    // With one status cell and cells 01 1B, the frame is 1B 42 00 01 1B 1B: six bytes, where the
    // check above asked for seven.
    std::size_t n = 0;
    out[n++] = ESC;
    out[n++] = frameCommand;
    for (int i = 0; i < statusCells; ++i) out[n++] = blankStatus;
    for (std::uint8_t c : cells) {
        if (c == ESC) out[n++] = ESC;
        out[n++] = c;
    }
    return n;
}

key_event parse_report(std::uint8_t b0, std::uint8_t b1)
{
    key_event key{};
    switch (b0) {
    case reportChord:
        if (b1 != 0) {
            key.type = KEY_DOTS;
            key.dots = b1;
        }
        break;
    case reportChordCommand:
        key.dots = b1;
        // No dots here means the space key, reported as KEY_DOTS with a code, whereas an empty
        // plain chord gives no key.
        if (b1 == 0) {
            key.type = KEY_DOTS;
            key.code = spaceCode;
        } else {
            key.type = KEY_DOTS_COMMAND;
        }
        break;
    case reportAux1:
        if (b1 == aux1Data) {
            key.type = KEY_COMMAND;
            key.code = CMD_AUX_1;
        }
        break;
    case reportAux2:
        if (b1 == aux2Data) {
            key.type = KEY_COMMAND;
            key.code = CMD_AUX_2;
        }
        break;
    case reportThumb:
        for (const ThumbKey &t : thumbKeys) {
            if (t.data == b1) {
                key.type = KEY_COMMAND;
                key.code = t.command;
            }
        }
        break;
    case reportRouting:
        key.type = KEY_ROUTING;
        key.code = b1;
        break;
    default:
        break;
    }
    return key;
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    if (!waiting_) {
        waiting_ = true;
        first_ = byte;
        return Fed::nothing();
    }
    // Cleared before the report is judged, so an unknown first byte uses up its partner too: after
    // 10 85, the 85 does not start a new report.
    waiting_ = false;
    if (!known_report(first_)) return Fed::noted(6, "unknown command 0x%x\n", first_);
    const key_event key = parse_report(first_, byte);
    return key.type == KEY_NONE ? Fed::nothing() : Fed::of(key);
}

}  // namespace bn

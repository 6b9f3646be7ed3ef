// BrailleNote: one row of cells as the display reports them. The display
// names its status and text cell counts in answer to an identification
// query; every refresh is one frame with the ESC bytes doubled; keys come
// as two-byte reports.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "receive.h"
#include "sender.h"
#include "support.h"

#include <algorithm>
#include <array>

namespace bn {
namespace {

constexpr support::Line line{.speed = 38400, .parity = support::Parity::Keep, .stopBits = 2};
// The query goes out as soon as the line is open and the answer is taken as
// soon as its three bytes have come; the display may take up to this long
// to answer.
constexpr int answerMs = 3000;
constexpr int rows = 1;
// Bytes one readbrl feeds the decoder at most.
constexpr int readBudget = 256;

struct State {
    int port = 0;         // 1 while the port is open
    int statusCells = 0;  // from the identification answer
    support::Cells cells;  // as many as the display has text cells
    support::Bytes frame;
    support::Sender sender;
    Decoder decoder;
};
State state;

char fail(display_info *info, const char *text)
{
    support::seterror("%s", text);
    closebrl(info);
    return 0;
}

}  // namespace
}  // namespace bn

using namespace bn;

BRL_EXPORT const char *identbrl(void) { return "BrailleNote (PDI)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;

    const support::Probe identify{
        .request = identifyQuery,
        .answerMs = answerMs,
        .answerBytes = answerLength,
        .shortWriteText = "Error writing to port",
    };
    const char *problem = nullptr;
    Identity id;
    std::array<std::uint8_t, answerLength> answer{};
    std::size_t got = 0;
    const auto result =
        support::probe(identify, answer, got, [&problem, &id](std::span<const std::uint8_t> bytes, bool final) {
            id = parse_identity(bytes);
            switch (id.result) {
            // A first byte that is not the answer's ends the wait at once.
            case Answer::badType: problem = "Bad display type"; return support::Verdict::Fail;
            case Answer::tooShort:
                if (!final) return support::Verdict::Incomplete;
                problem = "Error reading from display";
                return support::Verdict::Fail;
            case Answer::ok:
            case Answer::noCells: break;
            }
            return support::Verdict::Accept;
        });
    if (result != support::ProbeResult::Accepted) {
        // A short write has set its own text.
        if (problem) support::seterror("%s", problem);
        closebrl(info);
        return 0;
    }
    support::log(6, "BrailleNote detected");
    state.statusCells = id.statusCells;
    // A display that claims no text cells cannot be written to; refuse it
    // here rather than allocate empty buffers.
    if (id.result == Answer::noCells) return fail(info, "Display reports no text cells");

    if (!state.cells.allocate(static_cast<std::size_t>(id.textCells)) ||
        !state.frame.allocate(frame_capacity(id.textCells, id.statusCells))) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, id.textCells, rows);
    state.sender.reset();
    state.decoder.reset();
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    state.frame.release();
    state.sender.reset();
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

// A refresh of what the display already shows sends nothing; one that
// finds the line still busy waits at most about its wire time, and
// otherwise goes out with the next call (the newest frame only).
BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !state.frame) return;
    const auto cells = std::min(static_cast<std::size_t>(std::max(info->width, 0)), state.cells.count);
    const std::span<const std::uint8_t> dots(info->dots, cells);
    const std::size_t length =
        build_frame(dots, state.statusCells, std::span<std::uint8_t>(state.frame.data, state.frame.size));
    // A short write is not reported.
    state.sender.send(std::span<const std::uint8_t>(state.frame.data, length), dots);
}

BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    if (!state.port) return key_event{};
    return support::pump(state.decoder, readBudget).value_or(key_event{});
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

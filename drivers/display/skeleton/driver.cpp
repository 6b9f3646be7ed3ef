// Skeleton driver: the line, one handshake, a cell buffer, refreshes and
// routing keys. Every piece of repeated work is the support layer's: the
// open with the standard failure text (open_line), the request, the wait
// for its answer and the verdict (probe), the buffers handed to the
// library (Cells, release_display), refreshes that send changed cells only
// and never fall behind (Sender), and reading the line into the decoder
// within a bound (pump).
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "receive.h"
#include "sender.h"
#include "support.h"

#include <array>

namespace skeleton {
namespace {

constexpr support::Line line{.speed = 9600, .parity = support::Parity::Keep, .stopBits = 1};
constexpr int answerMs = 200;  // the longest the display takes to answer
constexpr int attempts = 3;
constexpr int maxCells = 80;
constexpr int rows = 1;
// A line that never stops sending must not hold readbrl.
constexpr int readBudget = 256;

struct State {
    int port = 0;  // 1 while the port is open
    int cells = 0;
    support::Cells buffers;
    std::array<std::uint8_t, frameHeader.size() + maxCells> frame{};
    support::Sender sender;  // what the display has been sent, and a frame waiting for the line
    Decoder decoder;
};
State state;

}  // namespace
}  // namespace skeleton

using namespace skeleton;

BRL_EXPORT const char *identbrl(void) { return "Skeleton"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;
    state.sender.reset();
    state.decoder.reset();

    const support::Probe identify{
        .request = identityRequest,
        .attempts = attempts,
        .answerMs = answerMs,
        .answerBytes = identityLength,
        .shortWriteText = "Error writing to port",
    };
    std::array<std::uint8_t, identityLength> answer{};
    std::size_t got = 0;
    const auto result = support::probe(identify, answer, got, [](std::span<const std::uint8_t> bytes, bool) {
        if (bytes.size() < identityLength) return support::Verdict::Incomplete;
        const int cells = identity_cells(bytes);
        if (cells < 1 || cells > maxCells) return support::Verdict::Retry;
        state.cells = cells;
        return support::Verdict::Accept;
    });
    if (result != support::ProbeResult::Accepted) {
        support::seterror("No answer from the display on %s", device);
        closebrl(info);
        return 0;
    }
    if (!state.buffers.allocate(static_cast<std::size_t>(state.cells))) {
        closebrl(info);
        return 0;
    }
    state.buffers.hand_out(info, state.cells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    state.sender.reset();
    support::release_display(info, state.buffers, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !state.port) return;
    const std::span<const std::uint8_t> cells(info->dots, static_cast<std::size_t>(state.cells));
    const std::size_t size = build_frame(cells, state.frame);
    state.sender.send(std::span<const std::uint8_t>(state.frame.data(), size), cells);
    if (state.sender.fell_short()) support::seterror("Error writing to port");
}

// A frame that waited for the line goes out; then the next routing key, if
// one is complete among the bytes that came.
BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    if (state.sender.fell_short()) support::seterror("Error writing to port");
    if (!state.port) return key_event{};
    return support::pump(state.decoder, readBudget).value_or(key_event{});
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

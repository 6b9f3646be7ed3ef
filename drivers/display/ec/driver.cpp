// EcoBraille displays on a serial line at 19200 baud.
//
// Opening the display asks it with the identification query at once and
// listens: the display announces itself, with its cell count, once the line
// is open, and answers the query. The announcement ends the open as soon as
// it has come; a reply without one (a display that does not announce
// itself) ends it once the reply's wait is over, with the first model of
// the table. Every refresh whose cells changed sends one whole frame; keys
// are found by looking for the key header among the bytes that arrive, and
// reports are given one per call, in order, whatever reads they came in.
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

namespace ec {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Keep, .stopBits = 1};
constexpr int rows = 1;

// The display's reply comes within this wait after each query, and its
// announcement right after the line opens. A display that needs up to
// 400 ms to settle after the line opens misses the first queries and
// answers a later one: the queries cover that time and one more wait, and
// then the display is taken to be absent. No query waits for the settling
// itself: a display that is ready answers at once.
constexpr int replyWaitMs = 100;
constexpr int queries = 5;
constexpr std::size_t listenBytes = 4 * replyMax;

// The reply does not tell the models apart: without an announcement the
// first row is the one in use.
constexpr std::size_t defaultModel = 0;
static_assert(defaultModel < models.size());

// The most bytes one readbrl looks at when no report is among them, so
// that a line full of noise does not hold the caller.
constexpr int readBudget = 256;

struct State {
    int port = 0;  // 1 while the port is open
    const Model *model = nullptr;
    support::Cells cells;
    support::Bytes frame;  // header, frame data, trailer
    std::array<std::uint8_t, maxStatusCells> status{};
    Decoder decoder;
    support::Sender sender;
};
State state;

// Which model the display named, if any, and whether it answered.
bool identify(std::size_t &row)
{
    const support::Probe handshake{
        .request = identityQuery,
        .attempts = queries,
        .answerMs = replyWaitMs,
        .answerBytes = listenBytes,
        .onShortWrite = support::Verdict::Retry,
    };
    std::array<std::uint8_t, listenBytes> heard{};
    std::size_t got = 0;
    row = defaultModel;
    const auto result = support::probe(handshake, heard, got, [&row](std::span<const std::uint8_t> bytes, bool final) {
        if (const int announced = announced_model(bytes); announced >= 0) {
            row = static_cast<std::size_t>(announced);
            support::log(6, "EcoBraille announced itself: %s", models[row].name);
            return support::Verdict::Accept;
        }
        // A reply alone: an announcement may still come while the wait lasts.
        if (holds_identity_reply(bytes)) return final ? support::Verdict::Accept : support::Verdict::Incomplete;
        return support::Verdict::Incomplete;
    });
    return result == support::ProbeResult::Accepted;
}

}  // namespace
}  // namespace ec

using namespace ec;

BRL_EXPORT const char *identbrl(void) { return "EcoBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;
    state.decoder = Decoder{};
    state.sender.reset();

    std::size_t row = defaultModel;
    if (!identify(row)) {
        support::seterror("No answer from the EcoBraille display on %s", device);
        closebrl(info);
        return 0;
    }
    state.model = &models[row];
    const auto cells = static_cast<std::size_t>(state.model->cells) * rows;
    if (!state.cells.allocate(cells) || !state.frame.allocate(frame_length(*state.model))) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, state.model->cells, rows);
    state.status.fill(0);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
    state.frame.release();
    state.sender.reset();
    state.decoder = Decoder{};
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !state.frame || !state.model) return;
    const std::size_t cells = info->dots && info->width > 0
                                  ? std::min(static_cast<std::size_t>(info->width), state.cells.count)
                                  : 0;
    const std::span<const std::uint8_t> content(info->dots, cells);
    const std::size_t length =
        build_frame(*state.model, content, std::span<std::uint8_t>(state.frame.data, state.frame.size));
    // A frame that the line did not take whole is not reported.
    state.sender.send(std::span<const std::uint8_t>(state.frame.data, length), content);
}

BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    const auto key = support::pump(state.decoder, readBudget);
    // The rest of the report's packet goes with it, so that what is left on
    // the line belongs to the next report.
    for (std::uint8_t byte = 0; key && state.decoder.in_tail() && support::safe_read(state.port, &byte, 1) == 1;)
        state.decoder.feed(byte);
    return key ? *key : key_event{};
}

// The cells are kept; the frame's status positions stay blank.
BRL_EXPORT void setbrlstat(const unsigned char *cells)
{
    if (!state.model || !cells) return;
    std::copy_n(cells, state.model->statusCells, state.status.begin());
}

// Hermes: one row of 40 cells. The display acknowledges an identification
// request with a fixed four-byte string; a refresh is a six-byte header and
// the cells as they are, sent only when a cell changed and never more than
// one frame behind. Function key reports are logged, and the keys that
// have a command give it.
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

// 1 while the port is open, 0 otherwise.
BRL_EXPORT int devfd;
int devfd = 0;

namespace he {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Keep, .stopBits = 1};
// The longest the acknowledgement may take; the open goes on as soon as its
// four bytes are there. Nothing to ask again: a display that did not answer
// within this wait is not there.
constexpr int answerMs = 100;
// Function key reports pressed as the display was opened may come before
// its acknowledgement: this many are looked past.
constexpr std::size_t reportsBeforeAnswer = 8;
constexpr std::size_t answerWindow = acknowledgement.size() + 3 * reportsBeforeAnswer;
constexpr int rows = 1;
// A line that never stops sending must not hold readbrl.
constexpr int maxBytesPerRead = 512;

struct State {
    support::Cells cells;
    std::array<std::uint8_t, frameSize> frame{};
    support::Sender sender;  // what the display has been sent, and a frame waiting for the line
    Decoder decoder;
    // Keys that came with the acknowledgement, for the first reads.
    std::array<key_event, answerWindow / 3> held{};
    std::size_t heldCount = 0;
    std::size_t heldAt = 0;
};
State state;

}  // namespace
}  // namespace he

using namespace he;

BRL_EXPORT const char *identbrl(void) { return "Hermes"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_line(device, line);
    if (!devfd) return 0;

    state.sender.reset();
    state.decoder = Decoder{};
    state.heldCount = state.heldAt = 0;

    // One request; the first four bytes that come within the wait, past any
    // function key reports, are the answer.
    const support::Probe identify{
        .request = identifyRequest,
        .answerMs = answerMs,
        .answerBytes = answerWindow,
        .shortWriteText = "Error writing to port",
    };
    const char *problem = nullptr;
    std::size_t answerAt = 0;
    std::array<std::uint8_t, answerWindow> answer{};
    std::size_t got = 0;
    const auto result =
        support::probe(identify, answer, got, [&problem, &answerAt](std::span<const std::uint8_t> bytes, bool final) {
            const auto at = answer_start(bytes);
            if (!at || bytes.size() < *at + acknowledgement.size()) {
                if (!final && bytes.size() < answerWindow) return support::Verdict::Incomplete;
                problem = "Error reading from display";
            } else if (!is_acknowledgement(bytes.subspan(*at, acknowledgement.size()))) {
                problem = "Bad acknowledgement string";
            } else {
                answerAt = *at;
                return support::Verdict::Accept;
            }
            return support::Verdict::Fail;
        });
    if (result != support::ProbeResult::Accepted) {
        if (problem) support::seterror("%s", problem);
        closebrl(info);
        return 0;
    }
    // The reports around the answer go to the decoder, as reads would have
    // given them.
    for (std::size_t i = 0; i < got; ++i) {
        if (i >= answerAt && i < answerAt + acknowledgement.size()) continue;
        const auto fed = state.decoder.feed(answer[i]);
        support::log_note(fed.note);
        if (fed.event && state.heldCount < state.held.size()) state.held[state.heldCount++] = *fed.event;
    }
    support::log(6, "Hermes detected");

    if (!state.cells.allocate(cells)) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, cells, rows);
    std::copy(frameHeader.begin(), frameHeader.end(), state.frame.begin());
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd) {
        support::close_serial();
        devfd = 0;
    }
    state.sender.reset();
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

// The header and the cells go out as one frame. A failed write leaves the
// port open; the next refresh with other cells tries again.
BRL_EXPORT void writebrl(display_info *info)
{
    // Without a dots buffer there are no cells to send.
    if (!info || !info->dots || !devfd) return;
    const std::span<const std::uint8_t> content(info->dots, cells);
    std::copy(content.begin(), content.end(), state.frame.begin() + static_cast<std::ptrdiff_t>(frameHeader.size()));
    state.sender.send(state.frame, content);
    if (state.sender.fell_short()) support::seterror("Error writing to port");
}

// Takes the reports that have arrived up to the first key, within a bound,
// keeping a report that is not complete yet for the next call.
BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    if (state.sender.fell_short()) support::seterror("Error writing to port");
    if (state.heldAt < state.heldCount) return state.held[state.heldAt++];
    return support::pump(state.decoder, maxBytesPerRead).value_or(key_event{});
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// Alva: ABT3xx, Delphi and Satellite displays on a 9600 baud line.
//
// The display tells its model by an identity byte, which gives the number
// of text and status cells. A refresh sends only the run of cells that
// differs from what the display was sent. Of the keys only the cursor routing keys
// become events; other key reports are consumed and named in the log.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "receive.h"
#include "runs.h"
#include "sender.h"
#include "support.h"

#include <algorithm>
#include <array>

namespace al {
namespace {

constexpr support::Line line{.speed = 9600, .parity = support::Parity::Keep, .stopBits = 1};
// The display is asked at once and its identity taken as soon as it is
// whole, whether it answers the request or announced itself unasked; a
// display that says nothing within this wait is not there.
constexpr int identityWaitMs = 1000;
constexpr int rows = 1;
// Bytes one readbrl feeds the decoder at most, so that a display that sends
// without pause cannot keep the application waiting.
constexpr int readBudget = 256;

struct State {
    int port = 0;                        // non-zero while the port is open
    const Model *model = nullptr;        // found by initbrl
    support::Cells cells;                // dots and text, one byte per text cell
    support::Bytes sent;                 // patterns the display was sent, one per text cell
    support::Bytes wanted;               // patterns of the newest refresh
    bool waiting = false;                // wanted differs from sent and waits for the line
    std::array<unsigned char, statusBufferSize> previousStatus{};  // kept while the plug-in is loaded
    std::array<std::uint8_t, maxFrameSize> frame{};
    Decoder decoder;
};
State state;

// One write frame, in one write; the bytes the line took.
int write_cells(int start, int length, const unsigned char *patterns)
{
    if (length < 0 || (length > 0 && !patterns)) return 0;
    const std::size_t size =
        write_frame(start, std::span<const std::uint8_t>(patterns, static_cast<std::size_t>(length)), state.frame);
    if (size == 0) return 0;
    return support::safe_write(state.port, state.frame.data(), static_cast<int>(size));
}

// Sends the run of wanted cells that differ from what the display was
// sent, once the line has taken the frames before: waiting up to `waitMs`
// beyond the wire time of a whole line's frame (the longest a frame before
// can take), or not at all with a negative wait. The run waits otherwise,
// and is worked out anew when it goes.
void send_changes(int waitMs)
{
    if (!state.waiting) return;
    const auto cells = static_cast<std::size_t>(state.model->textCells);
    const std::span<const std::uint8_t> wanted(state.wanted.data, cells);
    const auto run = support::changed_run(wanted, std::span<const std::uint8_t>(state.sent.data, cells));
    if (!run) {
        state.waiting = false;
        return;
    }
    const auto length = static_cast<std::size_t>(run->length());
    const int idleMs = waitMs < 0 ? 0 : support::wire_ms(frameOverhead + cells) + waitMs;
    if (!support::line_idle(idleMs)) return;
    state.waiting = false;
    // Text cell i is at the address after the status cells. Only a frame
    // the line took whole counts as sent: after a short write the next
    // refresh sends those cells again.
    const int written = write_cells(state.model->statusCells + run->first, static_cast<int>(length),
                                    wanted.data() + run->first);
    if (written == static_cast<int>(frameOverhead + length))
        std::copy_n(wanted.begin() + run->first, length, state.sent.data + run->first);
}

}  // namespace
}  // namespace al

using namespace al;

BRL_EXPORT int WriteToBrlDisplay(int start, int length, const unsigned char *patterns)
{
    return write_cells(start, length, patterns);
}

BRL_EXPORT const char *identbrl(void)
{
    support::log(5, "Alva driver, version 2.1");
    support::log(5, "   Compiled for %s with %s version.", "terminal autodetection", "new firmware");
    return "Alva";
}

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;

    support::log(6, "Asking ID");
    const support::Probe identify{
        .request = identityRequest,
        .answerMs = identityWaitMs,
        .answerBytes = identityLength,
    };
    std::array<std::uint8_t, identityLength> reply{};
    std::size_t got = 0;
    const auto result = support::probe(identify, reply, got, [](std::span<const std::uint8_t> bytes, bool final) {
        // Bytes that cannot begin an identity end the detection at once.
        if (!could_be_identity(bytes)) return support::Verdict::Fail;
        if (bytes.size() == identityLength) return support::Verdict::Accept;
        return final ? support::Verdict::Fail : support::Verdict::Incomplete;
    });
    const auto id = result == support::ProbeResult::Accepted ? identity_byte(reply) : std::nullopt;
    if (!id) {
        support::seterror("Unable to detect ALVA");
        closebrl(info);
        return 0;
    }

    const Model *model = find_model(*id);
    if (!model) {
        support::log(6, "Detected unknown Alva model with ID %d.", *id);
        support::log(6, "Please add this model to the model table of the Alva driver.");
        closebrl(info);
        return 0;
    }
    support::log(6, "Detected ALVA model %s", model->name);

    const auto cells = static_cast<std::size_t>(model->textCells * rows);
    // Zeroed: the display counts as blank, so the first refresh sends every
    // cell that is not.
    if (!state.cells.allocate(cells) || !state.sent.allocate(cells) || !state.wanted.allocate(cells)) {
        closebrl(info);
        return 0;
    }
    state.model = model;
    state.waiting = false;
    state.decoder.reset();
    state.cells.hand_out(info, model->textCells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    state.sent.release();
    state.wanted.release();
    state.waiting = false;
    state.model = nullptr;
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

// The display is at most one frame behind: a refresh that finds the line
// still busy leaves its cells waiting, and the next refresh or read sends
// the run that then differs from what the display has.
BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.model || !state.wanted || !info || !info->dots) return;
    std::copy_n(info->dots, state.model->textCells, state.wanted.data);
    state.waiting = true;
    send_changes(support::lineSlackMs);
}

BRL_EXPORT void setbrlstat(const unsigned char *status)
{
    if (!state.model || !status) return;
    const int n = state.model->statusCells;
    if (n == 0 || std::equal(status, status + n, state.previousStatus.begin())) return;
    std::copy_n(status, n, state.previousStatus.begin());
    write_cells(0, n, state.previousStatus.data());
}

BRL_EXPORT key_event readbrl(void)
{
    if (state.model) send_changes(-1);
    if (!state.port) return key_event{};
    return support::pump(state.decoder, readBudget).value_or(key_event{});
}

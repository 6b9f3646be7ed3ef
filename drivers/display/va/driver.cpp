// Baum Vario (emulation 1): 40- and 80-cell displays on a 19200 baud line.
//
// The display is asked for its identity and one character of the answer
// gives the model. A refresh in which any cell changed sends every cell,
// status cells included; the display is never more than one frame behind.
// The routing keys and the six display keys report their state whenever
// one goes down or comes up; the keys pressed together give one event when
// the first of them comes up.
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

namespace vario {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Keep, .stopBits = 1};
// The display answers a query within milliseconds; the query is asked again
// at once after an answer that is none, at most six times. A line that stays
// silent for the whole wait has no display on it: nothing is asked again.
constexpr int queryAttempts = 6;
constexpr int answerWaitMs = 500;
// Bytes looked through for the answer: it, and what came before it. More
// than the line carries within the wait: a line that fills it sends
// nothing a display would, and the open ends there.
constexpr std::size_t answerWindow = 1024;
// A line that never stops sending must not hold readbrl.
constexpr int maxBytesPerRead = 512;
constexpr int rows = 1;

// Commands that the application may repeat while a key is held: none.
constexpr std::array<int, 0> repeatableCommands{};

struct State {
    int port = 0;  // non-zero while the port is open
    int textCells = 0;
    int totalCells = 0;
    support::Cells cells;     // dots and text, totalCells bytes each
    support::Bytes frame;     // frame_capacity(totalCells) bytes
    support::Sender sender;   // what the display has been sent (blank at open), and a frame waiting for the line
    Decoder decoder;
};
State state;

void log_invalid(std::span<const std::uint8_t> answer)
{
    const int got = static_cast<int>(answer.size());
    support::log(7, "Invalid reply of %d bytes", got);
    for (int i = 0; i < got; ++i) support::log(7, "Byte %d: 0x%hhX", i, answer[static_cast<std::size_t>(i)]);
    support::log(7, "-- End of reply");
}

// Judges the bytes that came since the query; yields the model character
// through `model`. Silence for the whole wait ends the open: no display is
// there to be asked again.
support::Verdict judge_identity(std::span<const std::uint8_t> bytes, bool final, std::optional<char> &model)
{
    const FoundAnswer found = find_answer(bytes);
    if (found.kind == FoundAnswer::Complete) {
        const auto answer = bytes.subspan(found.at, found.length);
        model = model_character(answer);
        if (found.length == identityReplyLength) {
            std::array<char, identityTextLength + 1> identity{};
            std::copy_n(answer.begin() + 2, identityTextLength, identity.begin());
            support::log(7, "Valid reply received '%s'", identity.data());
        } else {
            support::log(7, "Valid reply received for old vario");
        }
        return support::Verdict::Accept;
    }
    if (bytes.size() >= answerWindow) return support::Verdict::Fail;
    if (!final) return support::Verdict::Incomplete;
    if (bytes.empty()) return support::Verdict::Fail;
    log_invalid(bytes);
    return support::Verdict::Retry;
}

}  // namespace
}  // namespace vario

using namespace vario;

BRL_EXPORT int is_repeat_cmd(int code)
{
    return std::find(repeatableCommands.begin(), repeatableCommands.end(), code) != repeatableCommands.end() ? 1 : 0;
}

BRL_EXPORT const char *identbrl(void) { return "BAUM Vario (Emul. 1)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;

    state.sender.reset();

    // The open goes on as soon as an answer has come. A query that the line
    // does not take means no display takes it either: no more are asked.
    const support::Probe identify{
        .request = identityQuery,
        .attemptNote = "Sending query",
        .attempts = queryAttempts,
        .answerMs = answerWaitMs,
        .answerBytes = answerWindow,
        .shortWriteText = "Error writing to device",
        .onShortWrite = support::Verdict::Fail,
    };
    std::optional<char> character;
    std::array<std::uint8_t, answerWindow> reply{};
    std::size_t got = 0;
    const auto result = support::probe(identify, reply, got, [&character](std::span<const std::uint8_t> bytes, bool final) {
        return judge_identity(bytes, final, character);
    });
    if (result != support::ProbeResult::Accepted) {
        closebrl(info);
        return 0;
    }
    const Model *model = find_model(*character);
    if (!model) {
        support::seterror("Unknown Vario model %d", static_cast<int>(static_cast<signed char>(*character)));
        closebrl(info);
        return 0;
    }
    state.textCells = model->textCells;
    state.totalCells = model->totalCells;
    state.decoder = Decoder(model->routingBytes);

    info->width = state.textCells;
    info->height = rows;
    const auto total = static_cast<std::size_t>(state.totalCells);
    // Zeroed: the status cells and the frame start blank. The display counts
    // as blank at every open, so that blank cells are not sent to a display
    // that shows nothing yet.
    if (!state.cells.allocate(total) || !state.frame.allocate(frame_capacity(total)) ||
        !state.sender.assume_shown(std::span<const std::uint8_t>(state.cells.dots, total))) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, state.textCells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    support::release_display(info, state.cells, support::WidthAfterClose::Kept);
    state.sender.reset();
    state.frame.release();
}

BRL_EXPORT void writebrl(display_info *info)
{
    // Only the record that initbrl filled is sent: its size is known.
    unsigned char *dots = state.cells.dots;
    if (!info || !dots || info->dots != dots || info->width != state.textCells || info->height != rows) return;
    const std::span<const std::uint8_t> content(dots, static_cast<std::size_t>(state.totalCells));
    // Cells the display shows send nothing; a frame the line did not take
    // whole goes out again with the next refresh.
    if (state.sender.shows(content)) return;
    const std::size_t size = write_frame(content, std::span<std::uint8_t>(state.frame.data, state.frame.size));
    state.sender.send(std::span<const std::uint8_t>(state.frame.data, size), content);
}

BRL_EXPORT void setbrlstat(const unsigned char *status)
{
    if (!state.cells.dots || !status) return;
    std::copy_n(status, state.totalCells - state.textCells, state.cells.dots + state.textCells);
}

// Takes the reports that have arrived up to the first key, within a bound,
// keeping a report that is not complete yet for the next call.
BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    return support::pump(state.decoder, maxBytesPerRead).value_or(key_event{});
}

// Baum Vario (emulation 1): 40- and 80-cell displays on a 19200 baud line.
//
// The display is asked for its identity, a fixed number of times, and one
// character of the answer gives the model. A refresh in which any cell
// changed sends every cell, status cells included. Key reports are read
// and dropped: this display yields no key events here.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vario {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Keep, .stopBits = 1};
constexpr int queryAttempts = 6;
constexpr int replyPauseMs = 500;
constexpr int retryPauseMs = 2500;
constexpr int rows = 1;

// Commands that the application may repeat while a key is held: none.
constexpr std::array<int, 0> repeatableCommands{};

struct State {
    int port = 0;  // non-zero while the port is open
    int textCells = 0;
    int totalCells = 0;
    int routingBytes = 0;
    support::Cells cells;      // dots and text, totalCells bytes each
    support::Bytes previous;   // patterns last sent, totalCells bytes
    support::Bytes frame;      // frame_capacity(totalCells) bytes
};
State state;

// Judges one identity answer; yields the model character through `model`.
support::Verdict judge_identity(std::span<const std::uint8_t> answer, std::optional<char> &model)
{
    model = model_character(answer);
    const int got = static_cast<int>(answer.size());
    if (model && got == identityReplyLength) {
        std::array<char, identityTextLength + 1> identity{};
        std::copy_n(answer.begin() + 2, identityTextLength, identity.begin());
        support::log(7, "Valid reply received '%s'", identity.data());
    } else if (model) {
        support::log(7, "Valid reply received for old vario");
    } else {
        support::log(7, "Invalid reply of %d bytes", got);
        for (int i = 0; i < got; ++i) support::log(7, "Byte %d: 0x%hhX", i, answer[static_cast<std::size_t>(i)]);
        support::log(7, "-- End of reply");
    }
    return model ? support::Verdict::Accept : support::Verdict::Retry;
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

    // Six queries at most, each followed by the reply pause; a query that
    // was not answered is followed by the retry pause, the sixth too.
    const support::Probe identify{
        .request = identityQuery,
        .attemptNote = "Sending query",
        .attempts = queryAttempts,
        .answerMs = replyPauseMs,
        .retryPauseMs = retryPauseMs,
        .pauseAfterLast = true,
        .answerBytes = identityReplyLength,
        .shortWriteText = "Error writing to device",
        .onShortWrite = support::Verdict::Retry,
    };
    std::optional<char> character;
    std::array<std::uint8_t, identityReplyLength> reply{};
    std::size_t got = 0;
    const auto result = support::probe(identify, reply, got, [&character](std::span<const std::uint8_t> answer, bool) {
        return judge_identity(answer, character);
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
    state.routingBytes = model->routingBytes;

    info->width = state.textCells;
    info->height = rows;
    const auto total = static_cast<std::size_t>(state.totalCells);
    // Zeroed: the status cells, the previous contents and the frame start blank.
    if (!state.cells.allocate(total) || !state.previous.allocate(total) ||
        !state.frame.allocate(frame_capacity(total))) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, state.textCells, rows);
    std::copy(writeHeader.begin(), writeHeader.end(), state.frame.data);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    support::release_display(info, state.cells, support::WidthAfterClose::Kept);
    state.frame.release();
    state.previous.release();
}

BRL_EXPORT void writebrl(display_info *info)
{
    // Only the record that initbrl filled is sent: its size is known.
    unsigned char *dots = state.cells.dots;
    if (!info || !dots || info->dots != dots || info->width != state.textCells || info->height != rows) return;
    const auto total = static_cast<std::size_t>(state.totalCells);
    if (std::equal(dots, dots + total, state.previous.data)) return;
    std::copy_n(dots, total, state.previous.data);
    const std::size_t size = write_frame(std::span<const std::uint8_t>(dots, total),
                                         std::span<std::uint8_t>(state.frame.data, state.frame.size));
    support::safe_write(state.port, state.frame.data, static_cast<int>(size));
}

BRL_EXPORT void setbrlstat(const unsigned char *status)
{
    if (!state.cells.dots || !status) return;
    std::copy_n(status, state.totalCells - state.textCells, state.cells.dots + state.textCells);
}

BRL_EXPORT key_event readbrl(void)
{
    std::uint8_t byte = 0;
    if (support::safe_read(state.port, &byte, 1) != 1) return key_event{};
    if (byte != ESC) {
        support::log(3, "unrecognized byte (garbage...?)");
        return key_event{};
    }
    if (support::safe_read(state.port, &byte, 1) != 1) return key_event{};
    const auto length = report_length(byte, state.routingBytes);
    if (!length) {
        support::log(3, "Unknow key type");
        return key_event{};
    }
    // The rest of the report is dropped; what has not come yet is read
    // as the start of a later report.
    std::array<std::uint8_t, maxRoutingBytes> rest{};
    support::safe_read(state.port, rest.data(), std::min<int>(*length, static_cast<int>(rest.size())));
    return key_event{};
}

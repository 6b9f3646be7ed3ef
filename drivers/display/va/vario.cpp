// Baum Vario (emulation 1): 40- and 80-cell displays on a 19200 baud line.
//
// The display is asked for its identity, a fixed number of times, and one
// character of the answer gives the model. A refresh in which any cell
// changed sends every cell, status cells included. Key reports are read
// and dropped: this display yields no key events here.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parityCode = 0;  // the port's parity settings stay as they are
constexpr signed char stopBits = 1;
constexpr int speed = 19200;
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
    unsigned char *dots = nullptr;      // the dots buffer handed out in display_info
    unsigned char *previous = nullptr;  // patterns last sent, totalCells bytes
    unsigned char *frame = nullptr;     // frame_capacity(totalCells) bytes
};
State state;

// One identity query. Yields the model character, or nothing when the
// write fell short or the answer was not one of the two known forms.
std::optional<char> query()
{
    const int sent =
        support::safe_write(state.port, vario::identityQuery.data(), static_cast<int>(vario::identityQuery.size()));
    if (sent < static_cast<int>(vario::identityQuery.size())) {
        support::seterror("Error writing to device");
        return std::nullopt;
    }
    support::delay(replyPauseMs);
    std::array<std::uint8_t, vario::identityReplyLength> reply{};
    const int got = support::safe_read(state.port, reply.data(), static_cast<int>(reply.size()));
    const std::span<const std::uint8_t> answer(reply.data(), static_cast<std::size_t>(got));
    const auto model = vario::model_character(answer);
    if (model && got == vario::identityReplyLength) {
        std::array<char, vario::identityTextLength + 1> identity{};
        std::copy_n(reply.begin() + 2, vario::identityTextLength, identity.begin());
        support::log(7, "Valid reply received '%s'", identity.data());
    } else if (model) {
        support::log(7, "Valid reply received for old vario");
    } else {
        support::log(7, "Invalid reply of %d bytes", got);
        for (int i = 0; i < got; ++i) support::log(7, "Byte %d: 0x%hhX", i, reply[static_cast<std::size_t>(i)]);
        support::log(7, "-- End of reply");
    }
    return model;
}

}  // namespace

BRL_EXPORT int is_repeat_cmd(int code)
{
    return std::find(repeatableCommands.begin(), repeatableCommands.end(), code) != repeatableCommands.end() ? 1 : 0;
}

BRL_EXPORT const char *identbrl(void) { return "BAUM Vario (Emul. 1)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_serial(device, dataBits, parityCode, stopBits, speed);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }

    std::optional<char> character;
    for (int attempt = 0; attempt < queryAttempts && !character; ++attempt) {
        support::log(7, "Sending query");
        character = query();
        if (!character) support::delay(retryPauseMs);
    }
    if (!character) {
        closebrl(info);
        return 0;
    }
    const vario::Model *model = vario::find_model(*character);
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
    info->dots = static_cast<unsigned char *>(std::calloc(total, 1));
    state.dots = info->dots;
    info->text = static_cast<char *>(std::calloc(total, 1));
    state.previous = static_cast<unsigned char *>(std::calloc(total, 1));
    state.frame = static_cast<unsigned char *>(std::calloc(vario::frame_capacity(total), 1));
    if (!info->dots || !info->text || !state.previous || !state.frame) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    std::copy(vario::writeHeader.begin(), vario::writeHeader.end(), state.frame);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    if (info) {
        std::free(info->dots);
        info->dots = nullptr;
        std::free(info->text);
        info->text = nullptr;
    }
    state.dots = nullptr;
    std::free(state.frame);
    state.frame = nullptr;
    std::free(state.previous);
    state.previous = nullptr;
}

BRL_EXPORT void writebrl(display_info *info)
{
    // Only the record that initbrl filled is sent: its size is known.
    if (!info || !state.dots || info->dots != state.dots || info->width != state.textCells || info->height != rows)
        return;
    const auto total = static_cast<std::size_t>(state.totalCells);
    if (std::equal(state.dots, state.dots + total, state.previous)) return;
    std::copy_n(state.dots, total, state.previous);
    const std::size_t size = vario::write_frame(std::span<const std::uint8_t>(state.dots, total),
                                                std::span<std::uint8_t>(state.frame, vario::frame_capacity(total)));
    support::safe_write(state.port, state.frame, static_cast<int>(size));
}

BRL_EXPORT void setbrlstat(const unsigned char *status)
{
    if (!state.dots || !status) return;
    std::copy_n(status, state.totalCells - state.textCells, state.dots + state.textCells);
}

BRL_EXPORT key_event readbrl(void)
{
    std::uint8_t byte = 0;
    if (support::safe_read(state.port, &byte, 1) != 1) return key_event{};
    if (byte != vario::ESC) {
        support::log(3, "unrecognized byte (garbage...?)");
        return key_event{};
    }
    if (support::safe_read(state.port, &byte, 1) != 1) return key_event{};
    const auto length = vario::report_length(byte, state.routingBytes);
    if (!length) {
        support::log(3, "Unknow key type");
        return key_event{};
    }
    // The rest of the report is dropped; what has not come yet is read
    // as the start of a later report.
    std::array<std::uint8_t, vario::maxRoutingBytes> rest{};
    support::safe_read(state.port, rest.data(), std::min<int>(*length, static_cast<int>(rest.size())));
    return key_event{};
}

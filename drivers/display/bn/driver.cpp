// BrailleNote: one row of cells as the display reports them. The display
// names its status and text cell counts in answer to an identification
// query; every refresh is one frame with the ESC bytes doubled; keys come
// as two-byte reports.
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
constexpr signed char parity = 0;
constexpr signed char stopBits = 2;
constexpr int speed = 38400;
constexpr int settleMs = 1000;  // after the open, before the query
constexpr int answerMs = 3000;  // the display takes its time to answer
constexpr int rows = 1;

struct State {
    int port = 0;         // 1 while the port is open
    int statusCells = 0;  // from the identification answer
    int width = 0;        // text cells the buffers were allocated for
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::uint8_t *frame = nullptr;
    std::size_t frameSize = 0;
};
State state;

char fail(display_info *info, const char *text)
{
    support::seterror("%s", text);
    closebrl(info);
    return 0;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "BrailleNote (PDI)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::delay(settleMs);
    if (support::safe_write(state.port, bn::identifyQuery.data(), static_cast<int>(bn::identifyQuery.size())) <
        static_cast<int>(bn::identifyQuery.size()))
        return fail(info, "Error writing to port");
    support::delay(answerMs);

    std::array<std::uint8_t, bn::answerLength> answer{};
    const int got = support::safe_read(state.port, answer.data(), bn::answerLength);
    const bn::Identity id = bn::parse_identity(std::span<const std::uint8_t>(answer.data(), static_cast<std::size_t>(got)));
    if (id.result == bn::Answer::tooShort) return fail(info, "Error reading from display");
    if (id.result == bn::Answer::badType) return fail(info, "Bad display type");
    support::log(6, "BrailleNote detected");
    state.statusCells = id.statusCells;
    // A display that claims no text cells cannot be written to; refuse it
    // here rather than allocate empty buffers.
    if (id.result == bn::Answer::noCells) return fail(info, "Display reports no text cells");

    state.width = id.textCells;
    state.frameSize = bn::frame_capacity(id.textCells, id.statusCells);
    state.dots = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(state.width)));
    state.text = static_cast<char *>(std::malloc(static_cast<std::size_t>(state.width)));
    state.frame = static_cast<std::uint8_t *>(std::malloc(state.frameSize));
    if (!state.dots || !state.text || !state.frame) return fail(info, std::strerror(errno));

    info->dots = state.dots;
    info->text = state.text;
    info->width = state.width;
    info->height = rows;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    std::free(state.dots);
    std::free(state.text);
    std::free(state.frame);
    state.dots = nullptr;
    state.text = nullptr;
    state.frame = nullptr;
    state.frameSize = 0;
    state.width = 0;
    if (info) {
        info->dots = nullptr;
        info->text = nullptr;
        info->width = -1;
    }
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !state.frame) return;
    const int cells = std::clamp(info->width, 0, state.width);
    const std::size_t length =
        bn::build_frame(std::span<const std::uint8_t>(info->dots, static_cast<std::size_t>(cells)), state.statusCells,
                        std::span<std::uint8_t>(state.frame, state.frameSize));
    // A short write is not reported; the next refresh sends the whole line again.
    support::safe_write(state.port, state.frame, static_cast<int>(length));
}

BRL_EXPORT key_event readbrl(void)
{
    std::array<std::uint8_t, bn::reportLength> report{};
    if (support::safe_read(state.port, report.data(), bn::reportLength) < bn::reportLength) return key_event{};
    if (!bn::known_report(report[0])) {
        support::log(6, "unknown command 0x%x\n", report[0]);
        return key_event{};
    }
    return bn::parse_report(report[0], report[1]);
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

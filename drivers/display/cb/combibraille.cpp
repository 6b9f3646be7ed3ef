// Tieman CombiBraille displays on a serial line at 38400 baud.
//
// The display announces its model with one byte after the line is opened;
// the model gives the number of cells. Every refresh asks the display with
// a query and waits for its two-byte answer before the frame goes out. A
// display that fails to take the query or to answer it is given up: the
// port is closed and stays closed until the display is opened again.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parity = 0;
constexpr signed char stopBits = 1;
constexpr int speed = 38400;
constexpr int rows = 1;

// The model byte comes on its own some time after the line opens; wait
// for it in short steps, up to about a second.
constexpr int modelWaitMs = 1000;
constexpr int modelPollMs = 10;

// The display needs this long to answer the query.
constexpr int answerDelayMs = 20;

struct State {
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::size_t cells = 0;      // cells of the buffers allocated by initbrl
    std::size_t frameSize = 0;  // bytes of the frame buffer
    std::size_t frameLength = 0;
    std::array<std::uint8_t, cb::statusCells> status{};  // always blank
};
State state;

// Takes the first byte that arrives within the model wait.
bool wait_for_model(int port, std::uint8_t &model)
{
    for (int waited = 0;; waited += modelPollMs) {
        if (support::safe_read(port, &model, 1) == 1) return true;
        if (waited >= modelWaitMs) return false;
        support::delay(modelPollMs);
    }
}

}  // namespace

extern "C" {
// 1 while the port is open, 0 otherwise.
__attribute__((visibility("default"))) int devfd = 0;
// The frame buffer, null while the display is not open.
__attribute__((visibility("default"))) unsigned char *rawdata = nullptr;
}

BRL_EXPORT const char *identbrl(void) { return "Tieman B.V. CombiBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (devfd == 0) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::log(6, "CombiBraille detected");

    std::uint8_t model = 0;
    if (!wait_for_model(devfd, model)) {
        support::seterror("Error detecting model");
        closebrl(info);
        return 0;
    }
    info->height = rows;
    const int cells = cb::model_cells(model);
    if (cells == 0) {
        support::seterror("Unknwown model: %d", static_cast<int>(model));
        closebrl(info);
        return 0;
    }
    info->width = cells;

    const std::size_t count = static_cast<std::size_t>(cells) * rows;
    state.dots = static_cast<unsigned char *>(std::calloc(count, 1));
    state.text = static_cast<char *>(std::calloc(count, 1));
    state.frameSize = cb::frame_buffer_size(count);
    rawdata = static_cast<unsigned char *>(std::calloc(state.frameSize, 1));
    info->dots = state.dots;
    info->text = state.text;
    if (!state.dots || !state.text || !rawdata) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    state.cells = count;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd != 0) {
        support::close_serial();
        devfd = 0;
    }
    std::free(state.dots);
    std::free(state.text);
    std::free(rawdata);
    state.dots = nullptr;
    state.text = nullptr;
    rawdata = nullptr;
    state.cells = 0;
    state.frameSize = 0;
    state.frameLength = 0;
    info->dots = nullptr;
    info->text = nullptr;
    info->width = -1;
}

BRL_EXPORT void writebrl(display_info *info)
{
    bool ok = false;
    if (support::safe_write(devfd, cb::query.data(), static_cast<int>(cb::query.size())) <
        static_cast<int>(cb::query.size())) {
        support::seterror("Error writing to port");
    } else {
        support::delay(answerDelayMs);
        std::uint8_t answer[cb::answerLength];
        if (support::safe_read(devfd, answer, cb::answerLength) < cb::answerLength) {
            support::seterror("Error reading from display");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // The display is given up until it is opened again; the buffers stay
        // for the library, which goes on using them until closebrl.
        if (devfd != 0) {
            support::close_serial();
            devfd = 0;
        }
        return;
    }

    // Never more cells than initbrl allocated, whatever the record says.
    std::size_t count = 0;
    if (info->dots && info->width > 0 && info->height > 0)
        count = static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height);
    if (count > state.cells) count = state.cells;
    state.frameLength = cb::build_frame(state.status, std::span<const std::uint8_t>(info->dots, count),
                                        std::span<std::uint8_t>(rawdata, rawdata ? state.frameSize : 0));
    const int length = static_cast<int>(state.frameLength);
    if (support::safe_write(devfd, rawdata, length) < length) support::log(3, "Error writing data");
}

BRL_EXPORT key_event readbrl(void)
{
    // A report ends within four bytes; a byte that has not arrived yet ends
    // the call, and what was taken of the report is lost.
    cb::KeyDecoder decoder;
    for (;;) {
        std::uint8_t byte = 0;
        if (support::safe_read(devfd, &byte, 1) != 1) return key_event{};
        const auto step = decoder.feed(byte);
        if (!step.done) continue;
        switch (step.note) {
        case cb::Note::key: support::log(6, "key : %d", step.value); break;
        case cb::Note::unknownThumb: support::log(6, "unknown thumb key : %d", step.value); break;
        case cb::Note::unknownType: support::log(6, "Unknown key type"); break;
        case cb::Note::none: break;
        }
        return step.event;
    }
}

// The status cells stay blank.
BRL_EXPORT void setbrlstat(const unsigned char *) {}

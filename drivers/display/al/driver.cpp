// Alva: ABT3xx, Delphi and Satellite displays on a 9600 baud line.
//
// The display tells its model by an identity byte, which gives the number
// of text and status cells. A refresh sends only the run of cells that
// changed since the last one. Of the keys only the cursor routing keys
// become events; other key reports are consumed and named in the log.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parityCode = 0;  // the port's parity settings stay as they are
constexpr signed char stopBits = 1;
constexpr int speed = 9600;
constexpr int detectionPauseMs = 1000;
constexpr int rows = 1;

struct State {
    int port = 0;                       // non-zero while the port is open
    const alva::Model *model = nullptr;  // found by initbrl
    unsigned char *previous = nullptr;   // patterns last sent, one per text cell
    unsigned char *output = nullptr;     // the run of cells being sent
    std::array<unsigned char, alva::statusBufferSize> previousStatus{};  // kept while the plug-in is loaded
    std::array<unsigned char, alva::statusBufferSize> statusOutput{};
    std::array<std::uint8_t, alva::maxFrameSize> frame{};
};
State state;

// Waits for the display to speak and reads what it said, up to one
// identity message.
int read_identity(std::array<std::uint8_t, alva::identityLength> &reply)
{
    support::delay(detectionPauseMs);
    return support::safe_read(state.port, reply.data(), static_cast<int>(reply.size()));
}

}  // namespace

BRL_EXPORT int WriteToBrlDisplay(int start, int length, const unsigned char *patterns)
{
    if (length < 0 || (length > 0 && !patterns)) return 0;
    const std::size_t size =
        alva::write_frame(start, std::span<const std::uint8_t>(patterns, static_cast<std::size_t>(length)), state.frame);
    if (size == 0) return 0;
    return support::safe_write(state.port, state.frame.data(), static_cast<int>(size));
}

BRL_EXPORT const char *identbrl(void)
{
    support::log(5, "Alva driver, version 2.1");
    support::log(5, "   Compiled for %s with %s version.", "terminal autodetection", "new firmware");
    return "Alva";
}

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_serial(device, dataBits, parityCode, stopBits, speed);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }

    // A display may announce itself unasked; otherwise it is asked once.
    std::array<std::uint8_t, alva::identityLength> reply{};
    int got = read_identity(reply);
    if (got < alva::identityLength) {
        support::log(6, "Asking ID");
        support::safe_write(state.port, alva::identityRequest.data(), static_cast<int>(alva::identityRequest.size()));
        got = read_identity(reply);
    }
    const auto id = got == alva::identityLength ? alva::identity_byte(reply) : std::nullopt;
    if (!id) {
        support::seterror("Unable to detect ALVA");
        closebrl(info);
        return 0;
    }

    const alva::Model *model = alva::find_model(*id);
    if (!model) {
        support::log(6, "Detected unknown Alva model with ID %d.", *id);
        support::log(6, "Please add this model to the model table of the Alva driver.");
        closebrl(info);
        return 0;
    }
    support::log(6, "Detected ALVA model %s", model->name);
    state.model = model;

    info->width = model->textCells;
    info->height = rows;
    const auto cells = static_cast<std::size_t>(info->width * info->height);
    info->dots = static_cast<unsigned char *>(std::calloc(cells, 1));
    info->text = static_cast<char *>(std::calloc(cells, 1));
    state.output = static_cast<unsigned char *>(std::calloc(cells, 1));
    state.previous = static_cast<unsigned char *>(std::calloc(cells, 1));
    if (!info->dots || !info->text || !state.output || !state.previous) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    std::free(state.output);
    state.output = nullptr;
    std::free(state.previous);
    state.previous = nullptr;
    state.model = nullptr;
    if (!info) return;
    std::free(info->dots);
    info->dots = nullptr;
    std::free(info->text);
    info->text = nullptr;
    info->width = -1;
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.model || !state.previous || !info || !info->dots) return;
    const auto cells = static_cast<std::size_t>(state.model->textCells);
    const std::span<const std::uint8_t> now(info->dots, cells);
    const auto run = alva::changed_run(now, std::span<const std::uint8_t>(state.previous, cells));
    if (!run) return;
    const int length = run->last - run->first + 1;
    std::copy_n(now.begin() + run->first, length, state.previous + run->first);
    std::copy_n(now.begin() + run->first, length, state.output);
    // Text cell i is at the address after the status cells.
    WriteToBrlDisplay(state.model->statusCells + run->first, length, state.output);
}

BRL_EXPORT void setbrlstat(const unsigned char *status)
{
    if (!state.model || !status) return;
    const int n = state.model->statusCells;
    if (n == 0 || std::equal(status, status + n, state.previousStatus.begin())) return;
    std::copy_n(status, n, state.previousStatus.begin());
    std::copy_n(status, n, state.statusOutput.begin());
    WriteToBrlDisplay(0, n, state.statusOutput.data());
}

BRL_EXPORT key_event readbrl(void)
{
    std::uint8_t lead = 0;
    if (support::safe_read(state.port, &lead, 1) != 1) return key_event{};
    std::optional<std::uint8_t> second;
    if (alva::has_second_byte(lead)) {
        std::uint8_t byte = 0;
        if (support::safe_read(state.port, &byte, 1) == 1) second = byte;
    }
    const alva::Report report = alva::interpret(lead, second);
    if (report.line[0] != '\0') support::log(6, "%s", report.line.data());
    return report.key;
}

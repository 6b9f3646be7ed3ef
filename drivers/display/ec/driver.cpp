// EcoBraille displays on a serial line at 19200 baud.
//
// Opening the display repeats the identification query until the display
// answers; a display that does not answer within about five seconds is not
// there. The display announces itself, with its cell count, once the line
// is open; without an announcement the first model of the table is driven.
// Every refresh sends one whole frame; keys are found by looking for the
// key header among the bytes that have arrived, and reports that arrive
// together are given one per call.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parity = 0;
constexpr signed char stopBits = 1;
constexpr int speed = 19200;
constexpr int rows = 1;

constexpr int settleDelayMs = 400;  // after opening the line, before the first query
constexpr int replyDelayMs = 100;   // after a query, before its reply is read

// The display is given up after this many unanswered queries (about five
// seconds); the time limit also ends the handshake when the line takes no
// bytes and every query waits out its write timeout.
constexpr int maxQueries = 50;
constexpr std::chrono::milliseconds handshakeLimit{6000};

// The reply does not tell the models apart: without an announcement the
// first row is the one in use.
constexpr std::size_t defaultModel = 0;
static_assert(defaultModel < ec::models.size());

// Bytes kept between calls of readbrl: reports not yet given, and the
// beginning of one still arriving.
constexpr std::size_t keptMax = 4 * ec::keyReadMax;

struct State {
    int port = 0;  // 1 while the port is open
    const ec::Model *model = nullptr;
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::uint8_t *frame = nullptr;  // header, frame data, trailer
    std::size_t frameSize = 0;
    std::array<std::uint8_t, ec::maxStatusCells> status{};
    std::size_t model_row = defaultModel;
    std::array<std::uint8_t, keptMax> kept{};
    std::size_t keptSize = 0;
};
State state;

void take_announcement(std::span<const std::uint8_t> received)
{
    const int row = ec::announced_model(received);
    if (row < 0) return;
    state.model_row = static_cast<std::size_t>(row);
    support::log(6, "EcoBraille announced itself: %s", ec::models[state.model_row].name);
}

bool handshake()
{
    const auto start = std::chrono::steady_clock::now();
    for (int query = 0; query < maxQueries; ++query) {
        if (std::chrono::steady_clock::now() - start >= handshakeLimit) return false;
        const int sent = support::safe_write(state.port, ec::identityQuery.data(),
                                             static_cast<int>(ec::identityQuery.size()));
        if (sent == static_cast<int>(ec::identityQuery.size())) support::delay(replyDelayMs);
        std::uint8_t reply[ec::replyMax];
        const int got = support::safe_read(state.port, reply, ec::replyMax);
        take_announcement(std::span<const std::uint8_t>(reply, static_cast<std::size_t>(got > 0 ? got : 0)));
        if (ec::is_identity_reply(std::span<const std::uint8_t>(reply, static_cast<std::size_t>(got)))) return true;
    }
    return false;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "EcoBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (state.port == 0) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::delay(settleDelayMs);
    state.model_row = defaultModel;
    state.keptSize = 0;
    {
        std::uint8_t waiting[ec::replyMax];
        const int got = support::safe_read(state.port, waiting, ec::replyMax);
        take_announcement(std::span<const std::uint8_t>(waiting, static_cast<std::size_t>(got > 0 ? got : 0)));
    }
    if (!handshake()) {
        support::seterror("No answer from the EcoBraille display on %s", device);
        closebrl(info);
        return 0;
    }

    state.model = &ec::models[state.model_row];
    info->width = state.model->cells;
    info->height = rows;
    const std::size_t cells = static_cast<std::size_t>(info->width) * rows;
    state.dots = static_cast<unsigned char *>(std::calloc(cells, 1));
    state.text = static_cast<char *>(std::calloc(cells, 1));
    state.frameSize = ec::frame_length(*state.model);
    state.frame = static_cast<std::uint8_t *>(std::calloc(state.frameSize, 1));
    info->dots = state.dots;
    info->text = state.text;
    if (!state.dots || !state.text || !state.frame) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    state.status.fill(0);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    std::free(state.dots);
    std::free(state.text);
    std::free(state.frame);
    state.dots = nullptr;
    state.text = nullptr;
    state.frame = nullptr;
    state.frameSize = 0;
    info->dots = nullptr;
    info->text = nullptr;
    state.keptSize = 0;
    if (state.port != 0) {
        support::close_serial();
        state.port = 0;
    }
    info->width = -1;
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.frame || !state.model) return;
    const std::size_t cells = info->dots && info->width > 0 ? static_cast<std::size_t>(info->width) : 0;
    const std::size_t length = ec::build_frame(*state.model, std::span<const std::uint8_t>(info->dots, cells),
                                               std::span<std::uint8_t>(state.frame, state.frameSize));
    // A frame that the line did not take whole is not reported.
    support::safe_write(state.port, state.frame, static_cast<int>(length));
}

BRL_EXPORT key_event readbrl(void)
{
    std::uint8_t received[ec::keyReadMax];
    const int got = support::safe_read(state.port, received, ec::keyReadMax);
    const std::size_t count = got > 0 ? static_cast<std::size_t>(got) : 0;
    // A short read with nothing kept before it holds no key.
    if (state.keptSize == 0 && count <= static_cast<std::size_t>(ec::keyReadShort)) return key_event{};
    if (state.keptSize + count > keptMax) {
        // The oldest bytes give way.
        const std::size_t drop = state.keptSize + count - keptMax;
        std::memmove(state.kept.data(), state.kept.data() + drop, state.keptSize - drop);
        state.keptSize -= drop;
    }
    std::memcpy(state.kept.data() + state.keptSize, received, count);
    state.keptSize += count;

    const std::span<const std::uint8_t> kept(state.kept.data(), state.keptSize);
    std::size_t used = ec::first_report_end(kept);
    key_event event{};
    if (used > 0)
        event = ec::decode_report(kept.first(used));
    else
        used = state.keptSize - ec::unfinished_report(kept);
    std::memmove(state.kept.data(), state.kept.data() + used, state.keptSize - used);
    state.keptSize -= used;
    // What is left can hold no report and begin none: it is dropped.
    if (ec::first_report_end(std::span<const std::uint8_t>(state.kept.data(), state.keptSize)) == 0 &&
        ec::unfinished_report(std::span<const std::uint8_t>(state.kept.data(), state.keptSize)) == 0)
        state.keptSize = 0;
    return event;
}

// The cells are kept; the frame's status positions stay blank.
BRL_EXPORT void setbrlstat(const unsigned char *cells)
{
    if (!state.model || !cells) return;
    std::copy_n(cells, state.model->statusCells, state.status.begin());
}

// Tieman CombiBraille displays on a serial line at 38400 baud.
//
// The model byte gives the number of cells. The open asks for it with the
// query at once and listens: some displays send the byte on their own once
// the line is open, the others answer ESC '?' and the model byte; whichever
// comes first counts. Every refresh whose cells changed asks the display
// with the query and sends the frame once its answer has come; a refresh
// waits for the answer about as long as the line takes for a frame, and
// when it has not come by then, the frame waits and goes out with the call
// that finds the answer, the newest frame in place of an older one. A query
// left unanswered is asked again: the display is never given up. Key
// reports that arrive in the meantime are kept and given one per readbrl,
// in order.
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
#include <cstring>

extern "C" {
// 1 while the port is open, 0 otherwise.
__attribute__((visibility("default"))) int devfd = 0;
// The frame buffer, null while the display is not open.
__attribute__((visibility("default"))) unsigned char *rawdata = nullptr;
}

namespace cb {
namespace {

constexpr support::Line line{.speed = 38400, .parity = support::Parity::Keep, .stopBits = 1};
constexpr int rows = 1;

// Real displays answer the query within milliseconds; a display that
// sends its model byte by itself does so soon after the line opens. A
// second without either: no display.
constexpr int modelWaitMs = 1000;
constexpr std::size_t modelHeardMax = 32;

// The display answers a query within 20 ms, and after the frame before it
// when that is still on the line: a refresh waits for the answer at most
// that long, or the wire time of a query, its answer and a frame, with
// room for the kernel's own timing.
constexpr int answerWaitMs = 20;
constexpr std::size_t answerBytes = 3;
// A query whose answer has not come after this long is asked again.
constexpr int askAgainMs = 200;

// The most bytes one readbrl takes without a key among them, so that a
// line full of noise does not hold the caller; and the keys a refresh
// keeps for readbrl (beyond them the bytes wait on the line).
constexpr int readBudget = 256;
constexpr std::size_t keptKeys = 32;

// Keys taken off the line while a refresh waited for the answer, for readbrl.
class Keys {
public:
    bool full() const { return count_ == keys_.size(); }
    bool empty() const { return count_ == 0; }
    void push(const key_event &key)
    {
        keys_[(head_ + count_) % keys_.size()] = key;
        ++count_;
    }
    key_event pop()
    {
        const key_event key = keys_[head_];
        head_ = (head_ + 1) % keys_.size();
        --count_;
        return key;
    }

private:
    std::array<key_event, keptKeys> keys_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

struct State {
    support::Cells cells;
    support::Bytes frame;   // the frame buffer (rawdata)
    support::Bytes wanted;  // the cells of the newest refresh
    std::size_t wantedCount = 0;
    bool haveWanted = false;
    bool pending = false;  // the newest refresh has not gone out yet
    long long askedAt = 0;
    std::array<std::uint8_t, statusCells> status{};  // always blank
    Decoder decoder;
    Keys keys;
    support::Sender sender;
};
State state;

void send_frame()
{
    state.pending = false;
    const std::span<const std::uint8_t> cells(state.wanted.data, state.wantedCount);
    const std::size_t length =
        build_frame(state.status, cells, std::span<std::uint8_t>(state.frame.data, state.frame.size));
    state.sender.send(std::span<const std::uint8_t>(state.frame.data, length), cells);
}

// The decoder as readbrl's pump feeds it: an answer found among the keys
// lets the waiting frame go out.
struct Receiver {
    support::Fed<key_event> feed(std::uint8_t byte)
    {
        auto fed = state.decoder.feed(byte);
        if (state.decoder.take_answer() && state.pending) send_frame();
        return fed;
    }
};

// Takes what the display sent up to the query's answer, which lets the
// waiting frame go out; keys before it are kept for readbrl, and what
// comes after it stays on the line (where the port's descriptor shows it).
// Returns the bytes it took off the line.
int take_to_answer()
{
    int taken = 0;
    std::uint8_t byte = 0;
    while (!state.keys.full() && support::safe_read(devfd, &byte, 1) == 1) {
        ++taken;
        const auto fed = state.decoder.feed(byte);
        support::log_note(fed.note);
        if (fed.event) state.keys.push(*fed.event);
        if (state.decoder.take_answer()) {
            // The answer's model byte, if it has come, goes with it.
            if (state.decoder.after_answer() && support::safe_read(devfd, &byte, 1) == 1)
                support::log_note(state.decoder.feed(byte).note);
            if (state.pending) send_frame();
            return taken;
        }
    }
    return taken;
}

// Sends the query when the waiting frame needs one: none is out yet, or
// the last went unanswered too long.
bool ask()
{
    if (state.decoder.awaiting() && support::now_ms() - state.askedAt < askAgainMs) return true;
    if (support::safe_write(devfd, query.data(), static_cast<int>(query.size())) < static_cast<int>(query.size())) {
        support::seterror("Error writing to port");
        return false;
    }
    state.decoder.expect_answer();
    state.askedAt = support::now_ms();
    return true;
}

// Moves the waiting frame on: asks, and waits up to `ms` for the answer.
void progress(int ms)
{
    const long long deadline = support::now_ms() + ms;
    for (;;) {
        if (!ask()) return;
        take_to_answer();
        if (!state.pending) return;
        const long long left = deadline - support::now_ms();
        if (left <= 0 || !support::wait_readable(static_cast<int>(left))) break;
        const int fed = take_to_answer();
        if (!state.pending) return;
        // A line that polls readable and gives nothing has hung up.
        if (fed == 0) break;
    }
    if (state.pending) support::seterror("Error reading from display");
}

int refresh_wait_ms()
{
    const int wire = support::wire_ms(query.size() + answerBytes + 2 + statusCells + state.cells.count) +
                     support::lineSlackMs;
    return std::max(answerWaitMs, wire);
}

}  // namespace
}  // namespace cb

using namespace cb;

BRL_EXPORT const char *identbrl(void) { return "Tieman B.V. CombiBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_line(device, line);
    if (!devfd) return 0;
    support::log(6, "CombiBraille detected");
    state.decoder = Decoder{};
    state.keys = Keys{};
    state.sender.reset();
    state.haveWanted = state.pending = false;

    const support::Probe identify{
        .request = query,
        .answerMs = modelWaitMs,
        .answerBytes = modelHeardMax,
    };
    std::array<std::uint8_t, modelHeardMax> heard{};
    std::size_t got = 0;
    std::uint8_t model = 0;
    const auto result = support::probe(identify, heard, got, [&model](std::span<const std::uint8_t> bytes, bool final) {
        const auto byte = model_from(bytes, final);
        if (!byte) return support::Verdict::Incomplete;
        model = *byte;
        return support::Verdict::Accept;
    });
    if (result != support::ProbeResult::Accepted) {
        support::seterror("Error detecting model");
        closebrl(info);
        return 0;
    }
    info->height = rows;
    const int cells = model_cells(model);
    if (cells == 0) {
        support::seterror("Unknwown model: %d", static_cast<int>(model));
        closebrl(info);
        return 0;
    }
    const auto count = static_cast<std::size_t>(cells) * rows;
    if (!state.cells.allocate(count) || !state.frame.allocate(frame_buffer_size(count)) ||
        !state.wanted.allocate(count)) {
        closebrl(info);
        return 0;
    }
    rawdata = state.frame.data;
    state.cells.hand_out(info, cells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd) {
        support::close_serial();
        devfd = 0;
    }
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
    state.frame.release();
    state.wanted.release();
    rawdata = nullptr;
    state.sender.reset();
    state.decoder = Decoder{};
    state.keys = Keys{};
    state.haveWanted = state.pending = false;
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!devfd || !info || !state.wanted) return;
    // Never more cells than initbrl allocated, whatever the record says.
    std::size_t count = 0;
    if (info->dots && info->width > 0 && info->height > 0)
        count = static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height);
    count = std::min(count, state.cells.count);
    const std::span<const std::uint8_t> cells(info->dots, count);
    // Cells equal to the newest refresh's send nothing more.
    if (!state.haveWanted || state.wantedCount != count ||
        !std::equal(cells.begin(), cells.end(), state.wanted.data)) {
        if (count) std::memcpy(state.wanted.data, cells.data(), count);
        state.wantedCount = count;
        state.haveWanted = true;
        state.pending = true;
    }
    state.sender.flush();
    if (state.pending) progress(refresh_wait_ms());
}

BRL_EXPORT key_event readbrl(void)
{
    if (!devfd) return key_event{};
    state.sender.flush();
    if (state.pending) ask();
    // Keys kept by a refresh came first.
    if (!state.keys.empty()) return state.keys.pop();
    Receiver receiver;
    const auto key = support::pump(receiver, readBudget);
    return key ? *key : key_event{};
}

// The status cells stay blank.
BRL_EXPORT void setbrlstat(const unsigned char *) {}

// EuroBraille: one row of 10 to 90 cells on a 9600 baud line with parity.
//
// At every open the driver asks the display for its identity and takes the
// cell count from the answer; a refresh sends the characters and the dot
// patterns of the whole line in one packet, only when they changed, and
// never more than one frame behind. Every packet from the display is
// acknowledged; its key sub-messages become key events, one per readbrl
// call, in the order they came.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "protocol.h"
#include "receive.h"
#include "sender.h"
#include "support.h"

#include <algorithm>
#include <array>

namespace eu {
namespace {

// Parity on and checked.
constexpr support::Line line{.speed = 9600, .parity = support::Parity::Even, .stopBits = 1};
constexpr int rows = 1;

// The display answers the identity request within milliseconds; the open
// goes on as soon as it has. A request is given a second (ten looks of
// 100 ms, as the display's description has it) and asked again at once
// when the display refused it or answered without a size. A request that
// hears nothing at all for that second has no display behind it: the open
// fails then. At most five requests, and an overall limit whatever the line
// does: a line that sends noise and takes nothing would otherwise have every
// answer wait out a write timeout.
constexpr int answerWaitMs = 1000;
constexpr int maxIdentityRequests = 5;
constexpr int handshakeLimitMs = 6000;

// A line that never stops sending must not hold readbrl: it takes at most
// this many bytes per call and goes on at the next.
constexpr int maxBytesPerRead = 512;
// Keys that came before the open was done, kept for the first reads.
constexpr std::size_t heldKeys = 64;

struct State {
    int port = 0;                  // non-zero while the port is open
    int cells = 0;                 // the open display's cell count
    int counter = firstCounter;    // counter of the next packet sent, for the plug-in's lifetime
    int waitingCounter = 0;        // the counter of the frame the sender keeps waiting
    Decoder decoder;
    support::Cells buffers;
    support::Bytes payload;        // refresh payload, 2 * cells + 6 bytes
    support::Bytes wire;           // the refresh packet as it goes out
    support::Sender sender;        // the payload of the newest frame, and a frame waiting for the line
    std::array<key_event, heldKeys> keys{};  // kept during the open, oldest first
    std::size_t keysHeld = 0, keysTaken = 0;
    unsigned long bytesFed = 0;    // bytes taken off the line so far
};
State state;

// True when the line took all of the bytes.
bool send_bytes(std::span<const std::uint8_t> bytes)
{
    return support::safe_write(state.port, bytes.data(), static_cast<int>(bytes.size())) ==
           static_cast<int>(bytes.size());
}

// Frames and sends one packet with the next counter; false when the line
// did not take it whole. The driver neither waits for the display's ACK nor
// repeats a packet.
bool send_packet(std::span<const std::uint8_t> payload, std::span<std::uint8_t> frame)
{
    const std::size_t size = encode_packet(payload, static_cast<std::uint8_t>(state.counter), frame);
    state.counter = next_counter(state.counter);
    return send_bytes(frame.first(size));
}

// The decoder with the driver's side of it: what the display is owed goes
// out as soon as its packet has ended, and what the packet said is acted on.
struct Answering {
    support::Fed<key_event> act(support::Fed<key_event> fed)
    {
        if (state.decoder.take_speech_missing()) support::seterror("Error: speech unavailable");
        return fed;
    }
    support::Fed<key_event> feed(std::uint8_t byte)
    {
        ++state.bytesFed;
        auto fed = act(state.decoder.feed(byte));
        const auto answer = state.decoder.take_answer();
        // A display that sends but takes nothing would have every answer
        // wait out the write timeout: one such wait ends the call, and the
        // bytes behind wait on the line for the next call. A packet whose
        // acknowledgement was refused is still taken apart.
        if (!answer.empty() && !send_bytes(answer) && !fed.event) fed.event = key_event{};
        return fed;
    }
    support::Fed<key_event> resume() { return act(state.decoder.resume()); }
};

// The next key: first the rest of a packet already taken, then the line.
key_event receive()
{
    Answering answering;
    auto fed = answering.resume();
    support::log_note(fed.note);
    if (fed.event) return *fed.event;
    return support::pump(answering, maxBytesPerRead).value_or(key_event{});
}

void hold(const key_event &key)
{
    if (key.type == KEY_NONE || state.keysHeld - state.keysTaken >= heldKeys) return;
    state.keys[state.keysHeld++ % heldKeys] = key;
}

// Asks for the identity until the display gives its size. Keys that come
// meanwhile are kept for the first reads.
bool identify()
{
    state.decoder.forget_identity();
    (void)state.decoder.take_refusal();
    const long long limit = support::now_ms() + handshakeLimitMs;
    std::array<std::uint8_t, packet_capacity(identityRequest.size())> frame{};
    for (int request = 0; request < maxIdentityRequests && support::now_ms() < limit; ++request) {
        // A request the line does not take reaches no display.
        if (!send_packet(identityRequest, frame)) return false;
        const long long deadline = std::min(limit, support::now_ms() + answerWaitMs);
        bool heard = false;
        for (;;) {
            // Everything that has come, packet by packet.
            while (support::wait_readable(0) && support::now_ms() < deadline) {
                const unsigned long before = state.bytesFed;
                const key_event key = receive();
                // Readable with nothing to read: the line has hung up.
                if (key.type == KEY_NONE && state.bytesFed == before) return false;
                heard = true;
                hold(key);
                if (state.decoder.identity() != 0) return true;
            }
            if (state.decoder.identity() != 0) return true;
            if (state.decoder.take_refusal()) break;  // asked again at once
            const long long left = deadline - support::now_ms();
            if (left <= 0) break;
            if (support::wait_readable(static_cast<int>(left))) heard = true;
        }
        if (!heard) return false;
    }
    return false;
}

}  // namespace
}  // namespace eu

using namespace eu;

BRL_EXPORT const char *identbrl(void) { return "EuroBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        closebrl(info);
        return 0;
    }
    state.sender.reset();
    state.keysHeld = state.keysTaken = 0;
    state.decoder = Decoder{};

    if (!identify()) {
        support::seterror("No answer from the EuroBraille display on %s", device);
        closebrl(info);
        return 0;
    }
    state.cells = state.decoder.identity();

    const auto cells = static_cast<std::size_t>(state.cells);
    const std::size_t payload = display_payload_size(cells);
    if (!state.buffers.allocate(cells) || !state.payload.allocate(payload) ||
        !state.wire.allocate(packet_capacity(payload))) {
        closebrl(info);
        return 0;
    }
    state.buffers.hand_out(info, state.cells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    state.payload.release();
    state.wire.release();
    state.sender.reset();
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    support::release_display(info, state.buffers, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.payload || !state.wire || !info->dots || !info->text) return;
    const auto cells = static_cast<std::size_t>(state.cells);
    const std::size_t size = build_display_payload(std::span<const char>(info->text, cells),
                                                   std::span<const std::uint8_t>(info->dots, cells),
                                                   std::span<std::uint8_t>(state.payload.data, state.payload.size));
    const std::span<const std::uint8_t> payload(state.payload.data, size);
    // The content decides, not the packet: every packet carries a counter
    // of its own, so the packet is built only for a content the display
    // has not been sent.
    if (size == 0 || state.sender.shows(payload)) return;
    // A frame that replaces one still waiting takes its counter, so that the
    // display sees the counters in sequence.
    const int counter = state.sender.waiting() ? state.waitingCounter : state.counter;
    const std::size_t length = encode_packet(payload, static_cast<std::uint8_t>(counter),
                                             std::span<std::uint8_t>(state.wire.data, state.wire.size));
    state.counter = next_counter(counter);
    state.waitingCounter = counter;
    state.sender.send(std::span<const std::uint8_t>(state.wire.data, length), payload);
}

BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    if (state.keysTaken < state.keysHeld) return state.keys[state.keysTaken++ % heldKeys];
    return receive();
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

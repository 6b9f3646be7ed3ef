// EuroBraille: one row of 10 to 90 cells on a 9600 baud line with parity.
//
// At start-up the driver asks the display for its identity and takes the
// cell count from the answer; every refresh sends the characters and the
// dot patterns of the whole line in one packet. Every packet from the
// display is acknowledged; its key sub-messages become key events, one per
// readbrl call.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int lineSpeed = 9600;
constexpr int dataBits = 8;
constexpr signed char parityOn = 1;  // checking on, the port's scheme kept
constexpr signed char stopBits = 1;

// The handshake waits 100 ms before each look at the line, ten looks per
// request. A display that answers none of five requests (about five
// seconds) is taken to be absent.
constexpr int pollDelayMs = 100;
constexpr int pollsPerRequest = 10;
constexpr int maxIdentityRequests = 5;
// The handshake as a whole ends after this long, whatever the line does: a
// line that sends noise and takes nothing would otherwise have every look
// wait out a write timeout answering a bad packet.
constexpr std::chrono::milliseconds handshakeLimit{6000};

// A line that never stops sending must not hold readbrl: it takes at most
// this many bytes per call and goes on at the next.
constexpr int maxBytesPerRead = 512;

constexpr int logInfo = 6;

struct Driver {
    int port = 0;                     // non-zero while the port is open
    int cells = 0;                    // learned once, kept for the plug-in's lifetime
    int counter = eu::firstCounter;   // counter of the next packet sent
    eu::Receiver rx;
    std::uint8_t *payload = nullptr;  // refresh payload, 2 * cells + 6 bytes
    std::uint8_t *wire = nullptr;     // the refresh packet as it goes out
};
Driver state;

// True when the line took all of the bytes.
bool send_bytes(const std::uint8_t *bytes, std::size_t count)
{
    return support::safe_write(state.port, bytes, static_cast<int>(count)) == static_cast<int>(count);
}

// Frames and sends one packet. The driver neither waits for the display's
// ACK nor repeats a packet.
void send_packet(std::span<const std::uint8_t> payload, std::span<std::uint8_t> frame)
{
    if (payload.empty()) return;
    const std::size_t size = eu::encode_packet(payload, static_cast<std::uint8_t>(state.counter), frame);
    state.counter = eu::next_counter(state.counter);
    send_bytes(frame.data(), size);
}

// Acknowledges the packet just taken, or refuses it. False when the line did
// not take the answer whole.
bool answer(eu::Reply reply)
{
    switch (reply) {
    case eu::Reply::Ack: {
        constexpr std::array<std::uint8_t, 1> ack{eu::ACK};
        return send_bytes(ack.data(), ack.size());
    }
    case eu::Reply::NakChecksum: {
        constexpr std::array<std::uint8_t, 2> nak{eu::NAK, eu::nakBadChecksum};
        return send_bytes(nak.data(), nak.size());
    }
    case eu::Reply::NakCounter: {
        constexpr std::array<std::uint8_t, 2> nak{eu::NAK, eu::nakBadCounter};
        return send_bytes(nak.data(), nak.size());
    }
    case eu::Reply::None: break;
    }
    return true;
}

// Goes on taking the ready packet apart; returns at its first key.
key_event take_apart()
{
    for (;;) {
        const eu::SubMessage m = eu::next_submessage(state.rx);
        switch (m.kind) {
        case eu::SubMessage::End: return key_event{};
        case eu::SubMessage::Key: return m.key;
        case eu::SubMessage::Identity:
            if (state.cells == 0) state.cells = m.cells;
            break;
        case eu::SubMessage::SpeechMissing:
            // Noted, and reading goes on at once: one packet may carry many
            // of these, and no read waits for the display's sake.
            support::seterror("Error: speech unavailable");
            break;
        case eu::SubMessage::UndefinedKey: support::log(logInfo, "Undefined Braille key"); break;
        case eu::SubMessage::Ignored: break;
        }
    }
}

// The receive procedure of readbrl and of the handshake.
key_event receive()
{
    for (int consumed = 0;;) {
        if (state.rx.ready) return take_apart();
        if (consumed >= maxBytesPerRead) return key_event{};
        std::uint8_t byte = 0;
        if (support::safe_read(state.port, &byte, 1) != 1) return key_event{};
        ++consumed;
        // A display that sends but takes nothing would have every answer
        // wait out the write timeout: one such wait ends the call, and the
        // bytes behind wait on the line for the next call. A packet whose
        // acknowledgement was refused is still taken apart.
        if (!answer(eu::receive_byte(state.rx, byte)) && !state.rx.ready) return key_event{};
    }
}

void free_private_buffers()
{
    std::free(state.payload);
    state.payload = nullptr;
    std::free(state.wire);
    state.wire = nullptr;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "EuroBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    free_private_buffers();
    state.port = support::open_serial(device, dataBits, parityOn, stopBits, lineSpeed);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        closebrl(info);
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    const auto timeUp = [start] { return std::chrono::steady_clock::now() - start >= handshakeLimit; };
    for (int requests = 0; state.cells == 0; ++requests) {
        if (requests == maxIdentityRequests || timeUp()) {
            support::seterror("No answer from the EuroBraille display on %s", device);
            closebrl(info);
            return 0;
        }
        std::array<std::uint8_t, eu::packet_capacity(eu::identityRequest.size())> frame{};
        send_packet(eu::identityRequest, frame);
        for (int poll = 0; poll < pollsPerRequest && state.cells == 0 && !timeUp(); ++poll) {
            support::delay(pollDelayMs);
            (void)receive();  // keys pressed meanwhile are dropped
        }
    }

    info->width = state.cells;
    info->height = 1;
    const auto cells = static_cast<std::size_t>(state.cells);
    const std::size_t payload = eu::display_payload_size(cells);
    info->dots = static_cast<unsigned char *>(std::malloc(cells));
    info->text = static_cast<char *>(std::malloc(static_cast<std::size_t>(info->width * info->height)));
    state.payload = static_cast<std::uint8_t *>(std::malloc(payload));
    state.wire = static_cast<std::uint8_t *>(std::malloc(eu::packet_capacity(payload)));
    if (!info->dots || !info->text || !state.payload || !state.wire) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    std::free(info->dots);
    info->dots = nullptr;
    std::free(info->text);
    info->text = nullptr;
    free_private_buffers();
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    info->width = -1;
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.payload || !state.wire || !info->dots || !info->text) return;
    const auto cells = static_cast<std::size_t>(state.cells);
    const std::size_t payload = eu::display_payload_size(cells);
    const std::size_t size = eu::build_display_payload(std::span<const char>(info->text, cells),
                                                       std::span<const std::uint8_t>(info->dots, cells),
                                                       std::span<std::uint8_t>(state.payload, payload));
    send_packet(std::span<const std::uint8_t>(state.payload, size),
                std::span<std::uint8_t>(state.wire, eu::packet_capacity(payload)));
}

BRL_EXPORT key_event readbrl(void) { return receive(); }

BRL_EXPORT void setbrlstat(const unsigned char *) {}

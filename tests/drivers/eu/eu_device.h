// The display's side of the EuroBraille line, written for the tests from the
// packet description alone: framing of device packets, taking the driver's
// packets off the recorded stream, and a responder that answers the
// identity request.
#pragma once

#include "pty_device.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace eutest {

using testsupport::Bytes;

inline bool is_control(std::uint8_t b) { return b == 0x01 || b == 0x04 || b == 0x06 || b == 0x10 || b == 0x15; }

// SOH, payload with DLE before control bytes, counter, escaped XOR, EOT.
inline Bytes frame(const Bytes &payload, std::uint8_t counter)
{
    Bytes out{0x01};
    std::uint8_t x = 0;
    auto put = [&](std::uint8_t b) {
        if (is_control(b)) out.push_back(0x10);
        out.push_back(b);
    };
    for (std::uint8_t b : payload) {
        x ^= b;
        put(b);
    }
    out.push_back(counter);
    x ^= counter;
    put(x);
    out.push_back(0x04);
    return out;
}

// One packet taken off the driver's byte stream, unescaped.
struct Packet {
    Bytes payload;
    std::uint8_t counter = 0;
    std::uint8_t checksum = 0;
};

// Splits the driver's stream into packets (bytes outside packets, such as
// ACK and NAK, are returned in `loose`).
inline std::vector<Packet> packets(const Bytes &stream, Bytes *loose = nullptr)
{
    std::vector<Packet> out;
    bool inside = false, escape = false;
    Bytes body;
    for (std::uint8_t b : stream) {
        if (!inside) {
            if (b == 0x01) {
                inside = true;
                body.clear();
            } else if (loose) {
                loose->push_back(b);
            }
            continue;
        }
        if (escape) {
            body.push_back(b);
            escape = false;
        } else if (b == 0x10) {
            escape = true;
        } else if (b == 0x04) {
            inside = false;
            Packet p;
            if (body.size() >= 2) {
                p.checksum = body.back();
                p.counter = body[body.size() - 2];
                p.payload.assign(body.begin(), body.end() - 2);
            }
            out.push_back(p);
        } else {
            body.push_back(b);
        }
    }
    return out;
}

inline std::size_t count_byte(const Bytes &bytes, std::uint8_t value)
{
    std::size_t n = 0;
    for (std::uint8_t b : bytes) n += (b == value);
    return n;
}

// What the driver wrote once at least `count` bytes have come and the line
// has then been quiet for a moment.
inline Bytes settle(const testsupport::PtyDevice &device, std::size_t count)
{
    device.wait_for(count, std::chrono::milliseconds(5000));
    return device.wait_quiet(std::chrono::milliseconds(50));
}

// The identity and mode request as it appears in the stream.
inline const Bytes &identity_request()
{
    static const Bytes request{0x02, 'S', 'I', 0x03, 'M', 'P', '7'};
    return request;
}

inline std::size_t count_requests(const Bytes &stream)
{
    const Bytes &r = identity_request();
    std::size_t n = 0;
    for (std::size_t i = 0; i + r.size() <= stream.size(); ++i)
        if (std::equal(r.begin(), r.end(), stream.begin() + static_cast<std::ptrdiff_t>(i))) ++n;
    return n;
}

// The identity answer: 'S' 'I', two model letters, the size digit.
inline Bytes identity_answer(std::uint8_t digit) { return Bytes{0x05, 'S', 'I', 'N', 'B', digit}; }

// A responder that answers the n-th identity request with digits[n] (and
// nothing once the list is used up). It keeps its own copy of the stream,
// so that a test may clear the device's record meanwhile.
inline testsupport::PtyDevice::Responder answer_identity(std::vector<std::uint8_t> digits)
{
    struct Seen {
        Bytes stream;
        std::size_t answered = 0;
    };
    auto seen = std::make_shared<Seen>();
    return [digits, seen](std::span<const std::uint8_t> chunk, const Bytes &) {
        seen->stream.insert(seen->stream.end(), chunk.begin(), chunk.end());
        Bytes reply;
        const std::size_t requests = count_requests(seen->stream);
        for (; seen->answered < requests; ++seen->answered) {
            if (seen->answered >= digits.size()) continue;
            Bytes f = frame(identity_answer(digits[seen->answered]), static_cast<std::uint8_t>(0x80 + seen->answered));
            reply.insert(reply.end(), f.begin(), f.end());
        }
        return reply;
    };
}

}  // namespace eutest

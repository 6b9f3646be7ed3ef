// The EuroBraille display, device end.
//
// Both directions carry framed packets: SOH, a payload of sub-messages
// (length byte L, class letter, type letter, L - 2 data bytes), the
// sender's packet counter, the XOR of payload and counter, EOT. A payload
// byte or checksum equal to one of the five control bytes goes out behind
// DLE; the counter never does. The display counts its own packets from
// 0x80 to 0xFF and round again from 0x80, answers the identity request with
// its model letters and the digit of its cell count in tens, acknowledges
// every sound packet with ACK (a bad checksum with NAK 0x01), shows the
// line's characters ('D' 'L') and dot patterns ('D' 'P'), and reports
// braille keys ('K' 'B'), routing keys ('K' 'I', cells counted from 1) and
// function keys ('K' 'T' with the key letter).
//
// Bytes outside a packet that begin with STX (0x02) up to ETX (0x03) are a
// host's probe for another EuroBraille protocol; the display ignores them.
//
// Models: "10" to "90", the cell count (default "40"); the identity answer
// carries the model letters and the digit cells / 10. The sizes real
// displays have, 20, 40 and 80, answer as a Clio ("CE4" for the Clio 40);
// the others answer with the letters "EB".
// Keys: "return" ('#'), "backward" ('4'), "forward" ('6'), and any single
// character as the function key with that letter ("M" and "E" are the
// second backward and forward keys).
#include "common/bounded_bytes.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t NAK_CHECKSUM = 0x01;  // reason byte after NAK: the checksum did not match

constexpr std::uint8_t FIRST_COUNTER = 0x80;  // the display's packets always carry the top bit
constexpr std::size_t MAX_PACKET = 1024;      // unescaped bytes between SOH and EOT the display keeps
constexpr std::size_t MAX_SUBMESSAGE = 127;   // largest length byte of a sub-message

constexpr std::uint8_t STX = 0x02;  // a probe of another protocol starts ...
constexpr std::uint8_t ETX = 0x03;  // ... and ends so
constexpr std::size_t MAX_PROBE = 32;  // bytes of a probe passed over before it counts as noise

constexpr std::array<std::uint8_t, 2> CLIO_LETTERS{'C', 'E'};
constexpr std::array<std::uint8_t, 2> OTHER_LETTERS{'E', 'B'};
constexpr std::array<int, 3> REAL_SIZES{20, 40, 80};
constexpr int DEFAULT_CELLS = 40;

bool real_size(int cells) { return std::find(REAL_SIZES.begin(), REAL_SIZES.end(), cells) != REAL_SIZES.end(); }

struct FunctionKey {
    const char *name;
    char letter;
    const char *description;
};
constexpr std::array<FunctionKey, 8> FUNCTION_KEYS{{
    {"return", '#', "function key '#' (Return)"},
    {"backward", '4', "function key '4' (backward)"},
    {"forward", '6', "function key '6' (forward)"},
    {"#", '#', "function key '#' (Return)"},
    {"4", '4', "function key '4' (backward)"},
    {"6", '6', "function key '6' (forward)"},
    {"M", 'M', "function key 'M' (backward)"},
    {"E", 'E', "function key 'E' (forward)"},
}};

bool is_control(std::uint8_t b) { return b == SOH || b == EOT || b == ACK || b == DLE || b == NAK; }

std::string letters(std::uint8_t a, std::uint8_t b)
{
    auto show = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F ? "'" + std::string(1, char(c)) + "'" : hex_byte(c); };
    return show(a) + " " + show(b);
}

class EuroBraille final : public Emulator {
public:
    explicit EuroBraille(int cells)
        : cells_(cells), letters_(real_size(cells) ? CLIO_LETTERS : OTHER_LETTERS), packet_(MAX_PACKET)
    {
        screen_.cells.assign(static_cast<std::size_t>(cells_), 0);
        screen_.hasText = true;
        screen_.text.assign(static_cast<std::size_t>(cells_), ' ');
    }

    std::string_view family() const override { return "eu"; }

    std::vector<std::string> models() const override
    {
        std::vector<std::string> names;
        for (int tens = 1; tens <= 9; ++tens) names.push_back(std::to_string(tens * 10));
        return names;
    }

    std::vector<std::string> real_models() const override
    {
        std::vector<std::string> names;
        for (int cells : REAL_SIZES) names.push_back(std::to_string(cells));
        return names;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        for (std::uint8_t b : bytes) take(b, reply);
    }

    bool chord(std::uint8_t dots, Bytes &reply) override
    {
        // Dots 1 to 6 in the first data byte, dots 7 and 8 in the second.
        send({4, 'K', 'B', static_cast<std::uint8_t>(dots & 0x3F), static_cast<std::uint8_t>(dots >> 6)}, reply);
        return true;
    }

    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || cell >= cells_) return false;
        send({3, 'K', 'I', static_cast<std::uint8_t>(cell + 1)}, reply);
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        char letter = 0;
        for (const auto &k : FUNCTION_KEYS)
            if (name == k.name) letter = k.letter;
        if (!letter && name.size() == 1 && name[0] > 0x20 && name[0] < 0x7F) letter = name[0];
        if (!letter) return false;
        send({3, 'K', 'T', static_cast<std::uint8_t>(letter)}, reply);
        return true;
    }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto &k : FUNCTION_KEYS) list.emplace_back(k.name, k.description);
        list.emplace_back("<letter>", "any other single character: the function key with that letter");
        return list;
    }

private:
    enum class State { Idle, Packet, Escape, NakReason, Probe };

    // One byte from the host, outside or inside a packet.
    void take(std::uint8_t b, Bytes &reply)
    {
        switch (state_) {
        case State::Probe:
            // A packet of this protocol ends a probe too.
            if (b == ETX) {
                state_ = State::Idle;
            } else if (b == SOH) {
                start();
            } else if (++probeLength_ > MAX_PROBE) {
                problem("probe of another protocol longer than " + std::to_string(MAX_PROBE) + " bytes");
                state_ = State::Idle;
            }
            return;
        case State::NakReason:
            problem("the host refused a packet of the display (NAK, reason " + hex_byte(b) + ")");
            state_ = State::Idle;
            return;
        case State::Escape:
            store(b);
            state_ = State::Packet;
            return;
        case State::Packet:
            if (b == EOT) {
                state_ = State::Idle;
                finish(reply);
                return;
            }
            if (b == DLE) {
                state_ = State::Escape;
                return;
            }
            if (b == SOH) {
                problem("packet cut off by a new SOH after " + std::to_string(packet_.size()) + " bytes");
                start();
                return;
            }
            if (b == ACK || b == NAK) {
                problem("unescaped " + hex_byte(b) + " inside a packet; packet dropped");
                state_ = State::Idle;
                take(b, reply);
                return;
            }
            store(b);
            return;
        case State::Idle:
            if (b == SOH) {
                start();
            } else if (b == NAK) {
                state_ = State::NakReason;
            } else if (b == STX) {
                probeLength_ = 0;
                state_ = State::Probe;
            } else if (b != ACK) {
                problem("byte " + hex_byte(b) + " outside a packet");
            }
            return;
        }
    }

    void start()
    {
        packet_.clear();
        state_ = State::Packet;
    }

    void store(std::uint8_t b) { packet_.push(b); }

    // EOT: check the packet, acknowledge it and act on its sub-messages.
    void finish(Bytes &reply)
    {
        if (packet_.overflowed()) {
            problem("packet longer than " + std::to_string(MAX_PACKET) + " bytes; dropped");
            return;
        }
        const auto packet = packet_.bytes();
        // At least one payload byte, the counter and the checksum.
        if (packet.size() < 3) {
            problem("packet of " + std::to_string(packet.size()) + " bytes, too short; dropped");
            return;
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < packet.size(); ++i) sum ^= packet[i];
        if (sum != packet.back()) {
            problem("packet checksum " + hex_byte(packet.back()) + ", expected " + hex_byte(sum) + "; refused");
            reply.push_back(NAK);
            reply.push_back(NAK_CHECKSUM);
            return;
        }
        reply.push_back(ACK);

        const auto payload = packet.first(packet.size() - 2);
        // The whole payload must split into sub-messages before any is acted on.
        for (std::size_t p = 0; p < payload.size();) {
            std::size_t length = payload[p];
            if (length < 2 || length > MAX_SUBMESSAGE || p + 1 + length > payload.size()) {
                problem("sub-message of length " + std::to_string(length) + " at payload byte " + std::to_string(p) +
                        " does not fit the packet of " + std::to_string(payload.size()) + " bytes; dropped");
                return;
            }
            p += 1 + length;
        }
        bool refreshed = false;
        for (std::size_t p = 0; p < payload.size(); p += 1 + payload[p])
            refreshed |= act(payload.subspan(p + 1, payload[p]), reply);
        if (refreshed) ++screen_.refreshes;
    }

    // One sub-message: class, type, data. Returns true when it changed the line.
    bool act(std::span<const std::uint8_t> message, Bytes &reply)
    {
        std::uint8_t cls = message[0], type = message[1];
        auto data = message.subspan(2);
        if (cls == 'S' && type == 'I') {
            send({5, 'S', 'I', letters_[0], letters_[1], static_cast<std::uint8_t>('0' + cells_ / 10)}, reply);
            return false;
        }
        if (cls == 'M' && type == 'P') return false;  // the mode request needs no answer
        if (cls == 'D' && (type == 'L' || type == 'P')) {
            if (data.size() != static_cast<std::size_t>(cells_)) {
                problem(std::string(type == 'L' ? "text line" : "dot patterns") + " of " + std::to_string(data.size()) +
                        " cells on a display of " + std::to_string(cells_) + "; dropped");
                return false;
            }
            if (type == 'L')
                screen_.text.assign(data.begin(), data.end());
            else
                screen_.cells.assign(data.begin(), data.end());
            return true;
        }
        problem("unknown sub-message " + letters(cls, type) + "; passed over");
        return false;
    }

    // A packet of the display: payload escaped, counter plain, checksum escaped.
    void send(std::initializer_list<std::uint8_t> payload, Bytes &reply)
    {
        std::uint8_t sum = 0;
        reply.push_back(SOH);
        for (std::uint8_t b : payload) {
            if (is_control(b)) reply.push_back(DLE);
            reply.push_back(b);
            sum ^= b;
        }
        reply.push_back(counter_);
        sum ^= counter_;
        counter_ = counter_ == 0xFF ? FIRST_COUNTER : static_cast<std::uint8_t>(counter_ + 1);
        if (is_control(sum)) reply.push_back(DLE);
        reply.push_back(sum);
        reply.push_back(EOT);
    }

    int cells_;
    std::array<std::uint8_t, 2> letters_;
    State state_ = State::Idle;
    std::size_t probeLength_ = 0;
    BoundedBytes packet_;  // unescaped, between SOH and EOT
    std::uint8_t counter_ = FIRST_COUNTER;
};

std::unique_ptr<Emulator> make_eurobraille(const Options &options)
{
    int cells = DEFAULT_CELLS;
    if (!options.model.empty()) {
        const std::string &m = options.model;
        if (m.size() != 2 || m[0] < '1' || m[0] > '9' || m[1] != '0')
            throw unknown_model("EuroBraille", m, "models: 10 20 30 40 50 60 70 80 90 cells");
        cells = (m[0] - '0') * 10;
    }
    return std::make_unique<EuroBraille>(cells);
}

// Asked for its identity (in a packet that also asks for the display mode),
// the 40-cell display answers with its model letters and the digit 4 in its
// first packet (checksum 0xAD); braille keys with dots 1 2 (in a packet of
// its own, counter 0x81, its length byte 04 behind DLE).
Description describe()
{
    return {.code = "eu", .name = "EuroBraille", .speed = 9600, .parityBit = true,
            .request = {0x02, 'S', 'I', 0x03, 'M', 'P', '7'},  // sub-messages SI and MP7, each after its length
            .answer = {SOH, 0x05, 'S', 'I', CLIO_LETTERS[0], CLIO_LETTERS[1], '0' + DEFAULT_CELLS / 10,
                       FIRST_COUNTER, 0xAD, EOT},
            .report = {SOH, DLE, 0x04, 'K', 'B', 0x03, 0x00, FIRST_COUNTER + 1, 0x8F, EOT},
            .reportKind = ReportKind::dots, .cells = DEFAULT_CELLS};
}

const Registration registration{describe(), make_eurobraille};

}  // namespace
}  // namespace sim

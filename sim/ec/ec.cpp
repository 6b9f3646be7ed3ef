// The EcoBraille display, device end.
//
// Packets in both directions are DLE STX, a packet byte, a body of a length
// fixed by the packet byte, DLE ETX; nothing inside is escaped, so the
// display counts the body to find the trailer. The host asks for the
// identity with packet 0xF1 (body 'W' 'W' 'W'); the display answers with
// its nine-byte identity record, packet 0x2E. A frame is the byte 0x61 and
// packet 0xBC, whose body is the status cells, one separator byte and the
// cells, all in the display's own dot order. Keys report as nine-byte
// packets 0x88 a b 0x00 0x00: a is the routing key (0x80 + cell) or a
// command key (0xD5 for help, else 0x00), b the front keys, one bit each.
//
// Once the host has opened the line the display announces itself, packet
// 0xF1 with the body m 0x00 0x00 0x00, m telling its cells in two decimal
// digits (0x20, 0x40, 0x80).
//
// Models: "ECO20", "ECO40", "ECO80" (default "ECO20"); the identity record
// carries the cell and status cell counts after the packet byte.
// Keys: "down" (b 0x01), "backward" (0x02), "space" (0x04), "forward"
// (0x08), "up" (0x10), "help" (a 0xD5); "home" is up+space and "end"
// down+space; names joined by '+' are pressed together.
#include "common/bounded_bytes.h"
#include "common/dots.h"
#include "common/frame_timeout.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t FRAME_PREFIX = 0x61;

// Packet bytes.
constexpr std::uint8_t IDENTIFY = 0xF1;  // host: what are you? display: here I am
constexpr std::uint8_t WRITE = 0xBC;     // host: the cells
constexpr std::uint8_t IDENTITY = 0x2E;  // display: the identity record
constexpr std::uint8_t KEYS = 0x88;      // display: a key report

constexpr std::array<std::uint8_t, 3> IDENTIFY_BODY{0x57, 0x57, 0x57};

// Key report bytes.
constexpr std::uint8_t ROUTING_BASE = 0x80;  // a = 0x80 + cell
constexpr std::uint8_t HELP = 0xD5;          // a of the help key
struct FrontKey {
    const char *name;
    std::uint8_t a;
    std::uint8_t b;
    const char *description;
};
constexpr std::array<FrontKey, 8> FRONT_KEYS{{
    {"down", 0x00, 0x01, "front key 0x01 (down)"},
    {"backward", 0x00, 0x02, "front key 0x02 (backward)"},
    {"space", 0x00, 0x04, "front key 0x04 (space)"},
    {"forward", 0x00, 0x08, "front key 0x08 (forward)"},
    {"up", 0x00, 0x10, "front key 0x10 (up)"},
    {"help", HELP, 0x00, "the help key (a = 0xD5)"},
    {"home", 0x00, 0x14, "up and space together (0x14)"},
    {"end", 0x00, 0x05, "down and space together (0x05)"},
}};

constexpr std::size_t MAX_BODY = 4 + 1 + 80;  // the largest model's frame body
constexpr std::int64_t PACKET_TIMEOUT_MS = 500;  // a packet that stops arriving this long is given up
// The display speaks this long after the host's port open has settled (an
// open flushes the line more than once; bytes sent in between are lost).
constexpr std::int64_t ANNOUNCEMENT_DELAY_MS = 20;

struct Model {
    const char *name;
    int cells;
    int status;
};
constexpr std::array<Model, 3> MODELS{{
    {"ECO20", 20, 2},
    {"ECO40", 40, 4},
    {"ECO80", 80, 4},
}};

// Dot n of a cell goes to bit DISPLAY_BIT[n-1] of the byte on the wire.
constexpr std::array<int, 8> DISPLAY_BIT{4, 5, 6, 0, 1, 2, 7, 3};

std::uint8_t to_dots(std::uint8_t wire) { return dots_from_wire(wire, DISPLAY_BIT); }

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[0];
    for (const auto &m : MODELS)
        if (wanted == m.name || wanted == std::to_string(m.cells)) return m;
    throw unknown_model("EcoBraille", wanted, "ECO20, ECO40, ECO80");
}

class EcoBraille final : public Emulator {
public:
    explicit EcoBraille(const Model &model) : model_(model), body_(MAX_BODY)
    {
        screen_.cells.assign(static_cast<std::size_t>(model_.cells), 0);
        screen_.status.assign(static_cast<std::size_t>(model_.status), 0);
    }

    std::string_view family() const override { return "ec"; }

    std::vector<std::string> models() const override { return model_names(MODELS, &Model::name); }
    std::vector<std::string> real_models() const override { return model_names(MODELS, &Model::name); }

    void line_opened(std::int64_t ms, Bytes &) override { announceAt_ = ms + ANNOUNCEMENT_DELAY_MS; }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto &k : FRONT_KEYS) list.emplace_back(k.name, k.description);
        list.emplace_back("<key>+<key>", "keys pressed together, for example help+down");
        return list;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        timeout_.heard(bytes);
        for (std::uint8_t b : bytes) take(b, reply);
    }

    void tick(std::int64_t ms, Bytes &reply) override
    {
        if (announceAt_ >= 0 && ms >= announceAt_) {
            const auto m = static_cast<std::uint8_t>((model_.cells / 10) << 4 | model_.cells % 10);
            reply.insert(reply.end(), {DLE, STX, IDENTIFY, m, 0x00, 0x00, 0x00, DLE, ETX});
            announceAt_ = -1;
        }
        if (timeout_.expired(ms, state_ != State::Idle)) {
            if (state_ == State::Body)
                problem(problem_text("packet 0x%02X stopped arriving after %zu of %zu body bytes: dropped", packet_,
                                     body_.size(), expected_));
            else
                problem("packet stopped arriving: dropped");
            state_ = State::Idle;
        }
    }

    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || cell >= model_.cells) return false;
        send_keys(static_cast<std::uint8_t>(ROUTING_BASE + cell), 0x00, reply);
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        std::uint8_t a = 0, b = 0;
        while (!name.empty()) {
            const auto plus = name.find('+');
            const std::string_view one = name.substr(0, plus);
            const FrontKey *found = nullptr;
            for (const auto &k : FRONT_KEYS)
                if (one == k.name) found = &k;
            if (!found) return false;
            a |= found->a;
            b |= found->b;
            if (plus == std::string_view::npos) break;
            name.remove_prefix(plus + 1);
            if (name.empty()) return false;  // a trailing '+'
        }
        if (a == 0 && b == 0) return false;
        send_keys(a, b, reply);
        return true;
    }

private:
    enum class State { Idle, PrefixDle, Stx, Packet, Body, TrailerDle, TrailerEtx, Skip, SkipDle };

    void send_keys(std::uint8_t a, std::uint8_t b, Bytes &reply)
    {
        reply.insert(reply.end(), {DLE, STX, KEYS, a, b, 0x00, 0x00, DLE, ETX});
    }

    std::size_t frame_body() const { return static_cast<std::size_t>(model_.status + 1 + model_.cells); }

    void take(std::uint8_t b, Bytes &reply)
    {
        switch (state_) {
        case State::Idle:
            prefixed_ = b == FRAME_PREFIX;
            if (b == FRAME_PREFIX)
                state_ = State::PrefixDle;
            else if (b == DLE)
                state_ = State::Stx;
            else
                problem(problem_text("unexpected byte 0x%02X outside a packet: dropped", b));
            return;
        case State::PrefixDle:
            if (b == DLE) {
                state_ = State::Stx;
                return;
            }
            problem("0x61 not followed by a packet: dropped");
            state_ = State::Idle;
            take(b, reply);
            return;
        case State::Stx:
            if (b == STX) {
                state_ = State::Packet;
                return;
            }
            problem(problem_text("DLE followed by 0x%02X, not STX: dropped", b));
            state_ = State::Idle;
            take(b, reply);
            return;
        case State::Packet:
            packet_ = b;
            body_.clear();
            if (b == IDENTIFY) {
                expected_ = IDENTIFY_BODY.size();
            } else if (b == WRITE) {
                expected_ = frame_body();
            } else {
                problem(problem_text("unknown packet 0x%02X: dropped up to its DLE ETX", b));
                state_ = State::Skip;
                return;
            }
            state_ = State::Body;
            return;
        case State::Body:
            body_.push(b);
            if (body_.size() == expected_) state_ = State::TrailerDle;
            return;
        case State::TrailerDle:
        case State::TrailerEtx:
            if (b == (state_ == State::TrailerDle ? DLE : ETX)) {
                if (state_ == State::TrailerDle) {
                    state_ = State::TrailerEtx;
                } else {
                    state_ = State::Idle;
                    complete(reply);
                }
                return;
            }
            problem(problem_text("packet 0x%02X not closed by DLE ETX after its %zu body bytes: dropped", packet_,
                                 expected_));
            state_ = State::Idle;
            take(b, reply);
            return;
        case State::Skip:
            if (b == DLE) state_ = State::SkipDle;
            return;
        case State::SkipDle:
            state_ = b == ETX ? State::Idle : b == DLE ? State::SkipDle : State::Skip;
            return;
        }
    }

    void complete(Bytes &reply)
    {
        const auto body = body_.bytes();  // all `expected_` bytes
        if (packet_ == IDENTIFY) {
            if (prefixed_) {
                problem("identification query behind 0x61: dropped");
            } else if (!std::equal(IDENTIFY_BODY.begin(), IDENTIFY_BODY.end(), body.begin(), body.end())) {
                problem(problem_text("identification query with the body %02X %02X %02X: dropped", body[0],
                                     body[1], body[2]));
            } else {
                reply.insert(reply.end(), {DLE, STX, IDENTITY, static_cast<std::uint8_t>(model_.cells),
                                           static_cast<std::uint8_t>(model_.status), 0x00, 0x00, DLE, ETX});
            }
            return;
        }
        if (!prefixed_) {
            problem("frame without its 0x61 before DLE STX: dropped");
            return;
        }
        const std::size_t status = static_cast<std::size_t>(model_.status);
        for (std::size_t i = 0; i < status; ++i) screen_.status[i] = to_dots(body[i]);
        if (body[status] != 0x00)
            problem(problem_text("frame with the separator 0x%02X instead of 0x00", body[status]));
        for (std::size_t i = 0; i < screen_.cells.size(); ++i) screen_.cells[i] = to_dots(body[status + 1 + i]);
        ++screen_.refreshes;
    }

    const Model &model_;
    State state_ = State::Idle;
    bool prefixed_ = false;  // the packet came behind 0x61
    std::uint8_t packet_ = 0;
    std::size_t expected_ = 0;
    BoundedBytes body_;
    FrameTimeout timeout_{PACKET_TIMEOUT_MS};
    std::int64_t announceAt_ = -1;
};

std::unique_ptr<Emulator> make_ecobraille(const Options &options)
{
    return std::make_unique<EcoBraille>(find_model(options.model));
}

const Registration registration{"ec", "EcoBraille", make_ecobraille};

}  // namespace
}  // namespace sim

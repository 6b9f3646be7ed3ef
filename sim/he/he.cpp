// The Hermes display, device end.
//
// Asked ESC 'J', the display acknowledges with ESC '#' 'A' '1'. A frame is
// ESC '!', four parameter bytes (hosts send zeros) and the 40 cells as they
// are, dot n in bit n-1, nothing escaped: the display counts them. Its
// function keys 0 to 31 report as ESC '!' 0xDF + n; it also sends the
// report ESC 'j'.
//
// Models: "40" (one row of 40 cells), the only one.
// Keys: "f0" to "f31", the function keys; "esc-j", the report ESC 'j'.
#include "common/bounded_bytes.h"
#include "common/frame_timeout.h"
#include "common/keys.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace sim {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t IDENTIFY = 'J';
constexpr std::uint8_t WRITE = '!';
constexpr std::array<std::uint8_t, 4> ACKNOWLEDGEMENT{ESC, '#', 'A', '1'};
constexpr std::uint8_t FUNCTION_KEY = '!';         // ESC '!' then the key byte
constexpr std::uint8_t FIRST_FUNCTION_KEY = 0xDF;  // function key n reports 0xDF + n
constexpr int FUNCTION_KEYS = 32;
constexpr std::uint8_t OTHER_REPORT = 'j';

constexpr std::size_t PARAMETERS = 4;  // frame bytes between ESC '!' and the cells
constexpr std::size_t CELLS = 40;
constexpr std::int64_t FRAME_TIMEOUT_MS = 500;  // a frame that stops arriving this long is given up

class Hermes final : public Emulator {
public:
    Hermes() : frame_(PARAMETERS + CELLS) { screen_.cells.assign(CELLS, 0); }

    std::string_view family() const override { return "he"; }
    std::vector<std::string> models() const override { return {std::to_string(CELLS)}; }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (int n = 0; n < FUNCTION_KEYS; ++n) {
            char text[48];
            std::snprintf(text, sizeof text, "function key %d (ESC '!' 0x%02X)", n, FIRST_FUNCTION_KEY + n);
            list.emplace_back("f" + std::to_string(n), text);
        }
        list.emplace_back("esc-j", "the display's report ESC 'j'");
        return list;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        timeout_.heard(bytes);
        for (std::uint8_t b : bytes) take(b, reply);
    }

    void tick(std::int64_t ms, Bytes &) override
    {
        if (timeout_.expired(ms, state_ != State::Idle)) {
            if (state_ == State::Escape)
                problem("lone ESC: dropped");
            else
                problem(problem_text("frame stopped arriving after %zu of %zu bytes: dropped", frame_.size(),
                                     frame_.capacity()));
            state_ = State::Idle;
        }
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        if (name == "esc-j") {
            reply.insert(reply.end(), {ESC, OTHER_REPORT});
            return true;
        }
        const auto n = numbered_key(name, "f", 0, FUNCTION_KEYS - 1);
        if (!n) return false;
        reply.insert(reply.end(), {ESC, FUNCTION_KEY, static_cast<std::uint8_t>(FIRST_FUNCTION_KEY + *n)});
        return true;
    }

private:
    enum class State { Idle, Escape, Frame };

    void take(std::uint8_t b, Bytes &reply)
    {
        switch (state_) {
        case State::Idle:
            if (b == ESC) {
                state_ = State::Escape;
                return;
            }
            problem(problem_text("unexpected byte 0x%02X outside a command: dropped", b));
            return;
        case State::Escape:
            state_ = State::Idle;
            if (b == IDENTIFY) {
                reply.insert(reply.end(), ACKNOWLEDGEMENT.begin(), ACKNOWLEDGEMENT.end());
            } else if (b == WRITE) {
                frame_.clear();
                state_ = State::Frame;
            } else {
                problem(problem_text("unknown command ESC 0x%02X: dropped", b));
                if (b == ESC) state_ = State::Escape;
            }
            return;
        case State::Frame:
            // Cells are sent as they are, an ESC among them: only the count ends a frame.
            frame_.push(b);
            if (frame_.full()) {
                const auto cells = frame_.bytes().subspan(PARAMETERS);
                std::copy(cells.begin(), cells.end(), screen_.cells.begin());
                ++screen_.refreshes;
                state_ = State::Idle;
            }
            return;
        }
    }

    State state_ = State::Idle;
    BoundedBytes frame_;  // the parameters, then the cells
    FrameTimeout timeout_{FRAME_TIMEOUT_MS};
};

std::unique_ptr<Emulator> make_hermes(const Options &options)
{
    accept_only_model(options.model, std::to_string(CELLS), "Hermes", "only 40");
    return std::make_unique<Hermes>();
}

// Asked to identify itself, the display acknowledges; function key 0.
Description describe()
{
    return {.code = "he", .name = "Hermes", .speed = 19200, .request = {ESC, IDENTIFY},
            .answer = Bytes(ACKNOWLEDGEMENT.begin(), ACKNOWLEDGEMENT.end()),
            .report = {ESC, FUNCTION_KEY, FIRST_FUNCTION_KEY}, .reportKind = ReportKind::other,
            .cells = static_cast<int>(CELLS)};
}

const Registration registration{describe(), make_hermes};

}  // namespace
}  // namespace sim

// The Tieman CombiBraille display, device end.
//
// The display sends nothing on its own. The host queries it with ESC '?'
// (at start-up, and before every frame), and the display answers with
// ESC '?' and its model byte. A frame is ESC 'B', five status cells and the
// cells, in the display's own dot order, with every 0x1B inside doubled;
// it has no length, so the display counts the status cells and its own
// cells to find its end, and an ESC followed by anything but a second ESC
// cuts the frame short. Keys report as ESC 'K' k (a key other than a thumb
// key, k not 0), ESC 'K' 0x00 t (thumb keys, one bit each) and ESC 'C' r
// (routing keys, the key over cell i reporting 6 + i).
//
// Models: the model bytes "0x00" to "0x09" of the model table (default
// "0x01", 40 cells); a cell count "20", "40" or "80" picks the first model
// byte with that many cells.
// Keys: "thumb1" to "thumb5" (bits 0x01 to 0x10), "key<N>" for the other
// keys, N from 1 to 255.
#include "common/bounded_bytes.h"
#include "common/dots.h"
#include "common/frame_timeout.h"
#include "common/keys.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <array>
#include <cstdio>

namespace sim {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t QUERY = '?';
constexpr std::uint8_t FRAME = 'B';
constexpr std::uint8_t KEY = 'K';
constexpr std::uint8_t ROUTING = 'C';

constexpr std::size_t STATUS_CELLS = 5;
constexpr int FIRST_ROUTING_KEY = 6;  // what the key over the first cell reports
constexpr int THUMB_KEYS = 5;         // thumbN reports bit N-1
constexpr int LAST_KEY = 0xFF;

// A frame that stops arriving for this long is given up.
constexpr std::int64_t FRAME_TIMEOUT_MS = 500;

struct Model {
    std::uint8_t byte;
    int cells;
};
constexpr std::array<Model, 7> MODELS{{
    {0x00, 20},
    {0x01, 40},
    {0x02, 80},
    {0x04, 40},
    {0x07, 20},
    {0x08, 40},
    {0x09, 80},
}};
constexpr std::size_t DEFAULT_MODEL = 1;

// Dot n of a cell goes to bit DISPLAY_BIT[n-1] of the byte on the wire.
constexpr std::array<int, 8> DISPLAY_BIT{0, 1, 2, 7, 6, 5, 3, 4};

std::uint8_t to_dots(std::uint8_t wire) { return dots_from_wire(wire, DISPLAY_BIT); }

std::string model_name(const Model &m) { return hex_byte(m.byte); }

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[DEFAULT_MODEL];
    for (const auto &m : MODELS)
        if (wanted == model_name(m) || wanted == std::to_string(m.cells)) return m;
    std::string known;
    for (const auto &m : MODELS) known += " " + model_name(m);
    throw unknown_model("CombiBraille", wanted, "a model byte:" + known + "; or a cell count 20, 40, 80");
}

class CombiBraille final : public Emulator {
public:
    explicit CombiBraille(const Model &model) : model_(model), frame_(frame_length())
    {
        screen_.cells.assign(static_cast<std::size_t>(model_.cells), 0);
        screen_.status.assign(STATUS_CELLS, 0);
    }

    std::string_view family() const override { return "cb"; }

    std::vector<std::string> models() const override { return model_names(MODELS, model_name); }
    std::vector<std::string> real_models() const override { return {"0x00", "0x01", "0x02", "0x07", "0x08", "0x09"}; }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (int n = 1; n <= THUMB_KEYS; ++n) {
            char text[48];
            std::snprintf(text, sizeof text, "thumb key %d (ESC 'K' 0x00 0x%02X)", n, 1u << (n - 1));
            list.emplace_back("thumb" + std::to_string(n), text);
        }
        list.emplace_back("key<N>", "another key, N from 1 to 255 (ESC 'K' N), for example key5");
        return list;
    }

    void line_opened(std::int64_t, Bytes &) override
    {
        if (state_ != State::Idle) give_up("cut short by the host opening the line");
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        timeout_.heard(bytes);
        for (std::uint8_t b : bytes) take(b, reply);
    }

    void tick(std::int64_t ms, Bytes &) override
    {
        if (timeout_.expired(ms, state_ != State::Idle)) give_up("stopped arriving");
    }

    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || cell >= model_.cells || cell + FIRST_ROUTING_KEY > LAST_KEY) return false;
        reply.insert(reply.end(), {ESC, ROUTING, static_cast<std::uint8_t>(cell + FIRST_ROUTING_KEY)});
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        if (auto n = numbered_key(name, "thumb", 1, THUMB_KEYS)) {
            reply.insert(reply.end(), {ESC, KEY, 0x00, static_cast<std::uint8_t>(1u << (*n - 1))});
            return true;
        }
        if (auto k = numbered_key(name, "key", 1, LAST_KEY)) {
            reply.insert(reply.end(), {ESC, KEY, static_cast<std::uint8_t>(*k)});
            return true;
        }
        return false;
    }

private:
    enum class State { Idle, Escape, Frame, FrameEscape };

    std::size_t frame_length() const { return STATUS_CELLS + static_cast<std::size_t>(model_.cells); }

    // Drops what was begun: a lone ESC, or a frame that did not end.
    void give_up(const char *why)
    {
        if (state_ == State::Escape)
            problem(problem_text("lone ESC %s: dropped", why));
        else
            problem(problem_text("frame %s after %zu of %zu bytes: dropped", why, frame_.size(), frame_length()));
        state_ = State::Idle;
    }

    void take(std::uint8_t b, Bytes &reply)
    {
        switch (state_) {
        case State::Idle:
            if (b == ESC)
                state_ = State::Escape;
            else
                problem(problem_text("unexpected byte 0x%02X outside a command: dropped", b));
            return;
        case State::Escape:
            state_ = State::Idle;
            if (b == QUERY) {
                reply.insert(reply.end(), {ESC, QUERY, model_.byte});
            } else if (b == FRAME) {
                frame_.clear();
                state_ = State::Frame;
            } else {
                problem(problem_text("unknown command ESC 0x%02X: dropped", b));
                if (b == ESC) state_ = State::Escape;
            }
            return;
        case State::Frame:
            if (b == ESC)
                state_ = State::FrameEscape;
            else
                store(b);
            return;
        case State::FrameEscape:
            if (b == ESC) {
                state_ = State::Frame;
                store(ESC);
                return;
            }
            // A single ESC inside a frame begins the next command.
            give_up("cut short by a command");
            state_ = State::Escape;
            take(b, reply);
            return;
        }
    }

    void store(std::uint8_t b)
    {
        frame_.push(b);
        if (!frame_.full()) return;
        const auto frame = frame_.bytes();
        for (std::size_t i = 0; i < STATUS_CELLS; ++i) screen_.status[i] = to_dots(frame[i]);
        for (std::size_t i = 0; i < screen_.cells.size(); ++i) screen_.cells[i] = to_dots(frame[STATUS_CELLS + i]);
        ++screen_.refreshes;
        state_ = State::Idle;
    }

    const Model &model_;
    State state_ = State::Idle;
    BoundedBytes frame_;  // status cells, then cells
    FrameTimeout timeout_{FRAME_TIMEOUT_MS};
};

std::unique_ptr<Emulator> make_combibraille(const Options &options)
{
    return std::make_unique<CombiBraille>(find_model(options.model));
}

const Registration registration{"cb", "CombiBraille", make_combibraille};

}  // namespace
}  // namespace sim

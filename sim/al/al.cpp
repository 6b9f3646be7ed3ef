// Virtual Alva display.
//
// Asked for its identity (ESC "FUN" 0x06 0x0D) the display answers
// ESC "ID=" and its identity byte; the other ESC "FUN" n 0x0D commands
// and ESC "PA" n, n bytes, 0x0D (settings a host may send) need no answer.
// It takes write frames 0x0D ESC 'B' start length, the patterns, 0x0D,
// which replace the cells from address `start` on, and shows nothing of a
// frame that does not end as it should. Its addresses hold the status
// cells first, then the text cells: on a model with three status cells
// text cell 0 is address 3. Its keys report two bytes each, going down and
// coming up: a report letter and a key byte, the top bit set when the key
// comes up.
#include "common/bounded_bytes.h"
#include "common/keys.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t CR = 0x0D;
constexpr std::array<std::uint8_t, 6> IDENTITY_REQUEST{ESC, 'F', 'U', 'N', 0x06, CR};
constexpr std::array<std::uint8_t, 4> IDENTITY_ANSWER{ESC, 'I', 'D', '='};
constexpr std::uint8_t WRITE = 'B';
constexpr std::array<std::uint8_t, 3> SETTINGS{ESC, 'P', 'A'};  // then a count, the bytes, 0x0D

// Key reports: letter, then the key byte; KEY_UP is set when the key comes up.
constexpr std::uint8_t ROUTING = 'r';
constexpr std::uint8_t SECOND_ROUTING = 'u';
constexpr std::uint8_t FRONT_KEYS = 'q';
constexpr std::uint8_t SIDE_KEYS = 'w';
constexpr std::uint8_t KEY_UP = 0x80;
constexpr std::uint8_t RIGHT_SIDE = 0x20;  // side keys of the right hand: 0x20 + n
constexpr int SIDE_KEY_COUNT = 6;          // left1..left6 = 0..5, right1..right6 = 0x20..0x25
constexpr int FRONT_KEY_COUNT = 6;         // q1..q6 = 1..6

struct Model {
    const char *name;
    int id;
    int cells;
    int status;
};
constexpr std::array<Model, 8> MODELS{{
    {"ABT320", 0, 20, 3},
    {"ABT340", 1, 40, 3},
    {"ABT340 Desktop", 2, 40, 5},
    {"ABT380", 3, 80, 5},
    {"ABT380 Twin Space", 4, 80, 5},
    {"Alva Delphi 40", 11, 40, 3},
    {"Alva Delphi 80", 13, 80, 5},
    {"Alva Satellite 40", 14, 40, 0},
}};
constexpr std::size_t DEFAULT_MODEL = 1;
constexpr std::size_t MAX_PATTERNS = 255;  // a length byte counts at most 255

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[DEFAULT_MODEL];
    for (const auto &m : MODELS)
        if (wanted == m.name || wanted == std::to_string(m.id)) return m;
    throw unknown_model("Alva", wanted, "a model name or its identity byte");
}

class Alva final : public Emulator {
public:
    explicit Alva(const Model &model) : model_(model), patterns_(MAX_PATTERNS)
    {
        screen_.cells.assign(static_cast<std::size_t>(model_.cells), 0);
        screen_.status.assign(static_cast<std::size_t>(model_.status), 0);
    }

    std::string_view family() const override { return "al"; }

    std::vector<std::string> models() const override { return model_names(MODELS, &Model::name); }
    // The Satellite row follows the protocol description (no status
    // cells); the real Satellite with this identity byte has three.
    std::vector<std::string> real_models() const override
    {
        return {"ABT320", "ABT340", "ABT340 Desktop", "ABT380", "ABT380 Twin Space", "Alva Delphi 40", "Alva Delphi 80"};
    }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (int n = 1; n <= FRONT_KEY_COUNT; ++n)
            list.emplace_back("q" + std::to_string(n), "front key " + std::to_string(n) + " (reports 'q')");
        for (int n = 1; n <= SIDE_KEY_COUNT; ++n)
            list.emplace_back("left" + std::to_string(n), "left side key " + std::to_string(n) + " (reports 'w')");
        for (int n = 1; n <= SIDE_KEY_COUNT; ++n)
            list.emplace_back("right" + std::to_string(n), "right side key " + std::to_string(n) + " (reports 'w')");
        list.emplace_back("u<cell>", "the second routing report 'u' over a cell, for example u5");
        return list;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        for (std::uint8_t b : bytes) take(b, reply);
    }

    // The host's port open flushed the line: whatever it had sent of a
    // command before is gone.
    void line_opened(std::int64_t, Bytes &) override
    {
        if (state_ == State::Idle) return;
        problem("command cut short: the host flushed the line");
        state_ = State::Idle;
    }

    bool routing(int cell, Bytes &reply) override { return report(ROUTING, cell, reply); }

    bool key(std::string_view name, Bytes &reply) override
    {
        if (auto n = numbered_key(name, "q", 1, FRONT_KEY_COUNT)) return report(FRONT_KEYS, *n, reply);
        if (auto n = numbered_key(name, "left", 1, SIDE_KEY_COUNT)) return report(SIDE_KEYS, *n - 1, reply);
        if (auto n = numbered_key(name, "right", 1, SIDE_KEY_COUNT))
            return report(SIDE_KEYS, RIGHT_SIDE + *n - 1, reply);
        if (auto cell = numbered_key(name, "u", 0, model_.cells - 1)) return report(SECOND_ROUTING, *cell, reply);
        return false;
    }

private:
    enum class State { Idle, Escape, Request, Function, Settings, SettingsCount, SettingsBytes, Start, Length,
                       Patterns, Trailer };

    // The key goes down, then comes up (top bit set).
    bool report(std::uint8_t letter, int key, Bytes &reply)
    {
        if (letter == ROUTING && (key < 0 || key >= model_.cells)) return false;
        reply.insert(reply.end(), {letter, static_cast<std::uint8_t>(key), letter,
                                   static_cast<std::uint8_t>(key | KEY_UP)});
        return true;
    }

    // A byte that breaks a command off: an escape begins the next one.
    void broken(std::string text, std::uint8_t b)
    {
        problem(std::move(text));
        state_ = b == ESC ? State::Escape : State::Idle;
    }

    void take(std::uint8_t b, Bytes &reply)
    {
        switch (state_) {
        case State::Idle:
            // Write frames begin with a carriage return; between frames it means nothing.
            if (b == ESC)
                state_ = State::Escape;
            else if (b != CR)
                problem(problem_text("unexpected byte 0x%02X outside a frame: dropped", b));
            return;
        case State::Escape:
            if (b == WRITE) {
                state_ = State::Start;
            } else if (b == IDENTITY_REQUEST[1]) {
                matched_ = 2;
                state_ = State::Request;
            } else if (b == SETTINGS[1]) {
                state_ = State::Settings;
            } else {
                problem(problem_text("unknown command ESC 0x%02X: dropped", b));
                state_ = b == ESC ? State::Escape : State::Idle;
            }
            return;
        case State::Request:
            // ESC "FUN", the function byte, 0x0D.
            if (b != IDENTITY_REQUEST[matched_]) {
                broken(problem_text("identity request broken off after %zu bytes: dropped", matched_), b);
                return;
            }
            if (++matched_ == 4) state_ = State::Function;
            return;
        case State::Function:
            function_ = b;
            matched_ = 5;
            state_ = State::Trailer;
            command_ = Command::Function;
            return;
        case State::Settings:
            if (b != SETTINGS[2]) {
                broken(problem_text("settings command broken off after 2 bytes: dropped"), b);
                return;
            }
            state_ = State::SettingsCount;
            return;
        case State::SettingsCount:
            length_ = b;
            patterns_.clear();
            command_ = Command::Settings;
            state_ = length_ ? State::SettingsBytes : State::Trailer;
            return;
        case State::SettingsBytes:
            patterns_.push(b);
            if (patterns_.size() >= length_) state_ = State::Trailer;
            return;
        case State::Start:
            start_ = b;
            command_ = Command::Write;
            state_ = State::Length;
            return;
        case State::Length:
            length_ = b;
            patterns_.clear();
            state_ = length_ ? State::Patterns : State::Trailer;
            return;
        case State::Patterns:
            patterns_.push(b);
            if (patterns_.size() >= length_) state_ = State::Trailer;
            return;
        case State::Trailer:
            state_ = State::Idle;
            if (b != CR) {
                const char *what = command_ == Command::Write      ? "write frame"
                                   : command_ == Command::Settings ? "settings command"
                                                                   : "function command";
                broken(problem_text("%s not closed by 0x0D (got 0x%02X): dropped", what, b), b);
                return;
            }
            if (command_ == Command::Function) {
                // Only the identity request asks for an answer.
                if (function_ == IDENTITY_REQUEST[4]) {
                    reply.insert(reply.end(), IDENTITY_ANSWER.begin(), IDENTITY_ANSWER.end());
                    reply.push_back(static_cast<std::uint8_t>(model_.id));
                }
                return;
            }
            if (command_ == Command::Settings) return;
            write(patterns_.bytes());
            return;
        }
    }

    // Addresses below the status count are the status cells, the text
    // cells follow.
    void write(std::span<const std::uint8_t> patterns)
    {
        const std::size_t status = screen_.status.size();
        const std::size_t addresses = status + screen_.cells.size();
        if (start_ + length_ > addresses) {
            problem(problem_text("write of %zu cells from address %zu goes past the %zu addresses: dropped",
                                 length_, start_, addresses));
            return;
        }
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            const std::size_t address = start_ + i;
            if (address < status)
                screen_.status[address] = patterns[i];
            else
                screen_.cells[address - status] = patterns[i];
        }
        ++screen_.refreshes;
    }

    enum class Command { Write, Function, Settings };

    const Model &model_;
    State state_ = State::Idle;
    Command command_ = Command::Write;
    std::uint8_t function_ = 0;
    std::size_t matched_ = 0;
    std::size_t start_ = 0;
    std::size_t length_ = 0;
    BoundedBytes patterns_;
};

std::unique_ptr<Emulator> make_alva(const Options &options)
{
    return std::make_unique<Alva>(find_model(options.model));
}

const Registration registration{"al", "Alva", make_alva};

}  // namespace
}  // namespace sim

// Virtual BrailleNote, used as a braille display.
//
// Asked to identify itself (ESC '?') it answers 0x86, its number of status
// cells and its number of text cells. A frame (ESC 'B') carries the status
// cells, then the text cells, each byte 0x1B sent twice; an ESC followed
// by anything else breaks the frame off, and nothing of it is shown. Every
// key action is one two-byte report: a report kind from 0x80 to 0x85 and
// its key byte.
#include "emulator.h"
#include "al/problem_text.h"
#include "ht/dot_keys.h"
#include "va/escaped_commands.h"

#include <array>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::uint8_t QUERY = '?';   // ESC '?': identify
constexpr std::uint8_t WRITE = 'B';   // ESC 'B': frame
constexpr std::uint8_t IDENTITY = 0x86;

// Key reports: kind, key byte.
constexpr std::uint8_t CHORD = 0x80;        // braille keys: the dots
constexpr std::uint8_t SPACE_CHORD = 0x81;  // space bar with braille keys: the dots, 0 for the space bar alone
constexpr std::uint8_t ROUTING = 0x85;      // routing key: the cell

struct Key {
    const char *name;
    std::uint8_t kind;
    std::uint8_t byte;
    const char *description;
};
constexpr std::array<Key, 6> KEYS{{
    {"thumb1", 0x84, 0x01, "thumb key 0x01 (the driver's forward command)"},
    {"thumb2", 0x84, 0x02, "thumb key 0x02 (return)"},
    {"thumb3", 0x84, 0x04, "thumb key 0x04 (escape)"},
    {"thumb4", 0x84, 0x08, "thumb key 0x08 (the driver's backward command)"},
    {"aux1", 0x82, 0x40, "report 0x82 0x40 (first auxiliary command)"},
    {"aux2", 0x83, 0x00, "report 0x83 0x00 (second auxiliary command)"},
}};

struct Model {
    const char *name;
    std::uint8_t status;
    std::uint8_t cells;
};
constexpr std::array<Model, 2> MODELS{{
    {"40", 0, 40},
    {"32", 2, 32},
}};

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[0];
    for (const auto &m : MODELS)
        if (wanted == m.name) return m;
    throw std::runtime_error("unknown BrailleNote model '" + wanted + "' (40 or 32)");
}

class BrailleNote final : public Emulator {
public:
    explicit BrailleNote(const Model &model)
        : model_(model), line_(static_cast<std::size_t>(model.status) + model.cells, "frame")
    {
        screen_.cells.assign(model_.cells, 0);
        screen_.status.assign(model_.status, 0);
    }

    std::string_view family() const override { return "bn"; }

    std::vector<std::string> models() const override
    {
        std::vector<std::string> names;
        for (const auto &m : MODELS) names.emplace_back(m.name);
        return names;
    }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list{
            {"space", "the space bar alone"},
            {"space+<dots>", "the space bar with braille keys, a chord command, for example space+125"},
        };
        for (const auto &k : KEYS) list.emplace_back(k.name, k.description);
        return list;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        for (std::uint8_t b : bytes) take(b, reply);
    }

    bool chord(std::uint8_t dots, Bytes &reply) override
    {
        reply.insert(reply.end(), {dots ? CHORD : SPACE_CHORD, dots});
        return true;
    }

    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || cell >= model_.cells) return false;
        reply.insert(reply.end(), {ROUTING, static_cast<std::uint8_t>(cell)});
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        if (name == "space") return chord(0, reply);
        if (auto dots = space_chord(name)) {
            reply.insert(reply.end(), {SPACE_CHORD, *dots});
            return true;
        }
        for (const auto &k : KEYS) {
            if (name != k.name) continue;
            reply.insert(reply.end(), {k.kind, k.byte});
            return true;
        }
        return false;
    }

private:
    void take(std::uint8_t b, Bytes &reply)
    {
        const auto step = line_.take(b);
        if (auto text = line_.trouble(step, b); !text.empty()) problem(std::move(text));
        if (step == EscapedCommands::Step::command || step == EscapedCommands::Step::broken)
            command(b, reply);
        else if (step == EscapedCommands::Step::frame)
            show(line_.frame());
    }

    // The byte after an ESC.
    void command(std::uint8_t b, Bytes &reply)
    {
        if (b == QUERY)
            reply.insert(reply.end(), {IDENTITY, model_.status, model_.cells});
        else if (b == WRITE)
            line_.start_frame();
        else
            problem(problem_text("ESC 0x%02X is no command: dropped", b));
    }

    // Status cells, then text cells.
    void show(std::span<const std::uint8_t> frame)
    {
        const std::size_t status = model_.status;
        std::copy(frame.begin(), frame.begin() + status, screen_.status.begin());
        std::copy(frame.begin() + status, frame.end(), screen_.cells.begin());
        ++screen_.refreshes;
    }

    const Model &model_;
    EscapedCommands line_;
};

std::unique_ptr<Emulator> make_braillenote(const Options &options)
{
    return std::make_unique<BrailleNote>(find_model(options.model));
}

const Registration registration{"bn", "BrailleNote", make_braillenote};

}  // namespace
}  // namespace sim

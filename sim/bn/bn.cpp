// Virtual BrailleNote, used as a braille display.
//
// Asked to identify itself (ESC '?') it answers 0x86, its number of status
// cells and its number of text cells. A frame (ESC 'B') carries the status
// cells, then the text cells, each byte 0x1B sent twice; an ESC followed
// by anything else breaks the frame off, and nothing of it is shown. Every
// key action is one two-byte report: a report kind from 0x80 to 0x85 and
// its key byte.
#include "common/escaped_commands.h"
#include "common/keys.h"
#include "common/models.h"

#include <array>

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
    throw unknown_model("BrailleNote", wanted, "40 or 32");
}

class BrailleNote final : public EscapedCommandDisplay {
public:
    explicit BrailleNote(const Model &model)
        : EscapedCommandDisplay(static_cast<std::size_t>(model.status) + model.cells, "frame"), model_(model)
    {
        screen_.cells.assign(model_.cells, 0);
        screen_.status.assign(model_.status, 0);
    }

    std::string_view family() const override { return "bn"; }

    std::vector<std::string> models() const override { return model_names(MODELS, &Model::name); }
    std::vector<std::string> real_models() const override { return model_names(MODELS, &Model::name); }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list{
            {"space", "the space bar alone"},
            {"space+<dots>", "the space bar with braille keys, a chord command, for example space+125"},
        };
        for (const auto &k : KEYS) list.emplace_back(k.name, k.description);
        return list;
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
    // The byte after an ESC.
    void command(std::uint8_t b, Bytes &reply) override
    {
        if (b == QUERY)
            reply.insert(reply.end(), {IDENTITY, model_.status, model_.cells});
        else if (b == WRITE)
            line_.start_frame();
        else
            no_command(b);
    }

    // Status cells, then text cells.
    void show(std::span<const std::uint8_t> frame) override
    {
        const std::size_t status = model_.status;
        std::copy(frame.begin(), frame.begin() + status, screen_.status.begin());
        std::copy(frame.begin() + status, frame.end(), screen_.cells.begin());
        ++screen_.refreshes;
    }

    const Model &model_;
};

std::unique_ptr<Emulator> make_braillenote(const Options &options)
{
    return std::make_unique<BrailleNote>(find_model(options.model));
}

// The 40-cell model without status cells; the routing key over cell 0x85,
// a report that stays one however two-byte reads fall on the stream.
Description describe()
{
    const Model &m = MODELS[0];
    return {.code = "bn", .name = "BrailleNote", .speed = 38400, .stopBits = 2, .request = {0x1B, QUERY},  // ESC '?'
            .answer = {IDENTITY, static_cast<std::uint8_t>(m.status), static_cast<std::uint8_t>(m.cells)},
            .report = {ROUTING, ROUTING}, .reportKind = ReportKind::routing, .routingCell = ROUTING,
            .cells = m.cells, .statusCells = m.status};
}

const Registration registration{describe(), make_braillenote};

}  // namespace
}  // namespace sim

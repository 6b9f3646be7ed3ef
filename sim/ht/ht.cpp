// Virtual Handy Tech display.
//
// Reset by the host (0xFF), the display answers 0xFE and its identity
// byte: 0x05 for the Braille Wave, 0x89 for the Modular 40, 0x88 for the
// Modular 80; the Vario in its Handy Tech emulation answers as a Modular 40,
// whose cells it has. It takes refresh frames of one header byte, the model's status
// patterns and its cell patterns, with nothing to mark their end, so it
// counts bytes; a frame that stops short is dropped after a pause on the
// line, which brings the display back in step with the host. The display
// acknowledges every frame it took whole with 0x7E. Every key
// reports one byte when it goes down and the same byte with the top bit
// set when it comes up.
#include "common/bounded_bytes.h"
#include "common/frame_timeout.h"
#include "common/keys.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t WRITE = 0x01;  // header of a refresh frame
constexpr std::uint8_t RESET = 0xFF;  // the host resets the display ...
constexpr std::uint8_t RESET_ANSWER = 0xFE;  // ... which answers this and its identity
constexpr std::uint8_t ACKNOWLEDGE = 0x7E;  // a refresh frame taken whole
constexpr std::uint8_t KEY_UP = 0x80; // added to a key byte when the key comes up
constexpr std::uint8_t ROUTING_BASE = 0x20;  // routing key over cell n: 0x20 + n
constexpr int MAX_ROUTING = 0x6F - ROUTING_BASE + 1;

// A frame still incomplete after this long without a byte is dropped.
constexpr std::int64_t FRAME_PAUSE_MS = 500;

// Braille keys, dot 1 first.
constexpr std::array<std::uint8_t, 8> DOT_KEYS{0x0F, 0x0B, 0x07, 0x13, 0x17, 0x1B, 0x03, 0x1F};
constexpr std::uint8_t SPACE_KEY = 0x10;

struct FunctionKey {
    const char *name;
    std::uint8_t byte;
    const char *description;
};
constexpr std::array<FunctionKey, 4> FUNCTION_KEYS{{
    {"f1", 0x04, "function key 0x04 (the driver's forward command)"},
    {"f2", 0x08, "function key 0x08"},
    {"f3", 0x0C, "function key 0x0C"},
    {"f4", 0x14, "function key 0x14"},
}};

// The models, in the order of the driver's model table (its index selects one).
struct Model {
    const char *id;
    const char *name;
    int status;
    int cells;
    std::uint8_t identity;
};
constexpr std::array<Model, 4> MODELS{{
    {"ht40", "Handy-Tech 40", 4, 40, 0x89},
    {"ht80", "Handy-Tech 80", 4, 80, 0x88},
    {"brlwave", "Handy-Tech Braille-Wave", 0, 40, 0x05},
    {"vario40", "Baum Vario40 via handy-tech emu", 4, 40, 0x89},
}};
constexpr std::size_t DEFAULT_MODEL = 2;

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[DEFAULT_MODEL];
    for (std::size_t i = 0; i < MODELS.size(); ++i)
        if (wanted == MODELS[i].id || wanted == std::to_string(i)) return MODELS[i];
    throw unknown_model("Handy Tech", wanted, "ht40, ht80, brlwave, vario40 or 0 to 3");
}

class HandyTech final : public Emulator {
public:
    explicit HandyTech(const Model &model)
        : model_(model), frame_(static_cast<std::size_t>(model_.status + model_.cells))
    {
        screen_.cells.assign(static_cast<std::size_t>(model_.cells), 0);
        screen_.status.assign(static_cast<std::size_t>(model_.status), 0);
    }

    std::string_view family() const override { return "ht"; }

    std::vector<std::string> models() const override { return model_names(MODELS, &Model::id); }
    std::vector<std::string> real_models() const override { return {"ht40", "ht80", "brlwave"}; }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list{
            {"space", "the space bar alone"},
            {"space+<dots>", "the space bar held with braille keys, for example space+14"},
        };
        for (const auto &k : FUNCTION_KEYS) list.emplace_back(k.name, k.description);
        return list;
    }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        pause_.heard(bytes);
        for (std::uint8_t b : bytes) take(b, reply);
    }

    void tick(std::int64_t ms, Bytes &) override
    {
        if (pause_.expired(ms, inFrame_)) {
            problem(problem_text("refresh frame cut short after %zu of %zu bytes: dropped", 1 + frame_.size(),
                                 1 + frame_.capacity()));
            inFrame_ = false;
        }
    }

    // The host's port open flushed the line: what it had sent of a frame
    // before is gone, and its next byte starts a frame afresh.
    void line_opened(std::int64_t, Bytes &) override
    {
        if (!inFrame_) return;
        problem(problem_text("refresh frame cut short after %zu of %zu bytes: the host flushed the line",
                             1 + frame_.size(), 1 + frame_.capacity()));
        inFrame_ = false;
    }

    bool chord(std::uint8_t dots, Bytes &reply) override
    {
        if (dots == 0) return press({SPACE_KEY}, 0, reply);
        return press({}, dots, reply);
    }

    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || cell >= model_.cells || cell >= MAX_ROUTING) return false;
        const auto b = static_cast<std::uint8_t>(ROUTING_BASE + cell);
        reply.push_back(b);
        reply.push_back(static_cast<std::uint8_t>(b | KEY_UP));
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        if (name == "space") return press({SPACE_KEY}, 0, reply);
        if (auto dots = space_chord(name)) return press({SPACE_KEY}, *dots, reply);
        for (const auto &k : FUNCTION_KEYS)
            if (name == k.name) return press({k.byte}, 0, reply);
        return false;
    }

private:
    // All the keys go down (the extra key first, then the dots in dot
    // order), then all come up in the same order.
    bool press(std::initializer_list<std::uint8_t> extra, std::uint8_t dots, Bytes &reply)
    {
        std::vector<std::uint8_t> held(extra);
        for (std::size_t dot = 0; dot < DOT_KEYS.size(); ++dot)
            if (dots & (1u << dot)) held.push_back(DOT_KEYS[dot]);
        if (held.empty()) return false;
        for (auto k : held) reply.push_back(k);
        for (auto k : held) reply.push_back(static_cast<std::uint8_t>(k | KEY_UP));
        return true;
    }

    void take(std::uint8_t b, Bytes &reply)
    {
        if (inFrame_) {
            frame_.push(b);
            if (frame_.full()) show(reply);
            return;
        }
        if (b == WRITE) {
            inFrame_ = true;
            frame_.clear();
            if (frame_.full()) show(reply);  // a model without cells
        } else if (b == RESET) {
            // The display starts afresh and says what it is; what it shows
            // stays until the next refresh.
            reply.insert(reply.end(), {RESET_ANSWER, model_.identity});
        } else {
            problem(problem_text("unexpected byte 0x%02X outside a refresh frame: dropped", b));
        }
    }

    void show(Bytes &reply)
    {
        const auto frame = frame_.bytes();
        const auto status = static_cast<std::size_t>(model_.status);
        std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(status), screen_.status.begin());
        std::copy(frame.begin() + static_cast<std::ptrdiff_t>(status), frame.end(), screen_.cells.begin());
        ++screen_.refreshes;
        inFrame_ = false;
        reply.push_back(ACKNOWLEDGE);
    }

    const Model &model_;
    BoundedBytes frame_;  // status patterns, then cell patterns
    bool inFrame_ = false;
    FrameTimeout pause_{FRAME_PAUSE_MS};
};

std::unique_ptr<Emulator> make_handytech(const Options &options)
{
    return std::make_unique<HandyTech>(find_model(options.model));
}

// Reset, the Braille-Wave answers with its identity; the routing key over
// cell 0x25.
Description describe()
{
    const Model &m = MODELS[DEFAULT_MODEL];
    return {.code = "ht", .name = "Handy Tech", .speed = 19200, .parityBit = true, .request = {RESET},
            .answer = {RESET_ANSWER, m.identity}, .report = {ROUTING_BASE + 0x25},
            .reportKind = ReportKind::routing, .routingCell = 0x25, .cells = m.cells, .statusCells = m.status};
}

const Registration registration{describe(), make_handytech};

}  // namespace
}  // namespace sim

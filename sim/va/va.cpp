// Virtual Baum Vario display.
//
// Every command starts with ESC. Asked for its identity (ESC 0x84) the
// display answers ESC 0x84 and sixteen identity characters, the twelfth of
// which names the model ('4' or '8'), and then reports its cell count,
// status cells included, as ESC 0x01 n; an older Vario answers ESC 0x01 '('
// instead. The settings a host sends besides (ESC 0x8A, ESC 0x08, ESC 'P'
// with its arguments) need no answer. A write (ESC 0x01) carries every cell, status cells last, each
// pattern byte 0x1B sent twice; an ESC followed by anything else breaks the
// frame off, and the display shows nothing of it. The routing keys report
// their state, one bit per cell, when one goes down and when it comes up;
// the other keys report one byte of key state.
#include "common/escaped_commands.h"
#include "common/keys.h"
#include "common/models.h"

#include <algorithm>
#include <array>

namespace sim {
namespace {

constexpr std::uint8_t ESC = EscapedCommands::ESC;
constexpr std::uint8_t IDENTITY = 0x84;  // ESC 0x84: identity query, and its answer
constexpr std::uint8_t WRITE = 0x01;     // ESC 0x01: write all cells
constexpr std::array<std::uint8_t, 3> OLD_IDENTITY_ANSWER{ESC, 0x01, '('};
constexpr std::uint8_t ROUTING_STATE = 0x22;  // ESC 0x22, then the routing state bytes
constexpr std::uint8_t KEY_STATE = '$';       // ESC '$', then one key state byte
constexpr std::array<std::uint8_t, 3> SETTINGS{0x8A, 0x08, 'P'};  // taken without an answer
constexpr int KEY_COUNT = 8;                  // key1..key8: bits 0..7 of the key state

struct Model {
    const char *name;
    const char *identity;  // 16 characters; [11] is the model character
    int cells;
    int status;
    int routingBytes;
    bool old;
};
constexpr std::array<Model, 3> MODELS{{
    {"40", "BAUM Vario 40   ", 40, 0, 5, false},
    {"80", "BAUM Vario 80   ", 80, 4, 11, false},
    {"old40", "", 40, 0, 5, true},
}};
constexpr std::size_t IDENTITY_CHARACTERS = 16;

const Model &find_model(const std::string &wanted)
{
    if (wanted.empty()) return MODELS[0];
    for (const auto &m : MODELS)
        if (wanted == m.name) return m;
    throw unknown_model("Vario", wanted, "40, 80 or old40");
}

class Vario final : public EscapedCommandDisplay {
public:
    explicit Vario(const Model &model)
        : EscapedCommandDisplay(static_cast<std::size_t>(model.cells + model.status), "write frame"), model_(model)
    {
        screen_.cells.assign(static_cast<std::size_t>(model_.cells), 0);
        screen_.status.assign(static_cast<std::size_t>(model_.status), 0);
    }

    std::string_view family() const override { return "va"; }

    std::vector<std::string> models() const override { return model_names(MODELS, &Model::name); }
    std::vector<std::string> real_models() const override { return model_names(MODELS, &Model::name); }

    std::vector<std::pair<std::string, std::string>> keys() const override
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (int n = 1; n <= KEY_COUNT; ++n)
            list.emplace_back("key" + std::to_string(n),
                              "key state report ESC '$' with bit " + std::to_string(n - 1) + " set, then clear");
        return list;
    }

    // Routing keys cover every cell the display has, the status cells too.
    bool routing(int cell, Bytes &reply) override
    {
        if (cell < 0 || static_cast<std::size_t>(cell) >= line_.size()) return false;
        std::vector<std::uint8_t> state(static_cast<std::size_t>(model_.routingBytes), 0);
        state[static_cast<std::size_t>(cell) / 8] = static_cast<std::uint8_t>(1u << (cell % 8));
        send_state(ROUTING_STATE, state, reply);
        std::fill(state.begin(), state.end(), 0);
        send_state(ROUTING_STATE, state, reply);
        return true;
    }

    bool key(std::string_view name, Bytes &reply) override
    {
        const auto n = numbered_key(name, "key", 1, KEY_COUNT);
        if (!n) return false;
        send_state(KEY_STATE, {static_cast<std::uint8_t>(1u << (*n - 1))}, reply);
        send_state(KEY_STATE, {0}, reply);
        return true;
    }

private:
    static void send_state(std::uint8_t kind, const std::vector<std::uint8_t> &state, Bytes &reply)
    {
        reply.push_back(ESC);
        reply.push_back(kind);
        reply.insert(reply.end(), state.begin(), state.end());
    }

    void identify(Bytes &reply)
    {
        if (model_.old) {
            reply.insert(reply.end(), OLD_IDENTITY_ANSWER.begin(), OLD_IDENTITY_ANSWER.end());
            return;
        }
        reply.push_back(ESC);
        reply.push_back(IDENTITY);
        reply.insert(reply.end(), model_.identity, model_.identity + IDENTITY_CHARACTERS);
        reply.insert(reply.end(), {ESC, WRITE, static_cast<std::uint8_t>(model_.cells + model_.status)});
    }

    // The byte after an ESC.
    void command(std::uint8_t b, Bytes &reply) override
    {
        if (b == IDENTITY)
            identify(reply);
        else if (b == WRITE)
            line_.start_frame();
        else if (std::find(SETTINGS.begin(), SETTINGS.end(), b) != SETTINGS.end())
            pass_over_arguments();
        else
            no_command(b);
    }

    // Text cells, then status cells.
    void show(std::span<const std::uint8_t> frame) override
    {
        const auto cells = static_cast<std::size_t>(model_.cells);
        std::copy(frame.begin(), frame.begin() + cells, screen_.cells.begin());
        std::copy(frame.begin() + cells, frame.end(), screen_.status.begin());
        ++screen_.refreshes;
    }

    const Model &model_;
};

std::unique_ptr<Emulator> make_vario(const Options &options)
{
    return std::make_unique<Vario>(find_model(options.model));
}

const Registration registration{"va", "Baum Vario", make_vario};

}  // namespace
}  // namespace sim

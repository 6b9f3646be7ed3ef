// The Concept Universal keyboard, device end.
//
// The host sends two-byte commands, each a zero byte and a command byte;
// the keyboard knows 0x0E, 0xDE and 0x42 (the host sends all three when it
// opens the keyboard) and answers none of them. Every key event is one
// byte on the line, any value from 0 to 255, without framing.
//
// The keyboard has no cells: its screen stays empty, and `refreshes` counts
// the commands it has taken, so that three of them mean the host has opened
// the keyboard and reads what it sends. A byte in place of the zero, or an
// unknown command byte, is reported and dropped.
//
// Model: "universal", the only one. No chords, routing or named keys: user
// actions are raw bytes (`byte`).
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

#include <array>

namespace sim {
namespace {

constexpr std::uint8_t COMMAND_PREFIX = 0x00;
constexpr std::array<std::uint8_t, 3> KNOWN_COMMANDS{0x0E, 0xDE, 0x42};
constexpr const char *MODEL = "universal";

class ConceptUniversal final : public Emulator {
public:
    std::string_view family() const override { return "cp"; }
    std::vector<std::string> models() const override { return {MODEL}; }

    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        (void)reply;  // the keyboard answers nothing
        for (std::uint8_t b : bytes) {
            if (!prefixed_) {
                if (b == COMMAND_PREFIX)
                    prefixed_ = true;
                else
                    problem("byte " + hex_byte(b) + " where a command starts with 0x00; dropped");
                continue;
            }
            prefixed_ = false;
            bool known = false;
            for (std::uint8_t c : KNOWN_COMMANDS) known |= b == c;
            if (known)
                ++screen_.refreshes;
            else
                problem("unknown command 0x00 " + hex_byte(b) + "; dropped");
        }
    }

    bool byte(std::uint8_t value, Bytes &reply) override
    {
        reply.push_back(value);
        return true;
    }

private:
    bool prefixed_ = false;
};

std::unique_ptr<Emulator> make_concept(const Options &options)
{
    accept_only_model(options.model, MODEL, "Concept Universal", "models: universal");
    return std::make_unique<ConceptUniversal>();
}

const Registration registration{"cp", "Concept Universal keyboard", make_concept};

}  // namespace
}  // namespace sim

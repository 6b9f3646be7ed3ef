// One key of a virtual display pressed by number, and what the application
// receives for it, for tests that run over families with different keys:
// the routing key over cell n where the family has routing keys; on the
// Hermes, which has none, one of its function keys with a command.
#pragma once

#include "sim_fixture.h"

#include <array>
#include <optional>
#include <string>

namespace simtest {

// Presses key `n` on `device` of `family`; the event it must give, or
// nothing when the device has no such key.
inline std::optional<Key> press_key(sim::VirtualDevice &device, const std::string &family, int n)
{
    if (family == "he") {
        constexpr std::array<int, 11> commands{CMD_BACKWARD, CMD_FORWARD, CMD_UP,   CMD_DOWN,  CMD_HOME, CMD_END,
                                               CMD_RETURN,   CMD_ESCAPE,  CMD_HELP, CMD_AUX_1, CMD_AUX_2};
        const auto key = static_cast<std::size_t>(n) % commands.size();
        if (!device.key("f" + std::to_string(key))) return std::nullopt;
        return Key{KEY_COMMAND, commands[key]};
    }
    if (!device.routing(n)) return std::nullopt;
    return Key{KEY_ROUTING, n};
}

}  // namespace simtest

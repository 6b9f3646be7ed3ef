// A frame the host stops sending: once the line has been silent for longer
// than a device waits, what the host had begun is given up.
#pragma once

#include "emulator.h"

#include <cstdint>
#include <span>

namespace sim {

class FrameTimeout {
public:
    explicit FrameTimeout(std::int64_t limitMs) : limit_(limitMs) {}

    // From receive(): the host sent these bytes.
    void heard(std::span<const std::uint8_t> bytes)
    {
        if (!bytes.empty()) silence_.heard();
    }

    // From every tick(): true when something is `pending` and the host has
    // been silent for longer than the limit.
    bool expired(std::int64_t ms, bool pending) { return silence_.at(ms) > limit_ && pending; }

private:
    Silence silence_;
    std::int64_t limit_;
};

}  // namespace sim

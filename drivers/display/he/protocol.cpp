#include "protocol.h"

#include <algorithm>

namespace he {

bool is_acknowledgement(std::span<const std::uint8_t> answer)
{
    return std::ranges::equal(answer, acknowledgement);
}

bool is_key_report(std::span<const std::uint8_t> prefix) { return std::ranges::equal(prefix, keyReport); }

// Steps over whole reports only: 1B 21 E0 1B 23 41 31 gives 3. Other bytes are not skipped, and
// empty input gives 0, so the caller must still check length and content from there.
std::optional<std::size_t> answer_start(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t reportLength = keyReport.size() + 1;
    std::size_t at = 0;
    while (bytes.size() >= at + keyReport.size() && is_key_report(bytes.subspan(at, keyReport.size()))) {
        if (bytes.size() < at + reportLength) return std::nullopt;
        at += reportLength;
    }
    if (bytes.size() == at + 1 && bytes[at] == ESC) return std::nullopt;  // a report or the answer begins
    return at;
}

int function_key(std::uint8_t x)
{
    if (x < FIRST_FUNCTION_KEY || x > LAST_FUNCTION_KEY) return -1;
    return x - FIRST_FUNCTION_KEY;
}

int function_key_command(int key)
{
    if (key < 0 || static_cast<std::size_t>(key) >= functionKeyCommands.size()) return 0;
    return functionKeyCommands[static_cast<std::size_t>(key)];
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    switch (expect_) {
    case Expect::Escape:
        if (byte == ESC) expect_ = Expect::Kind;
        return Fed::nothing();
    case Expect::Kind:
        // ESC 'j' and the like are passed over; a second ESC starts again.
        expect_ = byte == keyReport[1] ? Expect::Key : byte == ESC ? Expect::Kind : Expect::Escape;
        return Fed::nothing();
    case Expect::Key: {
        expect_ = Expect::Escape;
        const int key = function_key(byte);
        if (key < 0) return Fed::nothing();
        Fed out = Fed::noted(6, "Function key : %d\n", key);
        if (const int command = function_key_command(key)) {
            key_event event{};
            event.type = KEY_COMMAND;
            event.code = command;
            out.event = event;
        }
        return out;
    }
    }
    return Fed::nothing();
}

}  // namespace he

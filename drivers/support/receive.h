// The receive side of a driver: a decoder that the driver writes for its
// family takes the device's bytes one at a time and answers each with an
// event, a note for the log, or nothing; the pump here feeds it from the
// line until an event is complete, nothing is waiting, or the call's byte
// budget is spent. Bytes not yet fed stay on the line, where the line's
// descriptor shows them.
#pragma once

#include "support.h"

#include <cstdint>
#include <optional>

namespace support {

// A diagnostic of a decoder: a printf format with at most one int, logged
// at the priority.
struct Note {
    int priority = 7;
    const char *format = nullptr;
    int value = 0;
};

template <class Event>
struct Fed {
    std::optional<Event> event;  // a complete report
    Note note;                   // logged when its format is set

    static Fed nothing() { return Fed{}; }
    static Fed of(const Event &e) { return Fed{e, Note{}}; }
    static Fed noted(int priority, const char *format, int value = 0) { return Fed{std::nullopt, {priority, format, value}}; }
};

inline void log_note(const Note &note)
{
    if (!note.format) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    log(note.priority, note.format, note.value);
#pragma GCC diagnostic pop
}

// How many bytes the decoder takes, at the least, before it can give an
// event: a decoder that knows (the rest of a report of known length) says
// so with `int needed() const`; one that does not takes one at a time.
template <class Decoder>
int needed(const Decoder &decoder)
{
    if constexpr (requires { decoder.needed(); }) {
        const int n = decoder.needed();
        return n > 1 ? n : 1;
    } else {
        return 1;
    }
}

// Feeds `decoder.feed(byte)` from the line and returns the first complete
// event; nothing when the line has no more bytes or `budget` bytes were fed
// without an event (the rest wait for the next call). The bytes come off
// the line as many at a time as the decoder needs before it can give an
// event, never more than the budget has left: where the pump stops, the
// bytes behind are still on the line, where the descriptor shows them.
template <class Decoder>
auto pump(Decoder &decoder, int budget) -> decltype(decoder.feed(std::uint8_t{}).event)
{
    for (int fed = 0; fed < budget; ++fed) {
        std::uint8_t byte = 0;
        const int left = budget - fed;
        const int ahead = needed(decoder);
        if (!next_byte(byte, ahead < left ? ahead : left)) break;
        auto result = decoder.feed(byte);
        log_note(result.note);
        if (result.event) return result.event;
    }
    return std::nullopt;
}

}  // namespace support

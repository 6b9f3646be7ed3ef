/*
 * Reads a script into a list of Actions and plays that list on a virtual device. parse_script goes
 * through the whole text first and throws ScriptError at the first bad line, so a script with a
 * syntax error yields no actions to play. play then runs the actions in order and returns an empty
 * string, or a message with the line number of the action that failed. Its waits are cut into
 * short slices so that the stop flag is noticed soon. The number and dots parsers also serve the
 * interactive keymap.
 */
#include "script.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>

namespace sim::tool {
namespace {

using namespace std::chrono_literals;

// Counting '\r' as space lets scripts with CRLF line ends parse like those with plain LF.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// The returned views point into s, so the text behind it must outlive the list.
std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> list;
    for (;;) {
        while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
        if (s.empty()) return list;
        std::size_t end = 0;
        while (end < s.size() && !is_space(s[end])) ++end;
        list.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

void sleep_unless_stopped(std::chrono::milliseconds total, const std::atomic<bool> &stop)
{
    const auto end = std::chrono::steady_clock::now() + total;
    while (!stop.load()) {
        auto left = end - std::chrono::steady_clock::now();
        if (left <= 0ms) return;
        // Sleeps at most 20 ms at a time, which bounds how long a stop request goes unnoticed.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, 20ms));
    }
}

}  // namespace

std::optional<long> parse_number(std::string_view word, long max, bool hex)
{
    int base = 10;
    // A bare "0x" is too short for this branch; it is then read as decimal and refused because of
    // the 'x' left over.
    if (hex && word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    // from_chars would accept a minus sign, so "-0" would otherwise pass as 0.
    if (word.empty() || word.front() == '+' || word.front() == '-') return std::nullopt;
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    // Refuses overflow, trailing characters as in "12a", and values above max, so a result is in
    // the range 0 to max.
    if (error != std::errc() || end != word.data() + word.size() || value < 0 || value > max) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> parse_dots(std::string_view text)
{
    // The hex form gives the dots byte directly and may be 0x00, whereas the dot list needs at
    // least one dot.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        auto value = parse_number(text, 0xFF, true);
        if (!value) return std::nullopt;
        return static_cast<std::uint8_t>(*value);
    }
    // Dot numbers joined by '-': "1-2-5".
    std::uint8_t dots = 0;
    // Digits and '-' must alternate, and this flag says which is due. "1-2-5" sets 0x01, 0x02 and
    // 0x10, giving 0x13; the order of the dots does not matter.
    bool expectDot = true;
    for (char c : text) {
        if (expectDot) {
            if (c < '1' || c > '8') return std::nullopt;
            std::uint8_t bit = static_cast<std::uint8_t>(1u << (c - '1'));
            // A repeated dot, as in "1-1", is refused rather than merged.
            if (dots & bit) return std::nullopt;
            dots |= bit;
            expectDot = false;
        } else {
            if (c != '-') return std::nullopt;
            expectDot = true;
        }
    }
    if (expectDot) return std::nullopt;  // empty, or ending in '-'
    return dots;
}

std::string dot_list(std::uint8_t dots)
{
    std::string list;
    for (int dot = 1; dot <= 8; ++dot) {
        if (!(dots & (1u << (dot - 1)))) continue;
        if (!list.empty()) list += '-';
        list += static_cast<char>('0' + dot);
    }
    return list.empty() ? "none" : list;
}

std::string describe_chord(std::uint8_t dots, int character)
{
    std::string text = "chord " + dot_list(dots);
    // Space is named in words because it would be hard to see between quotes; values outside
    // printable ASCII add nothing.
    if (character > 0x20 && character < 0x7F)
        text += " ('" + std::string(1, static_cast<char>(character)) + "')";
    else if (character == 0x20)
        text += " (space)";
    return text;
}

std::vector<Action> parse_script(std::string_view text)
{
    std::vector<Action> actions;
    int lineNumber = 0;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // The last line may lack a newline; the whole remainder is then consumed, which ends the
        // loop.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        // Counted before blank lines and comments are skipped, so that reported numbers match the
        // lines of the script.
        ++lineNumber;

        line = trim(line);
        // '#' starts a comment only at the front of a line; "type #1" keeps it as text.
        if (line.empty() || line.front() == '#') continue;
        std::size_t split = 0;
        while (split < line.size() && !is_space(line[split])) ++split;
        std::string_view keyword = line.substr(0, split);
        std::string_view rest = trim(line.substr(split));
        auto args = words(rest);
        // Always throws, so the code after a failed check is not reached and the optionals
        // dereferenced below hold a value.
        auto fail = [&](const std::string &message) { throw ScriptError(lineNumber, message); };
        auto want = [&](std::size_t least, std::size_t most, const char *usage) {
            if (args.size() < least || args.size() > most) fail(std::string("expected '") + usage + "'");
        };

        Action action;
        action.line = lineNumber;
        if (keyword == "wait") {
            want(1, 1, "wait MS");
            auto ms = parse_number(args[0], MAX_WAIT_MS);
            if (!ms) fail("wait needs milliseconds from 0 to " + std::to_string(MAX_WAIT_MS) + ", not " + quoted(args[0]));
            action.kind = Action::Kind::Wait;
            action.value = *ms;
        } else if (keyword == "chord") {
            want(1, 1, "chord DOTS");
            auto dots = parse_dots(args[0]);
            if (!dots) fail("chord needs dots like 1-2-5 or 0x13, not " + quoted(args[0]));
            action.kind = Action::Kind::Chord;
            action.dots = *dots;
        } else if (keyword == "type") {
            // Uses rest instead of args so that spaces between words are typed as written; those
            // at both ends are already trimmed.
            if (rest.empty()) fail("expected 'type TEXT'");
            action.kind = Action::Kind::Type;
            action.text = std::string(rest);
        } else if (keyword == "routing") {
            want(1, 1, "routing N");
            auto cell = parse_number(args[0], 0xFFFF);
            if (!cell) fail("routing needs a cell number counted from 0, not " + quoted(args[0]));
            action.kind = Action::Kind::Routing;
            action.value = *cell;
        } else if (keyword == "key") {
            want(1, 1, "key NAME");
            action.kind = Action::Kind::Key;
            // The name is checked only when the action is played, since the parser knows nothing
            // of the device.
            action.text = std::string(args[0]);
        } else if (keyword == "byte") {
            want(1, 1, "byte N");
            auto value = parse_number(args[0], 0xFF, true);
            if (!value) fail("byte needs a value from 0 to 255 (or 0x00 to 0xFF), not " + quoted(args[0]));
            action.kind = Action::Kind::Byte;
            action.value = *value;
        } else if (keyword == "expect-refreshes") {
            want(1, 2, "expect-refreshes N [TIMEOUT_MS]");
            auto count = parse_number(args[0], 1000000);
            if (!count) fail("expect-refreshes needs a count, not " + quoted(args[0]));
            action.kind = Action::Kind::ExpectRefreshes;
            action.value = *count;
            action.timeout = DEFAULT_EXPECT_TIMEOUT_MS;
            if (args.size() == 2) {
                auto timeout = parse_number(args[1], MAX_WAIT_MS);
                if (!timeout) fail("expect-refreshes needs a timeout in milliseconds, not " + quoted(args[1]));
                action.timeout = *timeout;
            }
        } else {
            fail("unknown action " + quoted(keyword) +
                 " (wait, chord, type, routing, key, byte, expect-refreshes)");
        }
        actions.push_back(std::move(action));
    }
    return actions;
}

// An empty result means either that all actions succeeded or that stop was set, so a caller that
// must tell them apart has to look at stop itself. The first action the device refuses ends the
// run.
std::string play(const std::vector<Action> &actions, VirtualDevice &device, const PlayHooks &hooks,
                 const std::atomic<bool> &stop)
{
    auto report = [&](const std::string &text) {
        if (hooks.report) hooks.report(text);
    };
    const std::string family(device.emulator().family());
    for (const Action &a : actions) {
        if (stop.load()) return "";
        auto at = [&](const std::string &message) { return "line " + std::to_string(a.line) + ": " + message; };
        switch (a.kind) {
        case Action::Kind::Wait:
            sleep_unless_stopped(std::chrono::milliseconds(a.value), stop);
            break;
        case Action::Kind::Chord:
            if (!device.chord(a.dots)) return at("the " + family + " device has no braille keys");
            report(describe_chord(a.dots));
            break;
        case Action::Kind::Type:
            // Reading as unsigned char keeps bytes above 0x7F positive for dots_of, the report and
            // the raw byte.
            for (unsigned char c : a.text) {
                std::uint8_t dots = hooks.dots_of ? hooks.dots_of(c) : 0;
                // The chord is tried first and the raw byte only when the device refuses it.
                // Without a dots_of hook the chord has no dots.
                if (device.chord(dots)) {
                    report(describe_chord(dots, c));
                } else if (device.byte(c)) {
                    report("byte " + std::to_string(c));
                } else {
                    return at("the " + family + " device takes neither chords nor bytes");
                }
            }
            break;
        case Action::Kind::Routing:
            if (!device.routing(static_cast<int>(a.value)))
                return at("the " + family + " device has no routing key " + std::to_string(a.value));
            report("routing " + std::to_string(a.value));
            break;
        case Action::Kind::Key:
            if (!device.key(a.text)) return at("the " + family + " device has no key " + quoted(a.text));
            report("key " + a.text);
            break;
        case Action::Kind::Byte:
            if (!device.byte(static_cast<std::uint8_t>(a.value)))
                return at("the " + family + " device takes no raw bytes");
            report("byte " + std::to_string(a.value));
            break;
        case Action::Kind::ExpectRefreshes: {
            // A fixed deadline on the steady clock, so neither the slices below nor a change of
            // the system time stretches the timeout.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(a.timeout);
            // The cast loses nothing for parsed scripts, because parse_script caps the count at
            // 1000000.
            const int wanted = static_cast<int>(a.value);
            bool reached = false;
            while (!stop.load()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                // Waits at most 50 ms before looking at stop again. The clamp turns a passed
                // deadline into a zero wait, so even a timeout of 0 checks the count once before
                // giving up.
                if (device.wait_refreshes(wanted, std::clamp(left, 0ms, 50ms))) {
                    reached = true;
                    break;
                }
                if (left <= 0ms) break;
            }
            // Comes before the failure test so that an interrupted wait is not reported as missing
            // refreshes.
            if (stop.load()) return "";
            if (!reached)
                return at(std::to_string(wanted) + " refreshes expected within " + std::to_string(a.timeout) +
                          " ms, " + std::to_string(device.screen().refreshes) + " seen");
            break;
        }
        }
    }
    return "";
}

}  // namespace sim::tool

// The Handy Tech frame and key reports as pure functions: the refresh
// layout, the status patterns, the class of every byte the display can
// send, and the chord that each set of held keys makes.
#include "ht/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the decoder makes of one byte: the event (KEY_NONE when none) and
// the format of its note (nullptr when none).
struct Decoded {
    key_event event;
    const char *note;
    int value;  // the note's value
    int priority;
};

// Flattens the decoder's optional event, so that a test can compare the type with KEY_NONE whether
// or not there was an event. The decoder is passed by reference because the held keys live in it:
// successive calls on the same decoder build up one chord.
Decoded decode(ht::Decoder &decoder, std::uint8_t byte)
{
    const auto fed = decoder.feed(byte);
    return {fed.event.value_or(key_event{}), fed.note.format, fed.note.value, fed.note.priority};
}

namespace Note {
// EXPECT_STREQ compares these by content, so they must match the decoder's text letter for letter.
// A null expectation matches only a null note, not an empty one.
constexpr const char *none = nullptr;
constexpr const char *cursorKey = "cursor key";
constexpr const char *unknownCombination = "unknown key combinaison";
constexpr const char *unknownFunctionKey = "unknown function key";
// The format stays unexpanded: the byte itself travels beside it in the note's value and is
// checked separately.
constexpr const char *unknownByte = "unknown key pressed 0x%x";
}  // namespace Note

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The step 37 is odd, so no value repeats within 256 cells and a dropped or swapped cell shows.
// With seed 1 the row begins 1, 38, 75 and wraps at the eighth cell: 7 * 37 + 1 = 260, kept as 4.
Bytes cells_pattern(int count, int seed)
{
    Bytes cells;
    for (int i = 0; i < count; ++i) cells.push_back(static_cast<std::uint8_t>((i * 37 + seed) & 0xFF));
    return cells;
}

}  // namespace

TEST(HtProtocol, RefreshIsHeaderThenStatusThenCells)
{
    struct Case {
        const char *what;
        Bytes status;
        Bytes cells;
    };
    // The frame sizes are 1 + 0 + 40 = 41, 1 + 4 + 80 = 85 and 1 + 4 + 4 = 9 bytes. The last case
    // has the values 0x01 and 0xFF as data, which must be neither escaped nor dropped.
    const std::vector<Case> cases = {
        {"Braille-Wave: no status cells, 40 cells", {}, cells_pattern(40, 1)},
        {"80 cells and 4 status cells", {0x50, 0x22, 0x33, 0x44}, cells_pattern(80, 5)},
        {"patterns that look like header and reset pass as they are", {0x01, 0xFF, 0x00, 0x01},
         {0x01, 0xFF, 0x7E, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes expected = concat({{0x01}, c.status, c.cells});
        EXPECT_EQ(ht::refresh_size(c.status.size(), c.cells.size()), expected.size());
        // The filler 0xAA occurs in none of the expected frames, so a position that build_refresh
        // left out would show in the comparison.
        Bytes out(expected.size(), 0xAA);
        ASSERT_EQ(ht::build_refresh(out, c.status, c.cells), expected.size());
        EXPECT_EQ(out, expected);

        // One byte short: nothing is written.
        Bytes small(expected.size() - 1, 0xAA);
        // A return of 0 is the only sign that the buffer was too small. The untouched filler
        // proves that no partial frame was left behind.
        EXPECT_EQ(ht::build_refresh(small, c.status, c.cells), 0u);
        EXPECT_EQ(small, Bytes(expected.size() - 1, 0xAA));
    }
}

TEST(HtProtocol, FirstStatusPatternIsAlways0x50)
{
    // The array starts with 0x01 in front, so the test shows that the call itself puts 0x50 there:
    // the given 0x11 is ignored and the other three patterns are copied.
    std::array<std::uint8_t, 4> patterns{0x01, 0x00, 0x00, 0x00};
    const std::uint8_t given[] = {0x11, 0x22, 0x33, 0x44};
    ht::store_status(patterns, given);
    EXPECT_EQ(patterns, (std::array<std::uint8_t, 4>{0x50, 0x22, 0x33, 0x44}));
    const std::uint8_t zeros[] = {0x00, 0x00, 0x00, 0x00};
    // Zeros are stored like other patterns: they replace 0x22, 0x33 and 0x44 from the call before.
    ht::store_status(patterns, zeros);
    EXPECT_EQ(patterns, (std::array<std::uint8_t, 4>{0x50, 0x00, 0x00, 0x00}));
}

// Every byte, with no key held: what the display's byte table says of it.
TEST(HtProtocol, EveryByteOnItsOwn)
{
    // Eight dot keys, the space key 0x10, the forward key 0x04 and the function keys 0x08, 0x0C
    // and 0x14. A key added to the decoder must be added here too, or its byte is expected to be
    // unknown.
    const Bytes keyDown = {0x03, 0x04, 0x07, 0x08, 0x0B, 0x0C, 0x0F, 0x10, 0x13, 0x14, 0x17, 0x1B, 0x1F};
    for (int b = 0; b <= 0xFF; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        // A new decoder for each byte, since a key left held by an earlier byte would turn the
        // first key-up into a chord.
        ht::Decoder decoder;
        const Decoded d = decode(decoder, static_cast<std::uint8_t>(b));
        if (b >= 0x20 && b <= 0x6F) {
            EXPECT_EQ(d.event.type, KEY_ROUTING);
            // The code counts routing keys from 0: 0x20 gives 0, 0x45 gives 37 and 0x6F gives 79.
            EXPECT_EQ(d.event.code, b - 0x20);
            EXPECT_STREQ(d.note, Note::cursorKey);
            EXPECT_EQ(decoder.held(), 0u);
        } else if (std::find(keyDown.begin(), keyDown.end(), b) != keyDown.end()) {
            EXPECT_EQ(d.event.type, KEY_NONE);
            EXPECT_STREQ(d.note, Note::none);
            // A key-down only enters the mask; its event has to wait for a key-up.
            EXPECT_NE(decoder.held(), 0u);
        } else if (b >= 0x83) {
            // A key-up with nothing held: the rest of a chord already reported.
            EXPECT_EQ(d.event.type, KEY_NONE);
            EXPECT_STREQ(d.note, Note::none);
        } else if (b == 0x7E) {
            // 0x7E is dropped without a note, unlike the unknown bytes below.
            EXPECT_EQ(d.event.type, KEY_NONE);
            EXPECT_STREQ(d.note, Note::none);
        } else {
            EXPECT_EQ(d.event.type, KEY_NONE);
            EXPECT_STREQ(d.note, Note::unknownByte);
            EXPECT_EQ(d.value, b);
            EXPECT_EQ(d.priority, 6);
            EXPECT_EQ(decoder.held(), 0u);
        }
    }
}

namespace {

struct Chord {
    const char *what;
    Bytes down;  // key-down bytes, then one key-up byte
    int type;
    int dots;  // for KEY_DOTS
    int code;  // for KEY_COMMAND, and 32 for the space key
    const char *note;
};

}  // namespace

TEST(HtProtocol, HeldKeysMakeOneChordAtTheFirstKeyUp)
{
    // Keys are combined as bits, not summed: 0x0F twice and 0x13 give 0x01 | 0x08 = 0x09, where
    // adding would give 0x0A. A lone function key is silent, but together with another key it
    // yields a note, which takes precedence over the one for space or forward combinations.
    const std::vector<Chord> chords = {
        {"dot 1", {0x0F}, KEY_DOTS, 0x01, 0, Note::none},
        {"dot 2", {0x0B}, KEY_DOTS, 0x02, 0, Note::none},
        {"dot 3", {0x07}, KEY_DOTS, 0x04, 0, Note::none},
        {"dot 4", {0x13}, KEY_DOTS, 0x08, 0, Note::none},
        {"dot 5", {0x17}, KEY_DOTS, 0x10, 0, Note::none},
        {"dot 6", {0x1B}, KEY_DOTS, 0x20, 0, Note::none},
        {"dot 7", {0x03}, KEY_DOTS, 0x40, 0, Note::none},
        {"dot 8", {0x1F}, KEY_DOTS, 0x80, 0, Note::none},
        {"dots 1 2", {0x0F, 0x0B}, KEY_DOTS, 0x03, 0, Note::none},
        {"a key held down twice counts once", {0x0F, 0x0F, 0x13}, KEY_DOTS, 0x09, 0, Note::none},
        {"all eight dots", {0x1F, 0x03, 0x1B, 0x17, 0x13, 0x07, 0x0B, 0x0F}, KEY_DOTS, 0xFF, 0, Note::none},
        {"space alone", {0x10}, KEY_DOTS, 0x00, 32, Note::none},
        {"forward key alone", {0x04}, KEY_COMMAND, 0, 401, Note::none},
        {"space with dot 1", {0x10, 0x0F}, KEY_NONE, 0, 0, Note::unknownCombination},
        {"forward key with dot 8", {0x04, 0x1F}, KEY_NONE, 0, 0, Note::unknownCombination},
        {"space with the forward key", {0x10, 0x04}, KEY_NONE, 0, 0, Note::unknownCombination},
        {"function key 0x08 alone", {0x08}, KEY_NONE, 0, 0, Note::none},
        {"function key 0x0C alone", {0x0C}, KEY_NONE, 0, 0, Note::none},
        {"function key 0x14 alone", {0x14}, KEY_NONE, 0, 0, Note::none},
        {"two function keys", {0x08, 0x0C}, KEY_NONE, 0, 0, Note::unknownFunctionKey},
        {"function key with dot 1", {0x08, 0x0F}, KEY_NONE, 0, 0, Note::unknownFunctionKey},
        {"function key with space", {0x14, 0x10}, KEY_NONE, 0, 0, Note::unknownFunctionKey},
        {"function key with the forward key", {0x0C, 0x04}, KEY_NONE, 0, 0, Note::unknownFunctionKey},
        {"nothing held", {}, KEY_NONE, 0, 0, Note::none},
    };
    for (const Chord &c : chords) {
        SCOPED_TRACE(c.what);
        ht::Decoder decoder;
        for (std::uint8_t b : c.down) {
            const Decoded d = decode(decoder, b);
            // Even a combination that will be refused stays silent while keys go down, because
            // more keys may still join it.
            EXPECT_EQ(d.event.type, KEY_NONE);
            EXPECT_STREQ(d.note, Note::none);
        }
        // The same byte ends every chord, whichever keys are held: the report comes from the mask
        // alone.
        const Decoded up = decode(decoder, 0x83);
        EXPECT_EQ(up.event.type, c.type);
        EXPECT_STREQ(up.note, c.note);
        if (c.type == KEY_DOTS) {
            EXPECT_EQ(up.event.dots, c.dots);
        }
        // For the space key both checks run. Its dots are 0x00, so only the code 32 tells it from
        // an empty pattern.
        if (c.type == KEY_COMMAND || c.code == 32) {
            EXPECT_EQ(up.event.code, c.code);
        }
        EXPECT_EQ(decoder.held(), 0u) << "the key mask is cleared by the report";

        // The other keys of the chord going up report nothing.
        const Decoded again = decode(decoder, 0x8B);
        // With the mask already cleared, a further key-up finds nothing to report, so one chord
        // gives at most one event.
        EXPECT_EQ(again.event.type, KEY_NONE);
        EXPECT_STREQ(again.note, Note::none);
    }
}

TEST(HtProtocol, EveryKeyUpByteReportsTheChord)
{
    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and never end the
    // loop.
    for (int up = 0x83; up <= 0xFF; ++up) {
        SCOPED_TRACE("key-up byte " + std::to_string(up));
        ht::Decoder decoder;
        decode(decoder, 0x07);
        const Decoded d = decode(decoder, static_cast<std::uint8_t>(up));
        EXPECT_EQ(d.event.type, KEY_DOTS);
        EXPECT_EQ(d.event.dots, 0x04);
    }
    // 0x80 to 0x82 are no key-up bytes: the chord stays held.
    for (int b = 0x80; b <= 0x82; ++b) {
        ht::Decoder decoder;
        decode(decoder, 0x07);
        EXPECT_EQ(decode(decoder, static_cast<std::uint8_t>(b)).event.type, KEY_NONE);
        // For a dot key the mask bit equals its dot pattern: 0x07 is dot 3, hence 0x0004.
        EXPECT_EQ(decoder.held(), 0x0004u);
    }
}

// One chord is built around interruptions: 0x0F sets 0x01, the routing key, 0x7E and 0x80 leave
// the mask alone, 0x1B adds 0x20, and the key-up 0x9B reports 0x21.
TEST(HtProtocol, RoutingAndStrayBytesLeaveAHeldChordAlone)
{
    ht::Decoder decoder;
    decode(decoder, 0x0F);
    const Decoded routing = decode(decoder, 0x45);
    EXPECT_EQ(routing.event.type, KEY_ROUTING);
    EXPECT_EQ(routing.event.code, 37);
    EXPECT_EQ(decode(decoder, 0x7E).event.type, KEY_NONE);
    EXPECT_STREQ(decode(decoder, 0x80).note, Note::unknownByte);
    decode(decoder, 0x1B);
    const Decoded chord = decode(decoder, 0x9B);
    EXPECT_EQ(chord.event.type, KEY_DOTS);
    EXPECT_EQ(chord.event.dots, 0x21);
}

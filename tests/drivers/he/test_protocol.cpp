// The Hermes protocol functions: the acknowledgement, key reports and the
// function keys they name.
#include "he/protocol.h"
#include "pty_device.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace testsupport;

namespace {

// ESC '#' 'A' '1'. The match must be exact in length and content, so the tests also try it with a
// changed byte, a byte short and a byte too long.
const Bytes acknowledgement{0x1B, 0x23, 0x41, 0x31};

}  // namespace

TEST(HermesProtocol, AcknowledgementAndFunctionKeys)
{
    EXPECT_TRUE(he::is_acknowledgement(acknowledgement));
    for (const Bytes &wrong : {Bytes{0x1B, 0x23, 0x41, 0x32}, Bytes{0x1B, 0x23, 0x41}, Bytes{0x00, 0x23, 0x41, 0x31},
                               Bytes{0x1B, 0x23, 0x41, 0x31, 0x00}})
        EXPECT_FALSE(he::is_acknowledgement(wrong)) << hex(wrong);
    EXPECT_TRUE(he::is_key_report(Bytes{0x1B, 0x21}));
    EXPECT_FALSE(he::is_key_report(Bytes{0x1B, 0x6A}));
    EXPECT_FALSE(he::is_key_report(Bytes{0x21, 0x1B}));

    // The key number is the byte less 0xDF, for bytes 0xDF to 0xFE: 0xE0 gives 1 and 0xFE gives
    // 31. 0xDE and 0xFF lie just outside the range and give -1; without the upper bound 0xFF would
    // come out as key 32.
    const std::pair<int, int> keys[] = {{0x00, -1}, {0xDE, -1}, {0xDF, 0}, {0xE0, 1}, {0xFE, 31}, {0xFF, -1}};
    for (auto [x, key] : keys) EXPECT_EQ(he::function_key(static_cast<std::uint8_t>(x)), key) << x;
}

// The function keys a decoder notes for `bytes` fed one at a time; every
// note is the function key's, and a byte gives an event only with the note
// of a key that has a command: that command.
std::vector<int> noted_keys(he::Decoder &decoder, const Bytes &bytes)
{
    std::vector<int> keys;
    for (std::uint8_t b : bytes) {
        const auto fed = decoder.feed(b);
        const int command = fed.note.format ? he::function_key_command(fed.note.value) : 0;
        // Checked for each byte, with or without a note. Keys 11 to 31 leave a note but no event.
        EXPECT_EQ(fed.event.has_value(), command != 0);
        if (fed.event) {
            EXPECT_EQ(fed.event->type, KEY_COMMAND);
            EXPECT_EQ(fed.event->code, command);
            EXPECT_EQ(fed.event->dots, 0);
        }
        if (!fed.note.format) continue;
        EXPECT_STREQ(fed.note.format, "Function key : %d\n");
        EXPECT_EQ(fed.note.priority, 6);
        keys.push_back(fed.note.value);
    }
    return keys;
}

TEST(HermesProtocol, AnswerStartsPastTheFunctionKeyReportsBeforeIt)
{
    struct Case {
        Bytes bytes;
        // Offset of the answer's first byte, or empty while the bytes so far may still be part of
        // a key report.
        std::optional<std::size_t> at;
    };
    // Each whole report takes three bytes, so two of them put the answer at 6, and ESC 0x23 is
    // enough to tell it from a third. A lone ESC could begin either, so it settles nothing. A
    // first byte other than ESC counts as the answer, even a wrong one.
    const Case cases[] = {
        {{}, 0},
        {{0x1B, 0x23, 0x41, 0x31}, 0},
        {{0x1B, 0x21, 0xDF, 0x1B, 0x23, 0x41, 0x31}, 3},
        {{0x1B, 0x21, 0xDF, 0x1B, 0x21, 0xFE, 0x1B, 0x23}, 6},
        {{0x31, 0x41, 0x23, 0x1B}, 0},
        {{0x1B}, std::nullopt},
        {{0x1B, 0x21}, std::nullopt},
        {{0x1B, 0x21, 0xDF, 0x1B}, std::nullopt},
    };
    for (const Case &c : cases) EXPECT_EQ(he::answer_start(c.bytes), c.at) << hex(c.bytes);
}

// Function keys 0 to 10 give commands, the rest none.
TEST(HermesProtocol, FunctionKeyCommands)
{
    // -1 is what function_key gives for a byte that names no key, so its result can be passed on
    // unchecked.
    const std::pair<int, int> table[] = {
        {0, CMD_BACKWARD}, {1, CMD_FORWARD}, {2, CMD_UP},    {3, CMD_DOWN},   {4, CMD_HOME},   {5, CMD_END},
        {6, CMD_RETURN},   {7, CMD_ESCAPE},  {8, CMD_HELP},  {9, CMD_AUX_1},  {10, CMD_AUX_2}, {11, 0},
        {12, 0},           {31, 0},          {-1, 0},        {32, 0},
    };
    for (auto [key, command] : table) EXPECT_EQ(he::function_key_command(key), command) << key;
    // One decoder serves both rounds, so a finished report must leave it ready for the next ESC.
    he::Decoder decoder;
    for (std::uint8_t x : {0xDF, 0xE9}) {
        EXPECT_FALSE(decoder.feed(0x1B).event);
        EXPECT_FALSE(decoder.feed(0x21).event);
        const auto fed = decoder.feed(x);
        ASSERT_TRUE(fed.event);
        EXPECT_EQ(fed.event->code, x == 0xDF ? CMD_BACKWARD : CMD_AUX_2);
    }
}

TEST(HermesProtocol, DecoderNotesEveryFunctionKeyWhateverTheReads)
{
    struct Case {
        const char *what;
        Bytes bytes;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"function key 0", {0x1B, 0x21, 0xDF}, {0}},
        {"function key 31, then a stray byte", {0x1B, 0x21, 0xFE, 0x55}, {31}},
        {"no function key", {0x1B, 0x21, 0xFF, 0x1B, 0x21, 0xDE}, {}},
        {"ESC 'j' passed over", {0x1B, 0x6A, 0x1B, 0x21, 0xE4}, {5}},
        {"stray bytes before a report", {0x41, 0x42, 0x21, 0xDF, 0x1B, 0x21, 0xE0}, {1}},
        {"a second ESC starts again", {0x1B, 0x1B, 0x21, 0xE1}, {2}},
        {"reports back to back", {0x1B, 0x21, 0xDF, 0x1B, 0x21, 0xE0, 0x1B, 0x21, 0xFE}, {0, 1, 31}},
    };
    for (const Case &c : cases) {
        // A fresh decoder for each case, since a half-read report would carry over into the next.
        he::Decoder decoder;
        EXPECT_EQ(noted_keys(decoder, c.bytes), c.keys) << c.what;
    }
    // A report split over reads: the decoder keeps its place.
    he::Decoder decoder;
    // The first call ends after ESC 0x21, so the lone 0xDF of the second completes the report as
    // key 0.
    EXPECT_TRUE(noted_keys(decoder, {0x1B, 0x21}).empty());
    EXPECT_EQ(noted_keys(decoder, {0xDF}), std::vector<int>{0});
}

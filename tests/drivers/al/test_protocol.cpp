// The Alva protocol halves without a port: model table, identity reply,
// write frames, changed runs and the meaning of every key report.
#include "al/protocol.h"
#include "al_frames.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::alva_frames::Bytes;
using testsupport::alva_frames::write_cells;

namespace {

// Runs alva::write_frame into a buffer of `room` bytes and cuts it to the count returned. A
// refused frame therefore comes back as an empty vector, which is what the refusal test looks for.
// Callers pass `room` only to test the limits of the buffer.
Bytes build(int start, const Bytes &patterns, std::size_t room = alva::maxFrameSize)
{
    // The filler is not zero, so a byte that is counted but never stored shows up in the
    // comparison instead of passing for a blank cell.
    Bytes out(room, 0xEE);
    std::size_t n = alva::write_frame(start, patterns, out);
    out.resize(n);
    return out;
}

}  // namespace

TEST(AlvaProtocol, ModelTableByIdentityByte)
{
    struct Case {
        int id;
        const char *name;
        int text, status;
    };
    const Case cases[] = {
        {0, "ABT320", 20, 3},          {1, "ABT340", 40, 3},         {2, "ABT340 Desktop", 40, 5},
        {3, "ABT380", 80, 5},          {4, "ABT380 Twin Space", 80, 5}, {11, "Alva Delphi 40", 40, 3},
        {13, "Alva Delphi 80", 80, 5}, {14, "Alva Satellite 40", 40, 0},
    };
    for (const Case &c : cases) {
        const alva::Model *m = alva::find_model(c.id);
        // This stops the test on a null result, because the next lines read through the pointer.
        ASSERT_NE(m, nullptr) << c.id;
        EXPECT_STREQ(m->name, c.name);
        EXPECT_EQ(m->textCells, c.text) << c.name;
        EXPECT_EQ(m->statusCells, c.status) << c.name;
    }
    // Numbers in the gaps between models, above the last one and below zero all give null.
    for (int id : {5, 10, 12, 15, 0x1B, 255, -1}) EXPECT_EQ(alva::find_model(id), nullptr) << id;
}

TEST(AlvaProtocol, IdentityIsExactlyFiveBytesWithItsPrefix)
{
    EXPECT_EQ(alva::identity_byte(Bytes{0x1B, 'I', 'D', '=', 13}), 13);
    EXPECT_EQ(alva::identity_byte(Bytes{0x1B, 'I', 'D', '=', 0}), 0);
    // Only the form of the reply is checked here. 0xFF is returned even though find_model(255)
    // knows no such model.
    EXPECT_EQ(alva::identity_byte(Bytes{0x1B, 'I', 'D', '=', 0xFF}), 0xFF);
    // In turn: one byte short, one byte too long, a wrong fourth byte, five bytes without the
    // prefix, and nothing at all.
    const Bytes refused[] = {
        {0x1B, 'I', 'D', '='}, {0x1B, 'I', 'D', '=', 1, 2}, {0x1B, 'I', 'D', '-', 1}, {'1', '2', '3', '4', '5'}, {},
    };
    for (const Bytes &reply : refused) EXPECT_FALSE(alva::identity_byte(reply).has_value());
}

TEST(AlvaProtocol, WriteFrameCarriesStartLengthAndPatterns)
{
    EXPECT_EQ(build(5, {0x3F}), (Bytes{0x0D, 0x1B, 0x42, 0x05, 0x01, 0x3F, 0x0D}));
    // An empty run still makes a complete frame of six bytes with length 0, unlike a refusal,
    // which yields no bytes.
    EXPECT_EQ(build(0, {}), (Bytes{0x0D, 0x1B, 0x42, 0x00, 0x00, 0x0D}));
    // Bytes that look like the frame's own markers pass unchanged.
    EXPECT_EQ(build(2, {0x0D, 0x1B, 0xFF}), write_cells(2, {0x0D, 0x1B, 0xFF}));
    // Only the low eight bits of the start go out.
    EXPECT_EQ(build(0x12C, {0x01}), write_cells(0x2C, {0x01}));

    // 255 is the highest count the length byte can hold. With the six bytes around the patterns
    // the frame has 255 + 6 = 261 bytes.
    Bytes longest(255);
    for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(build(0, longest), write_cells(0, longest));
    EXPECT_EQ(build(0, longest).size(), 261u);
}

TEST(AlvaProtocol, WriteFrameRefusesWhatItCannotHold)
{
    // 256 cells cannot be told in the length byte.
    EXPECT_TRUE(build(0, Bytes(256, 1), 400).empty());
    // An output buffer one byte short of the frame.
    EXPECT_TRUE(build(0, Bytes(10, 1), 15).empty());
    // Ten cells need 10 + 6 = 16 bytes, so a buffer that fits exactly is accepted.
    EXPECT_EQ(build(0, Bytes(10, 1), 16).size(), 16u);
}

TEST(AlvaProtocol, ChangedRunIsFirstToLastDifferingCell)
{
    const Bytes before(40, 0);
    Bytes now = before;
    EXPECT_FALSE(alva::changed_run(now, before).has_value());
    // The assertion leaves only this lambda, before the empty result is dereferenced; the checks
    // after the call still run. `last` is inclusive, so a single changed cell has first equal to
    // last.
    const auto expect_run = [&](const Bytes &cells, int first, int last) {
        const auto run = alva::changed_run(cells, before);
        ASSERT_TRUE(run) << first << " to " << last;
        EXPECT_EQ(run->first, first);
        EXPECT_EQ(run->last, last);
    };

    now[5] = 0x3F;
    expect_run(now, 5, 5);

    // Cell 5 still differs from before, so cells 2, 5 and 37 give one run from 2 to 37 that also
    // spans the unchanged cells between them.
    now[2] = 1;
    now[37] = 2;
    expect_run(now, 2, 37);

    expect_run(Bytes(40, 0xFF), 0, 39);
}

TEST(AlvaProtocol, KeyMap)
{
    struct Case {
        std::uint8_t lead;
        // No value means that the lead byte came without a second one.
        std::optional<std::uint8_t> second;
        int type;
        int code;  // for KEY_ROUTING
        const char *line;
    };
    // For 'r' and 'u' the top bit of the second byte makes the key event and the rest is the cell:
    // 0xA7 - 0x80 = 39. For 'q' and 'w' a known key is silent without that bit and named with it,
    // while an unknown one is named either way.
    const Case cases[] = {
        {'r', 0x80, KEY_ROUTING, 0, ""},
        {'r', 0x85, KEY_ROUTING, 5, ""},
        {'r', 0xFF, KEY_ROUTING, 127, ""},
        {'u', 0x80, KEY_ROUTING, 0, ""},
        {'u', 0xA7, KEY_ROUTING, 39, ""},
        {'r', 0x05, KEY_NONE, 0, ""},
        {'u', 0x7F, KEY_NONE, 0, ""},
        {'r', std::nullopt, KEY_NONE, 0, ""},
        {0x0D, std::nullopt, KEY_NONE, 0, ""},
        {'q', 0x01, KEY_NONE, 0, ""},
        {'q', 0x06, KEY_NONE, 0, ""},
        {'q', 0x81, KEY_NONE, 0, "to be implemented\n"},
        {'q', 0x86, KEY_NONE, 0, "to be implemented\n"},
        {'q', 0x00, KEY_NONE, 0, "(71) unknown key: 0\n"},
        {'q', 0x07, KEY_NONE, 0, "(71) unknown key: 7\n"},
        {'q', 0x87, KEY_NONE, 0, "(71) unknown key: 87\n"},
        {'q', std::nullopt, KEY_NONE, 0, ""},
        {'w', 0x00, KEY_NONE, 0, ""},
        {'w', 0x05, KEY_NONE, 0, ""},
        {'w', 0x20, KEY_NONE, 0, ""},
        {'w', 0x25, KEY_NONE, 0, ""},
        {'w', 0x80, KEY_NONE, 0, "left to be implemented\n"},
        {'w', 0x85, KEY_NONE, 0, "left to be implemented\n"},
        {'w', 0xA0, KEY_NONE, 0, "right to be implemented\n"},
        {'w', 0xA5, KEY_NONE, 0, "right to be implemented\n"},
        {'w', 0x06, KEY_NONE, 0, "(77) unknown key: 0x6\n"},
        {'w', 0x26, KEY_NONE, 0, "(77) unknown key: 0x26\n"},
        {'w', 0x86, KEY_NONE, 0, "(77) unknown key: 0x86\n"},
        {'w', 0xFF, KEY_NONE, 0, "(77) unknown key: 0xff\n"},
        {'w', std::nullopt, KEY_NONE, 0, ""},
        {'x', std::nullopt, KEY_NONE, 0, "unknow key: 78\n"},
        {0x00, std::nullopt, KEY_NONE, 0, "unknow key: 0\n"},
        {0xFF, std::nullopt, KEY_NONE, 0, "unknow key: ff\n"},
        {0x1B, std::nullopt, KEY_NONE, 0, "unknow key: 1b\n"},
    };
    for (const Case &c : cases) {
        // The second byte appears in decimal in failure messages, so 0x85 reads as 133.
        const std::string what = std::string(1, static_cast<char>(c.lead)) + " " +
                                 (c.second ? std::to_string(*c.second) : std::string("(none)"));
        alva::Report r = alva::interpret(c.lead, c.second);
        EXPECT_EQ(r.key.type, c.type) << what;
        // The code is compared for routing keys only; the zeros in the other rows are
        // placeholders.
        if (c.type == KEY_ROUTING) {
            EXPECT_EQ(r.key.code, c.code) << what;
        }
        EXPECT_STREQ(r.line.data(), c.line) << what;
    }
}

TEST(AlvaProtocol, OnlyKeyReportsTakeASecondByte)
{
    // The counter is an int because an eight-bit one would wrap from 255 to 0 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b) {
        const bool expected = b == 'r' || b == 'u' || b == 'q' || b == 'w';
        EXPECT_EQ(alva::has_second_byte(static_cast<std::uint8_t>(b)), expected) << b;
    }
}

TEST(AlvaProtocol, EveryReportGivesABoundedAnswer)
{
    for (int lead = 0; lead < 256; ++lead) {
        // -1 stands for a missing second byte, which makes 256 * 257 = 65792 combinations. It also
        // fails the `>= 0x80` test below, so a lone 'r' or 'u' is expected to give no key.
        for (int second = -1; second < 256; ++second) {
            const auto l = static_cast<std::uint8_t>(lead);
            const auto s = second < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(second));
            alva::Report r = alva::interpret(l, s);
            const bool routing = (l == 'r' || l == 'u') && second >= 0x80;
            ASSERT_EQ(r.key.type, routing ? KEY_ROUTING : KEY_NONE) << lead << " " << second;
            if (routing) {
                ASSERT_EQ(r.key.code, second - 0x80);
            }
            // Strictly less, so that the text and its terminating zero both fit in the array.
            ASSERT_LT(std::string(r.line.data()).size(), r.line.size());
        }
    }
}

// The BrailleNote protocol functions byte for byte: key reports, the
// identification answer, the decoder, the refresh frame.
#include "bn/protocol.h"
#include "pty_device.h"
#include "taktilo.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(BrailleNoteProtocol, KeyMap)
{
    struct Row {
        std::uint8_t b0, b1;
        int type;
        std::uint8_t dots;
        int code;
    };
    // A report without dots is a space under 0x81 but no key under 0x80. Under 0x84 just the
    // single bits 1, 2, 4 and 8 count; 3, two of them together, gives nothing. Routing passes its
    // second byte on unchanged, up to 255, without regard to the display's width.
    const Row rows[] = {
        {0x80, 0x00, KEY_NONE, 0, 0},
        {0x80, 0x01, KEY_DOTS, 0x01, 0},
        {0x80, 0xFF, KEY_DOTS, 0xFF, 0},
        {0x81, 0x00, KEY_DOTS, 0x00, 32},
        {0x81, 0x03, KEY_DOTS_COMMAND, 0x03, 0},
        {0x82, 0x40, KEY_COMMAND, 0, 403},
        {0x82, 0x00, KEY_NONE, 0, 0},
        {0x82, 0x41, KEY_NONE, 0, 0},
        {0x83, 0x00, KEY_COMMAND, 0, 404},
        {0x83, 0x40, KEY_NONE, 0, 0},
        {0x84, 0x01, KEY_COMMAND, 0, 401},
        {0x84, 0x02, KEY_COMMAND, 0, 13},
        {0x84, 0x04, KEY_COMMAND, 0, 27},
        {0x84, 0x08, KEY_COMMAND, 0, 402},
        {0x84, 0x03, KEY_NONE, 0, 0},
        {0x84, 0x00, KEY_NONE, 0, 0},
        {0x84, 0x10, KEY_NONE, 0, 0},
        {0x85, 0x00, KEY_ROUTING, 0, 0},
        {0x85, 0x27, KEY_ROUTING, 0, 39},
        {0x85, 0xFF, KEY_ROUTING, 0, 255},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(hex(Bytes{r.b0, r.b1}));
        // Decided by the first byte alone, so pairs that give no key, such as 82 41, are known all
        // the same.
        EXPECT_TRUE(bn::known_report(r.b0));
        key_event key = bn::parse_report(r.b0, r.b1);
        EXPECT_EQ(key.type, r.type);
        EXPECT_EQ(key.dots, r.dots);
        EXPECT_EQ(key.code, r.code);
        EXPECT_EQ(key.spare, 0);
    }
    // 0x7F and 0x86 lie just outside the range of key reports; 0x86 opens the identification
    // answer but is no key. The values are ints so that a failure prints a number, not a
    // character.
    for (int b0 : {0x00, 0x41, 0x7F, 0x86, 0xFF}) EXPECT_FALSE(bn::known_report(static_cast<std::uint8_t>(b0))) << b0;
}

TEST(BrailleNoteProtocol, IdentificationAnswers)
{
    struct Row {
        Bytes answer;
        bn::Answer result;
        int status, cells;
    };
    const Row rows[] = {
        {{0x86, 0x00, 0x28}, bn::Answer::ok, 0, 40},
        {{0x86, 0x02, 0x20}, bn::Answer::ok, 2, 32},
        {{0x86, 0xFF, 0xFF}, bn::Answer::ok, 255, 255},
        {{0x86, 0x00}, bn::Answer::tooShort, 0, 0},
        {{}, bn::Answer::tooShort, 0, 0},
        {{0x85, 0x00, 0x28}, bn::Answer::badType, 0, 0},
        {{0x86, 0x02, 0x00}, bn::Answer::noCells, 2, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(hex(r.answer));
        bn::Identity id = bn::parse_identity(r.answer);
        EXPECT_EQ(id.result, r.result);
        // The counts are compared for accepted answers only; in the other rows they are not
        // checked.
        if (r.result == bn::Answer::ok) {
            EXPECT_EQ(id.statusCells, r.status);
            EXPECT_EQ(id.textCells, r.cells);
        }
    }
}

TEST(BrailleNoteProtocol, DecoderPairsBytesInOrder)
{
    // Reports back to back, unknown ones among them.
    const Bytes stream{0x85, 0x05, 0x41, 0x00, 0x80, 0x00, 0x81, 0x03, 0x86, 0x85, 0x84, 0x08, 0x85, 0x85};
    bn::Decoder decoder;
    std::vector<key_event> keys;
    std::vector<int> unknown;
    // The fourteen bytes form seven pairs: four give a key, 41 00 and 86 85 give a note, and 80 00
    // gives neither, being known but empty.
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const auto fed = decoder.feed(stream[i]);
        if (fed.event) keys.push_back(*fed.event);
        if (fed.note.format) {
            EXPECT_STREQ(fed.note.format, "unknown command 0x%x\n");
            EXPECT_EQ(fed.note.priority, 6);
            unknown.push_back(fed.note.value);
        }
        // Only the second byte of a pair completes anything.
        if (i % 2 == 0) {
            EXPECT_FALSE(fed.event || fed.note.format) << i;
        }
    }
    // The indexing below needs all four keys, so a wrong count stops the test here.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].type, KEY_ROUTING);
    EXPECT_EQ(keys[0].code, 5);
    EXPECT_EQ(keys[1].type, KEY_DOTS_COMMAND);
    EXPECT_EQ(keys[1].dots, 0x03);
    EXPECT_EQ(keys[2].type, KEY_COMMAND);
    EXPECT_EQ(keys[2].code, CMD_BACKWARD);
    EXPECT_EQ(keys[3].type, KEY_ROUTING);
    // 85 85 is routing key 133: the position of a byte, not its value, tells whether it starts a
    // report.
    EXPECT_EQ(keys[3].code, 0x85);
    EXPECT_EQ(unknown, (std::vector<int>{0x41, 0x86}));
    // A pair begun stays until its second byte; a new line forgets it.
    EXPECT_FALSE(decoder.feed(0x85).event);
    // Without the reset, 0x84 would complete the waiting 0x85 as routing key 132, and 0x02 would
    // be left as the start of a new pair.
    decoder.reset();
    EXPECT_FALSE(decoder.feed(0x84).event);
    const auto fed = decoder.feed(0x02);
    ASSERT_TRUE(fed.event);
    EXPECT_EQ(fed.event->code, CMD_RETURN);
}

TEST(BrailleNoteProtocol, FrameDoublesOnlyEscapeCells)
{
    // The cells 3F and 42 also occur in commands after an ESC, yet they go out once; only 1B is
    // doubled.
    const Bytes cells{0x1B, 0x00, 0x3F, 0x1B, 0xFF, 0x42};
    const Bytes expected{0x1B, 0x42, 0x00, 0x00, 0x1B, 0x1B, 0x00, 0x3F, 0x1B, 0x1B, 0xFF, 0x42};
    // 18 is 2 + 2 × (6 + 2), so the capacity leaves room for doubled status cells too. The frame
    // itself takes just 12 bytes, and the comparison below stops there.
    EXPECT_EQ(bn::frame_capacity(6, 2), 18u);
    Bytes out(bn::frame_capacity(6, 2), 0xEE);
    ASSERT_EQ(bn::build_frame(cells, 2, out), expected.size());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(expected.size())), expected);

    // Every cell an ESC: the frame fills the worst case exactly.
    const Bytes allEsc(40, 0x1B);
    // 2 + 40 × 2 = 82 bytes, with no spare byte at the end.
    Bytes full(2 + 40 * 2);
    ASSERT_EQ(bn::build_frame(allEsc, 0, full), 82u);
    Bytes allEscFrame{0x1B, 0x42};
    allEscFrame.insert(allEscFrame.end(), 80, 0x1B);
    EXPECT_EQ(full, allEscFrame);
    // One byte short of the worst case: nothing is built.
    Bytes small(81, 0xEE);
    // These blank cells would need only 42 bytes, yet 81 are refused: the room is measured against
    // the worst case, not against the actual content.
    EXPECT_EQ(bn::build_frame(Bytes(40, 0x00), 0, small), 0u);
    // The fill bytes are intact, so the refusal comes before anything is written.
    EXPECT_EQ(small, Bytes(81, 0xEE));
}

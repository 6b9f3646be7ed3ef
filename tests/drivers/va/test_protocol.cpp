// The Baum Vario protocol halves without a port: models, identity answers,
// the all-cells frame and the lengths of the display's reports.
#include "va/protocol.h"
#include "va_frames.h"

#include <gtest/gtest.h>

using namespace testsupport::vario_frames;

TEST(VarioProtocol, ModelsByCharacter)
{
    const vario::Model *eighty = vario::find_model('8');
    ASSERT_NE(eighty, nullptr);
    EXPECT_EQ(eighty->textCells, 80);
    EXPECT_EQ(eighty->totalCells, 84);
    EXPECT_EQ(eighty->routingBytes, 11);
    const vario::Model *forty = vario::find_model('4');
    ASSERT_NE(forty, nullptr);
    EXPECT_EQ(forty->textCells, 40);
    EXPECT_EQ(forty->totalCells, 40);
    EXPECT_EQ(forty->routingBytes, 5);
    // 0xB8 is '8' with its top bit set: the character is compared as a whole byte, so one with a
    // stray high bit names no model.
    for (char c : {'2', '0', '\0', '\x1B', static_cast<char>(0xB8)}) EXPECT_EQ(vario::find_model(c), nullptr) << int(c);
}

TEST(VarioProtocol, ModelCharacterOfAnAnswer)
{
    EXPECT_EQ(vario::model_character(identity_answer('8')), '8');
    EXPECT_EQ(vario::model_character(identity_answer('4')), '4');
    // find_model knows no '2', and still the character comes back here: reading it and knowing the
    // model are separate steps, so a character alone does not prove a supported display.
    EXPECT_EQ(vario::model_character(identity_answer('2')), '2');
    EXPECT_EQ(vario::model_character(oldVarioAnswer), '4');

    Bytes shorter = identity_answer('8');
    shorter.pop_back();
    Bytes otherHeader = identity_answer('8');
    otherHeader[1] = 0x85;
    Bytes noEscape = identity_answer('8');
    noEscape[0] = 0x1C;
    const Bytes refused[] = {shorter, otherHeader, noEscape, {0x1B, 0x01, 0x29}, {0x1B, 0x01}, {0x1B, 0x84}, {}};
    for (const Bytes &answer : refused) EXPECT_FALSE(vario::model_character(answer).has_value()) << answer.size();
}

TEST(VarioProtocol, FrameDoublesEveryEscape)
{
    Bytes out(vario::frame_capacity(84));
    const auto build = [&](const Bytes &cells) {
        // write_frame returns the number of bytes it wrote. The buffer is reused between calls, so
        // copying just that many keeps the tail of an earlier, longer frame out of the comparison.
        Bytes frame(out.begin(), out.begin() + static_cast<long>(vario::write_frame(cells, out)));
        return frame;
    };

    Bytes forty(40, 0);
    for (int i = 1; i < 40; ++i) forty[i] = static_cast<std::uint8_t>(0x40 + i);  // no other ESC
    forty[0] = 0x1B;
    Bytes expected(forty.begin(), forty.end());
    // Two bytes of head, then one more ESC in front of cell 0, which is ESC itself: 2 + 1 + 40 =
    // 43 bytes.
    expected.insert(expected.begin(), {0x1B, 0x01, 0x1B});
    EXPECT_EQ(build(forty), expected);
    EXPECT_EQ(build(forty).size(), 43u);

    // Every cell ESC: the frame buffer's worst case.
    Bytes escapes(84, 0x1B);
    EXPECT_EQ(build(escapes), all_cells(escapes));
    EXPECT_EQ(build(escapes).size(), vario::frame_capacity(84));

    Bytes eighty(84);
    for (int i = 0; i < 84; ++i) eighty[i] = static_cast<std::uint8_t>(0xFF - i);
    EXPECT_EQ(build(eighty), all_cells(eighty));
}

TEST(VarioProtocol, FrameRefusesABufferBelowTheWorstCase)
{
    Bytes cells(40, 0);
    // Forty zero cells hold no ESC and would take 42 bytes, yet the buffer is refused: room is
    // judged by the number of cells, not by their content.
    Bytes small(vario::frame_capacity(40) - 1);
    EXPECT_EQ(vario::write_frame(cells, small), 0u);
}

TEST(VarioProtocol, ReportLengths)
{
    // The length counts the bytes after ESC and the kind. For 0x22 it follows the routing bytes
    // passed in, for '$' it stays 1.
    EXPECT_EQ(vario::report_length(0x22, 11), 11);
    EXPECT_EQ(vario::report_length(0x22, 5), 5);
    EXPECT_EQ(vario::report_length('$', 11), 1);
    for (int kind : {0x00, 0x01, 0x1B, 0x21, 0x23, 0x84, 0xFF})
        EXPECT_FALSE(vario::report_length(static_cast<std::uint8_t>(kind), 11).has_value()) << kind;
}

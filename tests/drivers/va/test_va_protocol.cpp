// The Baum Vario protocol halves without a port: models, identity answers,
// the all-cells frame and the lengths of the display's reports.
#include "va/protocol.h"
#include "va_frames.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace testsupport::vario_frames;

TEST(VarioProtocol, ModelsByCharacter)
{
    const vario::Model *eighty = vario::find_model('8');
    ASSERT_NE(eighty, nullptr);
    EXPECT_EQ(eighty->textCells, 80);
    EXPECT_EQ(eighty->totalCells, 84);
    // The routing sizes fit one bit for each of totalCells, not textCells: 84 / 8 rounded up is
    // 11, while 80 / 8 would give 10. For the smaller model 40 / 8 is 5.
    EXPECT_EQ(eighty->routingBytes, 11);
    const vario::Model *forty = vario::find_model('4');
    ASSERT_NE(forty, nullptr);
    EXPECT_EQ(forty->textCells, 40);
    EXPECT_EQ(forty->totalCells, 40);
    EXPECT_EQ(forty->routingBytes, 5);
    for (char c : {'2', '0', '\0', '\x1B', static_cast<char>(0xB8)}) EXPECT_EQ(vario::find_model(c), nullptr) << int(c);
}

TEST(VarioProtocol, ModelCharacterOfAnAnswer)
{
    EXPECT_EQ(vario::model_character(identity_answer('8')), '8');
    EXPECT_EQ(vario::model_character(identity_answer('4')), '4');
    EXPECT_EQ(vario::model_character(identity_answer('2')), '2');
    EXPECT_EQ(vario::model_character(oldVarioAnswer), '4');

    Bytes shorter = identity_answer('8');
    shorter.pop_back();
    Bytes otherHeader = identity_answer('8');
    otherHeader[1] = 0x85;
    Bytes noEscape = identity_answer('8');
    noEscape[0] = 0x1C;
    // These go wrong in length (17 bytes of 18, two, or none), in the first byte or in a later
    // one. A refusal is an empty optional, so it cannot be mistaken for a character.
    const Bytes refused[] = {shorter, otherHeader, noEscape, {0x1B, 0x01, 0x29}, {0x1B, 0x01}, {0x1B, 0x84}, {}};
    for (const Bytes &answer : refused) EXPECT_FALSE(vario::model_character(answer).has_value()) << answer.size();
}

TEST(VarioProtocol, FrameDoublesEveryEscape)
{
    Bytes out(vario::frame_capacity(84));
    const auto build = [&](const Bytes &cells) {
        Bytes frame(out.begin(), out.begin() + static_cast<long>(vario::write_frame(cells, out)));
        return frame;
    };

    Bytes forty(40, 0);
    for (int i = 1; i < 40; ++i) forty[i] = static_cast<std::uint8_t>(0x40 + i);  // no other ESC
    forty[0] = 0x1B;
    Bytes expected(forty.begin(), forty.end());
    expected.insert(expected.begin(), {0x1B, 0x01, 0x1B});
    EXPECT_EQ(build(forty), expected);
    EXPECT_EQ(build(forty).size(), 43u);

    // Every cell ESC: the frame buffer's worst case.
    Bytes escapes(84, 0x1B);
    EXPECT_EQ(build(escapes), all_cells(escapes));
    // Two bytes of head and 84 cells of two bytes each: 2 + 168 = 170, which has to fill the
    // capacity exactly.
    EXPECT_EQ(build(escapes).size(), vario::frame_capacity(84));

    Bytes eighty(84);
    // The cells run from 0xFF down to 0xAC, all different and none of them ESC, so a swapped,
    // dropped or wrongly doubled cell changes the frame.
    for (int i = 0; i < 84; ++i) eighty[i] = static_cast<std::uint8_t>(0xFF - i);
    EXPECT_EQ(build(eighty), all_cells(eighty));
}

TEST(VarioProtocol, FrameRefusesABufferBelowTheWorstCase)
{
    Bytes cells(40, 0);
    Bytes small(vario::frame_capacity(40) - 1);
    EXPECT_EQ(vario::write_frame(cells, small), 0u);
}

TEST(VarioProtocol, ReportLengths)
{
    EXPECT_EQ(vario::report_length(0x22, 11), 11);
    EXPECT_EQ(vario::report_length(0x22, 5), 5);
    EXPECT_EQ(vario::report_length('$', 11), 1);
    // 0x21 and 0x23 are the neighbours of 0x22: the kind must match exactly, and an unknown one
    // has no length at all rather than a length of 0.
    for (int kind : {0x00, 0x01, 0x1B, 0x21, 0x23, 0x84, 0xFF})
        EXPECT_FALSE(vario::report_length(static_cast<std::uint8_t>(kind), 11).has_value()) << kind;
}

namespace {

// The notes of a decoder fed `bytes` one at a time, "" for none; no byte
// may give an event.
std::vector<std::string> notes_of(vario::Decoder &decoder, const Bytes &bytes)
{
    std::vector<std::string> notes;
    for (std::uint8_t b : bytes) {
        const auto fed = decoder.feed(b);
        EXPECT_FALSE(fed.event.has_value());
        // A null format means no note. A std::string must not be built from a null pointer, and
        // the "" put in its place keeps one entry for each byte, so an entry's index is the index
        // of its byte.
        notes.push_back(fed.note.format ? fed.note.format : "");
        if (fed.note.format) {
            EXPECT_EQ(fed.note.priority, 3);
        }
    }
    return notes;
}

}  // namespace

// The decoder counts payload bytes and does not look into them: an ESC inside a payload neither
// starts a new report nor is half of a doubled pair. In the 11-byte case the payload is ESC, 1 to
// 9 and ESC again, and 'Z' is the first byte outside it.
TEST(VarioProtocol, DecoderTakesReportsWholeWhateverTheReads)
{
    const std::string garbage = "unrecognized byte (garbage...?)";
    const std::string unknown = "Unknow key type";
    // The vectors are compared whole, so notes needs exactly one entry for each of bytes, ""
    // included. An unknown kind is noted on the kind byte itself, and the byte after it already
    // counts as outside a report.
    struct Case {
        const char *what;
        int routingBytes;
        Bytes bytes;
        std::vector<std::string> notes;
    };
    // 'Z' after a report is garbage only when the report was taken whole.
    const Case cases[] = {
        {"garbage byte", 11, {'x'}, {garbage}},
        {"key report, then garbage", 11, {0x1B, '$', 0x1B, 'Z'}, {"", "", "", garbage}},
        {"routing report of 11 bytes", 11, {0x1B, 0x22, 0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x1B, 'Z'},
         {"", "", "", "", "", "", "", "", "", "", "", "", "", garbage}},
        {"routing report of 5 bytes", 5, {0x1B, 0x22, 0x1B, 0x1B, 3, 4, 5, 'Z'}, {"", "", "", "", "", "", "", garbage}},
        {"unknown kind", 11, {0x1B, 0x30, 'Z'}, {"", unknown, garbage}},
        {"escape twice", 11, {0x1B, 0x1B, 'Z'}, {"", unknown, garbage}},
        {"two reports back to back", 5, {0x1B, '$', 9, 0x1B, '$', 8, 'Z'}, {"", "", "", "", "", "", garbage}},
    };
    for (const Case &c : cases) {
        // A new decoder for each case: a half-taken report left by one case would swallow the
        // first bytes of the next.
        vario::Decoder decoder(c.routingBytes);
        EXPECT_EQ(notes_of(decoder, c.bytes), c.notes) << c.what;
    }

    // A report split over reads goes on where it stopped: the decoder has no
    // notion of reads, so the same decoder fed in two parts gives the same.
    vario::Decoder decoder(5);
    // The first part ends with two of the five payload bytes taken; 3, 4 and 5 complete them in
    // the next call.
    EXPECT_EQ(notes_of(decoder, {0x1B, 0x22, 1, 2}), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(notes_of(decoder, {3, 4, 5, 'Z'}), (std::vector<std::string>{"", "", "", garbage}));
}

TEST(VarioProtocol, AnswerFoundInTheBytesThatCame)
{
    using vario::FoundAnswer;
    // The answer starts at index 3, right behind 0x1B 0x24. By report_length that kind has one
    // payload byte, so a search that skipped whole reports would swallow the answer's ESC and miss
    // it.
    Bytes late = {0x41, 0x1B, 0x24};  // garbage and a report before the answer
    const Bytes full = identity_answer('8');
    late.insert(late.end(), full.begin(), full.end());
    Bytes withReport = full;  // an answer followed by what the display reports next
    withReport.insert(withReport.end(), {0x1B, 0x01, 0x28});
    // For Partial, at is where the unfinished answer begins and length stays 0, as in "older
    // answer begun", where the stray 0x30 puts it at 1. For None both are 0.
    struct Case {
        const char *what;
        Bytes bytes;
        FoundAnswer::Kind kind;
        std::size_t at;
        std::size_t length;
    };
    const Case cases[] = {
        {"nothing", {}, FoundAnswer::None, 0, 0},
        {"identity", full, FoundAnswer::Complete, 0, 18},
        {"identity after other bytes", late, FoundAnswer::Complete, 3, 18},
        {"identity first, a report behind it", withReport, FoundAnswer::Complete, 0, 18},
        {"older Vario", oldVarioAnswer, FoundAnswer::Complete, 0, 3},
        {"escape alone", {0x1B}, FoundAnswer::Partial, 0, 0},
        {"identity begun", {0x1B, 0x84, 'V'}, FoundAnswer::Partial, 0, 0},
        {"older answer begun", {0x30, 0x1B, 0x01}, FoundAnswer::Partial, 1, 0},
        {"no answer", {0x1B, 0x01, 0x29, 0x55}, FoundAnswer::None, 0, 0},
        {"other kinds", {0x1B, 0x22, 0x1B, 0x24}, FoundAnswer::None, 0, 0},
    };
    for (const Case &c : cases) {
        const FoundAnswer found = vario::find_answer(c.bytes);
        EXPECT_EQ(found.kind, c.kind) << c.what;
        EXPECT_EQ(found.at, c.at) << c.what;
        EXPECT_EQ(found.length, c.length) << c.what;
    }
}

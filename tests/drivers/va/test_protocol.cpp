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

namespace {

// The notes of a decoder fed `bytes` one at a time, "" for none; no byte
// may give an event.
std::vector<std::string> notes_of(vario::Decoder &decoder, const Bytes &bytes)
{
    std::vector<std::string> notes;
    for (std::uint8_t b : bytes) {
        const auto fed = decoder.feed(b);
        EXPECT_FALSE(fed.event.has_value());
        notes.push_back(fed.note.format ? fed.note.format : "");
        if (fed.note.format) {
            EXPECT_EQ(fed.note.priority, 3);
        }
    }
    return notes;
}

}  // namespace

TEST(VarioProtocol, DecoderTakesReportsWholeWhateverTheReads)
{
    const std::string garbage = "unrecognized byte (garbage...?)";
    const std::string unknown = "Unknow key type";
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
        {"two reports back to back", 5, {0x1B, '$', 9, 0x1B, '$', 0x0B, 'Z'}, {"", "", "", "", "", "", garbage}},
    };
    for (const Case &c : cases) {
        vario::Decoder decoder(c.routingBytes);
        EXPECT_EQ(notes_of(decoder, c.bytes), c.notes) << c.what;
    }

    // A report split over reads goes on where it stopped: the decoder has no
    // notion of reads, so the same decoder fed in two parts gives the same.
    vario::Decoder decoder(5);
    EXPECT_EQ(notes_of(decoder, {0x1B, 0x22, 1, 2}), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(notes_of(decoder, {3, 4, 5, 'Z'}), (std::vector<std::string>{"", "", "", garbage}));
}

TEST(VarioProtocol, AnswerFoundInTheBytesThatCame)
{
    using vario::FoundAnswer;
    Bytes late = {0x41, 0x1B, 0x24};  // garbage and a report before the answer
    const Bytes full = identity_answer('8');
    late.insert(late.end(), full.begin(), full.end());
    Bytes withReport = full;  // an answer followed by what the display reports next
    withReport.insert(withReport.end(), {0x1B, 0x01, 0x28});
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

namespace {

// A key state report: ESC '$' and the state of the display keys.
Bytes keys_report(std::uint8_t state) { return {0x1B, '$', state}; }

// A routing state report of `bytes` bytes with the keys over `cells` down.
Bytes routing_report(int bytes, std::initializer_list<int> cells)
{
    Bytes report{0x1B, 0x22};
    report.resize(2 + static_cast<std::size_t>(bytes), 0);
    for (int cell : cells) report[2 + static_cast<std::size_t>(cell / 8)] |= static_cast<std::uint8_t>(1u << (cell % 8));
    return report;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What the decoder makes of `bytes`, fed one at a time: "routing N",
// "command N" and the notes with their value, in order.
std::vector<std::string> taken(vario::Decoder &decoder, const Bytes &bytes)
{
    std::vector<std::string> out;
    for (std::uint8_t b : bytes) {
        const auto fed = decoder.feed(b);
        if (fed.event) {
            EXPECT_EQ(fed.event->dots, 0);
            if (fed.event->type == KEY_ROUTING) out.push_back("routing " + std::to_string(fed.event->code));
            else if (fed.event->type == KEY_COMMAND) out.push_back("command " + std::to_string(fed.event->code));
            else out.push_back("type " + std::to_string(fed.event->type));
        }
        if (fed.note.format) {
            char text[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(text, sizeof text, fed.note.format, fed.note.value);
#pragma GCC diagnostic pop
            out.push_back(std::to_string(fed.note.priority) + ": " + text);
        }
    }
    return out;
}

}  // namespace

// The keys pressed together give one event when the first of them comes
// up: a routing key alone its cell, the display keys their command; any
// other combination a note and no event.
TEST(VarioProtocol, KeysGiveTheirEventWhenTheFirstComesUp)
{
    const auto press = [](std::uint8_t state) { return joined({keys_report(state), keys_report(0)}); };
    struct Case {
        const char *what;
        int routingBytes;
        Bytes bytes;
        std::vector<std::string> taken;
    };
    const Case cases[] = {
        {"routing key 0", 5, joined({routing_report(5, {0}), routing_report(5, {})}), {"routing 0"}},
        {"routing key 39", 5, joined({routing_report(5, {39}), routing_report(5, {})}), {"routing 39"}},
        {"routing key 79", 11, joined({routing_report(11, {79}), routing_report(11, {})}), {"routing 79"}},
        {"status cell 3 of the 80-cell model", 11, joined({routing_report(11, {83}), routing_report(11, {})}),
         {"routing 83"}},
        {"display key 1", 5, press(0x01), {"command 403"}},
        {"display key 2", 5, press(0x02), {"command 402"}},
        {"display key 3", 5, press(0x04), {"command 404"}},
        {"display key 4", 5, press(0x08), {"command 273"}},
        {"display key 5", 5, press(0x10), {"command 401"}},
        {"display key 6", 5, press(0x20), {"command 274"}},
        {"left triple, one after another", 5,
         joined({keys_report(0x01), keys_report(0x03), keys_report(0x07), keys_report(0x06), keys_report(0x04),
                 keys_report(0x00)}),
         {"command 278"}},
        {"right triple at once", 5, press(0x38), {"command 279"}},
        {"keys 1, 2 and 5", 5, press(0x13), {"command 315"}},
        {"bit 6: no display key", 5, press(0x40), {"6: display keys 0x40: no command"}},
        {"bit 7: no display key", 5, press(0x80), {"6: display keys 0x80: no command"}},
        {"keys 1 and 4: no command", 5, press(0x09), {"6: display keys 0x09: no command"}},
        {"two routing keys", 5, joined({routing_report(5, {3}), routing_report(5, {3, 5}), routing_report(5, {5}),
                                        routing_report(5, {})}),
         {"6: routing keys pressed together (display keys 0x00): no key"}},
        {"a routing key with display key 1", 5,
         joined({keys_report(0x01), routing_report(5, {3}), routing_report(5, {}), keys_report(0)}),
         {"6: routing keys pressed together (display keys 0x01): no key"}},
        {"key ups of nothing pressed", 5, joined({keys_report(0), routing_report(5, {}), keys_report(0)}), {}},
        {"a key pressed while the rest of a chord is held", 5,
         joined({keys_report(0x07), keys_report(0x06), keys_report(0x26), keys_report(0x06), keys_report(0x00)}),
         {"command 278", "command 274"}},
        {"a report of every routing key still held", 5, routing_report(5, {0, 1, 2, 3, 4, 5, 6, 7, 27, 39}), {}},
    };
    for (const Case &c : cases) {
        vario::Decoder decoder(c.routingBytes);
        EXPECT_EQ(taken(decoder, c.bytes), c.taken) << c.what;
    }

    // Reports in pieces and a routing state byte that is ESC (cells 0, 1, 3
    // and 4): the same.
    vario::Decoder decoder(5);
    const Bytes twice = joined({routing_report(5, {0, 1, 3, 4}), routing_report(5, {}), routing_report(5, {20}),
                                routing_report(5, {})});
    EXPECT_EQ(twice[2], 0x1B);
    EXPECT_EQ(taken(decoder, Bytes(twice.begin(), twice.begin() + 9)), std::vector<std::string>{});
    EXPECT_EQ(taken(decoder, Bytes(twice.begin() + 9, twice.end())),
              (std::vector<std::string>{"6: routing keys pressed together (display keys 0x00): no key", "routing 20"}));
}

TEST(VarioProtocol, CommandsOfTheDisplayKeys)
{
    const std::pair<std::uint8_t, int> table[] = {
        {0x01, CMD_AUX_1}, {0x02, CMD_BACKWARD}, {0x04, CMD_AUX_2}, {0x08, CMD_UP},   {0x10, CMD_FORWARD},
        {0x20, CMD_DOWN},  {0x07, CMD_HOME},     {0x38, CMD_END},   {0x13, CMD_HELP},
    };
    const Bytes noRouting(11, 0);
    for (auto [keys, command] : table) {
        const auto event = vario::chord_event(noRouting, keys);
        ASSERT_TRUE(event) << int(keys);
        EXPECT_EQ(event->type, KEY_COMMAND);
        EXPECT_EQ(event->code, command);
    }
    for (std::uint8_t none : {0x00, 0x03, 0x40, 0x80, 0x3F, 0xFF}) EXPECT_FALSE(vario::chord_event(noRouting, none)) << int(none);
    Bytes cell86(11, 0);
    cell86[10] = 0x40;
    const auto event = vario::chord_event(cell86, 0);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->type, KEY_ROUTING);
    EXPECT_EQ(event->code, 86);
    EXPECT_FALSE(vario::chord_event(cell86, 0x01));
}

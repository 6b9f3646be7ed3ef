// The Alva protocol halves without a port: model table, identity reply,
// write frames, changed runs and the decoder of the key reports.
#include "al/protocol.h"
#include "al_frames.h"
#include "runs.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::alva_frames::Bytes;
using testsupport::alva_frames::write_cells;

namespace {

// Runs al::write_frame into a buffer of `room` bytes and returns the part it reports as written.
// The 0xEE filler makes a byte that was counted but not written stand out in a comparison. A
// refused frame has length 0 and comes back empty, which the refusal test relies on.
Bytes build(int start, const Bytes &patterns, std::size_t room = al::maxFrameSize)
{
    Bytes out(room, 0xEE);
    std::size_t n = al::write_frame(start, patterns, out);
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
        const al::Model *m = al::find_model(c.id);
        ASSERT_NE(m, nullptr) << c.id;
        EXPECT_STREQ(m->name, c.name);
        EXPECT_EQ(m->textCells, c.text) << c.name;
        EXPECT_EQ(m->statusCells, c.status) << c.name;
    }
    // The gaps in the table (5, 10, 12), ids past its end and a negative number give null, so a
    // caller has to test the pointer before it reads the cell counts.
    for (int id : {5, 10, 12, 15, 0x1B, 255, -1}) EXPECT_EQ(al::find_model(id), nullptr) << id;
}

TEST(AlvaProtocol, IdentityIsExactlyFiveBytesWithItsPrefix)
{
    EXPECT_EQ(al::identity_byte(Bytes{0x1B, 'I', 'D', '=', 13}), 13);
    // Zero is a valid identity (the ABT320), so a reply is refused by an empty optional, not by a
    // zero value. In the same way 0xFF has to come back as 255, not as a negative number.
    EXPECT_EQ(al::identity_byte(Bytes{0x1B, 'I', 'D', '=', 0}), 0);
    EXPECT_EQ(al::identity_byte(Bytes{0x1B, 'I', 'D', '=', 0xFF}), 0xFF);
    // In order: one byte short, one byte long, a wrong fourth byte, the right length without the
    // prefix, and no reply at all.
    const Bytes refused[] = {
        {0x1B, 'I', 'D', '='}, {0x1B, 'I', 'D', '=', 1, 2}, {0x1B, 'I', 'D', '-', 1}, {'1', '2', '3', '4', '5'}, {},
    };
    for (const Bytes &reply : refused) EXPECT_FALSE(al::identity_byte(reply).has_value());
}

TEST(AlvaProtocol, WriteFrameCarriesStartLengthAndPatterns)
{
    // The frame is 0D 1B 42, the start (05), the number of cells (01), the patterns (3F) and a
    // closing 0D. That is six bytes around the patterns, so an empty write still takes six.
    EXPECT_EQ(build(5, {0x3F}), (Bytes{0x0D, 0x1B, 0x42, 0x05, 0x01, 0x3F, 0x0D}));
    EXPECT_EQ(build(0, {}), (Bytes{0x0D, 0x1B, 0x42, 0x00, 0x00, 0x0D}));
    // Bytes that look like the frame's own markers pass unchanged.
    EXPECT_EQ(build(2, {0x0D, 0x1B, 0xFF}), write_cells(2, {0x0D, 0x1B, 0xFF}));
    // Only the low eight bits of the start go out.
    EXPECT_EQ(build(0x12C, {0x01}), write_cells(0x2C, {0x01}));

    // 255 cells are the most that one length byte can tell. The patterns run from 0 to 254, so a
    // cell that is lost or moved shows up; with the six framing bytes the frame has 261.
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
    // Ten cells and six framing bytes fill the 16 bytes exactly, so the limit is inclusive.
    EXPECT_EQ(build(0, Bytes(10, 1), 16).size(), 16u);
}

TEST(AlvaProtocol, IdentityIsRecognisedByItsBeginning)
{
    // Each beginning counts, even the empty one, and the fifth byte may have any value. A sixth
    // byte rules the message out although its first five fit.
    const Bytes could[] = {{}, {0x1B}, {0x1B, 'I'}, {0x1B, 'I', 'D', '='}, {0x1B, 'I', 'D', '=', 0x0E}};
    for (const Bytes &bytes : could) EXPECT_TRUE(al::could_be_identity(bytes)) << bytes.size();
    const Bytes cannot[] = {{'r'}, {0x1B, 'I', 'E'}, {0x1B, 'I', 'D', '-'}, {0x1B, 'I', 'D', '=', 1, 2}, {0x0D}};
    for (const Bytes &bytes : cannot) EXPECT_FALSE(al::could_be_identity(bytes)) << bytes.size();
}

TEST(AlvaProtocol, ChangedRunIsFirstToLastDifferingCell)
{
    const Bytes before(40, 0);
    Bytes now = before;
    EXPECT_FALSE(support::changed_run(now, before).has_value());
    // `before` is all zero, so the run expected is simply the first and last non-zero cell. An
    // ASSERT in here leaves only the lambda; the test goes on with its next call.
    const auto expect_run = [&](const Bytes &cells, int first, int last) {
        const auto run = support::changed_run(cells, before);
        ASSERT_TRUE(run) << first << " to " << last;
        EXPECT_EQ(run->first, first);
        EXPECT_EQ(run->last, last);
        EXPECT_EQ(run->length(), last - first + 1);
    };

    now[5] = 0x3F;
    expect_run(now, 5, 5);

    now[2] = 1;
    now[37] = 2;
    // Cell 5 still holds 0x3F from the step above and lies inside the run. The unchanged cells
    // between 2 and 37 belong to it too, which makes its length 36.
    expect_run(now, 2, 37);

    expect_run(Bytes(40, 0xFF), 0, 39);
    // Only the cells both contents have are compared.
    EXPECT_FALSE(support::changed_run(Bytes(10, 0), Bytes(20, 0)).has_value());
    expect_run(Bytes{0, 0, 7}, 2, 2);
}

namespace {

// What the decoder makes of `bytes` fed one at a time: the events, and the
// log lines of its notes.
struct Decoded {
    std::vector<key_event> keys;
    std::string log;
};

// The decoder belongs to the caller and keeps a half-finished report between calls, so a stream
// can be passed in several pieces. Each feed gives at most one event or one note, never both.
Decoded decode(al::Decoder &decoder, const Bytes &bytes)
{
    Decoded out;
    for (std::uint8_t b : bytes) {
        const auto fed = decoder.feed(b);
        if (fed.event) out.keys.push_back(*fed.event);
        // A null format means that the byte caused no note.
        if (fed.note.format) {
            EXPECT_EQ(fed.event, std::nullopt);
            char line[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            std::snprintf(line, sizeof line, fed.note.format, fed.note.value);
#pragma GCC diagnostic pop
            // Notes of another priority are formatted but not kept, so the expected lines below
            // cover priority 6 alone.
            if (fed.note.priority == 6) out.log += line;
        }
    }
    return out;
}

}  // namespace

TEST(AlvaProtocol, KeyMap)
{
    struct Case {
        Bytes report;
        int type;
        int code;  // for KEY_ROUTING
        const char *line;
    };
    // A routing code is the second byte less 0x80: 0xA7 gives 39. KEY_NONE here stands for no
    // event at all, not for an event of that type. One feed returns one note, so in ESC 'x' only
    // the line for 'x' (78) appears, while in ESC 0x0D the second byte is silent and the line for
    // the ESC (1b) comes out.
    const Case cases[] = {
        {{'r', 0x80}, KEY_ROUTING, 0, ""},
        {{'r', 0x85}, KEY_ROUTING, 5, ""},
        {{'r', 0xFF}, KEY_ROUTING, 127, ""},
        {{'u', 0x80}, KEY_ROUTING, 0, ""},
        {{'u', 0xA7}, KEY_ROUTING, 39, ""},
        {{'r', 0x05}, KEY_NONE, 0, ""},
        {{'u', 0x7F}, KEY_NONE, 0, ""},
        {{'r'}, KEY_NONE, 0, ""},
        {{0x0D}, KEY_NONE, 0, ""},
        {{'q', 0x01}, KEY_NONE, 0, ""},
        {{'q', 0x06}, KEY_NONE, 0, ""},
        {{'q', 0x81}, KEY_NONE, 0, "to be implemented\n"},
        {{'q', 0x86}, KEY_NONE, 0, "to be implemented\n"},
        {{'q', 0x00}, KEY_NONE, 0, "(71) unknown key: 0\n"},
        {{'q', 0x07}, KEY_NONE, 0, "(71) unknown key: 7\n"},
        {{'q', 0x87}, KEY_NONE, 0, "(71) unknown key: 87\n"},
        {{'q'}, KEY_NONE, 0, ""},
        {{'w', 0x00}, KEY_NONE, 0, ""},
        {{'w', 0x05}, KEY_NONE, 0, ""},
        {{'w', 0x20}, KEY_NONE, 0, ""},
        {{'w', 0x25}, KEY_NONE, 0, ""},
        {{'w', 0x80}, KEY_NONE, 0, "left to be implemented\n"},
        {{'w', 0x85}, KEY_NONE, 0, "left to be implemented\n"},
        {{'w', 0xA0}, KEY_NONE, 0, "right to be implemented\n"},
        {{'w', 0xA5}, KEY_NONE, 0, "right to be implemented\n"},
        {{'w', 0x06}, KEY_NONE, 0, "(77) unknown key: 0x6\n"},
        {{'w', 0x26}, KEY_NONE, 0, "(77) unknown key: 0x26\n"},
        {{'w', 0x86}, KEY_NONE, 0, "(77) unknown key: 0x86\n"},
        {{'w', 0xFF}, KEY_NONE, 0, "(77) unknown key: 0xff\n"},
        {{'w'}, KEY_NONE, 0, ""},
        {{'x'}, KEY_NONE, 0, "unknow key: 78\n"},
        {{0x00}, KEY_NONE, 0, "unknow key: 0\n"},
        {{0xFF}, KEY_NONE, 0, "unknow key: ff\n"},
        // The second byte of a report is never a lead of its own.
        {{'q', 'r'}, KEY_NONE, 0, "(71) unknown key: 72\n"},
        {{'w', 0x0D}, KEY_NONE, 0, "(77) unknown key: 0xd\n"},
        // An identity message after the open is passed over whole.
        {{0x1B, 'I', 'D', '=', 'r'}, KEY_NONE, 0, ""},
        // An ESC that begins none is an unknown report; the byte after it
        // begins the next one.
        {{0x1B, 'x'}, KEY_NONE, 0, "unknow key: 78\n"},
        {{0x1B, 0x0D}, KEY_NONE, 0, "unknow key: 1b\n"},
        {{0x1B, 'I', 'r', 0x83}, KEY_ROUTING, 3, "unknow key: 1b\n"},
    };
    for (const Case &c : cases) {
        std::string what;
        for (std::uint8_t b : c.report) what += std::to_string(b) + " ";
        // A new decoder for each case: a lone 'r', 'q' or 'w' leaves a report open, which would
        // swallow the first byte of the next case.
        al::Decoder decoder;
        const Decoded d = decode(decoder, c.report);
        if (c.type == KEY_ROUTING) {
            ASSERT_EQ(d.keys.size(), 1u) << what;
            EXPECT_EQ(d.keys[0].type, KEY_ROUTING) << what;
            EXPECT_EQ(d.keys[0].code, c.code) << what;
        } else {
            EXPECT_TRUE(d.keys.empty()) << what;
        }
        EXPECT_EQ(d.log, c.line) << what;
    }
}

TEST(AlvaProtocol, ReportsSplitAnywhereComeOutWholeAndInOrder)
{
    // Reports back to back, fed in two parts cut at every place: the
    // decoder keeps what the first part began.
    const Bytes stream{'r', 0x85, 0x0D, 'q', 0x02, 'u', 0x80, 0x1B, 'I', 'D', '=', 0x01, 'w', 0x21, 'r', 0xA7};
    // Cuts at 0 and at the full size are included, so each part is also empty once.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        al::Decoder decoder;
        Decoded first = decode(decoder, Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        // The same decoder goes on. With the cut at 1 the first part holds only 'r' and gives no
        // key; the 0x85 that opens this part completes it as code 5.
        const Decoded rest = decode(decoder, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        first.keys.insert(first.keys.end(), rest.keys.begin(), rest.keys.end());
        ASSERT_EQ(first.keys.size(), 3u) << cut;
        EXPECT_EQ(first.keys[0].code, 5) << cut;
        EXPECT_EQ(first.keys[1].code, 0) << cut;
        EXPECT_EQ(first.keys[2].code, 39) << cut;
        EXPECT_EQ(first.log + rest.log, "") << cut;
    }
}

TEST(AlvaProtocol, EveryReportGivesABoundedAnswer)
{
    // The counters are int because an eight-bit one would wrap before it reached 256 and the loop
    // would not end.
    for (int lead = 0; lead < 256; ++lead) {
        for (int second = 0; second < 256; ++second) {
            al::Decoder decoder;
            const auto l = static_cast<std::uint8_t>(lead);
            const auto s = static_cast<std::uint8_t>(second);
            const Decoded d = decode(decoder, Bytes{l, s});
            // The rule is written out here apart from the decoder: of the 65536 pairs, only 'r' or
            // 'u' followed by 0x80 or more gives a key, with a code from 0 to 127.
            const bool routing = (l == 'r' || l == 'u') && second >= 0x80;
            for (const key_event &k : d.keys) ASSERT_EQ(k.type, KEY_ROUTING);
            if (routing) {
                ASSERT_EQ(d.keys.size(), 1u);
                ASSERT_EQ(d.keys[0].code, second - 0x80);
            } else {
                ASSERT_TRUE(d.keys.empty()) << lead << " " << second;
            }
        }
    }
}

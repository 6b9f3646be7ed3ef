// EcoBraille frame building, byte for byte, without a port.
#include "ec/protocol.h"
#include "ec_expect.h"

#include <gtest/gtest.h>

using testsupport::Bytes;
using testsupport::hex;

// Turns dot patterns into EcoBraille frames and takes keys back out of received bytes, comparing
// both with known results. On the way out, to_device reorders the bits of a cell and build_frame
// lays out the whole line, with the ecexpect helpers giving the expected bytes. On the way in, a
// Decoder is fed one byte at a time, while the identity reply and the announced model are looked
// for in a whole buffer.
TEST(EcProtocol, DotOrderOfEveryCell)
{
    // Three fixed pairs pin the order down without the helper: bit 0 moves to bit 4, bit 3 to bit
    // 0, bit 7 to bit 3.
    EXPECT_EQ(ec::to_device(0x01), 0x10);
    EXPECT_EQ(ec::to_device(0x08), 0x01);
    EXPECT_EQ(ec::to_device(0x80), 0x08);
    for (int dots = 0; dots < 256; ++dots)
        EXPECT_EQ(ec::to_device(static_cast<std::uint8_t>(dots)), ecexpect::display_order(static_cast<std::uint8_t>(dots)))
            << dots;
}

TEST(EcProtocol, FrameOfEveryModel)
{
    struct Case {
        std::size_t row;
        std::size_t length;
        int statusCells;
    } cases[] = {{0, 29, 2}, {1, 51, 4}, {2, 91, 4}};
    for (const auto &c : cases) {
        const auto &model = ec::models[c.row];
        std::vector<std::uint8_t> cells(static_cast<std::size_t>(model.cells));
        // 37 is odd, so the values stay distinct modulo 256 (1, 38, 75, then 4 at i = 7), and a
        // swapped or shifted cell changes the frame.
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i * 37 + 1);
        Bytes out(c.length + 3, 0xEE);
        ASSERT_EQ(ec::build_frame(model, cells, out), c.length) << model.name;
        EXPECT_EQ(hex(std::span(out.data(), c.length)), hex(ecexpect::frame(cells, c.statusCells))) << model.name;
        EXPECT_EQ(out[c.length], 0xEE);  // nothing written behind the frame
        // One byte short, such as 28 for the frame of 29, must give 0 and not a cut frame.
        Bytes tight(c.length - 1);
        EXPECT_EQ(ec::build_frame(model, cells, tight), 0u) << model.name;
    }
}

// Two cells go to a 20-cell model: the frame keeps its 29 bytes and must equal one built from the
// same two cells and 18 zeros.
TEST(EcProtocol, FewerCellsThanTheModelLeaveTheRestBlank)
{
    const std::vector<std::uint8_t> cells{0x01, 0x08};
    Bytes out(29);
    ASSERT_EQ(ec::build_frame(ec::models[0], cells, out), 29u);
    std::vector<std::uint8_t> padded(20, 0);
    padded[0] = 0x01;
    padded[1] = 0x08;
    EXPECT_EQ(hex(out), hex(ecexpect::frame(padded)));
}

namespace {

struct Seen {
    int type;
    int code;
    bool operator==(const Seen &) const = default;
};

// The decoder comes in by reference so that the caller can still ask it for in_tail() after the
// last byte.
std::vector<Seen> decode_all(ec::Decoder &decoder, const Bytes &bytes)
{
    std::vector<Seen> seen;
    for (std::uint8_t b : bytes)
        if (auto fed = decoder.feed(b); fed.event) seen.push_back({fed.event->type, fed.event->code});
    return seen;
}

}  // namespace

TEST(EcProtocol, DecoderFindsEveryReportInTheStream)
{
    struct Case {
        const char *what;
        Bytes stream;
        std::vector<Seen> keys;
        // False where the stream ends with 10 03, true where it stops right after the pair's
        // second byte, which already yields the key.
        bool tailAfter;  // the last bytes are the tail of a report
    } cases[] = {
        {"a whole packet", {0x10, 0x02, 0x88, 0x85, 0x00, 0x00, 0x00, 0x10, 0x03}, {{KEY_ROUTING, 5}}, false},
        {"cut after b", {0x10, 0x02, 0x88, 0x00, 0x08}, {{KEY_COMMAND, CMD_FORWARD}}, true},
        {"noise and a doubled DLE first", {0x00, 0xFF, 0x10, 0x10, 0x02, 0x88, 0xCF, 0x00}, {{KEY_ROUTING, 79}}, true},
        {"two back to back, no tails", {0x10, 0x02, 0x88, 0x00, 0x08, 0x10, 0x02, 0x88, 0x00, 0x02},
         {{KEY_COMMAND, CMD_FORWARD}, {KEY_COMMAND, CMD_BACKWARD}}, true},
        {"a tail of four zeros, then a report",
         {0x10, 0x02, 0x88, 0x00, 0x10, 0, 0, 0, 0, 0x10, 0x02, 0x88, 0xD5, 0x00},
         {{KEY_COMMAND, CMD_UP}, {KEY_COMMAND, CMD_HELP}}, true},
        {"a pair that names no key, then one that does",
         {0x10, 0x02, 0x88, 0xD0, 0x00, 0x00, 0x00, 0x10, 0x03, 0x10, 0x02, 0x88, 0x00, 0x04, 0x00, 0x00, 0x10, 0x03},
         {{KEY_DOTS, ' '}}, false},
        {"a header cut short, then a report", {0x10, 0x02, 0x10, 0x02, 0x88, 0x00, 0x14}, {{KEY_COMMAND, CMD_HOME}}, true},
        {"the announcement and the reply hold no key",
         {0x10, 0x02, 0xF1, 0x40, 0, 0, 0, 0x10, 0x03, 0x10, 0x02, 0x2E, 0x14, 0x02, 0x00, 0x31, 0x10, 0x03}, {}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ec::Decoder decoder;
        EXPECT_EQ(decode_all(decoder, c.stream), c.keys);
        EXPECT_EQ(decoder.in_tail(), c.tailAfter);
    }
}

TEST(EcProtocol, IdentityAndAnnouncement)
{
    EXPECT_TRUE(ec::holds_identity_reply(Bytes{0x10, 0x02, 0x2E}));
    EXPECT_TRUE(ec::holds_identity_reply(Bytes{0x00, 0x10, 0x02, 0x2E, 0x14}));
    EXPECT_FALSE(ec::holds_identity_reply(Bytes{0x10, 0x02, 0xF1, 0x2E}));
    EXPECT_FALSE(ec::holds_identity_reply(Bytes{0x10, 0x02}));
    struct Case {
        Bytes received;
        // Follows from the byte behind 10 02 F1: 20 gives 0, 40 gives 1, 80 gives 2; 30, or no
        // byte yet, gives -1.
        int row;
    } cases[] = {
        {{0x10, 0x02, 0xF1, 0x20}, 0},
        {{0x10, 0x02, 0x2E, 0x10, 0x02, 0xF1, 0x40, 0x00}, 1},
        {{0x10, 0x02, 0xF1, 0x80, 0, 0, 0, 0x10, 0x03}, 2},
        {{0x10, 0x02, 0xF1, 0x30}, -1},
        {{0x10, 0x02, 0xF1}, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(ec::announced_model(c.received), c.row) << hex(c.received);
}

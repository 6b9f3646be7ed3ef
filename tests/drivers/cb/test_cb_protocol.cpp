// CombiBraille frame building and key reports, byte for byte, without a port.
#include "cb/protocol.h"
#include "cb_expect.h"

#include <gtest/gtest.h>

using testsupport::Bytes;
using testsupport::hex;

TEST(CbProtocol, DotOrderOfEveryCell)
{
    // The examples the display's description gives, then every value.
    EXPECT_EQ(cb::to_device(0x08), 0x80);
    EXPECT_EQ(cb::to_device(0x40), 0x08);
    EXPECT_EQ(cb::to_device(0xC3), 0x1B);
    EXPECT_EQ(cb::to_device(0x1B), 0xC3);
    for (int dots = 0; dots < 256; ++dots)
        EXPECT_EQ(cb::to_device(static_cast<std::uint8_t>(dots)), cbexpect::display_order(static_cast<std::uint8_t>(dots)))
            << dots;
}

TEST(CbProtocol, WorstCaseFrameFitsItsBufferAndNoSmallerOne)
{
    // Every cell going out as ESC doubles it: 2 + 5 + 2n bytes.
    const std::array<std::uint8_t, 5> status{};
    for (std::size_t cells : {1u, 20u, 40u, 80u}) {
        std::vector<std::uint8_t> dots(cells, 0xC3);
        Bytes out(cb::frame_buffer_size(cells), 0xEE);
        const std::size_t n = cb::build_frame(status, dots, out);
        ASSERT_EQ(n, 7 + 2 * cells) << cells;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), cbexpect::frame(dots)) << cells;
        // One byte short of the frame: refused, nothing written past the end.
        Bytes tight(n - 1);
        EXPECT_EQ(cb::build_frame(status, dots, tight), 0u) << cells;
    }
}

TEST(CbProtocol, StatusBytesAreEscapedToo)
{
    const std::array<std::uint8_t, 5> status{0x1B, 0, 0, 0, 0x01};
    const std::vector<std::uint8_t> dots{0x1B};
    Bytes out(40);
    const std::size_t n = cb::build_frame(status, dots, out);
    EXPECT_EQ(hex(std::span(out.data(), n)), "1B 42 1B 1B 00 00 00 01 C3");
}

TEST(CbProtocol, ModelTable)
{
    const std::pair<int, int> models[] = {{0x00, 20}, {0x01, 40}, {0x02, 80}, {0x04, 40},
                                          {0x07, 20}, {0x08, 40}, {0x09, 80}};
    for (int byte = 0; byte < 256; ++byte) {
        int expected = 0;
        for (auto [b, cells] : models)
            if (b == byte) expected = cells;
        EXPECT_EQ(cb::model_cells(static_cast<std::uint8_t>(byte)), expected) << byte;
    }
}

namespace {

// What feeding a stream gives: keys, notes for the log and answers ('A'
// where the awaited answer completed), in order, as text.
std::string decode(cb::Decoder &decoder, const Bytes &stream)
{
    std::string out;
    for (std::uint8_t b : stream) {
        const auto fed = decoder.feed(b);
        if (fed.event) out += " " + std::to_string(fed.event->type) + ":" + std::to_string(fed.event->code);
        if (fed.note.format) out += std::string(" log(") + fed.note.format + "|" + std::to_string(fed.note.value) + ")";
        if (decoder.take_answer()) out += " A";
    }
    return out;
}

}  // namespace

TEST(CbProtocol, DecoderTellsKeysFromTheQuerysAnswer)
{
    const std::string r = std::to_string(KEY_ROUTING) + ":";
    const std::string c = std::to_string(KEY_COMMAND) + ":";
    struct Case {
        const char *what;
        bool awaiting;
        Bytes stream;
        std::string seen;
    } cases[] = {
        {"keys of every kind", false,
         {0x1B, 0x43, 0x06, 0x1B, 0x4B, 0x00, 0x02, 0x1B, 0x4B, 0x05, 0x1B, 0x4B, 0x00, 0x04, 0x1B, 0x43, 0x05},
         " " + r + "0 " + c + "273 " + c + "401 log(key : %d|5) log(unknown thumb key : %d|4)"},
        {"noise and an unknown kind", false, {0x00, 0x41, 0x1B, 0x41, 0x1B, 0x43, 0x07},
         " log(Unknown key type|0) " + r + "1"},
        {"the three-byte answer between keys", true, {0x1B, 0x43, 0x0A, 0x1B, 0x3F, 0x02, 0x1B, 0x4B, 0x00, 0x10},
         " " + r + "4 A " + c + "402"},
        {"a two-byte answer, then a key", true, {0x00, 0x00, 0x1B, 0x43, 0x07}, " A " + r + "1"},
        {"ESC '?' without its model byte, then a key", true, {0x1B, 0x3F, 0x1B, 0x43, 0x07}, " A " + r + "1"},
        {"a two-byte answer that begins with ESC", true, {0x1B, 0x00, 0x1B, 0x43, 0x08}, " A " + r + "2"},
        {"an answer nobody awaits is passed over", false, {0x1B, 0x3F, 0x01, 0x00, 0x00, 0x1B, 0x43, 0x09},
         " " + r + "3"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        cb::Decoder decoder;
        if (k.awaiting) decoder.expect_answer();
        EXPECT_EQ(decode(decoder, k.stream), k.seen);
        EXPECT_FALSE(decoder.awaiting());
    }
    // One answer per query: a second one is passed over.
    cb::Decoder decoder;
    decoder.expect_answer();
    EXPECT_EQ(decode(decoder, {0x1B, 0x3F, 0x00, 0x1B, 0x3F, 0x00}), " A");
}

TEST(CbProtocol, ModelByteFromWhatTheOpenHeard)
{
    struct Case {
        Bytes heard;
        bool final;
        int model;  // -1: not yet, or none
    } cases[] = {
        {{0x1B, 0x3F, 0x02}, false, 0x02},
        {{0x09}, false, 0x09},
        {{0x00, 0x00}, false, -1},               // the answer of a display that speaks by itself
        {{0x00, 0x00, 0x01}, false, 0x01},       // ... and then its model byte
        {{0x1B, 0x43, 0x07, 0x08}, false, 0x08}, // a key first
        {{0x1B, 0x4B, 0x00, 0x01, 0x1B, 0x3F, 0x00}, false, 0x00},
        {{0x1B, 0x3F}, false, -1},
        {{0x1B, 0x3F}, true, -1},
        {{0x1B}, false, -1},
        {{0x1B}, true, 0x1B},
        {{0x03}, false, 0x03},
        {{}, true, -1},
    };
    for (const auto &c : cases) {
        const auto model = cb::model_from(c.heard, c.final);
        EXPECT_EQ(model ? *model : -1, c.model) << hex(c.heard) << (c.final ? " final" : "");
    }
}

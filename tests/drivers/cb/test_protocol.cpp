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

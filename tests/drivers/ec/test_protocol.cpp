// EcoBraille frame building, byte for byte, without a port.
#include "ec/protocol.h"
#include "ec_expect.h"

#include <gtest/gtest.h>

using testsupport::Bytes;
using testsupport::hex;

// Checks the path from dot patterns to a finished frame: to_device reorders the bits of one cell,
// and build_frame turns a model and its cells into the bytes to send. Expected values come from
// the ecexpect helpers, backed by a few fixed numbers. The size of the output buffer matters too,
// since a frame that does not fit yields 0.
TEST(EcProtocol, DotOrderOfEveryCell)
{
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
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i * 37 + 1);
        // Larger than the frame, so that the value returned must be the frame's length and not the
        // buffer's: 32 bytes for a frame of 29.
        Bytes out(c.length + 3, 0xEE);
        ASSERT_EQ(ec::build_frame(model, cells, out), c.length) << model.name;
        EXPECT_EQ(hex(std::span(out.data(), c.length)), hex(ecexpect::frame(cells, c.statusCells))) << model.name;
        EXPECT_EQ(out[c.length], 0xEE);  // nothing written behind the frame
        Bytes tight(c.length - 1);
        EXPECT_EQ(ec::build_frame(model, cells, tight), 0u) << model.name;
    }
}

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

// The Hermes protocol functions: the acknowledgement, key reports and the
// function keys they name.
#include "he/protocol.h"
#include "pty_device.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

const Bytes acknowledgement{0x1B, 0x23, 0x41, 0x31};

}  // namespace

TEST(HermesProtocol, AcknowledgementAndFunctionKeys)
{
    EXPECT_TRUE(he::is_acknowledgement(acknowledgement));
    for (const Bytes &wrong : {Bytes{0x1B, 0x23, 0x41, 0x32}, Bytes{0x1B, 0x23, 0x41}, Bytes{0x00, 0x23, 0x41, 0x31},
                               Bytes{0x1B, 0x23, 0x41, 0x31, 0x00}})
        EXPECT_FALSE(he::is_acknowledgement(wrong)) << hex(wrong);
    EXPECT_TRUE(he::is_key_report(Bytes{0x1B, 0x21}));
    EXPECT_FALSE(he::is_key_report(Bytes{0x1B, 0x6A}));
    EXPECT_FALSE(he::is_key_report(Bytes{0x21, 0x1B}));

    const std::pair<int, int> keys[] = {{0x00, -1}, {0xDE, -1}, {0xDF, 0}, {0xE0, 1}, {0xFE, 31}, {0xFF, -1}};
    for (auto [x, key] : keys) EXPECT_EQ(he::function_key(static_cast<std::uint8_t>(x)), key) << x;
}

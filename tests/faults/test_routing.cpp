// Routing reports of cells the display does not have, as the displays' own
// reports and through the library: dropped, while the cells it has come
// through.
#include "families.h"

#include <gtest/gtest.h>
#include <thread>

namespace {

using testsupport::Bytes;
using namespace std::chrono_literals;

struct Case {
    const char *code;
    Bytes report;  // one routing report
    int expected;  // the cell it gives, -1 none
};

std::ostream &operator<<(std::ostream &out, const Case &c) { return out << c.code << " " << testsupport::hex(c.report); }

// The displays have 40 cells. The Vario 40's routing state has a bit for
// each of its cells and no more; its key gives its event when it comes up.
const Case cases[] = {
    {"va", {0x1B, 0x22, 0x01, 0, 0, 0, 0, 0x1B, 0x22, 0, 0, 0, 0, 0}, 0},
    {"va", {0x1B, 0x22, 0, 0, 0, 0, 0x80, 0x1B, 0x22, 0, 0, 0, 0, 0}, 39},
    {"ht", {0x20 + 39}, 39},
    {"ht", {0x20 + 40}, -1},
    {"ht", {0x20 + 79}, -1},
    {"al", {'r', 0x80 + 39}, 39},
    {"al", {'r', 0x80 + 40}, -1},
    {"al", {'r', 0xFF}, -1},
};

class FaultsRouting : public ::testing::TestWithParam<Case> {};

TEST_P(FaultsRouting, OnlyCellsOfTheDisplayComeThrough)
{
    const Case &c = GetParam();
    const faults::Family &f = faults::family(c.code);
    faults::LibraryLine line(f);
    {
        testsupport::Announcement hello(line.watch, line.device, f.speaksFirst);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    ASSERT_EQ(taktilo_size(), 40);
    line.device.send(c.report);
    ASSERT_TRUE(line.watch.wait_pending(static_cast<int>(c.report.size())));
    // The report is taken whole by one read or the next few.
    std::vector<key_event> keys;
    for (int i = 0; i < 4; ++i) {
        const key_event k = taktilo_read();
        if (k.type != KEY_NONE) keys.push_back(k);
    }
    EXPECT_EQ(line.watch.pending(), 0);
    if (c.expected < 0) {
        EXPECT_TRUE(keys.empty()) << "type " << keys[0].type << " code " << keys[0].code;
    } else {
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0].type, KEY_ROUTING);
        EXPECT_EQ(keys[0].code, c.expected);
    }
    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
}

INSTANTIATE_TEST_SUITE_P(Families, FaultsRouting, ::testing::ValuesIn(cases));

}  // namespace

// Every registered display family through the library, on its emulator:
// the display opens as its description says (the default model's cells,
// one row), with the library's banner and device in its log and nothing
// on the application's output; where the family's key report is a routing
// key, the keys over the first and the last cell arrive as routing keys
// that many cells apart (where a family counts its cells from, its own
// tests say). A family is covered here as soon as its emulator registers
// its description.
#include "capture.h"
#include "sim_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace simtest;

class SimFamilies : public ::testing::TestWithParam<sim::Description> {};

std::string family_name(const ::testing::TestParamInfo<sim::Description> &p) { return p.param.code; }

TEST_P(SimFamilies, OpenAsDescribedAndTakeTheRoutingKeys)
{
    const sim::Description &d = GetParam();
    SimDisplay display(d.code);
    int opened = 0;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] { opened = taktilo_init(); });
    ASSERT_EQ(opened, 1) << taktilo_geterror();
    EXPECT_EQ(output.out + output.err, "");
    const std::string library = testsupport::log_lines(output.log, "libtaktilo: info: ");
    EXPECT_NE(library.find(TAKTILO_VERSION_TEXT "\n"), std::string::npos) << library;
    EXPECT_NE(library.find("Braille device: " + display.device.path() + "\n"), std::string::npos) << library;
    EXPECT_EQ(taktilo_size(), d.cells);
    const std::string summary = taktilo_geterror();
    const std::string size = " / 1 rows of " + std::to_string(d.cells) + " cells";
    EXPECT_EQ(summary.rfind(TAKTILO_VERSION_TEXT " with ", 0), 0u) << summary;
    EXPECT_TRUE(summary.ends_with(size)) << summary;

    if (d.reportKind == sim::ReportKind::routing) {
        std::vector<key_event> keys;
        for (int cell : {0, d.cells - 1}) {
            ASSERT_TRUE(display.device.routing(cell));
            const auto one = read_keys(1);
            ASSERT_EQ(one.size(), 1u) << "routing key over cell " << cell;
            keys.push_back(one[0]);
        }
        EXPECT_EQ(keys[0].type, KEY_ROUTING);
        EXPECT_EQ(keys[1].type, KEY_ROUTING);
        EXPECT_EQ(keys[1].code - keys[0].code, d.cells - 1);
    }
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Registered, SimFamilies, ::testing::ValuesIn(sim::descriptions()), family_name);

}  // namespace

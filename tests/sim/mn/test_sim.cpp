// The TechniBraille Manager driver against the virtual Manager display,
// through the library; and the virtual display on its own.
#include "sim_fixture.h"

namespace {

using namespace simtest;

// Whatever the application shows, the display receives the text "test"
// and its zero byte, once per refresh, and nothing else.
TEST(SimManager, ReceivesTheFixedTextOnEveryRefresh)
{
    // The log named here is read back by logged_bytes at the end of the test, so both places must
    // use the same name.
    WatchedDisplay display("mn", "", Table::identity, "device.log");
    ASSERT_TRUE(display.opens("Manager (TechniBraille)", 40, false));
    EXPECT_EQ(display.device.screen().text, "test");
    EXPECT_EQ(display.after([] { taktilo_display("Hello, Manager!"); }).text, "test");
    // Only the render refreshes the display; the write and the filter before it send nothing,
    // which keeps this step to one refresh.
    const sim::Screen screen = display.after([] {
        taktilo_write("other", 5);
        taktilo_filter(0xFF, 0);
        taktilo_render();
    });
    EXPECT_TRUE(screen.hasText);
    EXPECT_EQ(screen.text, "test");
    // The device gets text and no dot patterns, so even the 0xFF filter on cell 0 leaves all 40
    // cells at zero.
    EXPECT_EQ(screen.cells, Cells(40, 0x00));
    // One refresh each for the opening, the display call and the render.
    EXPECT_EQ(screen.refreshes, 3);
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);

    const sim::Bytes once{0x74, 0x65, 0x73, 0x74, 0x00};
    sim::Bytes thrice;
    for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
    // Compared after the close and as a whole, 15 bytes, so an extra byte sent at any point,
    // closing included, fails the test.
    EXPECT_EQ(logged_bytes("device.log", "host->device"), thrice);
    EXPECT_TRUE(display.device.problems().empty());
}

TEST(SimManager, HasNoKeysAndOneModel)
{
    auto mn = make_emulator("mn");
    // Shared by the three refused calls, so one check at the end covers them all.
    sim::Bytes reply;
    EXPECT_FALSE(mn->key("f1", reply));
    EXPECT_FALSE(mn->routing(0, reply));
    EXPECT_FALSE(mn->chord(0x01, reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_TRUE(mn->keys().empty());
    EXPECT_EQ(mn->models(), std::vector<std::string>{"40"});
    EXPECT_NE(make_emulator("mn", "40"), nullptr);
    std::string error;
    EXPECT_EQ(sim::make("mn", sim::Options{"80"}, error), nullptr);
    EXPECT_EQ(error, "unknown Manager model '80' (only 40)");
}

// Copies by iterators, so a zero byte inside the string is kept.
sim::Bytes bytes(const std::string &text) { return sim::Bytes(text.begin(), text.end()); }

TEST(SimManager, MalformedTextsAreReportedAndDropped)
{
    const BadInput cases[] = {
        {"a text longer than the cells", bytes(std::string(41, 'x') + '\0'), false, {},
         {"text longer than the 40 cells: dropped"}},
        {"a text that stops", bytes("abc"), true, {}, {"text of 3 bytes without its zero byte: dropped"}},
        {"a long text that stops", bytes(std::string(50, 'y')), true, {},
         {"text of 40 or more bytes without its zero byte: dropped"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto mn = make_emulator("mn");
        expect_reported(*mn, c);
        // Exactly the limit: 40 characters and the zero byte are shown, where 41 characters are
        // dropped.
        const std::string fits(40, 'z');
        EXPECT_TRUE(feed(*mn, bytes(fits + '\0')).empty());
        EXPECT_EQ(mn->screen().refreshes, 1);
        EXPECT_EQ(mn->screen().text, fits);
    }
}

}  // namespace

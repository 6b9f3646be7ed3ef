// The Hermes driver against the virtual Hermes display, through the
// library; and the virtual display on its own for what no driver sends.
#include "sim_fixture.h"

#include <random>

namespace {

using namespace simtest;

constexpr std::uint8_t ESC = 0x1B;

TEST(SimHermes, ShowsWhatTheApplicationWrites)
{
    WatchedDisplay display("he");
    ASSERT_TRUE(display.opens("Hermes", 40));
    sim::Screen screen = display.after([] { taktilo_display("Hello, Hermes!"); });
    EXPECT_EQ(screen.cells, line("Hello, Hermes!", 40));
    EXPECT_FALSE(screen.hasText);

    // The cells go out as they are: every dot, the escape byte and the
    // bytes that start a frame among them.
    Cells expected;
    screen = display.after([&] {
        expected = render_patterns(40, {{0, 0x01}, {1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10}, {5, 0x20}, {6, 0x40},
                                        {7, 0x80}, {8, ESC}, {9, '!'}, {10, 'J'}, {39, 0xFF}});
    });
    EXPECT_EQ(screen.cells, expected);

    screen = display.after([&] { expected = write_filter_render("her", 40, {{1, 0xC0}, {39, 0x80}}); });
    EXPECT_EQ(screen.cells, expected);
    EXPECT_TRUE(display.device.problems().empty());
    EXPECT_EQ(taktilo_close(), 1);
}

// The driver takes each function key report, three bytes, in one read and
// reports nothing for it; the report ESC 'j' it takes and passes over. The
// display goes on working afterwards.
TEST(SimHermes, FunctionKeysReachTheDriverAndGiveNoEvent)
{
    const std::pair<const char *, int> cases[] = {{"f0", 3},  {"f1", 3},    {"f17", 3}, {"f31", 3},
                                                  {"esc-j", 2}, {"f5", 3}, {"esc-j", 2}, {"esc-j", 2}, {"f30", 3}};
    WatchedDisplay display("he");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // The banner first, so that the refresh awaited below is the last one.
    ASSERT_TRUE(display.device.wait_refreshes(1));
    display.drain();
    for (const auto &[name, length] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(display.press(action(name, -1), length).type, KEY_NONE);
    }
    EXPECT_FALSE(display.device.key("f32"));
    EXPECT_FALSE(display.device.key("f-1"));
    EXPECT_FALSE(display.device.key("f"));
    EXPECT_FALSE(display.device.routing(0));
    EXPECT_FALSE(display.device.chord(0x01));
    EXPECT_EQ(display.watch.pending(), 0);
    EXPECT_EQ(display.after([] { taktilo_display("still there"); }).cells, line("still there", 40));
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(SimHermes, KeysAndModels)
{
    auto he = make_emulator("he");
    sim::Bytes reply;
    EXPECT_TRUE(he->key("f0", reply));
    EXPECT_TRUE(he->key("f31", reply));
    EXPECT_TRUE(he->key("esc-j", reply));
    EXPECT_EQ(reply, (sim::Bytes{ESC, '!', 0xDF, ESC, '!', 0xFE, ESC, 'j'}));
    EXPECT_EQ(he->keys().size(), 33u);
    EXPECT_EQ(he->models(), std::vector<std::string>{"40"});
    std::string error;
    EXPECT_EQ(sim::make("he", sim::Options{"80"}, error), nullptr);
    EXPECT_EQ(error, "unknown Hermes model '80' (only 40)");
}

sim::Bytes frame()
{
    sim::Bytes bytes{ESC, '!', 0, 0, 0, 0};
    for (int i = 0; i < 40; ++i) bytes.push_back(static_cast<std::uint8_t>(0xD8 + i));  // 0xFF at 39
    return bytes;
}
Cells frame_cells()
{
    Cells cells;
    for (int i = 0; i < 40; ++i) cells.push_back(static_cast<std::uint8_t>(0xD8 + i));
    return cells;
}

TEST(SimHermes, MalformedFramesAreReportedAndDropped)
{
    const BadInput cases[] = {
        {"a stray byte", {'A'}, false, {}, {"unexpected byte 0x41 outside a command: dropped"}},
        {"an unknown command", {ESC, 'X'}, false, {}, {"unknown command ESC 0x58: dropped"}},
        {"a lone escape", {ESC}, true, {}, {"lone ESC: dropped"}},
        {"a frame that stops", {ESC, '!', 0, 0, 0, 0, 1, 2, 3}, true, {},
         {"frame stopped arriving after 7 of 44 bytes: dropped"}},
        {"the identity request", {ESC, 'J'}, false, {ESC, '#', 'A', '1'}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto he = make_emulator("he");
        expect_reported(*he, c);
        EXPECT_EQ(he->screen().cells, Cells(40, 0x00)) << "a dropped frame shows nothing";
        EXPECT_TRUE(feed(*he, frame()).empty());
        EXPECT_EQ(he->screen().refreshes, 1);
        EXPECT_EQ(he->screen().cells, frame_cells());
    }
}

TEST(SimHermes, SurvivesAnyBytes)
{
    auto he = make_emulator("he");
    std::mt19937 random(13);
    sim::Bytes noise(100000);
    for (auto &b : noise) b = (random() & 3) == 0 ? ESC : static_cast<std::uint8_t>(random());
    sim::Bytes reply;
    he->tick(0, reply);
    he->receive(noise, reply);
    he->tick(5, reply);
    he->tick(1000, reply);
    EXPECT_FALSE(he->problems().empty());
    EXPECT_EQ(reply.size() % 4, 0u);  // whole acknowledgements, if any
    const int before = he->screen().refreshes;
    feed(*he, frame());
    EXPECT_EQ(he->screen().refreshes, before + 1);
    EXPECT_EQ(he->screen().cells, frame_cells());
}

}  // namespace

// The Hermes driver against the virtual Hermes display, through the
// library; and the virtual display on its own for what no driver sends.
#include "capture.h"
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

// The driver takes each function key report, three bytes, in one read:
// function keys 0 to 10 give their commands, every function key a line in
// the log; the report ESC 'j' it takes and passes over. The display goes on
// working afterwards.
TEST(SimHermes, FunctionKeysReachTheApplicationAsCommands)
{
    const std::tuple<const char *, int, int> cases[] = {
        {"f0", 3, CMD_BACKWARD}, {"f1", 3, CMD_FORWARD}, {"f2", 3, CMD_UP},    {"f3", 3, CMD_DOWN},
        {"f4", 3, CMD_HOME},     {"f5", 3, CMD_END},     {"f6", 3, CMD_RETURN}, {"f7", 3, CMD_ESCAPE},
        {"f8", 3, CMD_HELP},     {"f9", 3, CMD_AUX_1},   {"f10", 3, CMD_AUX_2}, {"f11", 3, 0},
        {"f17", 3, 0},           {"f31", 3, 0},          {"esc-j", 2, 0},       {"f5", 3, CMD_END},
        {"esc-j", 2, 0},         {"esc-j", 2, 0},        {"f30", 3, 0},         {"f0", 3, CMD_BACKWARD},
    };
    WatchedDisplay display("he");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // The banner first, so that the refresh awaited below is the last one.
    ASSERT_TRUE(display.device.wait_refreshes(1));
    display.drain();
    std::string lines;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        for (const auto &[name, length, command] : cases) {
            SCOPED_TRACE(name);
            const key_event key = display.press(action(name, -1), length);
            EXPECT_EQ(key.type, command ? KEY_COMMAND : KEY_NONE);
            EXPECT_EQ(key.code, command);
            if (name[0] == 'f') lines += "Function key : " + std::string(name + 1) + "\n";
        }
    });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktilohe: info: "), lines);
    EXPECT_FALSE(display.device.key("f32"));
    EXPECT_FALSE(display.device.key("f-1"));
    EXPECT_FALSE(display.device.key("f"));
    EXPECT_FALSE(display.device.routing(0));
    EXPECT_FALSE(display.device.chord(0x01));
    EXPECT_EQ(display.watch.pending(), 0);
    EXPECT_EQ(display.after([] { taktilo_display("still there"); }).cells, line("still there", 40));
    EXPECT_EQ(taktilo_close(), 1);
}

// Two hundred function keys pressed in a burst, faster than the
// application reads: every key with a command arrives once, in order, and
// the keys without one are passed over.
TEST(SimHermes, ABurstOfTwoHundredKeysArrivesWhole)
{
    SimDisplay display("he");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    constexpr int commands[] = {CMD_BACKWARD, CMD_FORWARD, CMD_UP,     CMD_DOWN,  CMD_HOME, CMD_END,
                                CMD_RETURN,   CMD_ESCAPE,  CMD_HELP,   CMD_AUX_1, CMD_AUX_2};
    std::vector<Key> expected;
    for (int i = 0; i < 200; ++i) {
        const int key = (i * 5) % 11;
        ASSERT_TRUE(display.device.key("f" + std::to_string(key)));
        expected.push_back({KEY_COMMAND, commands[key]});
        if (i % 10 == 9) {
            ASSERT_TRUE(display.device.key("f" + std::to_string(11 + i % 21)));
        }
    }
    EXPECT_EQ(seen(read_keys(expected.size(), 10s)), expected);
    EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{});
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

// The CombiBraille driver against the virtual CombiBraille display, through
// the library; and the virtual display on its own for what no driver sends.
#include "sim_fixture.h"

#include <random>

namespace {

using namespace simtest;
using namespace std::chrono_literals;

constexpr std::uint8_t ESC = 0x1B;

TEST(SimCombiBraille, ShowsWhatTheApplicationWrites)
{
    WatchedDisplay display("cb");
    ASSERT_TRUE(display.opens("Tieman B.V. CombiBraille", 40));

    sim::Screen screen = display.after([] { taktilo_display("Hello, CombiBraille!"); });
    EXPECT_EQ(screen.cells, line("Hello, CombiBraille!", 40));
    EXPECT_EQ(screen.status, Cells(5, 0x00));
    EXPECT_FALSE(screen.hasText);

    // Every dot through the display's bit order, and the patterns whose
    // byte on the wire is the escape byte (0xC3 goes out as 0x1B 0x1B) or
    // looks like it (0x1B goes out as 0xC3).
    Cells expected;
    screen = display.after([&] {
        expected = render_patterns(40, {{0, 0x01}, {1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10}, {5, 0x20}, {6, 0x40},
                                        {7, 0x80}, {8, 0xC3}, {9, 0x1B}, {10, 0xC3}, {39, 0xFF}});
    });
    EXPECT_EQ(screen.cells, expected);

    // Write, then filter over the text: the dots are added to the characters' own.
    screen = display.after([&] { expected = write_filter_render("abc", 40, {{0, 0xC0}, {39, 0x01}, {40, 0xFF}}); });
    EXPECT_EQ(screen.cells, expected);
    EXPECT_TRUE(display.device.problems().empty());
    EXPECT_EQ(taktilo_close(), 1);
}

struct KeyCase {
    const char *name;  // key name, or nullptr with a routing cell
    int cell;
    int length;  // bytes of the report
    int type;
    int code;
};

// Thumb keys 0x01, 0x02 and 0x10 are commands, the other two thumb keys
// nothing; every other key is the forward command; the routing key over
// cell i is the routing event i.
TEST(SimCombiBraille, EveryKindOfKeyArrivesAsItsEvent)
{
    const KeyCase cases[] = {
        {"thumb1", -1, 4, KEY_COMMAND, CMD_FORWARD}, {"thumb2", -1, 4, KEY_COMMAND, CMD_UP},
        {"thumb5", -1, 4, KEY_COMMAND, CMD_BACKWARD}, {"thumb3", -1, 4, KEY_NONE, 0},
        {"thumb4", -1, 4, KEY_NONE, 0},             {"key1", -1, 3, KEY_COMMAND, CMD_FORWARD},
        {"key5", -1, 3, KEY_COMMAND, CMD_FORWARD},  {"key255", -1, 3, KEY_COMMAND, CMD_FORWARD},
        {nullptr, 0, 3, KEY_ROUTING, 0},            {nullptr, 17, 3, KEY_ROUTING, 17},
        {nullptr, 39, 3, KEY_ROUTING, 39},
    };
    WatchedDisplay display("cb");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    display.drain();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "routing " + std::to_string(c.cell));
        key_event key = display.press(action(c.name, c.cell), c.length);
        EXPECT_EQ(key.type, c.type);
        if (c.type == KEY_NONE) continue;
        EXPECT_EQ(key.code, c.code);
        EXPECT_EQ(key.dots, 0);
    }
    // Keys the display does not have send nothing.
    EXPECT_FALSE(display.device.routing(40));
    EXPECT_FALSE(display.device.key("thumb6"));
    EXPECT_FALSE(display.device.key("key0"));
    EXPECT_FALSE(display.device.key("key256"));
    EXPECT_FALSE(display.device.chord(0x01));
    EXPECT_EQ(display.watch.pending(), 0);
    EXPECT_EQ(taktilo_close(), 1);
}

struct ModelCase {
    const char *model;
    int cells;
};

void PrintTo(const ModelCase &c, std::ostream *out) { *out << c.model << " (" << c.cells << " cells)"; }

class SimCombiBrailleModel : public ::testing::TestWithParam<ModelCase> {};

// The model byte of the display's answer to the query tells the driver its
// cell count.
TEST_P(SimCombiBrailleModel, TheModelByteGivesTheCellCount)
{
    const ModelCase c = GetParam();
    const auto width = static_cast<std::size_t>(c.cells);
    WatchedDisplay display("cb", c.model);
    ASSERT_TRUE(display.opens("Tieman B.V. CombiBraille", c.cells));
    const std::string text(width, 'x');
    EXPECT_EQ(display.after([&] { taktilo_display(text.c_str()); }).cells, line(text, width));
    EXPECT_TRUE(display.device.problems().empty());
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(Models, SimCombiBrailleModel,
                         ::testing::Values(ModelCase{"0x00", 20}, ModelCase{"0x01", 40}, ModelCase{"0x02", 80},
                                           ModelCase{"0x04", 40}, ModelCase{"0x07", 20}, ModelCase{"0x08", 40},
                                           ModelCase{"0x09", 80}, ModelCase{"80", 80}),
                         [](const ::testing::TestParamInfo<ModelCase> &row) {
                             return "model_" + std::string(row.param.model);
                         });

TEST(SimCombiBraille, UnknownModelsAreRefused)
{
    std::string error;
    EXPECT_EQ(sim::make("cb", sim::Options{"0x03"}, error), nullptr);
    EXPECT_EQ(error, "unknown CombiBraille model '0x03' (a model byte: 0x00 0x01 0x02 0x04 0x07 0x08 0x09; or a cell "
                     "count 20, 40, 80)");
    EXPECT_EQ(make_emulator("cb")->models(),
              (std::vector<std::string>{"0x00", "0x01", "0x02", "0x04", "0x07", "0x08", "0x09"}));
}

// Each open of the line asks for the model byte anew, so a display closed
// and opened again works again.
TEST(SimCombiBraille, TheModelByteComesWithEveryOpen)
{
    WatchedDisplay display("cb", "0x02");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        EXPECT_EQ(taktilo_size(), 80);
        taktilo_display("again");
        ASSERT_TRUE(display.device.wait_refreshes(2 * round));
        EXPECT_EQ(display.device.screen().cells, line("again", 80));
        EXPECT_EQ(taktilo_close(), 1);
    }
    EXPECT_TRUE(display.device.problems().empty());
}

// The display sends nothing on its own, the line's opening included; it
// answers every query with ESC '?' and its model byte. Its routing keys
// report 6 + the cell.
TEST(SimCombiBraille, AnswersTheQueryWithItsModelByteAndSpeaksOnlyWhenAsked)
{
    auto cb = make_emulator("cb", "0x09");
    sim::Bytes reply;
    cb->tick(1000, reply);
    cb->line_opened(1000, reply);
    cb->line_opened(1005, reply);  // the open flushes twice
    cb->tick(1100, reply);
    cb->tick(3000, reply);
    EXPECT_TRUE(reply.empty());
    cb->receive(sim::Bytes{ESC, '?'}, reply);
    EXPECT_EQ(reply, (sim::Bytes{ESC, '?', 0x09}));
    reply.clear();
    ASSERT_TRUE(cb->routing(0, reply));
    ASSERT_TRUE(cb->routing(4, reply));
    ASSERT_TRUE(cb->routing(79, reply));
    EXPECT_EQ(reply, (sim::Bytes{ESC, 'C', 0x06, ESC, 'C', 0x0A, ESC, 'C', 0x55}));
    EXPECT_TRUE(cb->problems().empty());
    EXPECT_EQ(cb->real_models(), (std::vector<std::string>{"0x00", "0x01", "0x02", "0x07", "0x08", "0x09"}));
}

// A 40-cell frame by hand: ESC 'B', five status cells, forty cells, the
// escape byte doubled: wire 0x80 is dot 4, 0x08 dot 7, 0x1B 0x1B dots
// 1 2 7 8, 0xC3 dots 1 2 4 5; a status cell 0x01 is dot 1.
sim::Bytes good_frame()
{
    sim::Bytes frame{ESC, 'B', 0x01, 0x00, 0x00, 0x00, 0x00, 0x80, 0x08, ESC, ESC, 0xC3};
    frame.insert(frame.end(), 36, 0x00);
    return frame;
}
Cells good_cells()
{
    Cells cells(40, 0x00);
    cells[0] = 0x08;
    cells[1] = 0x40;
    cells[2] = 0xC3;
    cells[3] = 0x1B;
    return cells;
}

TEST(SimCombiBraille, MalformedFramesAreReportedAndDropped)
{
    sim::Bytes cut{ESC, 'B', 0x00, 0x00, 0x00};
    cut.insert(cut.end(), {ESC, '?'});
    sim::Bytes stalled{ESC, 'B'};
    stalled.insert(stalled.end(), 10, 0x00);
    sim::Bytes overlong = good_frame();
    overlong.push_back(0x00);
    const BadInput cases[] = {
        {"a stray byte", {'A'}, false, {}, {"unexpected byte 0x41 outside a command: dropped"}},
        {"an unknown command", {ESC, 'X'}, false, {}, {"unknown command ESC 0x58: dropped"}},
        {"a frame cut short by a query", cut, false, {ESC, '?', 0x01},
         {"frame cut short by a command after 3 of 45 bytes: dropped"}},
        {"a frame that stops", stalled, true, {}, {"frame stopped arriving after 10 of 45 bytes: dropped"}},
        {"a lone escape", {ESC}, true, {}, {"lone ESC stopped arriving: dropped"}},
        {"a frame one byte too long", overlong, false, {}, {"unexpected byte 0x00 outside a command: dropped"}, 1},
    };
    for (const auto &c : cases)
        expect_reported_then_shown("cb", c, good_frame(), good_cells(), {0x01, 0, 0, 0, 0});
}

TEST(SimCombiBraille, SurvivesAnyBytes)
{
    auto cb = make_emulator("cb", "0x02");
    std::mt19937 random(7);
    sim::Bytes noise(100000);
    for (auto &b : noise) b = (random() & 3) == 0 ? ESC : static_cast<std::uint8_t>(random());
    sim::Bytes reply;
    cb->tick(0, reply);
    cb->receive(noise, reply);
    cb->tick(5, reply);
    cb->tick(1000, reply);  // whatever was begun is given up
    EXPECT_FALSE(cb->problems().empty());
    EXPECT_LE(cb->problems().size(), 1000u);
    sim::Bytes frame{ESC, 'B', 0, 0, 0, 0, 0};
    frame.insert(frame.end(), 80, 0x80);
    const int before = cb->screen().refreshes;
    feed(*cb, frame);
    EXPECT_EQ(cb->screen().refreshes, before + 1);
    EXPECT_EQ(cb->screen().cells, Cells(80, 0x08));
}

// Through the line: a host that sends rubbish and then a sound frame.
TEST(SimCombiBraille, ReportsWhatArrivesOnTheLine)
{
    sim::VirtualDevice device(make_emulator("cb"));
    sim::Bytes bytes{'Z', ESC, 'Q'};
    const sim::Bytes frame = good_frame();
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_TRUE(host_writes(device.path(), bytes));
    EXPECT_TRUE(device.wait_refreshes(1));
    EXPECT_EQ(device.screen().cells, good_cells());
    EXPECT_EQ(device.problems(), (std::vector<std::string>{"unexpected byte 0x5A outside a command: dropped",
                                                           "unknown command ESC 0x51: dropped"}));
}

}  // namespace

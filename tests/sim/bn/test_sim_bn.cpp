// The BrailleNote driver against the virtual BrailleNote, through
// libtaktilo-7: the device tells its status and text cells when asked,
// shows what the application wrote, and every key report (chords, the
// space bar, chord commands, thumb keys, the two auxiliary keys, routing
// keys) reaches the application as the right event.
#include "sim_fixture.h"

using namespace simtest;

namespace {

sim::Bytes frame(std::size_t status, const Cells &cells)
{
    sim::Bytes bytes{0x1B, 'B'};
    bytes.insert(bytes.end(), status, 0x00);
    for (auto c : cells) {
        if (c == 0x1B) bytes.push_back(0x1B);
        bytes.push_back(c);
    }
    return bytes;
}

}  // namespace

TEST(SimBn, ShowsWhatTheApplicationWrote)
{
    SimDisplay display("bn");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // The query at once, the open as soon as the display has answered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with BrailleNote (PDI) backend / 1 rows of 40 cells");
    EXPECT_TRUE(shows(display.device, line("libtaktilo 0.9.12", 40)));

    taktilo_display("Note\x1b\x1b" "B?");
    EXPECT_TRUE(shows(display.device, line("Note\x1b\x1b" "B?", 40)));

    taktilo_write("Note", 4);
    taktilo_filter(0x1B, 10);  // 0x20 | 0x1B = 0x3B
    taktilo_filter(0xC0, 39);
    taktilo_filter(0xFF, -1);  // before the line: nothing
    taktilo_render();
    Cells expected = line("Note", 40);
    expected[10] = 0x3B;
    expected[39] = 0xE0;
    EXPECT_TRUE(shows(display.device, expected));

    // Every refresh is one whole frame; one without a change sends nothing.
    ASSERT_TRUE(display.device.wait_refreshes(3));
    taktilo_render();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(display.device.screen().refreshes, 3);
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(SimBn, EveryKindOfKeyArrives)
{
    SimDisplay display("bn", "", Table::builtin);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();

    ASSERT_TRUE(display.device.chord(0x01));  // a
    ASSERT_TRUE(display.device.chord(0x1B));  // g
    ASSERT_TRUE(display.device.chord(0xFF));
    ASSERT_TRUE(display.device.chord(0x00));  // no dots: the space bar
    ASSERT_TRUE(display.device.key("space"));
    ASSERT_TRUE(display.device.key("space+1"));    // a chord command: 314 + 'a'
    ASSERT_TRUE(display.device.key("space+13567"));  // 314 + 'Z' = 404, as the second auxiliary key
    for (const char *name : {"thumb1", "thumb2", "thumb3", "thumb4", "aux1", "aux2"})
        ASSERT_TRUE(display.device.key(name));
    ASSERT_TRUE(display.device.routing(0));
    ASSERT_TRUE(display.device.routing(39));
    const std::vector<Key> expected{
        {KEY_DOTS, 0x61, 0x01},     {KEY_DOTS, 0x67, 0x1B},      {KEY_DOTS, 0xDB, 0xFF},
        {KEY_DOTS, 32, 0x00},       {KEY_DOTS, 32, 0x00},        {KEY_COMMAND, 411},
        {KEY_COMMAND, 404},         {KEY_COMMAND, CMD_FORWARD},  {KEY_COMMAND, CMD_RETURN},
        {KEY_COMMAND, CMD_ESCAPE},  {KEY_COMMAND, CMD_BACKWARD}, {KEY_COMMAND, CMD_AUX_1},
        {KEY_COMMAND, CMD_AUX_2},   {KEY_ROUTING, 0},            {KEY_ROUTING, 39},
    };
    EXPECT_EQ(seen(read_keys(expected.size())), expected);
    EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{});

    EXPECT_FALSE(display.device.routing(40));
    EXPECT_FALSE(display.device.key("space+0"));
    EXPECT_FALSE(display.device.key("thumb5"));
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(SimBn, KeyReportsOnTheLine)
{
    auto note = make_emulator("bn", "32");
    EXPECT_TRUE(reports_keys(*note, {
        {"space", {0x81, 0x00}},  {"space+125", {0x81, 0x13}}, {"space+12345678", {0x81, 0xFF}},
        {"thumb1", {0x84, 0x01}}, {"thumb2", {0x84, 0x02}},    {"thumb3", {0x84, 0x04}},
        {"thumb4", {0x84, 0x08}}, {"aux1", {0x82, 0x40}},      {"aux2", {0x83, 0x00}},
    }));
    sim::Bytes reply;
    ASSERT_TRUE(note->chord(0x24, reply));
    ASSERT_TRUE(note->routing(31, reply));
    EXPECT_EQ(reply, (sim::Bytes{0x80, 0x24, 0x85, 31}));
    reply.clear();
    EXPECT_FALSE(note->routing(32, reply));
    for (const char *none : {"space+", "space+11", "space+9", "thumb0", "Space"})
        EXPECT_FALSE(note->key(none, reply)) << none;
    EXPECT_TRUE(reply.empty());
}

struct BnModel {
    const char *name;
    int status;
    int cells;
};

void PrintTo(const BnModel &m, std::ostream *out) { *out << m.name; }

class SimBnModels : public testing::TestWithParam<BnModel> {};

// The driver takes the status and text cells from the identity answer and
// sends blank status cells before the text cells.
TEST_P(SimBnModels, TheDriverLearnsTheModel)
{
    const BnModel model = GetParam();
    SimDisplay display("bn", model.name);
    sim::Bytes reply;
    make_emulator("bn", model.name)->receive(sim::Bytes{0x1B, '?'}, reply);
    const auto status = static_cast<std::uint8_t>(model.status);
    EXPECT_EQ(reply, (sim::Bytes{0x86, status, static_cast<std::uint8_t>(model.cells)}));

    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), model.cells);
    taktilo_display("model");
    EXPECT_TRUE(shows(display.device, line("model", static_cast<std::size_t>(model.cells))));
    EXPECT_EQ(display.device.screen().status, Cells(static_cast<std::size_t>(model.status), 0));
    ASSERT_TRUE(display.device.routing(model.cells - 1));
    EXPECT_EQ(seen(read_keys(1)), (std::vector<Key>{{KEY_ROUTING, model.cells - 1}}));
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(All, SimBnModels, testing::Values(BnModel{"40", 0, 40}, BnModel{"32", 2, 32}),
                         [](const auto &p) { return std::string("cells") + p.param.name; });

TEST(SimBn, ModelsOnOffer)
{
    EXPECT_EQ(make_emulator("bn")->models(), (std::vector<std::string>{"40", "32"}));
    std::string error;
    EXPECT_EQ(sim::make("bn", sim::Options{"18"}, error), nullptr);
    EXPECT_EQ(error, "unknown BrailleNote model '18' (40 or 32)");
}

TEST(SimBn, MalformedFramesAreReportedAndDropped)
{
    auto note = make_emulator("bn", "32");
    sim::Bytes reply;
    const sim::Bytes bad{
        0x42,                             // outside a command
        0x1B, 0x41,                       // no such command
        0x1B, 'B', 0x00, 0x00, 0x11, 0x1B, 0x1B,  // two status cells and two of 32 text cells...
        0x1B, '?',                        // ...broken off by the query, which is answered
    };
    note->receive(bad, reply);
    EXPECT_EQ(reply, (sim::Bytes{0x86, 0x02, 0x20}));
    EXPECT_EQ(note->screen().refreshes, 0);
    EXPECT_EQ(note->problems(), (std::vector<std::string>{
                                    "unexpected byte 0x42 outside a command: dropped",
                                    "ESC 0x41 is no command: dropped",
                                    "frame broken off after 4 of 34 cells: dropped",
                                }));

    Cells cells(32, 0x1B);
    cells[31] = 0x00;
    sim::Bytes good = frame(2, cells);
    good[2] = 0x05;  // what the status cells show, if a host sends them
    note->receive(good, reply);
    EXPECT_EQ(note->screen().cells, cells);
    EXPECT_EQ(note->screen().status, (Cells{0x05, 0x00}));
    EXPECT_EQ(note->problems().size(), 3u);

    // The same through the line, from a host that writes it itself.
    SimDisplay display("bn");
    sim::Bytes bytes{0x00, 0x1B, 0x1B, 'B'};
    const auto f = frame(0, line("over the line", 40));
    bytes.insert(bytes.end(), f.begin() + 2, f.end());
    ASSERT_TRUE(host_writes(display.device.path(), bytes));
    EXPECT_TRUE(shows(display.device, line("over the line", 40)));
    EXPECT_EQ(problems(display.device, 2), (std::vector<std::string>{
                                               "unexpected byte 0x00 outside a command: dropped",
                                               "ESC 0x1B is no command: dropped",
                                           }));
}

TEST(SimBn, AnyBytesFromTheHost)
{
    auto note = make_emulator("bn", "32");
    const auto bytes = noise(11, 200000, {0x1B, 'B', '?'});
    sim::Bytes reply;
    feed_in_pieces(*note, bytes, 59, reply);
    // Whatever state the noise left, a second well-formed frame is taken whole.
    const auto f = frame(2, Cells(32, 0x3A));
    note->receive(f, reply);
    note->receive(f, reply);
    EXPECT_EQ(note->screen().cells, Cells(32, 0x3A));
    EXPECT_EQ(note->screen().status, Cells(2, 0x00));
}

// The Baum Vario driver against the virtual Vario, through libtaktilo-7:
// the display answers the identity query with its model, shows every cell
// the application wrote (status cells included), and its key reports
// reach the application as routing keys and commands.
#include "capture.h"
#include "sim_fixture.h"

#include <dlfcn.h>

using namespace simtest;

namespace {

// The cells of `text` on the identity table, each 0x1B twice, behind ESC 0x01.
sim::Bytes write_frame(const Cells &cells)
{
    sim::Bytes frame{0x1B, 0x01};
    for (auto c : cells) {
        if (c == 0x1B) frame.push_back(0x1B);
        frame.push_back(c);
    }
    return frame;
}

}  // namespace

TEST(SimVa, ShowsWhatTheApplicationWrote)
{
    SimDisplay display("va");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BAUM Vario (Emul. 1) backend / 1 rows of 40 cells");
    EXPECT_TRUE(shows(display.device, line(TAKTILO_VERSION_TEXT, 40)));

    // 0x1B patterns travel doubled and arrive single.
    taktilo_display("\x1b" "Vario\x1b\x1b" "40");
    EXPECT_TRUE(shows(display.device, line("\x1b" "Vario\x1b\x1b" "40", 40)));

    taktilo_write("Vario", 5);
    taktilo_filter(0x1B, 20);  // 0x20 | 0x1B = 0x3B
    taktilo_filter(0x80, 0);
    taktilo_render();
    Cells expected = line("Vario", 40);
    expected[0] |= 0x80;
    expected[20] = 0x3B;
    EXPECT_TRUE(shows(display.device, expected));
    ASSERT_TRUE(display.device.wait_refreshes(3));

    taktilo_render();  // no change: no frame
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(display.device.screen().refreshes, 3);
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

// The Vario's routing keys and display keys, pressed on every model, reach
// the application once each, in order: the routing keys over the text
// cells with their cell, the display keys with their commands. Keys 7 and
// 8 are none of the display's keys, and the routing keys over the status
// cells of the 80-cell model are past the line: no event, a line in the log.
struct VaKeysCase {
    const char *model;
    int cells;
};

void PrintTo(const VaKeysCase &c, std::ostream *out) { *out << c.model; }

class SimVaKeys : public testing::TestWithParam<VaKeysCase> {};

TEST_P(SimVaKeys, EveryKeyArrivesOnceInOrder)
{
    const VaKeysCase c = GetParam();
    const std::string log = testing::TempDir() + "sim_va_keys." + c.model + "." + std::to_string(::getpid()) + ".log";
    {
        SimDisplay display("va", c.model, Table::identity, log);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        ASSERT_EQ(taktilo_size(), c.cells);
        const std::pair<const char *, Key> presses[] = {
            {"routing 3", {KEY_ROUTING, 3}},        {"key1", {KEY_COMMAND, CMD_AUX_1}},
            {"routing 7", {KEY_ROUTING, 7}},        {"key2", {KEY_COMMAND, CMD_BACKWARD}},
            {"key3", {KEY_COMMAND, CMD_AUX_2}},     {"key4", {KEY_COMMAND, CMD_UP}},
            {"key5", {KEY_COMMAND, CMD_FORWARD}},   {"key6", {KEY_COMMAND, CMD_DOWN}},
            {"routing 0", {KEY_ROUTING, 0}},        {"routing last", {KEY_ROUTING, c.cells - 1}},
        };
        std::vector<Key> expected;
        for (const auto &[what, key] : presses) {
            const std::string name = what;
            if (name == "routing last") ASSERT_TRUE(display.device.routing(c.cells - 1));
            else if (name.rfind("routing ", 0) == 0) ASSERT_TRUE(display.device.routing(std::stoi(name.substr(8))));
            else ASSERT_TRUE(display.device.key(name));
            expected.push_back(key);
        }
        EXPECT_EQ(seen(read_keys(expected.size())), expected);

        // No event, the next key still arrives.
        const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
            ASSERT_TRUE(display.device.key("key7"));
            ASSERT_TRUE(display.device.key("key8"));
            if (c.cells == 80) {
                ASSERT_TRUE(display.device.routing(80));
                ASSERT_TRUE(display.device.routing(83));
            }
            ASSERT_TRUE(display.device.key("key5"));
            EXPECT_EQ(seen(read_keys(1)), (std::vector<Key>{{KEY_COMMAND, CMD_FORWARD}}));
        });
        std::string lines = "info: display keys 0x40: no command\ninfo: display keys 0x80: no command\n";
        EXPECT_EQ(testsupport::log_lines(output.log, "libtaktilova: "), lines);
        EXPECT_EQ(testsupport::log_lines(output.log, "libtaktilo: "),
                  c.cells == 80 ? "warning: Routing key 80 outside the 80 cells dropped\n"
                                  "warning: Routing key 83 outside the 80 cells dropped\n"
                                : "");
        EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{});
        EXPECT_FALSE(display.device.chord(0x01)) << "no braille keys";

        // The line is still in step: the next refresh shows.
        taktilo_display("after the keys");
        EXPECT_TRUE(shows(display.device, line("after the keys", static_cast<std::size_t>(c.cells))));
        EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
        EXPECT_EQ(taktilo_close(), 1);
    }
    if (c.cells == 80) {
        const std::string text = testsupport::read_file(log);
        for (const char *report : {
                 "1B 22 08 00 00 00 00 00 00 00 00 00 00 1B 22 00 00 00 00 00 00 00 00 00 00 00",
                 "1B 22 00 00 00 00 00 00 00 00 00 00 08 1B 22 00 00 00 00 00 00 00 00 00 00 00",
                 "1B 24 01 1B 24 00",
                 "1B 24 80 1B 24 00",
             })
            EXPECT_NE(text.find(report), std::string::npos) << report << "\n" << text;
    }
    std::remove(log.c_str());
}

// Two hundred keys pressed in a burst, faster than the application reads:
// none is lost, none comes twice, the order holds.
TEST_P(SimVaKeys, ABurstOfTwoHundredKeysArrivesWhole)
{
    const VaKeysCase c = GetParam();
    SimDisplay display("va", c.model);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    const std::pair<const char *, int> commands[] = {{"key2", CMD_BACKWARD}, {"key5", CMD_FORWARD},
                                                     {"key4", CMD_UP},       {"key6", CMD_DOWN}};
    std::vector<Key> expected;
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 2) {
            const auto &[name, command] = commands[static_cast<std::size_t>(i / 3) % 4];
            ASSERT_TRUE(display.device.key(name));
            expected.push_back({KEY_COMMAND, command});
        } else {
            const int cell = (i * 7) % c.cells;
            ASSERT_TRUE(display.device.routing(cell));
            expected.push_back({KEY_ROUTING, cell});
        }
    }
    EXPECT_EQ(seen(read_keys(expected.size(), 10s)), expected);
    EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{});
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(All, SimVaKeys,
                         testing::Values(VaKeysCase{"40", 40}, VaKeysCase{"80", 80}, VaKeysCase{"old40", 40}),
                         [](const auto &p) { return std::string("vario") + p.param.model; });

TEST(SimVa, KeyReportsOnTheLine)
{
    auto vario = make_emulator("va", "40");
    sim::Bytes reply;
    ASSERT_TRUE(vario->routing(0, reply));
    EXPECT_EQ(reply, (sim::Bytes{0x1B, 0x22, 0x01, 0, 0, 0, 0, 0x1B, 0x22, 0, 0, 0, 0, 0}));
    reply.clear();
    ASSERT_TRUE(vario->routing(39, reply));
    EXPECT_EQ(reply, (sim::Bytes{0x1B, 0x22, 0, 0, 0, 0, 0x80, 0x1B, 0x22, 0, 0, 0, 0, 0}));
    reply.clear();
    ASSERT_TRUE(vario->key("key3", reply));
    EXPECT_EQ(reply, (sim::Bytes{0x1B, '$', 0x04, 0x1B, '$', 0x00}));
    reply.clear();
    EXPECT_FALSE(vario->routing(40, reply));
    EXPECT_FALSE(make_emulator("va", "80")->routing(84, reply));
    for (const char *none : {"key0", "key9", "key", "key1 "}) EXPECT_FALSE(vario->key(none, reply)) << none;
    EXPECT_TRUE(reply.empty());
}

struct VaModel {
    const char *name;
    int cells;
    int status;
};

void PrintTo(const VaModel &m, std::ostream *out) { *out << m.name; }

class SimVaModels : public testing::TestWithParam<VaModel> {};

// The driver takes the cell count from the display's identity answer; on
// the 80-cell Vario the frames carry the four status cells too.
TEST_P(SimVaModels, TheDriverLearnsTheModel)
{
    const VaModel model = GetParam();
    SimDisplay display("va", model.name);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), model.cells);
    const Cells banner = line(TAKTILO_VERSION_TEXT, static_cast<std::size_t>(model.cells));
    EXPECT_TRUE(shows(display.device, banner));
    EXPECT_EQ(display.device.screen().status, Cells(static_cast<std::size_t>(model.status), 0));

    if (model.status) {
        // Status patterns wait for the next refresh, which sends them
        // although no text cell changed.
        void *plugin = dlopen("libtaktilova-7.so", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(plugin, nullptr) << dlerror();
        auto *setbrlstat = reinterpret_cast<void (*)(const unsigned char *)>(dlsym(plugin, "setbrlstat"));
        ASSERT_NE(setbrlstat, nullptr);
        const unsigned char status[4] = {0x1B, 0x02, 0x03, 0x84};
        setbrlstat(status);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(display.device.screen().refreshes, 1);
        taktilo_render();
        ASSERT_TRUE(display.device.wait_refreshes(2));
        EXPECT_EQ(display.device.screen().status, (Cells{0x1B, 0x02, 0x03, 0x84}));
        EXPECT_EQ(display.device.screen().cells, banner);
        dlclose(plugin);
    }
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

INSTANTIATE_TEST_SUITE_P(All, SimVaModels,
                         testing::Values(VaModel{"40", 40, 0}, VaModel{"80", 80, 4}, VaModel{"old40", 40, 0}),
                         [](const auto &p) { return std::string("vario") + p.param.name; });

TEST(SimVa, IdentityAnswers)
{
    const sim::Bytes query{0x1B, 0x84};
    struct {
        const char *model;
        sim::Bytes answer;
    } table[] = {
        // The identity, then the cell count with the status cells.
        {"40", {0x1B, 0x84, 'B', 'A', 'U', 'M', ' ', 'V', 'a', 'r', 'i', 'o', ' ', '4', '0', ' ', ' ', ' ',
                0x1B, 0x01, 0x28}},
        {"80", {0x1B, 0x84, 'B', 'A', 'U', 'M', ' ', 'V', 'a', 'r', 'i', 'o', ' ', '8', '0', ' ', ' ', ' ',
                0x1B, 0x01, 0x54}},
        {"old40", {0x1B, 0x01, '('}},
    };
    for (const auto &row : table) {
        sim::Bytes reply;
        make_emulator("va", row.model)->receive(query, reply);
        EXPECT_EQ(reply, row.answer) << row.model;
    }
    EXPECT_EQ(table[0].answer.size(), 21u);
    EXPECT_EQ(table[1].answer[13], '8');
    EXPECT_EQ(make_emulator("va")->models(), (std::vector<std::string>{"40", "80", "old40"}));
    std::string error;
    EXPECT_EQ(sim::make("va", sim::Options{"24"}, error), nullptr);
    EXPECT_EQ(error, "unknown Vario model '24' (40, 80 or old40)");
}

TEST(SimVa, MalformedFramesAreReportedAndDropped)
{
    auto vario = make_emulator("va");
    sim::Bytes reply;
    const sim::Bytes bad{
        0x41,                                // outside a command
        0x1B, 0x02,                          // no such command
        0x1B, 0x01, 1, 2, 3, 0x1B, 0x1B, 4,  // five cells of forty...
        0x1B, 0x84,                          // ...broken off by an identity query, which is answered
    };
    vario->receive(bad, reply);
    EXPECT_EQ(reply.size(), 21u);
    EXPECT_EQ(vario->screen().refreshes, 0);
    EXPECT_EQ(vario->problems(), (std::vector<std::string>{
                                     "unexpected byte 0x41 outside a command: dropped",
                                     "ESC 0x02 is no command: dropped",
                                     "write frame broken off after 5 of 40 cells: dropped",
                                 }));

    Cells cells(40, 0x1B);
    cells[1] = 0x01;
    vario->receive(write_frame(cells), reply);
    EXPECT_EQ(vario->screen().cells, cells);
    EXPECT_EQ(vario->screen().refreshes, 1);
    EXPECT_EQ(vario->problems().size(), 3u);

    // The same through the line, from a host that writes it itself.
    SimDisplay display("va");
    sim::Bytes bytes{0x1B, 0x01, 0x11, 0x1B, 0x00};
    const auto frame = write_frame(line("over the line", 40));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_TRUE(host_writes(display.device.path(), bytes));
    EXPECT_TRUE(shows(display.device, line("over the line", 40)));
    EXPECT_EQ(problems(display.device, 2), (std::vector<std::string>{
                                               "write frame broken off after 1 of 40 cells: dropped",
                                               "ESC 0x00 is no command: dropped",
                                           }));
}

// The start-up burst of a host that sets the display up besides asking it:
// only the identity query is answered, and nothing else is upset.
TEST(SimVa, SettingsNeedNoAnswer)
{
    auto vario = make_emulator("va");
    sim::Bytes reply;
    vario->receive(sim::Bytes{0x1B, 0x8A, 0x1B, 0x84}, reply);
    vario->receive(sim::Bytes{0x1B, 0x08, 0x1B, 0x50, 0x05, 0x00, 0x00, 0x00, 0x00, 0x04}, reply);
    ASSERT_EQ(reply.size(), 21u);
    EXPECT_EQ(sim::Bytes(reply.end() - 3, reply.end()), (sim::Bytes{0x1B, 0x01, 0x28}));
    EXPECT_EQ(vario->problems(), std::vector<std::string>{});
    vario->receive(write_frame(line("set up", 40)), reply);
    EXPECT_EQ(vario->screen().cells, line("set up", 40));
    EXPECT_EQ(vario->problems(), std::vector<std::string>{});
}

TEST(SimVa, AnyBytesFromTheHost)
{
    auto vario = make_emulator("va", "80");
    const auto bytes = noise(5, 200000, {0x1B, 0x01, 0x84});
    sim::Bytes reply;
    feed_in_pieces(*vario, bytes, 47, reply);
    // Whatever state the noise left, a second well-formed frame is taken whole.
    const auto frame = write_frame(Cells(84, 0x2D));
    vario->receive(frame, reply);
    vario->receive(frame, reply);
    EXPECT_EQ(vario->screen().cells, Cells(80, 0x2D));
    EXPECT_EQ(vario->screen().status, Cells(4, 0x2D));
}

// The Alva driver against the virtual Alva display, through libtaktilo-7:
// the display identifies itself when asked, shows what the application
// writes (the driver sends only the run of cells that changed), and its
// routing keys reach the application; its other keys reach the driver and
// give no event.
#include "capture.h"
#include "sim_fixture.h"

using namespace simtest;

TEST(SimAl, ShowsWhatTheApplicationWrote)
{
    SimDisplay display("al");  // ABT340: 40 cells
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // Asked at once, the display answers within milliseconds: the open
    // does not wait out the second the answer may take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
    EXPECT_STREQ(taktilo_geterror(), "libtaktilo 0.9.12 with Alva backend / 1 rows of 40 cells");
    EXPECT_TRUE(shows(display.device, line("libtaktilo 0.9.12", 40)));

    // Patterns go out unescaped: 0x0D and 0x1B among them.
    taktilo_display("Alva\x0d\x1b" "ABT");
    EXPECT_TRUE(shows(display.device, line("Alva\x0d\x1b" "ABT", 40)));

    // One cell near the end changes: only it is sent, in its place.
    taktilo_write("Alva\x0d\x1b" "ABT", 9);
    taktilo_filter(0x40, 37);
    taktilo_render();
    Cells expected = line("Alva\x0d\x1b" "ABT", 40);
    expected[37] = 0x60;
    EXPECT_TRUE(shows(display.device, expected));
    ASSERT_TRUE(display.device.wait_refreshes(3));

    // No change, no frame.
    taktilo_render();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(display.device.screen().refreshes, 3);
    // The status cells, at the addresses before the text, stay blank.
    EXPECT_EQ(display.device.screen().status, Cells(3, 0));
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(SimAl, EveryKindOfKeyArrives)
{
    SimDisplay display("al", "ABT380");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();

    ASSERT_TRUE(display.device.routing(0));
    ASSERT_TRUE(display.device.routing(5));
    ASSERT_TRUE(display.device.routing(79));
    ASSERT_TRUE(display.device.key("u7"));
    EXPECT_EQ(seen(read_keys(4)),
              (std::vector<Key>{{KEY_ROUTING, 0}, {KEY_ROUTING, 5}, {KEY_ROUTING, 79}, {KEY_ROUTING, 7}}));
    EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{}) << "the keys coming up give no event";

    // The front and side keys give no event; the driver names each going
    // down with a line in the log, none on the application's output.
    std::string lines;
    std::vector<Key> after;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        for (const char *group : {"q", "left", "right"})
            for (int n = 1; n <= 6; ++n) {
                ASSERT_TRUE(display.device.key(group + std::to_string(n)));
                lines += group == std::string("q") ? "to be implemented\n"
                         : group == std::string("left") ? "left to be implemented\n"
                                                        : "right to be implemented\n";
            }
        ASSERT_TRUE(display.device.routing(9));
        after = seen(read_keys(1));
    });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloal: info: "), lines);
    EXPECT_EQ(after, (std::vector<Key>{{KEY_ROUTING, 9}}));

    EXPECT_FALSE(display.device.chord(0x01)) << "no braille keys";
    EXPECT_FALSE(display.device.routing(80));
    EXPECT_EQ(taktilo_close(), 1);
}

// Every key goes down, then comes up with the top bit of its key byte set.
TEST(SimAl, KeyReportsOnTheLine)
{
    auto alva = make_emulator("al");
    EXPECT_TRUE(reports_keys(*alva, {
        {"q1", {'q', 0x01, 'q', 0x81}},      {"q6", {'q', 0x06, 'q', 0x86}},
        {"left1", {'w', 0x00, 'w', 0x80}},   {"left6", {'w', 0x05, 'w', 0x85}},
        {"right1", {'w', 0x20, 'w', 0xA0}},  {"right6", {'w', 0x25, 'w', 0xA5}},
        {"u0", {'u', 0x00, 'u', 0x80}},      {"u39", {'u', 0x27, 'u', 0xA7}},
    }));
    sim::Bytes reply;
    ASSERT_TRUE(alva->routing(39, reply));
    EXPECT_EQ(reply, (sim::Bytes{'r', 0x27, 'r', 0xA7}));
    reply.clear();
    for (const char *none : {"q0", "q7", "left0", "right7", "u40", "u", "u-1", "q1x"})
        EXPECT_FALSE(alva->key(none, reply)) << none;
    EXPECT_FALSE(alva->routing(40, reply));
    EXPECT_FALSE(alva->routing(-1, reply));
    EXPECT_TRUE(reply.empty());
}

struct AlModel {
    const char *name;
    int id;
    int cells;
};

void PrintTo(const AlModel &m, std::ostream *out) { *out << m.name; }

class SimAlModels : public testing::TestWithParam<AlModel> {};

// The driver learns the cell count from the identity byte the display sends.
TEST_P(SimAlModels, TheDriverLearnsTheModel)
{
    const AlModel model = GetParam();
    SimDisplay display("al", model.name);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), model.cells);
    EXPECT_EQ(taktilo_geterror(),
              "libtaktilo 0.9.12 with Alva backend / 1 rows of " + std::to_string(model.cells) + " cells");
    EXPECT_TRUE(shows(display.device, line("libtaktilo 0.9.12", static_cast<std::size_t>(model.cells))));
    ASSERT_TRUE(display.device.routing(model.cells - 1));
    EXPECT_EQ(seen(read_keys(1)), (std::vector<Key>{{KEY_ROUTING, model.cells - 1}}));
    EXPECT_EQ(taktilo_close(), 1);

    // The identity byte names the model as well as its name does.
    EXPECT_EQ(make_emulator("al", std::to_string(model.id))->screen().cells.size(),
              static_cast<std::size_t>(model.cells));
}

INSTANTIATE_TEST_SUITE_P(All, SimAlModels,
                         testing::Values(AlModel{"ABT320", 0, 20}, AlModel{"ABT340", 1, 40},
                                         AlModel{"ABT340 Desktop", 2, 40}, AlModel{"ABT380", 3, 80},
                                         AlModel{"ABT380 Twin Space", 4, 80}, AlModel{"Alva Delphi 40", 11, 40},
                                         AlModel{"Alva Delphi 80", 13, 80}, AlModel{"Alva Satellite 40", 14, 40}),
                         [](const auto &p) { return "id" + std::to_string(p.param.id); });

TEST(SimAl, IdentityAndModels)
{
    auto alva = make_emulator("al", "Alva Delphi 80");
    sim::Bytes reply;
    alva->receive(sim::Bytes{0x1B, 'F', 'U', 'N', 0x06, 0x0D}, reply);
    EXPECT_EQ(reply, (sim::Bytes{0x1B, 'I', 'D', '=', 13}));
    EXPECT_EQ(alva->models(), (std::vector<std::string>{"ABT320", "ABT340", "ABT340 Desktop", "ABT380",
                                                        "ABT380 Twin Space", "Alva Delphi 40", "Alva Delphi 80",
                                                        "Alva Satellite 40"}));
    std::string error;
    EXPECT_EQ(sim::make("al", sim::Options{"12"}, error), nullptr);
    EXPECT_EQ(error, "unknown Alva model '12' (a model name or its identity byte)");
}

TEST(SimAl, MalformedFramesAreReportedAndDropped)
{
    auto alva = make_emulator("al");
    sim::Bytes reply;
    const sim::Bytes bad{
        0x41,                                            // outside a frame
        0x1B, 0x58,                                      // no such command
        0x1B, 'F', 'U', 'X',                             // identity request broken off
        0x0D, 0x1B, 'B', 0x00, 0x02, 0x11, 0x22, 0x0A,   // not closed by 0x0D
        0x0D, 0x1B, 'B', 42, 0x02, 0x11, 0x22, 0x0D,     // past the last address
    };
    alva->receive(bad, reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(alva->screen().refreshes, 0);
    EXPECT_EQ(alva->screen().cells, Cells(40, 0));
    EXPECT_EQ(alva->problems(), (std::vector<std::string>{
                                    "unexpected byte 0x41 outside a frame: dropped",
                                    "unknown command ESC 0x58: dropped",
                                    "identity request broken off after 3 bytes: dropped",
                                    "write frame not closed by 0x0D (got 0x0A): dropped",
                                    "write of 2 cells from address 42 goes past the 43 addresses: dropped",
                                }));

    // Still in step: a request and a frame are taken as they come; the
    // last two addresses are the last two text cells.
    alva->receive(sim::Bytes{0x1B, 'F', 'U', 'N', 0x06, 0x0D, 0x0D, 0x1B, 'B', 41, 0x02, 0x0D, 0x1B, 0x0D}, reply);
    EXPECT_EQ(reply, (sim::Bytes{0x1B, 'I', 'D', '=', 1}));
    Cells expected(40, 0);
    expected[38] = 0x0D;
    expected[39] = 0x1B;
    EXPECT_EQ(alva->screen().cells, expected);
    EXPECT_EQ(alva->screen().refreshes, 1);
    EXPECT_EQ(alva->problems().size(), 5u);

    // A port open drops what came of a frame before it.
    alva->receive(sim::Bytes{0x0D, 0x1B, 'B', 0x00, 0x03, 0x77}, reply);
    alva->line_opened(0, reply);
    alva->receive(sim::Bytes{0x0D, 0x1B, 'B', 0x03, 0x01, 0x66, 0x0D}, reply);
    expected[0] = 0x66;
    EXPECT_EQ(alva->screen().cells, expected);
    EXPECT_EQ(alva->problems().back(), "command cut short: the host flushed the line");
    EXPECT_EQ(alva->problems().size(), 6u);

    // The same through the line, from a host that writes it itself.
    SimDisplay display("al");
    ASSERT_TRUE(host_writes(display.device.path(), {0x1B, 0x58, 0x0D, 0x1B, 'B', 0x04, 0x02, 0x33, 0x44, 0x0D}));
    Cells written(40, 0);
    written[1] = 0x33;
    written[2] = 0x44;
    EXPECT_TRUE(shows(display.device, written));
    EXPECT_EQ(problems(display.device, 1), std::vector<std::string>{"unknown command ESC 0x58: dropped"});
}

TEST(SimAl, AnyBytesFromTheHost)
{
    auto alva = make_emulator("al", "ABT380");
    const auto bytes = noise(3, 200000, {0x0D, 0x1B, 'B', 'F'});
    sim::Bytes reply;
    feed_in_pieces(*alva, bytes, 53, reply);
    // A run of carriage returns ends whatever frame was under way.
    alva->receive(sim::Bytes(300, 0x0D), reply);
    sim::Bytes frame{0x0D, 0x1B, 'B', 0x00, 85};
    frame.insert(frame.end(), 5, 0x11);
    frame.insert(frame.end(), 80, 0x3C);
    frame.push_back(0x0D);
    alva->receive(frame, reply);
    EXPECT_EQ(alva->screen().status, Cells(5, 0x11));
    EXPECT_EQ(alva->screen().cells, Cells(80, 0x3C));
}

// Status cells at the first addresses, text after them; the settings and
// function commands a host sends besides need no answer.
TEST(SimAl, StatusCellsComeFirstAndOtherCommandsAreTakenQuietly)
{
    struct Case {
        const char *model;
        std::size_t status, cells;
    } cases[] = {{"ABT340", 3, 40}, {"ABT380", 5, 80}, {"Alva Satellite 40", 0, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        auto alva = make_emulator("al", c.model);
        sim::Bytes reply;
        alva->receive(sim::Bytes{0x1B, 'F', 'U', 'N', 0x07, 0x0D, 0x1B, 'F', 'U', 'N', 0x0B, 0x0D,
                                 0x1B, 'P', 'A', 0x03, 0x00, 0x03, 0x02, 0x0D},
                      reply);
        EXPECT_TRUE(reply.empty());
        sim::Bytes frame{0x0D, 0x1B, 'B', 0x00, static_cast<std::uint8_t>(c.status + 2)};
        for (std::size_t i = 0; i < c.status; ++i) frame.push_back(static_cast<std::uint8_t>(0x41 + i));
        frame.insert(frame.end(), {0x07, 0x08, 0x0D});
        alva->receive(frame, reply);
        Cells status;
        for (std::size_t i = 0; i < c.status; ++i) status.push_back(static_cast<std::uint8_t>(0x41 + i));
        Cells cells(c.cells, 0);
        cells[0] = 0x07;
        cells[1] = 0x08;
        EXPECT_EQ(alva->screen().status, status);
        EXPECT_EQ(alva->screen().cells, cells);
        EXPECT_EQ(alva->screen().refreshes, 1);
        EXPECT_EQ(alva->problems(), std::vector<std::string>{});
    }
}

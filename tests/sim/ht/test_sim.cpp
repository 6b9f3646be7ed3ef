// The Handy Tech driver against the virtual Handy Tech display, through
// libtaktilo-7: what the application writes is what the display shows, and
// every key the display reports reaches the application as the right event.
#include "capture.h"
#include "sim_fixture.h"

#include <dlfcn.h>

using namespace simtest;

namespace {

// The driver's exported model record: id, name, status cells, cells.
struct ModelRecord {
    char id[10];
    char name[82];
    std::int32_t status;
    std::int32_t cells;
};
static_assert(sizeof(ModelRecord) == 100);

sim::Bytes reply_of(bool (sim::Emulator::*action)(int, sim::Bytes &), sim::Emulator &e, int arg)
{
    sim::Bytes reply;
    EXPECT_TRUE((e.*action)(arg, reply));
    return reply;
}

}  // namespace

TEST(SimHt, ShowsWhatTheApplicationWrote)
{
    SimDisplay display("ht");  // the Braille-Wave, the driver's model at load
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), 40);
    EXPECT_TRUE(shows(display.device, line(TAKTILO_VERSION_TEXT, 40)));

    taktilo_display("Handy Tech\x1b\x0d\x01\xff");
    EXPECT_TRUE(shows(display.device, line("Handy Tech\x1b\x0d\x01\xff", 40)));

    const std::string text("a\0b", 3);
    taktilo_write(text.data(), static_cast<int>(text.size()));
    taktilo_filter(0xC0, 0);
    taktilo_filter(0x80, 39);
    taktilo_filter(0x01, 40);  // past the line: nothing
    taktilo_render();
    Cells expected = line(text, 40);
    expected[0] |= 0xC0;
    expected[39] |= 0x80;
    EXPECT_TRUE(shows(display.device, expected));

    // Every refresh is one whole frame: banner, display, render.
    ASSERT_TRUE(display.device.wait_refreshes(3));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(display.device.screen().refreshes, 3);
    EXPECT_TRUE(display.device.screen().status.empty());
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(SimHt, EveryKindOfKeyArrives)
{
    SimDisplay display("ht", "", Table::builtin);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();

    ASSERT_TRUE(display.device.chord(0x01));  // a
    ASSERT_TRUE(display.device.chord(0xFF));  // all eight braille keys
    ASSERT_TRUE(display.device.chord(0x00));  // no dots: the space bar
    ASSERT_TRUE(display.device.key("space"));
    ASSERT_TRUE(display.device.key("f1"));
    for (const char *silent : {"f2", "f3", "f4"}) ASSERT_TRUE(display.device.key(silent));
    ASSERT_TRUE(display.device.routing(0));
    ASSERT_TRUE(display.device.routing(39));
    const std::vector<Key> expected{
        {KEY_DOTS, 0x61, 0x01}, {KEY_DOTS, 0xDB, 0xFF}, {KEY_DOTS, 32, 0x00}, {KEY_DOTS, 32, 0x00},
        {KEY_COMMAND, CMD_FORWARD}, {KEY_ROUTING, 0}, {KEY_ROUTING, 39},
    };
    EXPECT_EQ(seen(read_keys(expected.size())), expected);
    EXPECT_EQ(seen(keys_during(200ms)), std::vector<Key>{});

    // The space bar with braille keys is no key to the driver: a line in
    // the log, none on the application's output, and the next key still
    // arrives.
    std::vector<Key> after;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        ASSERT_TRUE(display.device.key("space+14"));
        ASSERT_TRUE(display.device.routing(7));
        after = seen(read_keys(1));
    });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloht: info: "), "unknown key combinaison\ncursor key\n");
    EXPECT_EQ(after, (std::vector<Key>{{KEY_ROUTING, 7}}));

    // Keys the display does not have.
    EXPECT_FALSE(display.device.routing(40));
    EXPECT_FALSE(display.device.key("f5"));
    EXPECT_FALSE(display.device.key("space+9"));
    EXPECT_EQ(taktilo_close(), 1);
}

// The display reports every key going down and coming up (0x80 added).
TEST(SimHt, KeyReportsOnTheLine)
{
    auto ht = make_emulator("ht", "ht80");
    sim::Bytes reply;
    ASSERT_TRUE(ht->chord(0x03, reply));
    EXPECT_EQ(reply, (sim::Bytes{0x0F, 0x0B, 0x8F, 0x8B}));
    reply.clear();
    ASSERT_TRUE(ht->chord(0xC0, reply));
    EXPECT_EQ(reply, (sim::Bytes{0x03, 0x1F, 0x83, 0x9F}));
    reply.clear();
    ASSERT_TRUE(ht->key("space+6", reply));
    EXPECT_EQ(reply, (sim::Bytes{0x10, 0x1B, 0x90, 0x9B}));
    EXPECT_EQ(reply_of(&sim::Emulator::routing, *ht, 79), (sim::Bytes{0x6F, 0xEF}));
    struct {
        const char *name;
        std::uint8_t down;
    } keys[] = {{"space", 0x10}, {"f1", 0x04}, {"f2", 0x08}, {"f3", 0x0C}, {"f4", 0x14}};
    for (const auto &k : keys) {
        reply.clear();
        ASSERT_TRUE(ht->key(k.name, reply)) << k.name;
        EXPECT_EQ(reply, (sim::Bytes{k.down, static_cast<std::uint8_t>(k.down + 0x80)})) << k.name;
    }
    reply.clear();
    EXPECT_FALSE(ht->routing(80, reply));
    EXPECT_FALSE(ht->key("space+", reply));
    EXPECT_TRUE(reply.empty());
}

struct HtModel {
    const char *id;
    int index;  // in the driver's model table
    int cells;
    int status;
};

void PrintTo(const HtModel &m, std::ostream *out) { *out << m.id; }

class SimHtModels : public testing::TestWithParam<HtModel> {};

// Reset by the driver, the display answers with its identity, and the
// driver opens the model it names: the display takes frames of its size.
TEST_P(SimHtModels, TheDisplaysModelIsDriven)
{
    const HtModel model = GetParam();
    SimDisplay display("ht", model.id);

    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_size(), model.cells);
    EXPECT_TRUE(shows(display.device, line(TAKTILO_VERSION_TEXT, static_cast<std::size_t>(model.cells))));
    void *plugin = dlopen("libtaktiloht-7.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto *htdevs = static_cast<const ModelRecord *>(dlsym(plugin, "htdevs"));
    auto *setbrlstat = reinterpret_cast<void (*)(const unsigned char *)>(dlsym(plugin, "setbrlstat"));
    ASSERT_TRUE(htdevs && setbrlstat);
    EXPECT_EQ(htdevs[model.index].cells, model.cells);
    EXPECT_EQ(htdevs[model.index].status, model.status);
    if (model.status) {
        EXPECT_EQ(display.device.screen().status, (Cells{0x01, 0x00, 0x00, 0x00}));
        const unsigned char status[4] = {0x11, 0x22, 0x33, 0x44};
        setbrlstat(status);
        taktilo_display("status");
        EXPECT_TRUE(shows(display.device, line("status", static_cast<std::size_t>(model.cells))));
        EXPECT_EQ(display.device.screen().status, (Cells{0x50, 0x22, 0x33, 0x44}));
    }
    ASSERT_TRUE(display.device.routing(model.cells - 1));
    EXPECT_EQ(seen(read_keys(1)), (std::vector<Key>{{KEY_ROUTING, model.cells - 1}}));
    EXPECT_EQ(display.device.problems().size(), 0u);
    EXPECT_EQ(taktilo_close(), 1);
    dlclose(plugin);
}

INSTANTIATE_TEST_SUITE_P(All, SimHtModels,
                         testing::Values(HtModel{"ht40", 0, 40, 4}, HtModel{"ht80", 1, 80, 4},
                                         HtModel{"brlwave", 2, 40, 0}, HtModel{"vario40", 3, 40, 4}),
                         [](const auto &p) { return std::string(p.param.id); });

TEST(SimHt, ModelsOnOffer)
{
    EXPECT_EQ(make_emulator("ht")->models(), (std::vector<std::string>{"ht40", "ht80", "brlwave", "vario40"}));
    EXPECT_EQ(make_emulator("ht", "1")->screen().cells.size(), 80u);
    std::string error;
    EXPECT_EQ(sim::make("ht", sim::Options{"ht20"}, error), nullptr);
    EXPECT_EQ(error, "unknown Handy Tech model 'ht20' (ht40, ht80, brlwave, vario40 or 0 to 3)");
}

// A byte that starts no frame is dropped; a frame that stops short is
// dropped after a pause on the line, and the next frame is shown.
TEST(SimHt, MalformedFramesAreReportedAndDropped)
{
    auto ht = make_emulator("ht", "ht40");
    sim::Bytes reply;
    const sim::Bytes garbage{0x02, 0x7E};
    ht->receive(garbage, reply);
    ht->tick(1000, reply);
    sim::Bytes partial{0x01, 0x50, 0x00, 0x00, 0x00, 0x01, 0x02};
    ht->receive(partial, reply);
    ht->tick(1010, reply);
    ht->tick(1400, reply);
    EXPECT_EQ(ht->problems().size(), 2u) << "no pause yet";
    ht->tick(1600, reply);
    ht->receive(partial, reply);
    ht->line_opened(1610, reply);  // a port open drops the rest at once
    ht->receive(sim::Bytes{0xFF}, reply);  // the reset: no frame, no problem, the identity
    EXPECT_EQ(reply, (sim::Bytes{0xFE, 0x89}));
    reply.clear();
    sim::Bytes frame{0x01, 0x09, 0x08, 0x07, 0x06};
    for (int i = 0; i < 40; ++i) frame.push_back(static_cast<std::uint8_t>(i + 0x40));
    ht->receive(frame, reply);
    EXPECT_EQ(ht->problems(), (std::vector<std::string>{
                                  "unexpected byte 0x02 outside a refresh frame: dropped",
                                  "unexpected byte 0x7E outside a refresh frame: dropped",
                                  "refresh frame cut short after 7 of 45 bytes: dropped",
                                  "refresh frame cut short after 7 of 45 bytes: the host flushed the line",
                              }));
    EXPECT_EQ(ht->screen().refreshes, 1);
    EXPECT_EQ(ht->screen().status, (Cells{0x09, 0x08, 0x07, 0x06}));
    EXPECT_EQ(ht->screen().cells, Cells(frame.begin() + 5, frame.end()));
    // Only the frame taken whole is acknowledged.
    EXPECT_EQ(reply, (sim::Bytes{0x7E}));

    // The same through the line, from a host that writes it itself.
    SimDisplay display("ht");
    sim::Bytes line_bytes{0x55, 0x01};
    for (int i = 0; i < 40; ++i) line_bytes.push_back(static_cast<std::uint8_t>(0xC0 + i));
    ASSERT_TRUE(host_writes(display.device.path(), line_bytes));
    EXPECT_TRUE(shows(display.device, Cells(line_bytes.begin() + 2, line_bytes.end())));
    EXPECT_EQ(problems(display.device, 1),
              std::vector<std::string>{"unexpected byte 0x55 outside a refresh frame: dropped"});
}

TEST(SimHt, AnyBytesFromTheHost)
{
    auto ht = make_emulator("ht", "ht80");
    const auto bytes = noise(7, 200000, {0x01, 0xFF});
    sim::Bytes reply;
    std::int64_t ms = 0;
    feed_in_pieces(*ht, bytes, 61, reply, [&] { ht->tick(ms += 3, reply); });
    ht->tick(ms += 1000, reply);
    sim::Bytes frame(85, 0x2A);
    frame[0] = 0x01;
    ht->receive(frame, reply);
    EXPECT_EQ(ht->screen().cells, Cells(80, 0x2A));
    // Nothing but the answers to the resets and one acknowledgement for
    // every frame taken whole.
    int acknowledged = 0;
    for (std::size_t i = 0; i < reply.size(); ++i) {
        if (reply[i] == 0x7E) {
            ++acknowledged;
            continue;
        }
        ASSERT_LT(i + 1, reply.size());
        EXPECT_EQ(reply[i], 0xFE) << i;
        EXPECT_EQ(reply[++i], 0x88) << i;
    }
    EXPECT_EQ(acknowledged, ht->screen().refreshes);
    EXPECT_GT(acknowledged, 1);
}

// Every refresh frame the display takes whole is acknowledged with 0x7E,
// right after its last byte; a reset is answered, not acknowledged.
TEST(SimHt, AcknowledgesEveryFrameItTakes)
{
    struct Case {
        const char *model;
        std::size_t frameBytes;  // header, status cells, cells
    };
    for (const Case &c : {Case{"brlwave", 41}, Case{"ht40", 45}, Case{"ht80", 85}}) {
        SCOPED_TRACE(c.model);
        auto ht = make_emulator("ht", c.model);
        sim::Bytes frame(c.frameBytes, 0x7E);  // cells that look like the acknowledgement
        frame[0] = 0x01;
        sim::Bytes reply;
        ht->receive(sim::Bytes(frame.begin(), frame.end() - 1), reply);
        EXPECT_TRUE(reply.empty()) << "acknowledged before its last byte";
        ht->receive(sim::Bytes{frame.back()}, reply);
        EXPECT_EQ(reply, (sim::Bytes{0x7E}));
        sim::Bytes two(frame);
        two.insert(two.end(), frame.begin(), frame.end());
        two.push_back(0xFF);
        reply.clear();
        ht->receive(two, reply);
        EXPECT_EQ(reply.size(), 4u);
        EXPECT_EQ(sim::Bytes(reply.begin(), reply.begin() + 3), (sim::Bytes{0x7E, 0x7E, 0xFE}));
        EXPECT_EQ(ht->screen().refreshes, 3);
    }
}

// The driver takes the acknowledgements quietly: no key, no line in the
// log, however many refreshes the application makes.
TEST(SimHt, TheDriverTakesTheAcknowledgementsQuietly)
{
    SimDisplay display("ht", "ht80");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_TRUE(display.device.wait_refreshes(1));
    std::vector<key_event> keys;
    const auto output = testsupport::capture_all("TAKTILO_LOG", [&] {
        for (int i = 0; i < 20; ++i) {
            taktilo_display(("refresh " + std::to_string(i)).c_str());
            ASSERT_TRUE(display.device.wait_refreshes(2 + i));
            for (key_event k; (k = taktilo_read()).type != KEY_NONE;) keys.push_back(k);
        }
        for (auto k : keys_during(200ms)) keys.push_back(k);
        ASSERT_TRUE(display.device.routing(5));
        for (auto k : read_keys(1)) keys.push_back(k);
    });
    EXPECT_EQ(seen(keys), (std::vector<Key>{{KEY_ROUTING, 5}}));
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(testsupport::log_lines(output.log, "libtaktiloht: "), "info: cursor key\n");
    EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
    EXPECT_EQ(taktilo_close(), 1);
}

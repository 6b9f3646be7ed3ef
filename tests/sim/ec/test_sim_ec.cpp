// The EcoBraille driver against the virtual EcoBraille display, through the
// library; and the virtual display on its own for what no driver sends.
#include "sim_fixture.h"

#include <chrono>
#include <random>
#include <thread>

namespace {

using namespace simtest;
using namespace std::chrono_literals;

// DLE STX opens a packet and DLE ETX closes it, but both values can also occur as data inside the
// body.
constexpr std::uint8_t DLE = 0x10, STX = 0x02, ETX = 0x03;

// Every dot goes through the display's bit order; dots 1 then dots 4 5 go
// out as 0x10 0x03, the bytes of the frame's trailer, inside the frame.
TEST(SimEcoBraille, ShowsWhatTheApplicationWrites)
{
    WatchedDisplay display("ec");
    ASSERT_TRUE(display.opens("EcoBraille", 20));

    sim::Screen screen = display.after([] { taktilo_display("Hello, EcoBraille!"); });
    EXPECT_EQ(screen.cells, line("Hello, EcoBraille!", 20));
    EXPECT_EQ(screen.status, Cells(2, 0x00));
    EXPECT_FALSE(screen.hasText);

    Cells expected;
    // Cells 8 and 9 put the trailer's two bytes in mid-frame, so this passes only if the display
    // finds the frame's end by counting body bytes and not by searching for DLE ETX.
    screen = display.after([&] {
        expected = render_patterns(20, {{0, 0x01}, {1, 0x02}, {2, 0x04}, {3, 0x08}, {4, 0x10}, {5, 0x20}, {6, 0x40},
                                        {7, 0x80}, {8, 0x01}, {9, 0x18}, {19, 0xFF}});
    });
    EXPECT_EQ(screen.cells, expected);

    // Cell 2 holds the last letter of the text and gets dots 7 and 8; -1 lies before the first
    // cell.
    screen = display.after([&] { expected = write_filter_render("eco", 20, {{2, 0xC0}, {-1, 0xFF}}); });
    EXPECT_EQ(screen.cells, expected);
    EXPECT_TRUE(display.device.problems().empty());
    EXPECT_EQ(taktilo_close(), 1);
}

// A row names a key and has -1 as its cell, or has nullptr and a cell number. The meaning of code
// follows type: the cell for KEY_ROUTING, a CMD_ value for KEY_COMMAND, the character for
// KEY_DOTS.
struct KeyCase {
    const char *name;  // key name, or nullptr with a routing cell
    int cell;
    int type;
    int code;
};

// With the built-in table, so that the space key's empty cell is a space.
TEST(SimEcoBraille, EveryKindOfKeyArrivesAsItsEvent)
{
    // Combinations are looked up as a whole: up+space gives the same command as home, while
    // help+down gives what down gives alone.
    const KeyCase cases[] = {
        {nullptr, 0, KEY_ROUTING, 0},       {nullptr, 7, KEY_ROUTING, 7},         {nullptr, 19, KEY_ROUTING, 19},
        {"down", -1, KEY_COMMAND, CMD_DOWN}, {"backward", -1, KEY_COMMAND, CMD_BACKWARD},
        {"space", -1, KEY_DOTS, ' '},        {"forward", -1, KEY_COMMAND, CMD_FORWARD},
        {"up", -1, KEY_COMMAND, CMD_UP},     {"help", -1, KEY_COMMAND, CMD_HELP},
        {"home", -1, KEY_COMMAND, CMD_HOME}, {"up+space", -1, KEY_COMMAND, CMD_HOME},
        {"end", -1, KEY_COMMAND, CMD_END},   {"help+down", -1, KEY_COMMAND, CMD_DOWN},
    };
    WatchedDisplay display("ec", "", Table::builtin);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    display.drain();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "routing " + std::to_string(c.cell));
        // The report is 9 bytes long for routing keys, single keys and combinations alike.
        key_event key = display.press(action(c.name, c.cell), 9);
        EXPECT_EQ(key.type, c.type);
        EXPECT_EQ(key.code, c.code);
        EXPECT_EQ(key.dots, 0);
    }
    // Cell 20 is one past the last of 20 cells, and "up+" ends in an empty key name. Each call
    // must return false, and the pending count below shows that no bytes went out either.
    EXPECT_FALSE(display.device.routing(20));
    EXPECT_FALSE(display.device.key("left"));
    EXPECT_FALSE(display.device.key("up+"));
    EXPECT_FALSE(display.device.chord(0x01));
    EXPECT_EQ(display.watch.pending(), 0);
    EXPECT_EQ(taktilo_close(), 1);
}

// The display announces itself with its cell count once the line is open,
// and the driver opens that model.
TEST(SimEcoBraille, TheDriverTakesTheModelFromTheAnnouncement)
{
    for (const auto &[model, cells] : {std::pair{"ECO20", 20}, std::pair{"ECO40", 40}, std::pair{"ECO80", 80}}) {
        SCOPED_TRACE(model);
        WatchedDisplay display("ec", model);
        ASSERT_TRUE(display.opens("EcoBraille", cells));
        // The text fills the whole width, so a cell count taken too small or too large would show
        // in the comparison.
        const std::string text(static_cast<std::size_t>(cells), 'e');
        EXPECT_EQ(display.after([&] { taktilo_display(text.c_str()); }).cells,
                  line(text, static_cast<std::size_t>(cells)));
        EXPECT_EQ(display.device.problems(), std::vector<std::string>{});
        EXPECT_EQ(taktilo_close(), 1);
    }
}

// 20 ms after the last flush of the host's port open, once: 0x10 0x02 0xF1,
// the cells in two decimal digits, three zero bytes, 0x10 0x03.
TEST(SimEcoBraille, AnnouncesItselfOnceTheLineIsOpen)
{
    // The announcement carries the cell count as two decimal digits in one byte, so 40 cells are
    // 0x40 and not 0x28.
    for (const auto &[model, m] : {std::pair{"ECO20", 0x20}, std::pair{"ECO40", 0x40}, std::pair{"ECO80", 0x80}}) {
        SCOPED_TRACE(model);
        auto ec = make_emulator("ec", model);
        sim::Bytes reply;
        ec->tick(1000, reply);
        ec->line_opened(1000, reply);
        // The second flush starts the wait again: 1005 + 20 = 1025, so the tick at 1024 must still
        // yield nothing. Since reply is not cleared, a repeated announcement by 3000 would make it
        // too long.
        ec->line_opened(1005, reply);
        ec->tick(1024, reply);
        EXPECT_TRUE(reply.empty());
        ec->tick(1025, reply);
        ec->tick(3000, reply);
        EXPECT_EQ(reply, (sim::Bytes{DLE, STX, 0xF1, static_cast<std::uint8_t>(m), 0x00, 0x00, 0x00, DLE, ETX}));
        EXPECT_EQ(ec->real_models(), (std::vector<std::string>{"ECO20", "ECO40", "ECO80"}));
    }
}

TEST(SimEcoBraille, AnswersTheIdentificationQueryWithItsRecord)
{
    const sim::Bytes query{DLE, STX, 0xF1, 0x57, 0x57, 0x57, DLE, ETX};
    // Here the cell count is a plain binary number, unlike in the announcement: 20 cells are 0x14
    // in this record and 0x20 there. An empty model means 20 cells, and a bare count such as "80"
    // is accepted as well as the ECO name.
    const std::pair<const char *, sim::Bytes> cases[] = {
        {"", {DLE, STX, 0x2E, 20, 2, 0x00, 0x00, DLE, ETX}},
        {"ECO40", {DLE, STX, 0x2E, 40, 4, 0x00, 0x00, DLE, ETX}},
        {"80", {DLE, STX, 0x2E, 80, 4, 0x00, 0x00, DLE, ETX}},
    };
    for (const auto &[model, record] : cases) {
        auto ec = make_emulator("ec", model);
        EXPECT_EQ(feed(*ec, query), record) << model;
        EXPECT_TRUE(ec->problems().empty());
    }
    std::string error;
    EXPECT_EQ(sim::make("ec", sim::Options{"ECO30"}, error), nullptr);
    EXPECT_EQ(error, "unknown EcoBraille model 'ECO30' (ECO20, ECO40, ECO80)");
    EXPECT_EQ(make_emulator("ec")->models(), (std::vector<std::string>{"ECO20", "ECO40", "ECO80"}));
}

// A 20-cell frame by hand: 0x61 DLE STX 0xBC, two status cells, the
// separator, twenty cells, DLE ETX. Wire 0x10 is dot 1, 0x03 dots 4 5,
// 0x08 dot 8, 0x80 dot 7.
sim::Bytes frame(std::uint8_t separator = 0x00)
{
    // The body is 2 status cells + 1 separator + 20 cells = 23 bytes; four cells are given here
    // and 16 blank ones follow. The first two cells, 0x10 0x03, look like the trailer.
    sim::Bytes bytes{0x61, DLE, STX, 0xBC, 0x10, 0x00, separator, 0x10, 0x03, 0x08, 0x80};
    bytes.insert(bytes.end(), 16, 0x00);
    bytes.insert(bytes.end(), {DLE, ETX});
    return bytes;
}
// The same cells in the library's order, where dot 1 is the lowest bit and dot 8 the highest: dots
// 4 5 are 0x08 + 0x10 = 0x18.
Cells frame_cells()
{
    Cells cells(20, 0x00);
    cells[0] = 0x01;
    cells[1] = 0x18;
    cells[2] = 0x80;
    cells[3] = 0x40;
    return cells;
}

sim::Bytes joined(std::initializer_list<sim::Bytes> parts)
{
    sim::Bytes all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(SimEcoBraille, MalformedFramesAreReportedAndDropped)
{
    const sim::Bytes body(23, 0x00);
    // A byte that breaks a packet off is judged again on its own, which is why 0x61 'A' gives two
    // problems and a missing trailer three. In the unknown packet, DLE 0x02 does not end the
    // skipping; only DLE ETX does. The frame with another separator is reported but still shown,
    // hence its final 1.
    const BadInput cases[] = {
        {"a stray byte", {'A'}, false, {}, {"unexpected byte 0x41 outside a packet: dropped"}},
        {"an unknown packet", {DLE, STX, 0x77, 0x01, DLE, 0x02, DLE, ETX}, false, {},
         {"unknown packet 0x77: dropped up to its DLE ETX"}},
        {"a frame without 0x61", joined({{DLE, STX, 0xBC}, body, {DLE, ETX}}), false, {},
         {"frame without its 0x61 before DLE STX: dropped"}},
        {"a frame without its trailer", joined({{0x61, DLE, STX, 0xBC}, body, {0x00, 0x00}}), false, {},
         {"packet 0xBC not closed by DLE ETX after its 23 body bytes: dropped",
          "unexpected byte 0x00 outside a packet: dropped", "unexpected byte 0x00 outside a packet: dropped"}},
        {"a frame that stops", {0x61, DLE, STX, 0xBC, 0, 0, 0, 0, 0}, true, {},
         {"packet 0xBC stopped arriving after 5 of 23 body bytes: dropped"}},
        {"0x61 alone", {0x61, 'A'}, false, {},
         {"0x61 not followed by a packet: dropped", "unexpected byte 0x41 outside a packet: dropped"}},
        {"DLE without STX", {DLE, 'A'}, false, {},
         {"DLE followed by 0x41, not STX: dropped", "unexpected byte 0x41 outside a packet: dropped"}},
        {"a query with another body", {DLE, STX, 0xF1, 0x57, 0x57, 0x58, DLE, ETX}, false, {},
         {"identification query with the body 57 57 58: dropped"}},
        {"a query behind 0x61", {0x61, DLE, STX, 0xF1, 0x57, 0x57, 0x57, DLE, ETX}, false, {},
         {"identification query behind 0x61: dropped"}},
        {"a frame with another separator", frame(0x01), false, {}, {"frame with the separator 0x01 instead of 0x00"}, 1},
    };
    // The sound frame after each bad input shows that the display has found its way back to the
    // start of a packet.
    for (const auto &c : cases)
        expect_reported_then_shown("ec", c, frame(), frame_cells(), {0x01, 0x00});
}

TEST(SimEcoBraille, SurvivesAnyBytes)
{
    auto ec = make_emulator("ec", "ECO80");
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(11);
    sim::Bytes noise(100000);
    // About a quarter of the noise is drawn from the bytes that packets are built of, to get the
    // parser past its first states more often. The 6 in the draw below must match the length of
    // this array.
    const std::uint8_t favourites[] = {0x61, DLE, STX, ETX, 0xBC, 0xF1};
    for (auto &b : noise) b = (random() & 3) == 0 ? favourites[random() % 6] : static_cast<std::uint8_t>(random());
    sim::Bytes reply;
    ec->tick(0, reply);
    ec->receive(noise, reply);
    ec->tick(5, reply);
    // The long gap makes the display give up a packet still open at the end of the noise;
    // otherwise it would swallow the start of the good frame as body.
    ec->tick(1000, reply);
    EXPECT_FALSE(ec->problems().empty());
    EXPECT_EQ(reply.size() % 9, 0u);  // whole identity records, if any
    // Five zero bytes precede the 80 cells, against three in the 20-cell frame: this model has
    // four status cells, not two, before the separator.
    sim::Bytes good{0x61, DLE, STX, 0xBC, 0, 0, 0, 0, 0};
    good.insert(good.end(), 80, 0x10);
    good.insert(good.end(), {DLE, ETX});
    // The noise may itself have held a valid frame, so the count is compared with its value just
    // before the good one.
    const int before = ec->screen().refreshes;
    feed(*ec, good);
    EXPECT_EQ(ec->screen().refreshes, before + 1);
    EXPECT_EQ(ec->screen().cells, Cells(80, 0x01));
}

}  // namespace

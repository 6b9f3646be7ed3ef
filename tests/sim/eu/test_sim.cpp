// The EuroBraille driver, through the library, against the virtual
// EuroBraille display; and the virtual display's own answers to what a host
// may send it.
#include "sim_fixture.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

using sim::Bytes;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t SOH = 0x01, EOT = 0x04, ACK = 0x06, DLE = 0x10, NAK = 0x15;

std::unique_ptr<sim::Emulator> make_emulator(const std::string &model = "")
{
    return simtest::make_emulator("eu", model);
}

// A host packet as the line carries it: payload escaped, counter as it is,
// checksum (XOR of payload and counter) escaped.
Bytes frame(const Bytes &payload, std::uint8_t counter = 0x90)
{
    auto control = [](std::uint8_t b) { return b == SOH || b == EOT || b == ACK || b == DLE || b == NAK; };
    Bytes out{SOH};
    std::uint8_t sum = counter;
    for (std::uint8_t b : payload) {
        if (control(b)) out.push_back(DLE);
        out.push_back(b);
        sum ^= b;
    }
    out.push_back(counter);
    if (control(sum)) out.push_back(DLE);
    out.push_back(sum);
    out.push_back(EOT);
    return out;
}

// The refresh payload of a display of `cells` cells: 'D' 'L' and 'D' 'P'.
Bytes refresh_payload(const std::string &text, const Bytes &dots)
{
    Bytes p{static_cast<std::uint8_t>(text.size() + 2), 'D', 'L'};
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(static_cast<std::uint8_t>(dots.size() + 2));
    p.push_back('D');
    p.push_back('P');
    p.insert(p.end(), dots.begin(), dots.end());
    return p;
}

std::string padded(const std::string &text, int cells)
{
    std::string line = text.substr(0, static_cast<std::size_t>(cells));
    line.resize(static_cast<std::size_t>(cells), ' ');
    return line;
}

// The library's translation of a line, cell by cell.
Bytes dots_of(const std::string &line)
{
    Bytes dots;
    for (unsigned char c : line) dots.push_back(taktilo_ascii2braille(c));
    return dots;
}

// What one direction of the byte log carried, split into packets (unescaped
// contents) and the single ACK and NAK bytes between them.
struct LineTraffic {
    std::vector<Bytes> packets;
    int acks = 0;
    int naks = 0;
};

LineTraffic traffic(const std::string &logFile, const std::string &direction)
{
    const Bytes stream = simtest::logged_bytes(logFile, direction);
    LineTraffic t;
    bool inside = false, escaped = false, nakReason = false;
    for (std::uint8_t b : stream) {
        if (inside) {
            if (escaped) {
                t.packets.back().push_back(b);
                escaped = false;
            } else if (b == DLE) {
                escaped = true;
            } else if (b == EOT) {
                inside = false;
            } else {
                t.packets.back().push_back(b);
            }
        } else if (nakReason) {
            nakReason = false;
        } else if (b == SOH) {
            inside = true;
            t.packets.emplace_back();
        } else if (b == ACK) {
            ++t.acks;
        } else if (b == NAK) {
            ++t.naks;
            nakReason = true;
        }
    }
    return t;
}

class VirtualEuroBraille : public ::testing::Test {
protected:
    void open(const std::string &model = "")
    {
        display = std::make_unique<sim::VirtualDevice>(make_emulator(model), logFile);
        sandbox.display_config("braille-driver eu\nbraille-device " + display->path() + "\n");
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        opened = true;
    }
    void TearDown() override
    {
        if (opened) {
            EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
        }
        if (display) {
            EXPECT_EQ(display->problems(), std::vector<std::string>{});
        }
    }

    testsupport::Sandbox sandbox;
    std::string logFile = sandbox.path() + "/eu.log";
    std::unique_ptr<sim::VirtualDevice> display;
    bool opened = false;
};

struct ModelCase {
    std::string model;
    int cells;
};
void PrintTo(const ModelCase &c, std::ostream *os) { *os << "model '" << c.model << "', " << c.cells << " cells"; }

class VirtualEuroBrailleModels : public VirtualEuroBraille, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(VirtualEuroBrailleModels, ShowsWhatTheApplicationWrote)
{
    const int cells = GetParam().cells;
    open(GetParam().model);
    EXPECT_EQ(std::string(taktilo_geterror()),
              TAKTILO_VERSION_TEXT " with EuroBraille backend / 1 rows of " + std::to_string(cells) + " cells");
    EXPECT_EQ(taktilo_size(), cells);

    // The library shows its version when it opens the display.
    ASSERT_TRUE(display->wait_refreshes(1));
    sim::Screen screen = display->screen();
    EXPECT_EQ(screen.text, padded(TAKTILO_VERSION_TEXT, cells));
    EXPECT_EQ(screen.cells, dots_of(padded(TAKTILO_VERSION_TEXT, cells)));

    const std::string line = "Hello, braille! 0123456789 {|}~ \x01\x04\x10\x15";
    taktilo_display(line.c_str());
    ASSERT_TRUE(display->wait_refreshes(2));
    screen = display->screen();
    EXPECT_EQ(screen.text, padded(line, cells));
    EXPECT_EQ(screen.cells, dots_of(padded(line, cells)));
    EXPECT_EQ(screen.refreshes, 2);

    // Raw dots added to the first and the last cell reach the display too.
    taktilo_write("ab", 2);
    taktilo_filter(0xC0, 0);
    taktilo_filter(0x81, cells - 1);
    taktilo_render();
    ASSERT_TRUE(display->wait_refreshes(3));
    screen = display->screen();
    Bytes expected = dots_of(padded("ab", cells));
    expected[0] |= 0xC0;
    expected[static_cast<std::size_t>(cells - 1)] |= 0x81;
    EXPECT_EQ(screen.cells, expected);
    EXPECT_EQ(screen.text, padded("ab", cells));
}

INSTANTIATE_TEST_SUITE_P(Models, VirtualEuroBrailleModels,
                         ::testing::Values(ModelCase{"", 40}, ModelCase{"20", 20}, ModelCase{"80", 80},
                                           ModelCase{"90", 90}),
                         [](const auto &test) { return "cells" + std::to_string(test.param.cells); });

TEST_F(VirtualEuroBraille, ChordsArriveWithTheirDots)
{
    open();
    // Dots that need DLE on the line (0x01, 0x04, 0x06, 0x10, 0x15), dots 7 and 8, the empty chord.
    const Bytes chords{0x01, 0x00, 0x04, 0x06, 0x10, 0x15, 0x3F, 0x40, 0x80, 0xC0, 0xFF, 0x1B, 0x13};
    for (std::uint8_t dots : chords) ASSERT_TRUE(display->chord(dots));
    auto events = simtest::read_keys(chords.size());
    ASSERT_EQ(events.size(), chords.size());
    for (std::size_t i = 0; i < chords.size(); ++i) {
        SCOPED_TRACE("chord " + std::to_string(chords[i]));
        EXPECT_EQ(events[i].type, KEY_DOTS);
        EXPECT_EQ(events[i].dots, chords[i]);
        EXPECT_EQ(events[i].code, taktilo_braille2ascii(chords[i]));
    }
    EXPECT_EQ(events[0].code, 'a');
    EXPECT_EQ(events[1].code, ' ');
}

TEST_F(VirtualEuroBraille, EveryRoutingKeyGivesItsCell)
{
    open();
    for (int cell = 0; cell < 40; ++cell) ASSERT_TRUE(display->routing(cell));
    EXPECT_FALSE(display->routing(40));
    EXPECT_FALSE(display->routing(-1));
    auto events = simtest::read_keys(40);
    ASSERT_EQ(events.size(), 40u);
    for (int cell = 0; cell < 40; ++cell) {
        EXPECT_EQ(events[static_cast<std::size_t>(cell)].type, KEY_ROUTING) << cell;
        EXPECT_EQ(events[static_cast<std::size_t>(cell)].code, cell);
    }
}

TEST_F(VirtualEuroBraille, FunctionKeysGiveTheirCommands)
{
    open();
    const std::vector<std::pair<std::string, int>> keys{
        {"return", CMD_RETURN}, {"backward", CMD_BACKWARD}, {"forward", CMD_FORWARD},
        {"#", CMD_RETURN},      {"4", CMD_BACKWARD},        {"6", CMD_FORWARD},
        {"M", CMD_BACKWARD},    {"E", CMD_FORWARD},
    };
    for (const auto &[name, code] : keys) {
        ASSERT_TRUE(display->key(name)) << name;
        // A key letter the driver does not know yields nothing between them.
        ASSERT_TRUE(display->key("x"));
    }
    EXPECT_FALSE(display->key("nonsense"));
    EXPECT_FALSE(display->key(""));
    auto events = simtest::read_keys(keys.size() + 1, 1500ms);
    ASSERT_EQ(events.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(events[i].type, KEY_COMMAND) << keys[i].first;
        EXPECT_EQ(events[i].code, keys[i].second) << keys[i].first;
    }
}

TEST_F(VirtualEuroBraille, EveryPacketIsAcknowledgedBothWays)
{
    open();
    ASSERT_TRUE(display->wait_refreshes(1));
    taktilo_display("ack");
    ASSERT_TRUE(display->wait_refreshes(2));
    display->chord(0x07);
    display->routing(4);
    display->key("forward");
    ASSERT_EQ(simtest::read_keys(3).size(), 3u);
    // The host's acknowledgements of the last reports reach the device a moment later.
    LineTraffic host, device;
    for (auto deadline = Clock::now() + 3s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        host = traffic(logFile, "host->device");
        device = traffic(logFile, "device->host");
        if (host.acks >= 4) break;
    }
    // The device: the identity answer and three reports; each acknowledged by the host.
    ASSERT_EQ(device.packets.size(), 4u);
    EXPECT_EQ(host.acks, 4);
    EXPECT_EQ(host.naks, 0);
    // The host: the identity request and two refreshes; each acknowledged by the device.
    ASSERT_EQ(host.packets.size(), 3u);
    EXPECT_EQ(device.acks, 3);
    EXPECT_EQ(device.naks, 0);
    Bytes request{0x02, 'S', 'I', 0x03, 'M', 'P', '7'};
    EXPECT_EQ(Bytes(host.packets[0].begin(), host.packets[0].end() - 2), request);
    // The identity answer: the model letters and the digit of a 40-cell display.
    EXPECT_EQ(Bytes(device.packets[0].begin(), device.packets[0].end() - 2), (Bytes{5, 'S', 'I', 'C', 'E', '4'}));
}

// ---- The virtual display alone ---------------------------------------------

TEST(VirtualEuroBrailleDevice, AnswersTheIdentityRequestExactly)
{
    auto eu = make_emulator();
    Bytes reply;
    eu->receive(frame({0x02, 'S', 'I', 0x03, 'M', 'P', '7'}, 0x7F), reply);
    // ACK, then SOH 05 'S' 'I' 'C' 'E' '4' (a Clio 40), counter 0x80,
    // checksum 0x05^0x53^0x49^0x43^0x45^0x34^0x80 = 0xAD, EOT.
    EXPECT_EQ(reply, (Bytes{0x06, 0x01, 0x05, 0x53, 0x49, 0x43, 0x45, 0x34, 0x80, 0xAD, 0x04}));
    EXPECT_TRUE(eu->problems().empty());

    // The sizes of real displays answer as a Clio, the others with "EB".
    for (const auto &[model, letters] : std::vector<std::pair<std::string, std::string>>{
             {"20", "CE2"}, {"80", "CE8"}, {"10", "EB1"}, {"30", "EB3"}, {"90", "EB9"}}) {
        SCOPED_TRACE(model);
        auto other = make_emulator(model);
        reply.clear();
        other->receive(frame({0x02, 'S', 'I'}), reply);
        ASSERT_EQ(reply.size(), 11u);
        EXPECT_EQ(std::string(reply.begin() + 5, reply.begin() + 8), letters);
    }
    EXPECT_EQ(eu->real_models(), (std::vector<std::string>{"20", "40", "80"}));
}

// A probe for another EuroBraille protocol, STX ... ETX, gets no answer and
// leaves the display in step.
TEST(VirtualEuroBrailleDevice, IgnoresTheProbeOfAnotherProtocol)
{
    auto eu = make_emulator();
    Bytes reply;
    eu->receive(Bytes{0x02, 0x00, 0x04, 0x53, 0x49, 0x03}, reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(eu->problems(), std::vector<std::string>{});
    eu->receive(frame({0x02, 'S', 'I'}), reply);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[0], 0x06);
    EXPECT_EQ(eu->problems(), std::vector<std::string>{});
}

TEST(VirtualEuroBrailleDevice, KeyReportsEscapeControlBytesAndCountFrom0x80)
{
    auto eu = make_emulator();
    Bytes reply;
    // Length byte 0x04 and dots 0x15 both go behind DLE; checksum 0x04^0x4B^0x42^0x15^0x00^0x80 = 0x98.
    ASSERT_TRUE(eu->chord(0x15, reply));
    EXPECT_EQ(reply, (Bytes{0x01, 0x10, 0x04, 0x4B, 0x42, 0x10, 0x15, 0x00, 0x80, 0x98, 0x04}));
    // Dots 7 and 8 in the second data byte: 0x04^0x4B^0x42^0x01^0x03^0x81 = 0x8E.
    reply.clear();
    ASSERT_TRUE(eu->chord(0xC1, reply));
    EXPECT_EQ(reply, (Bytes{0x01, 0x10, 0x04, 0x4B, 0x42, 0x10, 0x01, 0x03, 0x81, 0x8E, 0x04}));
    // Routing key over cell 0 reports cell 1: 0x03^0x4B^0x49^0x01^0x82 = 0x82.
    reply.clear();
    ASSERT_TRUE(eu->routing(0, reply));
    EXPECT_EQ(reply, (Bytes{0x01, 0x03, 0x4B, 0x49, 0x10, 0x01, 0x82, 0x82, 0x04}));
    // Function key '#': 0x03^0x4B^0x54^0x23^0x83 = 0xBC.
    reply.clear();
    ASSERT_TRUE(eu->key("return", reply));
    EXPECT_EQ(reply, (Bytes{0x01, 0x03, 0x4B, 0x54, 0x23, 0x83, 0xBC, 0x04}));

    // 0x84 ... 0xFF, then 0x80 again: the counter is the byte before the checksum.
    std::vector<int> counters;
    for (int i = 0; i < 126; ++i) {
        reply.clear();
        ASSERT_TRUE(eu->routing(1, reply));  // 01 03 'K' 'I' 02 counter checksum 04, nothing escaped
        ASSERT_EQ(reply.size(), 8u);
        counters.push_back(reply[5]);
    }
    EXPECT_EQ(counters.front(), 0x84);
    EXPECT_EQ(counters[123], 0xFF);
    EXPECT_EQ(counters[124], 0x80);
    EXPECT_EQ(counters[125], 0x81);
}

struct BadFrame {
    const char *name;
    Bytes bytes;
    Bytes reply;
    const char *problem;
};

TEST(VirtualEuroBrailleDevice, MalformedHostFramesAreReportedAndDropped)
{
    const std::string text40(40, 'x');
    const Bytes dots40(40, 0x2D);
    Bytes badSum = frame(refresh_payload(text40, dots40));
    badSum[badSum.size() - 2] ^= 0x20;
    Bytes overlong{SOH};
    overlong.insert(overlong.end(), 3000, 'A');
    overlong.push_back(EOT);
    Bytes unknownThenRefresh{4, 'Z', 'Z', 1, 2};
    const std::vector<BadFrame> cases{
        {"bad checksum", badSum, {NAK, 0x01}, "checksum"},
        {"too short", {SOH, 0x7F, EOT}, {}, "too short"},
        {"empty", {SOH, EOT}, {}, "too short"},
        {"sub-message past the end", frame({5, 'D', 'L', 'a'}), {ACK}, "does not fit"},
        {"sub-message of length 1", frame({1, 'D'}), {ACK}, "does not fit"},
        {"sub-message longer than 127", frame(Bytes(131, 0x80)), {ACK}, "does not fit"},
        {"text line of the wrong width", frame({5, 'D', 'L', 'a', 'b', 'c'}), {ACK}, "text line of 3 cells"},
        {"dot patterns of the wrong width", frame({3, 'D', 'P', 0xFF}), {ACK}, "dot patterns of 1 cells"},
        {"unknown sub-message", frame(unknownThenRefresh), {ACK}, "unknown sub-message 'Z' 'Z'"},
        {"byte outside a packet", {'A'}, {}, "outside a packet"},
        {"unescaped ACK inside", {SOH, 'A', ACK}, {}, "unescaped 0x06"},
        {"packet cut by SOH", {SOH, 'A', 'B'}, {}, ""},
        {"overlong packet", overlong, {}, "longer than 1024"},
        {"NAK from the host", {NAK, 0x02}, {}, "refused a packet of the display (NAK, reason 0x02)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto eu = make_emulator();
        Bytes reply;
        eu->receive(c.bytes, reply);
        EXPECT_EQ(reply, c.reply);
        if (*c.problem) {
            ASSERT_EQ(eu->problems().size(), 1u);
            EXPECT_NE(eu->problems()[0].find(c.problem), std::string::npos) << eu->problems()[0];
        } else {
            EXPECT_TRUE(eu->problems().empty());
        }
        EXPECT_EQ(eu->screen().refreshes, 0);
        EXPECT_EQ(eu->screen().text, std::string(40, ' '));
        // A sound refresh afterwards is taken as usual.
        reply.clear();
        eu->receive(frame(refresh_payload(text40, dots40)), reply);
        EXPECT_EQ(reply.back(), ACK);
        EXPECT_EQ(eu->screen().refreshes, 1);
        EXPECT_EQ(eu->screen().text, text40);
        EXPECT_EQ(eu->screen().cells, dots40);
    }
}

TEST(VirtualEuroBrailleDevice, UnknownSubMessagesArePassedOver)
{
    auto eu = make_emulator("20");
    Bytes payload{4, 'Z', 'Z', 1, 2};
    Bytes refresh = refresh_payload(std::string(20, 'q'), Bytes(20, 0x1F));
    payload.insert(payload.end(), refresh.begin(), refresh.end());
    Bytes reply;
    eu->receive(frame(payload), reply);
    EXPECT_EQ(reply, Bytes{ACK});
    EXPECT_EQ(eu->screen().refreshes, 1);
    EXPECT_EQ(eu->screen().text, std::string(20, 'q'));
    EXPECT_EQ(eu->problems().size(), 1u);
}

TEST(VirtualEuroBrailleDevice, RandomBytesNeverBreakIt)
{
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        auto eu = make_emulator();
        Bytes noise(static_cast<std::size_t>(random() % 600));
        for (auto &b : noise) {
            // Mostly control bytes and small lengths, so that the parser's paths are all taken.
            std::uint32_t r = random();
            static constexpr std::uint8_t interesting[] = {SOH, EOT, ACK, DLE, NAK, 0x02, 'S', 'I', 'D', 'L', 'P', 42};
            b = (r & 1) ? interesting[(r >> 1) % sizeof interesting] : static_cast<std::uint8_t>(r >> 8);
        }
        Bytes reply;
        eu->receive(noise, reply);
        // Two EOTs bring the line back from any state; then a sound refresh is taken.
        eu->receive(Bytes{EOT, EOT}, reply);
        int before = eu->screen().refreshes;
        reply.clear();
        eu->receive(frame(refresh_payload(std::string(40, 'r'), Bytes(40, 0x3C))), reply);
        ASSERT_EQ(reply, Bytes{ACK}) << "round " << round;
        EXPECT_EQ(eu->screen().refreshes, before + 1);
        EXPECT_EQ(eu->screen().text, std::string(40, 'r'));
        EXPECT_LE(eu->problems().size(), 1000u);
    }
}

TEST(VirtualEuroBrailleDevice, ModelsAreTheCellCounts)
{
    auto eu = make_emulator();
    EXPECT_EQ(eu->models(), (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90"}));
    EXPECT_EQ(eu->screen().cells.size(), 40u);
    EXPECT_TRUE(eu->screen().hasText);
    for (const char *bad : {"0", "00", "100", "45", "x", "4"}) {
        std::string error;
        EXPECT_EQ(sim::make("eu", sim::Options{bad}, error), nullptr) << bad;
        EXPECT_EQ(error, std::string("unknown EuroBraille model '") + bad +
                             "' (models: 10 20 30 40 50 60 70 80 90 cells)");
    }
}

TEST(VirtualEuroBrailleDevice, BadFramesAreNotedInTheLog)
{
    testsupport::Sandbox sandbox;
    const std::string log = sandbox.path() + "/bad.log";
    {
        sim::VirtualDevice device(make_emulator(), log);
        ASSERT_TRUE(simtest::host_writes(device.path(), {'A', SOH, 0x7F, EOT}));
        EXPECT_EQ(simtest::problems(device, 2).size(), 2u);
    }
    const std::string text = testsupport::read_file(log);
    EXPECT_NE(text.find("host->device 41 01 7F 04"), std::string::npos) << text;
    EXPECT_NE(text.find("problem: byte 0x41 outside a packet"), std::string::npos) << text;
    EXPECT_NE(text.find("problem: packet of 1 bytes, too short; dropped"), std::string::npos) << text;
}

}  // namespace

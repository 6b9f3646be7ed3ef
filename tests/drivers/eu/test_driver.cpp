// The EuroBraille plug-in through its entry points, against a
// pseudo-terminal that answers as the display would.
#include "display_driver.h"
#include "eu_device.h"
#include "port_probe.h"
#include "pty_device.h"
#include "taktilo.h"
#include "waits.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using eutest::Bytes;
using eutest::frame;
using testsupport::hex;
using testsupport::ms_since;
using testsupport::PtyDevice;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Driver : testsupport::DisplayDriver {
    Driver() : DisplayDriver("libtaktiloeu") {}
};

// The request with its first counter and its checksum, worked out by hand:
// XOR 02^53^49^03^4D^50^37 = 31, ^7F = 4E.
const Bytes firstRequest{0x01, 0x02, 0x53, 0x49, 0x03, 0x4D, 0x50, 0x37, 0x7F, 0x4E, 0x04};

// Calls readbrl until the device has seen `acks` acknowledgements in all and
// a call then finds nothing more; returns the keys on the way.
std::vector<key_event> read_keys(Driver &d, PtyDevice &device, std::size_t acks)
{
    std::vector<key_event> keys;
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end) {
        key_event k = d.readbrl();
        if (k.type != KEY_NONE) {
            keys.push_back(k);
            continue;
        }
        if (eutest::count_byte(device.received(), 0x06) >= acks) break;
        std::this_thread::sleep_for(1ms);
    }
    return keys;
}

// A line of spaces without dots.
void blank(display_info &info)
{
    for (int i = 0; i < info.width; ++i) {
        info.text[i] = ' ';
        info.dots[i] = 0;
    }
}

// An opened 40-cell display, with what the handshake wrote forgotten.
struct EuOpened : ::testing::Test {
    PtyDevice device;
    Driver d;
    display_info info{};
    void SetUp() override
    {
        device.set_responder(eutest::answer_identity({'4'}));
        ASSERT_EQ(d.initbrl(&info, device.path().c_str()), 1) << d.geterror();
        ASSERT_EQ(info.width, 40);
        ASSERT_TRUE(device.wait_for(firstRequest.size() + 1));  // the request and the ACK of the answer
        device.wait_quiet(50ms);
        device.clear();
    }
    void TearDown() override { d.closebrl(&info); }
};

}  // namespace

TEST(EuDriver, NameAndNoStatusCells)
{
    Driver d;
    EXPECT_STREQ(d.identbrl(), "EuroBraille");
    const unsigned char status[4] = {1, 2, 3, 4};
    d.setbrlstat(status);  // no status cells: nothing happens, nothing is sent
    EXPECT_STREQ(d.geterror(), "");
}

TEST(EuDriver, HandshakeLearnsCellCountAndAcknowledges)
{
    PtyDevice device;
    device.set_responder(eutest::answer_identity({'4'}));
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    display_info &info = d.info;
    // The answer is taken as soon as it has come, well within the second
    // that a request is given.
    EXPECT_LT(d.took, 500ms);
    EXPECT_EQ(info.width, 40);
    EXPECT_EQ(info.height, 1);
    ASSERT_NE(info.dots, nullptr);
    ASSERT_NE(info.text, nullptr);
    info.dots[39] = 0xFF;  // both buffers hold 40 cells
    info.text[39] = 'x';

    Bytes expected = firstRequest;
    expected.push_back(0x06);  // the identity packet is acknowledged
    EXPECT_EQ(hex(eutest::settle(device, expected.size())), hex(expected));
    d.closebrl(&info);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.dots, nullptr);
    EXPECT_EQ(info.text, nullptr);
    d.closebrl(&info);  // a second close does nothing more
}

TEST(EuDriver, IdentityDigitSetsCellCount)
{
    const std::pair<std::uint8_t, int> cases[] = {{'1', 10}, {'8', 80}, {'9', 90}};
    for (auto [digit, cells] : cases) {
        PtyDevice device;
        device.set_responder(eutest::answer_identity({digit}));
        Driver d;  // a fresh load: nothing learned yet
        display_info info{};
        ASSERT_EQ(d.initbrl(&info, device.path().c_str()), 1) << digit;
        EXPECT_EQ(info.width, cells) << digit;
        d.closebrl(&info);
    }
}

TEST(EuDriver, IdentityWithoutASizeIsAskedForAgainAtOnce)
{
    // '0', then a byte that is no digit, then '2': only the third answer counts.
    PtyDevice device;
    device.set_responder(eutest::answer_identity({'0', 0xB5, '2'}));
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    display_info &info = d.info;
    // Each answer without a size had the request asked again at once.
    EXPECT_LT(d.took, 1000ms);
    EXPECT_EQ(info.width, 20);

    auto sent = eutest::packets(device.wait_quiet(50ms));
    ASSERT_EQ(sent.size(), 3u);
    const std::uint8_t counters[] = {0x7F, 0x80, 0x81};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].payload, eutest::identity_request());
        EXPECT_EQ(sent[i].counter, counters[i]);
        EXPECT_EQ(sent[i].checksum, 0x31 ^ counters[i]);
    }
    d.closebrl(&info);
}

TEST(EuDriver, SilentDisplayFailsAfterOneRequestsWaitAndReleasesThePort)
{
    PtyDevice device;
    Driver d;
    EXPECT_EQ(d.init(device.path()), 0);
    display_info &info = d.info;
    // The second a request is given, less the clock's granularity; room for
    // a loaded machine.
    EXPECT_GE(d.took, 998ms);
    EXPECT_LT(d.took, 2500ms);
    EXPECT_EQ(std::string(d.geterror()), "No answer from the EuroBraille display on " + device.path());
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.dots, nullptr);

    auto sent = eutest::packets(device.wait_quiet(50ms));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].counter, 0x7F);

    // The port was closed: a display that now answers is opened at once,
    // and the request goes on with the next counter.
    device.clear();
    device.set_responder(eutest::answer_identity({'4'}));
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    sent = eutest::packets(device.wait_quiet(50ms));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].counter, 0x80);
    d.closebrl(&info);
}

TEST(EuDriver, RequestTheDisplayRefusedIsAskedAgainAtOnce)
{
    PtyDevice device;
    auto requests = std::make_shared<int>(0);
    device.set_responder([requests](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (eutest::count_requests(Bytes(chunk.begin(), chunk.end())) == 0) return Bytes{};
        if (++*requests == 1) return Bytes{0x15, 0x01};  // refused: bad checksum
        return frame(eutest::identity_answer('4'), 0x80);
    });
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    EXPECT_EQ(d.info.width, 40);
    EXPECT_LT(d.took, 1000ms);  // no wait for the refused request
    const auto sent = eutest::packets(eutest::settle(device, 2 * firstRequest.size() + 1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].counter, 0x7F);
    EXPECT_EQ(sent[1].counter, 0x80);
    EXPECT_EQ(sent[1].payload, eutest::identity_request());
    d.closebrl(&d.info);
}

TEST(EuDriver, DisplayThatGoesAwayDuringTheHandshakeEndsItAtOnce)
{
    PtyDevice device;
    std::thread gone;
    device.set_responder([&](std::span<const std::uint8_t>, const Bytes &) {
        if (!gone.joinable()) gone = std::thread([&] {
            std::this_thread::sleep_for(50ms);
            device.hang_up();
        });
        return Bytes{};
    });
    Driver d;
    EXPECT_EQ(d.init(device.path()), 0);
    // The responder runs under the device's lock: with it gone, `gone` is
    // this thread's to look at.
    device.set_responder(nullptr);
    if (gone.joinable()) gone.join();
    EXPECT_EQ(std::string(d.geterror()), "No answer from the EuroBraille display on " + device.path());
    // Not the second a silent display is given, nor a spin through the requests.
    EXPECT_LT(d.took, 900ms);
    EXPECT_EQ(d.info.dots, nullptr);
}

TEST(EuDriver, IdentityThatComesLateWithinTheWaitStillOpens)
{
    PtyDevice device;
    auto answer = eutest::answer_identity({'4'});
    device.set_responder([answer](std::span<const std::uint8_t> chunk, const Bytes &all) mutable {
        Bytes reply = answer(chunk, all);
        if (!reply.empty()) std::this_thread::sleep_for(800ms);
        return reply;
    });
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    EXPECT_EQ(d.info.width, 40);
    EXPECT_GE(d.took, 800ms);
    EXPECT_EQ(eutest::count_requests(eutest::settle(device, firstRequest.size() + 1)), 1u);
    d.closebrl(&d.info);
}

TEST(EuDriver, KeysBeforeTheIdentityAreKeptInOrder)
{
    PtyDevice device;
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (eutest::count_requests(Bytes(chunk.begin(), chunk.end())) == 0) return Bytes{};
        // Two key packets, then the answer in a packet with a key behind it.
        Bytes reply = frame({0x03, 'K', 'I', 0x03, 0x03, 'K', 'T', '#'}, 0x80);
        const Bytes second = frame({0x04, 'K', 'B', 0x01, 0x00}, 0x81);
        Bytes third{0x05, 'S', 'I', 'N', 'B', '4', 0x03, 'K', 'T', 'E'};
        third = frame(third, 0x82);
        reply.insert(reply.end(), second.begin(), second.end());
        reply.insert(reply.end(), third.begin(), third.end());
        return reply;
    });
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    EXPECT_EQ(d.info.width, 40);
    const std::pair<int, int> expected[] = {
        {KEY_ROUTING, 2}, {KEY_COMMAND, CMD_RETURN}, {KEY_DOTS, 0x01}, {KEY_COMMAND, CMD_FORWARD}};
    for (auto [type, value] : expected) {
        const key_event k = d.readbrl();
        EXPECT_EQ(k.type, type);
        EXPECT_EQ(type == KEY_DOTS ? k.dots : k.code, value);
    }
    EXPECT_EQ(d.readbrl().type, KEY_NONE);
    // Each packet acknowledged once.
    Bytes expectedWire = firstRequest;
    expectedWire.insert(expectedWire.end(), {0x06, 0x06, 0x06});
    EXPECT_EQ(hex(eutest::settle(device, expectedWire.size())), hex(expectedWire));
    d.closebrl(&d.info);
}

TEST(EuDriver, PortThatCannotBeOpened)
{
    Driver d;
    testsupport::expect_port_refused(d);
}

TEST_F(EuOpened, RefreshSendsTextAndDotsInOnePacket)
{
    // A line whose characters and dots hold every control byte.
    const std::string text = std::string("Hello\x01\x04\x06\x10\x15") + std::string(30, ' ');
    for (int i = 0; i < 40; ++i) {
        info.text[i] = text[static_cast<std::size_t>(i)];
        info.dots[i] = static_cast<unsigned char>(i * 7);  // 0, 7, 0E, 15, ... includes 0x15
    }
    info.dots[1] = 0x01;
    info.dots[2] = 0x04;
    info.dots[4] = 0x06;
    info.dots[5] = 0x10;
    d.writebrl(&info);

    Bytes payload{42, 'D', 'L'};
    payload.insert(payload.end(), text.begin(), text.end());
    payload.insert(payload.end(), {42, 'D', 'P'});
    payload.insert(payload.end(), info.dots, info.dots + 40);
    ASSERT_EQ(payload.size(), 86u);
    const Bytes expected = frame(payload, 0x80);  // the packet after the request
    EXPECT_EQ(hex(eutest::settle(device, expected.size())), hex(expected));
}

TEST(EuDriver, CounterWrapsFrom255To128)
{
    // A 10-cell display, so that 130 packets pass quickly: 30 bytes each.
    PtyDevice device;
    device.set_responder(eutest::answer_identity({'1'}));
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    display_info &info = d.info;
    eutest::settle(device, firstRequest.size() + 1);
    device.clear();
    // The request took 0x7F; refreshes take 0x80 to 0xFF, then 0x80 again.
    // Each refresh shows other cells; the application goes on reading, where
    // a refresh that waited for the line goes out.
    for (int i = 0; i < 130; ++i) {
        blank(info);
        info.dots[0] = static_cast<unsigned char>(0x20 + i % 64);
        info.dots[1] = static_cast<unsigned char>(0x20 + i / 64);
        d.writebrl(&info);
        d.readbrl();
    }
    for (int i = 0; i < 20; ++i) {
        d.readbrl();
        std::this_thread::sleep_for(10ms);
    }
    // Frames may have been replaced while they waited; the counters on the
    // line run on regardless, and the last frame is the last refresh.
    const auto sent = eutest::packets(device.wait_quiet());
    ASSERT_GE(sent.size(), 130u / 2);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const int expected = i < 128 ? 0x80 + static_cast<int>(i) : 0x80 + static_cast<int>(i - 128);
        ASSERT_EQ(sent[i].counter, expected) << i;
    }
    EXPECT_EQ(sent.back().payload[3 + 10 + 3], 0x20 + 129 % 64);
    EXPECT_EQ(sent.back().payload[3 + 10 + 4], 0x20 + 129 / 64);
    d.closebrl(&info);
}

TEST_F(EuOpened, EveryOpenAsksAgainAndTheCounterOutlivesClose)
{
    blank(info);
    d.writebrl(&info);  // counter 0x80
    d.closebrl(&info);
    eutest::settle(device, 90);
    device.clear();

    // The display may be another one now: it is asked again, with the next
    // counter, and its answer gives the size.
    device.set_responder(eutest::answer_identity({'8'}));
    info = display_info{};
    ASSERT_EQ(d.initbrl(&info, device.path().c_str()), 1);
    EXPECT_EQ(info.width, 80);
    blank(info);
    d.writebrl(&info);
    const auto sent = eutest::packets(eutest::settle(device, firstRequest.size() + 1 + 170));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, eutest::identity_request());
    EXPECT_EQ(sent[0].counter, 0x81);
    EXPECT_EQ(sent[1].counter, 0x82);
    EXPECT_EQ(sent[1].payload.size(), 166u);
}

TEST_F(EuOpened, UnchangedRefreshSendsNothing)
{
    blank(info);
    d.writebrl(&info);
    eutest::settle(device, 90);
    device.clear();
    d.writebrl(&info);
    EXPECT_TRUE(testsupport::written(device, 0).empty());
    // A change in the text alone is a change.
    info.text[5] = 'x';
    d.writebrl(&info);
    const auto sent = eutest::packets(eutest::settle(device, 90));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].counter, 0x81);
    EXPECT_EQ(sent[0].payload[3 + 5], 'x');
}

TEST_F(EuOpened, KeyMap)
{
    struct Case {
        const char *what;
        Bytes payload;
        int type;
        int value;  // dots for KEY_DOTS, code otherwise
    };
    const Case cases[] = {
        {"dot 1", {0x04, 'K', 'B', 0x01, 0x00}, KEY_DOTS, 0x01},
        {"dots 1-8", {0x04, 'K', 'B', 0x3F, 0x03}, KEY_DOTS, 0xFF},
        {"dot 7 from d1 bit 0", {0x04, 'K', 'B', 0x00, 0x01}, KEY_DOTS, 0x40},
        {"dots 2 4 6 8, other d1 bits ignored", {0x04, 'K', 'B', 0x2A, 0xFE}, KEY_DOTS, 0xAA},
        {"d0 bit 6", {0x04, 'K', 'B', 0x40, 0x00}, KEY_NONE, 0},
        {"d0 bit 7", {0x04, 'K', 'B', 0x81, 0x00}, KEY_NONE, 0},
        {"routing cell 1", {0x03, 'K', 'I', 0x01}, KEY_ROUTING, 0},
        {"routing cell 40", {0x03, 'K', 'I', 0x28}, KEY_ROUTING, 39},
        {"function #", {0x03, 'K', 'T', '#'}, KEY_COMMAND, CMD_RETURN},
        {"function 4", {0x03, 'K', 'T', '4'}, KEY_COMMAND, 402},
        {"function M", {0x03, 'K', 'T', 'M'}, KEY_COMMAND, 402},
        {"function 6", {0x03, 'K', 'T', '6'}, KEY_COMMAND, 401},
        {"function E", {0x03, 'K', 'T', 'E'}, KEY_COMMAND, 401},
        {"function letter unknown", {0x03, 'K', 'T', 'A'}, KEY_NONE, 0},
        {"key type unknown", {0x03, 'K', 'Z', '#'}, KEY_NONE, 0},
        {"other report", {0x03, 'R', 'B', 0x00}, KEY_NONE, 0},
        {"braille keys without d1", {0x03, 'K', 'B', 0x01}, KEY_NONE, 0},
        {"routing without cell", {0x02, 'K', 'I'}, KEY_NONE, 0},
        {"function key without letter", {0x02, 'K', 'T'}, KEY_NONE, 0},
        {"sub-message longer than the packet", {0x05, 'K', 'B', 0x01, 0x00}, KEY_NONE, 0},
        {"empty sub-message first", {0x00, 0x03, 'K', 'T', '#'}, KEY_COMMAND, CMD_RETURN},
    };
    std::uint8_t counter = 0x80;
    std::size_t acks = 0;
    for (const Case &c : cases) {
        device.send(frame(c.payload, counter++));
        ++acks;
        const auto keys = read_keys(d, device, acks);
        if (c.type == KEY_NONE) {
            EXPECT_TRUE(keys.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(keys.size(), 1u) << c.what;
        EXPECT_EQ(keys[0].type, c.type) << c.what;
        EXPECT_EQ(c.type == KEY_DOTS ? keys[0].dots : keys[0].code, c.value) << c.what;
    }
    // Every packet was acknowledged with a lone ACK, nothing else was sent.
    EXPECT_EQ(device.wait_quiet(50ms), Bytes(acks, 0x06));
}

TEST_F(EuOpened, FaultyPacketsAreRefusedWithTheirReason)
{
    // 03 'K' 'T' '#' with counter 80: XOR 3F ^ 80 = BF.
    device.send({0x01, 0x03, 'K', 'T', '#', 0x80, 0xBE, 0x04});  // bad checksum
    device.send({0x01, 0x03, 'K', 'T', '#', 0x7F, 0x40, 0x04});  // counter below 0x80
    device.send({0x01, 0x80, 0x80, 0x00, 0x04});                 // too short to check
    device.send({0x15, 0x10});                                   // a NAK and its reason
    device.send({0x01, 0x03, 'K', 'T', '#', 0x80, 0xBF, 0x04});  // good
    const auto keys = read_keys(d, device, 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].code, CMD_RETURN);
    EXPECT_EQ(hex(device.wait_quiet(50ms)), "15 01 15 02 06");
}

TEST_F(EuOpened, TwoKeysInOnePacketComeOnTwoCalls)
{
    const Bytes first = frame({0x03, 'K', 'I', 0x05, 0x03, 'K', 'T', 'E'}, 0x80);
    const Bytes second = frame({0x03, 'K', 'T', '#'}, 0x81);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    device.send(both);
    std::this_thread::sleep_for(50ms);  // everything has arrived

    key_event k = d.readbrl();
    EXPECT_EQ(k.type, KEY_ROUTING);
    EXPECT_EQ(k.code, 4);
    k = d.readbrl();  // from the packet already taken: the port is not read
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_FORWARD);
    EXPECT_EQ(eutest::settle(device, 1), Bytes{0x06});
    // The next call finds the first packet's end and goes on to the second.
    k = d.readbrl();
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_RETURN);
    EXPECT_EQ(eutest::settle(device, 2), (Bytes{0x06, 0x06}));
    EXPECT_EQ(d.readbrl().type, KEY_NONE);
}

TEST_F(EuOpened, PacketWithoutKeyDoesNotHoldBackTheKeyBehindIt)
{
    Bytes both = frame({0x03, 'R', 'B', 0x00}, 0x80);
    const Bytes key = frame({0x03, 'K', 'T', '6'}, 0x81);
    both.insert(both.end(), key.begin(), key.end());
    device.send(both);
    std::this_thread::sleep_for(50ms);

    key_event k = d.readbrl();
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_FORWARD);
    EXPECT_EQ(eutest::settle(device, 2), (Bytes{0x06, 0x06}));
    EXPECT_EQ(d.readbrl().type, KEY_NONE);
}

// Routing keys 1 to n in packets of their own, counters from 0x80.
Bytes routing_burst(int n)
{
    Bytes stream;
    for (int i = 0; i < n; ++i) {
        const Bytes f = frame({0x03, 'K', 'I', static_cast<std::uint8_t>(1 + i % 40)}, static_cast<std::uint8_t>(0x80 + i % 128));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    return stream;
}

TEST_F(EuOpened, BurstOfKeysWhileTheApplicationRefreshesAfterEachComesWholeAndInOrder)
{
    // Each refresh takes its 90 bytes' wire time, about 100 ms.
    constexpr int keys = 40;
    device.send(routing_burst(keys));  // back to back
    std::vector<int> cells;
    const auto end = Clock::now() + 20s;
    while (static_cast<int>(cells.size()) < keys && Clock::now() < end) {
        const key_event k = d.readbrl();
        if (k.type == KEY_NONE) {
            std::this_thread::sleep_for(1ms);
            continue;
        }
        ASSERT_EQ(k.type, KEY_ROUTING);
        cells.push_back(k.code);
        // The application redraws after every key.
        blank(info);
        info.dots[k.code] = 0xFF;
        d.writebrl(&info);
    }
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) EXPECT_EQ(cells[static_cast<std::size_t>(i)], i % 40) << i;
}

TEST_F(EuOpened, KeysWhoseBytesArriveOneAtATimeComeWhole)
{
    const Bytes stream = routing_burst(5);
    std::vector<int> cells;
    for (std::uint8_t b : stream) {
        device.send({b});
        std::this_thread::sleep_for(1ms);  // about the byte time of the line
        for (key_event k = d.readbrl(); k.type != KEY_NONE; k = d.readbrl()) cells.push_back(k.code);
    }
    const auto rest = testsupport::read_keys([&] { return d.readbrl(); }, 5 - cells.size(), 1s);
    for (const key_event &k : rest) cells.push_back(k.code);
    EXPECT_EQ(cells, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(EuOpened, BabblingLineIsReadAtMost512BytesPerCall)
{
    // 1500 bytes of noise, then a key: three calls of 512 bytes reach it.
    Bytes stream(1500, 0x41);
    const Bytes key = frame({0x03, 'K', 'T', 'M'}, 0x80);
    stream.insert(stream.end(), key.begin(), key.end());
    device.send(stream);
    std::this_thread::sleep_for(100ms);

    EXPECT_EQ(d.readbrl().type, KEY_NONE);  // bytes 1 to 512
    EXPECT_EQ(d.readbrl().type, KEY_NONE);  // 513 to 1024
    EXPECT_TRUE(device.received().empty());
    key_event k = d.readbrl();  // 1025 to 1500 and the packet
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_BACKWARD);
    EXPECT_EQ(eutest::settle(device, 1), Bytes{0x06});
}

TEST_F(EuOpened, DisplayThatTakesNothingCostsAReadOneWriteTimeout)
{
    // The display stops taking bytes; its side of the line fills up.
    device.pause_reading(true);
    testsupport::PortProbe probe(device.path());
    ASSERT_GT(probe.fill(), 0u);
    // Three packets with a bad checksum (3F ^ 80 = BF is right), then a good one.
    const Bytes bad{0x01, 0x03, 'K', 'T', '#', 0x80, 0xBE, 0x04};
    Bytes stream;
    for (int i = 0; i < 3; ++i) stream.insert(stream.end(), bad.begin(), bad.end());
    const Bytes good = frame({0x03, 'K', 'T', '#'}, 0x80);
    stream.insert(stream.end(), good.begin(), good.end());
    device.send(stream);
    ASSERT_TRUE(probe.wait_pending(static_cast<int>(stream.size())));

    // The refusal of the first packet does not go out: the call ends when
    // that write gives up, and the other packets stay on the line.
    const auto start = Clock::now();
    EXPECT_EQ(d.readbrl().type, KEY_NONE);
    EXPECT_GE(ms_since(start), 1000);
    // One write timeout, not one per packet (4 s); the bytes left on the
    // line below show that only the first packet was taken. The bound
    // leaves room for a loaded machine.
    EXPECT_LT(ms_since(start), 2900);
    EXPECT_EQ(probe.pending(), static_cast<int>(stream.size() - bad.size()));

    // The display reads again: the other packets are answered, the key comes.
    device.pause_reading(false);
    device.wait_quiet(100ms);  // what filled the line comes first
    device.clear();
    const auto keys = read_keys(d, device, 1);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].type, KEY_COMMAND);
    EXPECT_EQ(keys[0].code, CMD_RETURN);
    EXPECT_EQ(hex(device.wait_quiet(50ms)), "15 01 15 01 06");
}

// Five reports that the display cannot speak, then what follows them in the
// same packet.
Bytes speech_missing_five_times(const Bytes &then)
{
    Bytes payload;
    for (int i = 0; i < 5; ++i) payload.insert(payload.end(), {0x02, 'R', 'V'});
    payload.insert(payload.end(), then.begin(), then.end());
    return payload;
}

TEST_F(EuOpened, SpeechUnavailableIsNotedWithoutPause)
{
    device.send(frame(speech_missing_five_times({0x03, 'K', 'T', '#'}), 0x80));
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    key_event k = d.readbrl();
    // The read returns at once (room for a loaded machine), with the key
    // behind the reports.
    EXPECT_LT(ms_since(start), 1000);
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_RETURN);
    EXPECT_STREQ(d.geterror(), "Error: speech unavailable");
}

TEST(EuDriver, SpeechUnavailableDuringTheHandshakeCostsNoTime)
{
    PtyDevice device;
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (eutest::count_requests(Bytes(chunk.begin(), chunk.end())) == 0) return Bytes{};
        return frame(speech_missing_five_times(eutest::identity_answer('4')), 0x80);
    });
    Driver d;
    ASSERT_EQ(d.init(device.path()), 1) << d.geterror();
    EXPECT_EQ(d.info.width, 40);
    // The answer is taken at the first look, 100 ms after the request.
    EXPECT_LT(d.took, 1500ms);
    d.closebrl(&d.info);
}

TEST_F(EuOpened, LateIdentityChangesNothing)
{
    device.send(frame(eutest::identity_answer('8'), 0x80));
    // It is acknowledged and gives no key.
    EXPECT_TRUE(read_keys(d, device, 1).empty());
    blank(info);
    d.writebrl(&info);
    const auto sent = eutest::packets(eutest::settle(device, 1 + 90));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload.size(), 86u);  // still 40 cells
    EXPECT_EQ(sent[0].payload[0], 42);
}

// The Baum Vario plug-in against a pseudo-terminal display: the identity
// query and its retries, the all-cells refresh, status cells, the reports
// that are read and dropped, and the whole path through libtaktilo.
#include "display_driver.h"
#include "library_cells.h"
#include "port_probe.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"
#include "va_frames.h"
#include "waits.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using testsupport::Bytes;
using testsupport::hex;
using testsupport::PtyDevice;
using testsupport::Sandbox;
using testsupport::written_hex;
using namespace testsupport::vario_frames;
using namespace std::chrono_literals;

namespace {

struct Vario : testsupport::DisplayDriver {
    Vario() : DisplayDriver("libtaktilova") {}
    int (*is_repeat_cmd)(int) = plugin.fn<int(int)>("is_repeat_cmd");
};

// The display answers its n-th identity query (from 1) with answers[n - 1],
// and every later one with the last answer.
PtyDevice::Responder answer_queries(std::vector<Bytes> answers)
{
    auto queries = std::make_shared<std::size_t>(0);
    return [answers, queries](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (chunk.size() < identityQuery.size() || !std::equal(identityQuery.begin(), identityQuery.end(), chunk.begin()))
            return Bytes{};
        const std::size_t n = std::min(++*queries, answers.size());
        return answers[n - 1];
    };
}

// The driver's wait for an answer, less the granularity of its clock.
constexpr auto answerWait = 500ms - 2ms;

// The queries that the driver sent, as the bytes on the line.
Bytes queries(int count)
{
    Bytes out;
    for (int i = 0; i < count; ++i) out.insert(out.end(), identityQuery.begin(), identityQuery.end());
    return out;
}

// True when another plug-in can open the port, i.e. this one let it go.
bool released(const std::string &path) { return testsupport::port_free(path, 19200); }

void open_model(Vario &vario, PtyDevice &device, std::uint8_t model)
{
    testsupport::open_answered(vario, device, answer_queries({identity_answer(model)}));
}

}  // namespace

TEST(VarioDriver, NamesItselfAndRepeatsNoCommand)
{
    Vario vario;
    EXPECT_STREQ(vario.identbrl(), "BAUM Vario (Emul. 1)");
    for (int code : std::initializer_list<int>{0, CMD_RETURN, CMD_UP, CMD_FORWARD, CMD_CHORD_BASE, -1, 1 << 20})
        EXPECT_EQ(vario.is_repeat_cmd(code), 0) << code;
}

TEST(VarioDriver, IdentityAnswerGivesTheModel)
{
    struct Case {
        const char *what;
        Bytes answer;
        int width;
    };
    const Case cases[] = {
        {"80 cells", identity_answer('8'), 80},
        {"40 cells", identity_answer('4'), 40},
        {"older Vario", oldVarioAnswer, 40},
    };
    PtyDevice device;
    Vario vario;
    for (const Case &c : cases) {
        device.clear();
        device.set_responder(answer_queries({c.answer}));
        ASSERT_EQ(vario.init(device.path()), 1) << c.what << ": " << vario.geterror();
        EXPECT_EQ(vario.info.width, c.width) << c.what;
        EXPECT_EQ(vario.info.height, 1) << c.what;
        EXPECT_NE(vario.info.dots, nullptr);
        EXPECT_NE(vario.info.text, nullptr);
        // The open goes on as soon as the answer has come, well within the wait.
        EXPECT_LT(vario.took, 500ms) << c.what;
        EXPECT_EQ(written_hex(device), hex(identityQuery)) << c.what;
        vario.closebrl(&vario.info);
        // The close leaves the width as it was.
        EXPECT_EQ(vario.info.width, c.width);
        EXPECT_EQ(vario.info.dots, nullptr);
        EXPECT_EQ(vario.info.text, nullptr);
        EXPECT_TRUE(released(device.path()));
    }
}

TEST(VarioDriver, UnknownModelFailsWithoutAnotherQuery)
{
    struct Case {
        std::uint8_t model;
        const char *error;
    };
    PtyDevice device;
    Vario vario;
    for (Case c : {Case{'2', "Unknown Vario model 50"}, Case{0xC8, "Unknown Vario model -56"}}) {
        device.clear();
        device.set_responder(answer_queries({identity_answer(c.model)}));
        EXPECT_EQ(vario.init(device.path()), 0);
        EXPECT_STREQ(vario.geterror(), c.error);
        EXPECT_EQ(written_hex(device), hex(identityQuery));
        // No wait once the answer is there, and no retry.
        EXPECT_LT(vario.took, 500ms);
        EXPECT_EQ(vario.info.dots, nullptr);
        EXPECT_TRUE(released(device.path()));
    }
}

TEST(VarioDriver, InvalidAnswerIsAskedAgainAfterAPause)
{
    PtyDevice device;
    Vario vario;
    Bytes cut = identity_answer('8');
    cut.resize(17);
    device.set_responder(answer_queries({cut, {0x1B, 0x01, 0x29}, identity_answer('8')}));
    ASSERT_EQ(vario.init(device.path()), 1) << vario.geterror();
    EXPECT_EQ(vario.info.width, 80);
    EXPECT_EQ(written_hex(device), hex(queries(3)));
    // The two answers that are none each cost the whole wait; the query is
    // asked again at once after each, and the third answer is taken as it comes.
    EXPECT_GE(vario.took, 2 * answerWait);
    EXPECT_LT(vario.took, 2500ms);  // room for a loaded machine
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, AnswerThatComesLateWithinTheWaitStillOpens)
{
    PtyDevice device;
    Vario vario;
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (Bytes(chunk.begin(), chunk.end()) != identityQuery) return Bytes{};
        std::this_thread::sleep_for(350ms);
        return identity_answer('8');
    });
    ASSERT_EQ(vario.init(device.path()), 1) << vario.geterror();
    EXPECT_EQ(vario.info.width, 80);
    EXPECT_GE(vario.took, 350ms);
    EXPECT_EQ(written_hex(device), hex(identityQuery));
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, AnswerAfterOtherBytesAndWithAReportBehindIt)
{
    PtyDevice device;
    Vario vario;
    device.set_responder([](std::span<const std::uint8_t> chunk, const Bytes &) {
        if (Bytes(chunk.begin(), chunk.end()) != identityQuery) return Bytes{};
        Bytes reply{0x1B, '$', 0x01};  // a key report the display had on its way
        const Bytes answer = identity_answer('4');
        reply.insert(reply.end(), answer.begin(), answer.end());
        reply.insert(reply.end(), {0x1B, 0x01, 0x28});
        return reply;
    });
    ASSERT_EQ(vario.init(device.path()), 1) << vario.geterror();
    EXPECT_EQ(vario.info.width, 40);
    EXPECT_LT(vario.took, 500ms);
    EXPECT_EQ(written_hex(device), hex(identityQuery));
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, SilentDisplayCostsOneQueryAndItsWait)
{
    PtyDevice device;
    Vario vario;
    vario.seterror("earlier text");
    EXPECT_EQ(vario.init(device.path()), 0);
    EXPECT_GE(vario.took, answerWait);
    EXPECT_LT(vario.took, 1500ms);  // the wait and the round trip, room for a loaded machine
    EXPECT_EQ(written_hex(device), hex(queries(1)));
    EXPECT_STREQ(vario.geterror(), "earlier text");
    EXPECT_EQ(vario.info.dots, nullptr);
    EXPECT_TRUE(released(device.path()));
}

TEST(VarioDriver, QueryThatCannotBeWrittenIsNamed)
{
    PtyDevice device;
    Vario vario;
    // The display answers the first query with noise and goes away: the
    // second query cannot be written, and no more are tried.
    std::thread gone;
    device.set_responder([&](std::span<const std::uint8_t>, const Bytes &all) {
        if (all != identityQuery) return Bytes{};
        gone = std::thread([&] {
            std::this_thread::sleep_for(100ms);
            device.hang_up();
        });
        return Bytes{0x55, 0x1B, 0x30};
    });
    EXPECT_EQ(vario.init(device.path()), 0);
    // The responder runs under the device's lock: with it gone, `gone` is
    // this thread's to look at.
    device.set_responder(nullptr);
    if (gone.joinable()) gone.join();
    EXPECT_STREQ(vario.geterror(), "Error writing to device");
    // The hang-up ends the wait for an answer at once: no more bytes can
    // come, and the next query finds the line gone.
    EXPECT_GE(vario.took, 90ms);
    EXPECT_LT(vario.took, 2500ms);
    EXPECT_EQ(vario.info.dots, nullptr);
}

TEST(VarioDriver, PortThatCannotBeOpened)
{
    Vario vario;
    testsupport::expect_port_refused(vario, 500ms);
}

TEST(VarioDriver, RefreshSendsEveryCellWhenOneChanged)
{
    PtyDevice device;
    Vario vario;
    open_model(vario, device, '8');
    unsigned char *dots = vario.info.dots;
    Bytes cells(84, 0);  // what the display shows: text cells, then status cells
    const auto refresh = [&] { return testsupport::refresh_hex(vario, device); };

    // The previous contents and the status cells start blank.
    std::fill_n(dots, 80, 0);
    EXPECT_EQ(refresh(), "");

    dots[0] = cells[0] = 0x01;
    EXPECT_EQ(refresh(), hex(all_cells(cells)));
    EXPECT_EQ(all_cells(cells).size(), 86u);
    EXPECT_EQ(refresh(), "");

    dots[79] = cells[79] = 0x1B;
    EXPECT_EQ(refresh(), hex(all_cells(cells)));

    // Status cells are stored, not sent, and go out with the next refresh.
    const Bytes status{0x1B, 0x02, 0x03, 0x04};
    device.clear();
    vario.setbrlstat(status.data());
    EXPECT_EQ(written_hex(device), "");
    std::copy(status.begin(), status.end(), cells.begin() + 80);
    EXPECT_TRUE(std::equal(status.begin(), status.end(), dots + 80));
    EXPECT_EQ(refresh(), hex(all_cells(cells)));
    EXPECT_EQ(all_cells(cells).size(), 88u);

    // A record other than the one the driver filled is not sent.
    dots[1] = 0x07;
    vario.info.width = 40;
    EXPECT_EQ(refresh(), "");
    vario.info.width = 80;
    vario.info.height = 2;
    EXPECT_EQ(refresh(), "");
    vario.info.height = 1;
    unsigned char *own = vario.info.dots;
    Bytes other(84, 0x3F);
    vario.info.dots = other.data();
    EXPECT_EQ(refresh(), "");
    vario.info.dots = own;
    cells[1] = 0x07;
    EXPECT_EQ(refresh(), hex(all_cells(cells)));
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, FortyCellsHaveNoStatusCells)
{
    PtyDevice device;
    Vario vario;
    open_model(vario, device, '4');
    std::fill_n(vario.info.dots, 40, 0);
    vario.info.dots[0] = 0x1B;
    vario.info.dots[39] = 0x80;
    Bytes expected{0x1B, 0x01, 0x1B, 0x1B};
    expected.resize(42, 0);
    expected.push_back(0x80);
    vario.writebrl(&vario.info);
    EXPECT_EQ(written_hex(device), hex(expected));
    EXPECT_EQ(expected.size(), 43u);

    device.clear();
    const unsigned char status[4] = {1, 2, 3, 4};
    vario.setbrlstat(status);
    vario.writebrl(&vario.info);
    EXPECT_EQ(written_hex(device), "");
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, EveryCallTakesTheReportsThatHaveArrived)
{
    struct Case {
        const char *what;
        Bytes sent;
    };
    Bytes routing80{0x1B, 0x22};
    routing80.resize(13, 0x1B);  // the state bytes may hold any value
    routing80.push_back('Z');
    const Case eighty[] = {
        {"garbage byte", {'x', 'Z'}},
        {"routing report of 11 bytes", routing80},
        {"key report", {0x1B, '$', 0x1B, 'Z'}},
        {"unknown kind", {0x1B, 0x30, 'Z'}},
        {"escape alone", {0x1B}},
        {"the rest of a routing report, cut short", {0x22, 1, 2}},
        {"two reports", {0x1B, '$', 9, 0x1B, '$', 8, 'Z'}},
        {"nothing", {}},
    };
    PtyDevice device;
    Vario vario;
    testsupport::PortProbe probe(device.path());
    const auto run = [&](const Case &c) {
        if (!c.sent.empty()) {
            device.send(c.sent);
            ASSERT_TRUE(probe.wait_pending(static_cast<int>(c.sent.size()))) << c.what;
        }
        EXPECT_EQ(vario.readbrl().type, KEY_NONE) << c.what;
        EXPECT_EQ(probe.pending(), 0) << c.what;
    };
    open_model(vario, device, '8');
    for (const Case &c : eighty) run(c);
    vario.closebrl(&vario.info);

    open_model(vario, device, '4');
    run({"routing report of 5 bytes", {0x1B, 0x22, 1, 2, 3, 4, 5, 'Z'}});
    vario.closebrl(&vario.info);
    // Nothing is answered.
    EXPECT_EQ(written_hex(device), "");
}

TEST(VarioDriver, RefreshesFasterThanTheLineEndOnTheLastFrame)
{
    PtyDevice device;
    Vario vario;
    open_model(vario, device, '8');
    // 86 bytes a frame, about 45 ms at 19200 baud; no pattern is ESC.
    constexpr int refreshes = 20;
    Bytes cells(84, 0x20);
    Bytes expected;
    long long longest = 0;
    for (int i = 0; i < refreshes; ++i) {
        std::fill_n(vario.info.dots, 80, static_cast<unsigned char>(0x40 + i));
        std::fill_n(cells.begin(), 80, static_cast<std::uint8_t>(0x40 + i));
        std::fill(vario.info.dots + 80, vario.info.dots + 84, 0x20);
        const auto start = std::chrono::steady_clock::now();
        vario.writebrl(&vario.info);
        longest = std::max(longest, testsupport::ms_since(start));
        EXPECT_EQ(vario.readbrl().type, KEY_NONE);
    }
    // The application goes on reading; a frame that waited goes out.
    for (int i = 0; i < 30; ++i) {
        vario.readbrl();
        std::this_thread::sleep_for(10ms);
    }
    const Bytes stream = device.wait_quiet();
    // Whole frames, each of cells the application wrote, the last one last.
    ASSERT_EQ(stream.size() % 86, 0u) << hex(stream);
    ASSERT_GE(stream.size(), 86u);
    EXPECT_EQ(hex(Bytes(stream.end() - 86, stream.end())), hex(all_cells(cells)));
    // One frame's wire time at most, with room for a loaded machine.
    EXPECT_LT(longest, 300);
    vario.closebrl(&vario.info);
}

// Noise is taken off the line a byte or more per call; what it gives is
// only what real reports would: routing keys of the 88 the reports hold,
// and the commands of the display keys.
TEST(VarioDriver, ArbitraryBytesAreConsumedAndGiveOnlyKeysOfTheDisplay)
{
    PtyDevice device;
    Vario vario;
    open_model(vario, device, '8');
    Bytes noise(2048);
    std::uint32_t x = 99;
    for (auto &b : noise) {
        x = x * 1664525u + 1013904223u;
        // Plenty of ESC and report kinds among the noise.
        const auto r = static_cast<std::uint8_t>(x >> 24);
        b = r < 64 ? 0x1B : r < 96 ? 0x22 : r < 112 ? '$' : r;
    }
    device.send(noise);
    std::this_thread::sleep_for(150ms);
    constexpr int commands[] = {CMD_AUX_1, CMD_BACKWARD, CMD_AUX_2, CMD_UP,  CMD_FORWARD,
                                CMD_DOWN,  CMD_HOME,     CMD_END,   CMD_HELP};
    // Every call takes at least one byte.
    for (std::size_t i = 0; i < noise.size(); ++i) {
        const key_event k = vario.readbrl();
        if (k.type == KEY_ROUTING) {
            EXPECT_GE(k.code, 0);
            EXPECT_LT(k.code, 88);
        } else if (k.type == KEY_COMMAND) {
            EXPECT_NE(std::find(std::begin(commands), std::end(commands), k.code), std::end(commands)) << k.code;
        } else {
            EXPECT_EQ(k.type, KEY_NONE);
        }
    }
    unsigned char rest[8];
    EXPECT_EQ(vario.safe_read(0, rest, 8), 0);
    vario.closebrl(&vario.info);
}

// The keys through the driver's reads: one event per key, when it comes
// up; a report in pieces waits for its rest.
TEST(VarioDriver, KeysArriveWhenTheyComeUp)
{
    PtyDevice device;
    Vario vario;
    testsupport::PortProbe probe(device.path());
    open_model(vario, device, '4');
    const auto send = [&](const Bytes &bytes) {
        device.send(bytes);
        ASSERT_TRUE(probe.wait_pending(static_cast<int>(bytes.size())));
    };
    send({0x1B, 0x22, 0x00, 0x00, 0x00, 0x00, 0x80});  // cell 39 down
    EXPECT_EQ(vario.readbrl().type, KEY_NONE);
    send({0x1B, 0x22, 0x00, 0x00});
    EXPECT_EQ(vario.readbrl().type, KEY_NONE);
    send({0x00, 0x00, 0x00, 0x1B, '$', 0x10, 0x1B, '$', 0x00});  // up; display key 5 down and up
    key_event k = vario.readbrl();
    EXPECT_EQ(k.type, KEY_ROUTING);
    EXPECT_EQ(k.code, 39);
    k = vario.readbrl();
    EXPECT_EQ(k.type, KEY_COMMAND);
    EXPECT_EQ(k.code, CMD_FORWARD);
    EXPECT_EQ(vario.readbrl().type, KEY_NONE);
    EXPECT_EQ(probe.pending(), 0);
    vario.closebrl(&vario.info);
}

TEST(VarioDriver, WholePathThroughTheLibrary)
{
    PtyDevice device;
    device.set_responder(answer_queries({identity_answer('4')}));
    Sandbox sandbox;
    sandbox.display_config("braille-driver va\nbraille-device " + device.path() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BAUM Vario (Emul. 1) backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);

    const auto line = [](const std::string &text) { return all_cells(testsupport::line_cells(text, 40)); };
    Bytes expected = line(TAKTILO_VERSION_TEXT);
    expected.insert(expected.begin(), identityQuery.begin(), identityQuery.end());
    EXPECT_EQ(written_hex(device), hex(expected));

    // With the built-in table 'g' is the pattern 0x1B, which is doubled.
    ASSERT_EQ(taktilo_ascii2braille('g'), 0x1B);
    device.clear();
    taktilo_display("gag");
    EXPECT_EQ(written_hex(device), hex(line("gag")));
    device.clear();
    taktilo_display("gag");
    EXPECT_EQ(written_hex(device), "");

    // The display's reports are read and dropped: no key, nothing left.
    testsupport::PortProbe probe(device.path());
    const Bytes reports{0x1B, 0x22, 0x80, 0, 0, 0, 0, 0x1B, '$', 0x01};
    device.send(reports);
    ASSERT_TRUE(probe.wait_pending(static_cast<int>(reports.size())));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(taktilo_read().type, KEY_NONE);
    EXPECT_EQ(probe.pending(), 0);

    EXPECT_EQ(taktilo_close(), 1);
    EXPECT_TRUE(released(device.path()));
}

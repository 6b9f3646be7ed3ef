// Displays and keyboards that go away and come back: the virtual device
// ends and its link disappears in the middle of a session, then a device
// starts again at the same link. The application keeps making its usual
// calls; it sees the state go to gone and back, the display shows the last
// cells written again once it is back, keys come again, and no call takes
// longer than usual meanwhile. A device of another family at the path is
// not taken for the display, and with reconnecting switched off a device
// that comes back is left alone.
#include "brltty.h"
#include "child.h"
#include "family_keys.h"
#include "klavo.h"
#include "link_session.h"
#include "waits.h"

#include <set>

using namespace simtest;
using testsupport::ms_since;
using Clock = std::chrono::steady_clock;

namespace {

// Times the application's calls; keeps the longest.
struct Longest {
    long long ms = 0;
    template <class F>
    void operator()(F call)
    {
        const auto start = Clock::now();
        call();
        ms = std::max(ms, ms_since(start));
    }
};

// The application's usual calls (a short wait, a read, a look at the
// state), over and over until `done` or the time is up. Returns whether
// `done` said so; every state seen goes into `states`.
template <class Done>
bool keep_calling(Longest &longest, std::chrono::milliseconds timeout, std::set<int> &states, Done done)
{
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
        longest([] { taktilo_wait(50); });
        longest([] { taktilo_read(); });
        int state = 0;
        longest([&] { state = taktilo_state(); });
        states.insert(state);
        if (done(state)) return true;
    }
    return false;
}

// What the display shows for `text` through the built-in table.
Cells cells_of(const std::string &text, int width)
{
    Cells cells(static_cast<std::size_t>(width), taktilo_ascii2braille(' '));
    for (std::size_t i = 0; i < text.size() && i < cells.size(); ++i)
        cells[i] = taktilo_ascii2braille(static_cast<unsigned char>(text[i]));
    return cells;
}

bool starts_with(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }

constexpr auto handshake = 2500ms;  // the longest open of these families against their virtual devices
constexpr long long callBound = 700;  // ms: a wait of 50 ms, a read, a refresh, on a loaded machine

struct Family {
    const char *code;
    const char *backend;
};

class DisplayReturns : public ::testing::TestWithParam<Family> {};

TEST_P(DisplayReturns, GoneThenBackWithTheLastCellsAndKeys)
{
    const Family &f = GetParam();
    LinkSession s(f.code);
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    const int width = taktilo_size();
    const std::string summary =
        std::string(TAKTILO_VERSION_TEXT " with ") + f.backend + " backend / 1 rows of " + std::to_string(width) + " cells";
    EXPECT_EQ(taktilo_state(), TAKTILO_CONNECTED);
    const int fd = taktilo_descriptor();
    taktilo_display("before");
    EXPECT_TRUE(shows(*s.device, cells_of("before", width)));

    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }))
        << "the loss went unnoticed";
    EXPECT_TRUE(starts_with(taktilo_geterror(), "Braille display gone: ")) << taktilo_geterror();
    // What the application writes meanwhile is what the display shows once back.
    longest([] { taktilo_display("while gone"); });
    longest([] { taktilo_filter(0xC0, 0); });
    longest([] { taktilo_filter(0x01, 1000); });  // past the line: nothing
    EXPECT_EQ(taktilo_size(), width);
    keep_calling(longest, 1500ms, states, [](int) { return false; });
    EXPECT_EQ(states.count(TAKTILO_CONNECTED), 0u);
    EXPECT_EQ(states.count(TAKTILO_GONE), 1u);

    s.start();
    const auto back = Clock::now();
    states.clear();
    EXPECT_TRUE(keep_calling(longest, 2000ms + handshake, states,
                             [](int state) { return state == TAKTILO_CONNECTED; }))
        << "not back after " << ms_since(back) << " ms";
    Cells expected = cells_of("while gone", width);
    expected[0] |= 0xC0;
    EXPECT_TRUE(shows(*s.device, expected, 500ms));
    EXPECT_LT(ms_since(back), (2000ms + handshake).count()) << "the last cells came late";
    EXPECT_EQ(taktilo_geterror(), summary);
    EXPECT_EQ(taktilo_size(), width);
    EXPECT_EQ(taktilo_descriptor(), fd) << "the application's descriptor changed";

    const auto key = press_key(*s.device, f.code, 3);
    ASSERT_TRUE(key);
    EXPECT_EQ(seen({taktilo_wait(2000)}), std::vector<Key>{*key});
    taktilo_display("after");
    EXPECT_TRUE(shows(*s.device, cells_of("after", width)));
    EXPECT_LT(longest.ms, callBound) << "an application call waited for the reconnection";
    std::printf("%s: back after %lld ms, longest call %lld ms\n", f.code, static_cast<long long>(ms_since(back)),
                longest.ms);
    EXPECT_EQ(taktilo_close(), 1) << taktilo_geterror();
    EXPECT_EQ(taktilo_state(), TAKTILO_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Families, DisplayReturns,
                         ::testing::Values(Family{"eu", "EuroBraille"}, Family{"al", "Alva"},
                                           Family{"ec", "EcoBraille"}, Family{"ht", "HandyTech"},
                                           Family{"va", "BAUM Vario (Emul. 1)"}, Family{"he", "Hermes"}),
                         [](const auto &p) { return std::string(p.param.code); });

TEST(DisplayReturns, ADisplayWithAnotherCellCountChangesTheWidth)
{
    LinkSession s("al");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_EQ(taktilo_size(), 40);
    taktilo_display("forty cells");
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    s.start("al", "ABT380");  // 80 cells
    ASSERT_TRUE(keep_calling(longest, 2000ms + handshake, states, [](int state) { return state == TAKTILO_CONNECTED; }));
    EXPECT_EQ(taktilo_size(), 80);
    EXPECT_TRUE(shows(*s.device, cells_of("forty cells", 80), 500ms));
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with Alva backend / 1 rows of 80 cells");
    taktilo_display("eighty");
    EXPECT_TRUE(shows(*s.device, cells_of("eighty", 80)));
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(DisplayReturns, UnicodeTextWrittenWhileGoneIsShownWhenBack)
{
    LinkSession s("ht");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    const std::string text = "\xe2\xa0\x81\xe2\xa3\xbfok";  // the braille patterns dots 1 and dots 1-8, then "ok"
    EXPECT_EQ(taktilo_writeutf8(text.data(), static_cast<int>(text.size())), 4);
    taktilo_render();
    s.start();
    ASSERT_TRUE(keep_calling(longest, 2000ms + handshake, states, [](int state) { return state == TAKTILO_CONNECTED; }));
    Cells expected = cells_of("  ok", 40);
    expected[0] = 0x01;
    expected[1] = 0xFF;
    EXPECT_TRUE(shows(*s.device, expected, 500ms));
    EXPECT_EQ(taktilo_close(), 1);
}

// Hermes asks who is there and gives up at once on a wrong answer: a
// EuroBraille display at its path is refused on every attempt.
TEST(DisplayReturns, AnotherFamilyAtThePathIsNotTaken)
{
    LinkSession s("he");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    const std::string lost = taktilo_geterror();
    s.start("eu");
    states.clear();
    EXPECT_FALSE(keep_calling(longest, 3500ms, states, [](int state) { return state == TAKTILO_CONNECTED; }))
        << "a EuroBraille display was taken for the Hermes";
    EXPECT_EQ(states.count(TAKTILO_GONE), 1u);
    const std::string refused = taktilo_geterror();
    EXPECT_TRUE(starts_with(refused, "Braille display gone: ")) << refused;
    EXPECT_NE(refused, lost) << "the driver's reason for refusing the device is not in the text";
    EXPECT_GT(refused.size(), std::string("Braille display gone: ").size());

    // The right display at the path is taken again.
    s.stop();
    s.start();
    EXPECT_TRUE(keep_calling(longest, 2000ms + handshake, states, [](int state) { return state == TAKTILO_CONNECTED; }));
    EXPECT_LT(longest.ms, callBound);
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(DisplayReturns, WithReconnectingOffADisplayThatReturnsIsLeftAlone)
{
    LinkSession s("ht", "braille-reconnect no\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    s.start();
    states.clear();
    EXPECT_FALSE(keep_calling(longest, 2500ms, states, [](int state) { return state != TAKTILO_GONE; }));
    EXPECT_EQ(s.device->screen().refreshes, 0) << "the returned display was written to";
    EXPECT_STREQ(taktilo_geterror(), "Braille display gone: Input/output error");
    EXPECT_EQ(taktilo_close(), 1);
}

// Cells the application writes after the worker took its copy of them are
// not lost: the worker shows what it had, and the display shows the newer
// cells once the application's next call takes it back.
TEST(DisplayReturns, CellsWrittenAfterTheWorkersCopyAreShownWhenBack)
{
    LinkSession s("ht");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    taktilo_display("first");         // reaches the worker at the render
    taktilo_write("second", 6);       // reaches it only with the next call
    s.start();
    // No call meanwhile: the worker opens the display and shows its copy.
    EXPECT_TRUE(shows(*s.device, cells_of("first", 40), 2000ms + handshake));
    EXPECT_TRUE(keep_calling(longest, 2000ms, states, [](int state) { return state == TAKTILO_CONNECTED; }));
    EXPECT_TRUE(shows(*s.device, cells_of("second", 40), 500ms));
    EXPECT_EQ(taktilo_close(), 1);
}

// The reconnect switch is one init's: the next init without it takes a
// returning device back again.
TEST(DisplayReturns, ReconnectingOffInOneInitIsNotKeptForTheNext)
{
    LinkSession s("ht", "braille-reconnect no\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_EQ(taktilo_close(), 1);
    s.sandbox.display_config("braille-driver ht\nbraille-device " + s.link + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    s.stop();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    s.start();
    EXPECT_TRUE(keep_calling(longest, 2000ms + handshake, states, [](int state) { return state == TAKTILO_CONNECTED; }))
        << "the display was left alone: " << taktilo_geterror();
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(KeyboardReturns, ReconnectingOffInOneInitIsNotKeptForTheNext)
{
    LinkSession s("cp", "board-reconnect no\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    ASSERT_EQ(klavo_close(), 1);
    s.sandbox.board_config("board-driver cp\nboard-device " + s.link + "\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    ASSERT_TRUE(s.device->wait_refreshes(3));
    s.stop();
    auto until = [](std::chrono::milliseconds timeout, auto done) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
            klavo_wait(50);
            klavo_read();
            if (done(klavo_state())) return true;
        }
        return false;
    };
    ASSERT_TRUE(until(3s, [](int state) { return state != KLAVO_CONNECTED; }));
    s.start();
    // The Concept Universal pauses half a second after its port opens.
    EXPECT_TRUE(until(2000ms + 500ms + handshake, [](int state) { return state == KLAVO_CONNECTED; }))
        << "the keyboard was left alone: " << klavo_geterror();
    EXPECT_EQ(klavo_close(), 1);
}

// The BrlAPI plug-in gives its own line state: a BRLTTY that ends and starts
// again on the same host is taken back like a serial display.
TEST(DisplayReturns, ABrlapiServerThatStartsAgainIsTakenBack)
{
    testsupport::Brltty brltty;
    ::setenv("CONTROLVT", "1", 1);  // the terminal BRLTTY shows without a screen driver
    ::unsetenv("BRLAPI_HOST");
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    ASSERT_TRUE(brltty.connect_display(40)) << brltty.log();
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver ba\nbraille-device " + brltty.host() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    ASSERT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT, 40))) << brltty.log();

    brltty.kill();
    Longest longest;
    std::set<int> states;
    ASSERT_TRUE(keep_calling(longest, 3s, states, [](int state) { return state != TAKTILO_CONNECTED; }));
    const std::string lost = taktilo_geterror();
    EXPECT_TRUE(starts_with(lost, "Braille display gone: ")) << lost;
    EXPECT_EQ(lost.find("Success"), std::string::npos) << lost;
    std::printf("%s\n", lost.c_str());
    longest([] { taktilo_display("while away"); });

    brltty.restart();
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    ASSERT_TRUE(brltty.connect_display(40)) << brltty.log();
    EXPECT_TRUE(keep_calling(longest, 2000ms + handshake, states, [](int state) { return state == TAKTILO_CONNECTED; }))
        << taktilo_geterror();
    EXPECT_TRUE(brltty.wait_cells(cells_of("while away", 40))) << brltty.log();
    EXPECT_LT(longest.ms, callBound);
    EXPECT_EQ(taktilo_close(), 1);
}

// ---- the keyboard library ----

TEST(KeyboardReturns, GoneThenBackAndBytesAgain)
{
    LinkSession s("cp");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    ASSERT_TRUE(s.device->wait_refreshes(3));
    EXPECT_EQ(klavo_state(), KLAVO_CONNECTED);
    s.stop();
    Longest longest;
    auto until = [&](std::chrono::milliseconds timeout, auto done) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
            int state = 0;
            longest([] { klavo_wait(50); });
            longest([] { klavo_read(); });
            longest([&] { state = klavo_state(); });
            if (done(state)) return true;
        }
        return false;
    };
    ASSERT_TRUE(until(3s, [](int state) { return state != KLAVO_CONNECTED; }));
    EXPECT_STREQ(klavo_geterror(), "Board gone: Input/output error");
    s.start();
    const auto back = Clock::now();
    // The Concept Universal pauses half a second after its port opens.
    ASSERT_TRUE(until(2000ms + 500ms + handshake, [](int state) { return state == KLAVO_CONNECTED; }));
    EXPECT_TRUE(s.device->wait_refreshes(3)) << "the keyboard did not get its three commands again";
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Concept Universal backend / 8 rows of 16 cells");
    EXPECT_EQ(klavo_size(), 16);
    ASSERT_TRUE(s.device->byte(0x55));
    EXPECT_EQ(klavo_wait(2000), 0x55);
    EXPECT_LT(longest.ms, callBound);
    std::printf("cp: back after %lld ms, longest call %lld ms\n", static_cast<long long>(ms_since(back)), longest.ms);
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(klavo_state(), KLAVO_CLOSED);
}

// A program that returns from main while the library reopens its device,
// without a close: the worker is stopped before the library's objects (and
// the plug-in's) are destroyed, and the program exits as usual (under the
// sanitizers: with no report).
class ExitWhileReconnecting : public ::testing::TestWithParam<const char *> {};

TEST_P(ExitWhileReconnecting, TheProgramEndsNormally)
{
    const std::string family = GetParam();
    LinkSession s(family);
    const std::string out = s.sandbox.path() + "/out", err = s.sandbox.path() + "/err";
    testsupport::Child child(EXIT_WHILE_RECONNECTING, {family == "cp" ? "board" : "display", s.link}, out, err);
    ASSERT_TRUE(child.started());
    // The number of times the program has said `word` so far.
    auto count = [&](const std::string &word) {
        const std::string text = testsupport::read_file(out);
        int n = 0;
        for (std::size_t at = text.find(word + "\n"); at != std::string::npos; at = text.find(word + "\n", at + 1)) ++n;
        return n;
    };
    auto says = [&](const std::string &word, int times) {
        for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(10ms))
            if (count(word) >= times) return true;
        return false;
    };
    ASSERT_TRUE(says("open", 1)) << testsupport::read_file(out) << testsupport::read_file(err);
    // Each round: the device goes, comes back, and the program returns
    // while an attempt runs, or says it missed the attempt (a loaded
    // machine) and waits for the device to go once more.
    std::string expected = "open\n";
    int rounds = 0;
    for (; rounds < 5; ++rounds) {
        s.stop();
        ASSERT_TRUE(says("gone", rounds + 1)) << testsupport::read_file(out) << testsupport::read_file(err);
        s.start();
        expected += "gone\n";
        bool missed = false;
        for (const auto end = Clock::now() + 15s; Clock::now() < end && !missed; std::this_thread::sleep_for(10ms)) {
            if (count("returning while reconnecting") > 0) break;
            missed = count("missed") > rounds;
        }
        if (!missed) break;
        expected += "missed\n";
    }
    EXPECT_EQ(child.finish(20s), 0) << testsupport::read_file(out) << testsupport::read_file(err);
    EXPECT_EQ(testsupport::read_file(out), expected + "returning while reconnecting\n");
    EXPECT_EQ(testsupport::read_file(err), "");
}

INSTANTIATE_TEST_SUITE_P(Devices, ExitWhileReconnecting, ::testing::Values("eu", "ht", "cp"),
                         [](const auto &p) { return std::string(p.param); });

}  // namespace

// The BrlAPI plug-in: its key mapping, sizes and hosts; then the plug-in and
// the whole library path against a real BRLTTY whose display is this test,
// through BRLTTY's Virtual driver.
#include "ba/protocol.h"
#include "brltty.h"
#include "display_driver.h"
#include "hand_made_server.h"
#include "library_cells.h"
#include "sandbox.h"
#include "taktilo.h"
#include "waits.h"

#include <brlapi.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Cells = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t CMD = BRLAPI_KEY_TYPE_CMD;

struct Expected {
    int type;
    unsigned char dots;
    int code;
};

void expect_key(const key_event &key, const Expected &e)
{
    EXPECT_EQ(key.type, e.type);
    if (e.type == KEY_DOTS || e.type == KEY_DOTS_COMMAND) {
        EXPECT_EQ(key.dots, e.dots);
    }
    if (e.type != KEY_NONE) {
        EXPECT_EQ(key.code, e.code);
    }
}

// The cells of a text through the table in force on the 40 cells.
Cells cells_of(const std::string &text) { return line_cells(text, 40); }

// A server whose Virtual display is up with `columns` cells, and the terminal
// that BrlAPI's default detection finds for this process: CONTROLVT names
// the one BRLTTY shows without a screen driver.
::testing::AssertionResult serve(Brltty &brltty, int columns = 40, int rows = 1)
{
    ::setenv("CONTROLVT", "1", 1);
    ::unsetenv("BRLAPI_HOST");
    if (!brltty.wait_api()) return ::testing::AssertionFailure() << "no BrlAPI server\n" << brltty.log();
    if (!brltty.connect_display(columns, rows)) return ::testing::AssertionFailure() << "no display\n" << brltty.log();
    return ::testing::AssertionSuccess();
}

std::atomic<int> sigpipes{0};
void count_sigpipe(int) { ++sigpipes; }

// SIGPIPE counted instead of ending the test, so that one that reaches the
// application shows as a count.
struct SigpipeCounter {
    struct sigaction previous {};
    SigpipeCounter()
    {
        struct sigaction a {};
        a.sa_handler = count_sigpipe;
        sigemptyset(&a.sa_mask);
        sigaction(SIGPIPE, &a, &previous);
        sigpipes = 0;
    }
    ~SigpipeCounter() { sigaction(SIGPIPE, &previous, nullptr); }
};

// The optional entry points of the plug-in the library has loaded.
struct Optional {
    void *handle = ::dlopen("libtaktiloba-7.so", RTLD_LAZY | RTLD_NOLOAD);
    int (*pollbrl)() = handle ? reinterpret_cast<int (*)()>(::dlsym(handle, "pollbrl")) : nullptr;
    int (*checkbrl)() = handle ? reinterpret_cast<int (*)()>(::dlsym(handle, "checkbrl")) : nullptr;
    ~Optional()
    {
        if (handle) ::dlclose(handle);
    }
};

// Whether this process's controlling terminal is a Linux virtual console
// (major 4, minors 1 to 63), as /proc/self/stat gives it.
bool on_virtual_console()
{
    std::ifstream in("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    fields >> state >> ppid >> pgrp >> session >> tty;
    const long major = (tty >> 8) & 0xFFF, minor = (tty & 0xFF) | ((tty >> 12) & 0xFFF00);
    return major == 4 && minor >= 1 && minor <= 63;
}

bool is_socket(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// ---- the mapping, without a server ----

TEST(BrlapiProtocol, KeyCodesBecomeEvents)
{
    struct Row {
        std::uint64_t code;
        Expected key;
    };
    const Row rows[] = {
        // braille chords, with and without the chord (space) flag
        {CMD | BRLAPI_KEY_CMD_PASSDOTS | 0x05, {KEY_DOTS, 0x05, 0}},
        {CMD | BRLAPI_KEY_CMD_PASSDOTS | 0xFF, {KEY_DOTS, 0xFF, 0}},
        {CMD | BRLAPI_KEY_CMD_PASSDOTS | 0x00, {KEY_DOTS, 0x00, 0}},
        {CMD | BRLAPI_KEY_CMD_PASSDOTS | BRLAPI_DOT_CHORD | 0x01, {KEY_DOTS_COMMAND, 0x01, 0}},
        // routing within the 40 cells only
        {CMD | BRLAPI_KEY_CMD_ROUTE | 0, {KEY_ROUTING, 0, 0}},
        {CMD | BRLAPI_KEY_CMD_ROUTE | 39, {KEY_ROUTING, 0, 39}},
        {CMD | BRLAPI_KEY_CMD_ROUTE | 40, {KEY_NONE, 0, 0}},
        {CMD | BRLAPI_KEY_CMD_ROUTE | 0xFFFF, {KEY_NONE, 0, 0}},
        // navigation
        {CMD | BRLAPI_KEY_CMD_LNUP, {KEY_COMMAND, 0, CMD_UP}},
        {CMD | BRLAPI_KEY_CMD_LNUP | BRLAPI_KEY_FLG_MOTION_ROUTE, {KEY_COMMAND, 0, CMD_UP}},
        {CMD | BRLAPI_KEY_CMD_LNDN, {KEY_COMMAND, 0, CMD_DOWN}},
        {CMD | BRLAPI_KEY_CMD_FWINLT, {KEY_COMMAND, 0, CMD_BACKWARD}},
        {CMD | BRLAPI_KEY_CMD_FWINRT, {KEY_COMMAND, 0, CMD_FORWARD}},
        {CMD | BRLAPI_KEY_CMD_TOP, {KEY_COMMAND, 0, CMD_HOME}},
        {CMD | BRLAPI_KEY_CMD_TOP_LEFT, {KEY_COMMAND, 0, CMD_HOME}},
        {CMD | BRLAPI_KEY_CMD_BOT, {KEY_COMMAND, 0, CMD_END}},
        {CMD | BRLAPI_KEY_CMD_BOT_LEFT, {KEY_COMMAND, 0, CMD_END}},
        {CMD | BRLAPI_KEY_CMD_HELP, {KEY_COMMAND, 0, CMD_HELP}},
        // BRLTTY's own commands of the same names are no keys of ours:
        // RETURN goes back to the reading position, HOME to the cursor
        {CMD | BRLAPI_KEY_CMD_RETURN, {KEY_NONE, 0, 0}},
        {CMD | BRLAPI_KEY_CMD_HOME, {KEY_NONE, 0, 0}},
        {CMD | BRLAPI_KEY_CMD_CLIP_NEW | 3, {KEY_NONE, 0, 0}},
        // keyboard keys
        {BRLAPI_KEY_SYM_LINEFEED, {KEY_COMMAND, 0, CMD_RETURN}},
        {BRLAPI_KEY_SYM_ESCAPE, {KEY_COMMAND, 0, CMD_ESCAPE}},
        {BRLAPI_KEY_SYM_UP, {KEY_COMMAND, 0, CMD_UP}},
        {BRLAPI_KEY_SYM_DOWN, {KEY_COMMAND, 0, CMD_DOWN}},
        {BRLAPI_KEY_SYM_HOME, {KEY_COMMAND, 0, CMD_HOME}},
        {BRLAPI_KEY_SYM_END, {KEY_COMMAND, 0, CMD_END}},
        {BRLAPI_KEY_SYM_TAB, {KEY_NONE, 0, 0}},
        {BRLAPI_KEY_SYM_LEFT, {KEY_NONE, 0, 0}},
        // typed characters: their dots in the built-in table
        {'a', {KEY_DOTS, 0x01, 0}},
        {'A' | BRLAPI_KEY_FLG_SHIFT, {KEY_DOTS, 0x41, 0}},
        {' ', {KEY_DOTS, 0x00, 0}},
        {'~', {KEY_DOTS, 0x18, 0}},
        {0xE9, {KEY_DOTS, 0xA3, 0}},
        {BRLAPI_KEY_SYM_UNICODE | 0xE9, {KEY_DOTS, 0xA3, 0}},
        {BRLAPI_KEY_SYM_UNICODE | 0x20AC, {KEY_NONE, 0, 0}},
        {'c' | BRLAPI_KEY_FLG_CONTROL, {KEY_NONE, 0, 0}},
        {'x' | BRLAPI_KEY_FLG_META, {KEY_NONE, 0, 0}},
        {0x1B, {KEY_NONE, 0, 0}},
        {0x7F, {KEY_NONE, 0, 0}},
        {0x9F, {KEY_NONE, 0, 0}},
        {0x100, {KEY_NONE, 0, 0}},
        // a key type BRLTTY does not send to command clients
        {0x40000000u | 0x01, {KEY_NONE, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.code);
        expect_key(ba::translate(r.code, 40, taktilo_ascii2braille), r.key);
    }
    // Without a table there is no character's dots to give.
    EXPECT_EQ(ba::translate('a', 40, nullptr).type, KEY_NONE);
}

TEST(BrlapiProtocol, SizesAndHosts)
{
    struct SizeRow {
        unsigned width, height;
        ba::Size result;
    };
    const SizeRow sizes[] = {
        {40, 1, ba::Size::ok},          {80, 2, ba::Size::ok},          {4096, 1, ba::Size::ok},
        {64, 64, ba::Size::ok},         {0, 0, ba::Size::empty},        {40, 0, ba::Size::empty},
        {0, 1, ba::Size::empty},        {4097, 1, ba::Size::tooLarge},  {65, 64, ba::Size::tooLarge},
        {1, UINT_MAX, ba::Size::tooLarge}, {UINT_MAX, UINT_MAX, ba::Size::tooLarge},
        {65536, 65536, ba::Size::tooLarge},
    };
    for (const SizeRow &r : sizes) EXPECT_EQ(ba::check_size(r.width, r.height), r.result) << r.width << "x" << r.height;

    struct HostRow {
        const char *device;
        std::optional<std::string> host;
    };
    const HostRow hosts[] = {
        {nullptr, ""},
        {"", ""},
        {"/dev/ttyS0", ""},
        {":1", ":1"},
        {"localhost:1", "localhost:1"},
        {"braille.example:4102", "braille.example:4102"},
        {"/var/lib/BrlAPI/3", ":3"},
        {"/var/lib/BrlAPI/", std::nullopt},
        {"/var/lib/BrlAPI/x1", std::nullopt},
        {"/var/lib/BrlAPI/123456", std::nullopt},
        {"/var/lib/BrlAPI/1/2", std::nullopt},
        {"/tmp/brlapi.sock", std::nullopt},
        {"/dev/ttyUSB0", std::nullopt},
    };
    for (const HostRow &r : hosts) EXPECT_EQ(ba::server_host(r.device), r.host) << (r.device ? r.device : "(null)");
}

// ---- the plug-in on its own ----

TEST(BrlapiDriver, OpensThatFailSayWhy)
{
    DisplayDriver d("libtaktiloba");
    EXPECT_STREQ(d.identbrl(), "BrlAPI");
    const int unused = Brltty::free_number(false);
    const std::string host = ":" + std::to_string(unused);
    struct Row {
        std::string device, error;
    };
    const Row rows[] = {
        {host, "No BrlAPI server answers at " + host + ": No such file or directory"},
        {Brltty::socket_of(unused),
         "No BrlAPI server answers at " + Brltty::socket_of(unused) + ": No such file or directory"},
        {"/tmp/brlapi.sock", "BrlAPI's sockets are /var/lib/BrlAPI/N, not /tmp/brlapi.sock"},
        {"no-such-host.invalid:1", "No BrlAPI server answers at no-such-host.invalid:1: Name or service not known"},
    };
    auto pollbrl = d.plugin.fn<int()>("pollbrl");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.device);
        EXPECT_EQ(d.init(r.device), 0);
        EXPECT_EQ(d.geterror(), r.error);
        EXPECT_EQ(d.info.dots, nullptr);
        EXPECT_EQ(d.info.text, nullptr);
        EXPECT_EQ(checkbrl(), 0);
        EXPECT_EQ(pollbrl(), -1);
        EXPECT_EQ(d.readbrl().type, KEY_NONE);
    }
}

// A peer at BrlAPI's socket that takes the connection and closes it at once.
TEST(BrlapiDriver, ServerThatClosesDuringTheOpen)
{
    const int number = Brltty::free_number(false);
    const std::string path = Brltty::socket_of(number);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::thread closer([listener] {
        int c = ::accept(listener, nullptr, nullptr);
        if (c >= 0) ::close(c);
    });

    DisplayDriver d("libtaktiloba");
    const std::string host = ":" + std::to_string(number);
    EXPECT_EQ(d.init(host), 0);
    EXPECT_EQ(std::string(d.geterror()), "Cannot connect to BrlAPI at " + host + ": Unexpected end of file");
    EXPECT_EQ(d.info.dots, nullptr);
    closer.join();
    ::close(listener);
    ::unlink(path.c_str());
}

// Peers that accept and then never give a usable answer: each open gives up
// after the server's first answer has not come within its second.
TEST(BrlapiDriver, OpenAgainstAPeerThatNeverAnswersEndsWithinItsBound)
{
    using Bytes = HandMadeServer::Bytes;
    Bytes noise(64);
    std::uint32_t x = 12345;
    for (auto &b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    struct Row {
        const char *what;
        Bytes greeting;
    };
    const Row rows[] = {
        {"silent", {}},
        {"a header claiming 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 'v'}},
        {"random bytes", noise},
        {"protocol version 0xFFFFFFFF", {0, 0, 0, 4, 0, 0, 0, 'v', 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    DisplayDriver d("libtaktiloba");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        HandMadeServer server(Brltty::free_number(true), r.greeting);
        EXPECT_EQ(d.init(server.host()), 0);
        EXPECT_LT(d.took.count(), 5000) << "the open waits for the server's first answer two seconds";
        EXPECT_EQ(std::string(d.geterror()), "No BrlAPI answer from " + server.host() + " within 2000 ms");
        EXPECT_EQ(server.connections(), 1);
        EXPECT_EQ(d.info.dots, nullptr);
        EXPECT_EQ(checkbrl(), 0);
    }
}

TEST(BrlapiDriver, DisplaySizeMustBeSensible)
{
    Brltty brltty;
    ::setenv("CONTROLVT", "1", 1);
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    DisplayDriver d("libtaktiloba");
    // Before the display has said how large it is, the server has no cells.
    EXPECT_EQ(d.init(brltty.host()), 0);
    EXPECT_EQ(std::string(d.geterror()), "BrlAPI at " + brltty.host() + " has no display (0x0 cells)");
    EXPECT_EQ(d.info.dots, nullptr);

    ASSERT_TRUE(brltty.connect_display(100, 50)) << brltty.log();
    EXPECT_EQ(d.init(brltty.host()), 0);
    EXPECT_EQ(std::string(d.geterror()), "BrlAPI at " + brltty.host() + " reports 100x50 cells, more than 4096");
    EXPECT_EQ(d.info.dots, nullptr);

    // The same display, announcing two rows of 40: both rows are ours.
    brltty.send("cells 40 2");
    const auto end = Clock::now() + 5s;
    char ok = 0;
    while (!(ok = d.init(brltty.host())) && Clock::now() < end) std::this_thread::sleep_for(50ms);
    ASSERT_EQ(ok, 1) << d.geterror();
    EXPECT_EQ(d.info.width, 40);
    EXPECT_EQ(d.info.height, 2);
    ASSERT_NE(d.info.dots, nullptr);
    ASSERT_NE(d.info.text, nullptr);
    Cells rows(80);
    for (int i = 0; i < 80; ++i) d.info.dots[i] = rows[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 3);
    d.writebrl(&d.info);
    EXPECT_TRUE(brltty.wait_cells(rows)) << brltty.log();
    d.closebrl(&d.info);
}

// BRLTTY may take another display while we are open (here the Virtual
// display announces 20 cells, then 60): the server refuses a region longer
// than the display and drops the connection for it, so each refresh covers
// our cells as far as the display has room for them then.
TEST(BrlapiDriver, RefreshFollowsADisplayThatChangedItsSize)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    Cells ours(40);
    for (int i = 0; i < 40; ++i) d.info.dots[i] = ours[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    d.writebrl(&d.info);
    ASSERT_TRUE(brltty.wait_cells(ours)) << brltty.log();

    // Smaller: the first 20 of our cells. BRLTTY takes the new size in its
    // own time, which on a busy machine may be seconds.
    brltty.send("cells 20");
    const Cells first(ours.begin(), ours.begin() + 20);
    bool shown = false;
    for (const auto end = Clock::now() + 15s; !shown && Clock::now() < end;) {
        d.writebrl(&d.info);
        shown = brltty.wait_cells(first, 200ms);
    }
    EXPECT_TRUE(shown) << brltty.log();
    EXPECT_EQ(checkbrl(), 1);

    // Larger: all of ours at the start (the server keeps the rest), and the
    // server still running.
    brltty.send("cells 60");
    shown = false;
    for (const auto end = Clock::now() + 15s; !shown && Clock::now() < end;) {
        d.writebrl(&d.info);
        std::this_thread::sleep_for(200ms);
        brltty.lines();
        const Cells now = brltty.shown();
        shown = now.size() == 60 && Cells(now.begin(), now.begin() + 40) == ours;
    }
    EXPECT_TRUE(shown) << brltty.log();
    EXPECT_EQ(checkbrl(), 1);
    brltty.send("Route 50");
    expect_key(next_key(d.readbrl, 1000ms), {KEY_NONE, 0, 0});  // beyond our cells
    brltty.send("Route 30");
    expect_key(next_key(d.readbrl, 3000ms), {KEY_ROUTING, 0, 30});
    EXPECT_EQ(d.info.width, 40) << "the record keeps the size of the open";
    d.closebrl(&d.info);
}

// BrlAPI's default rules find no terminal for a process without one (no
// WINDOWID, no CONTROLVT, no virtual console): the open says so.
TEST(BrlapiDriver, NoTerminalToTake)
{
    if (on_virtual_console()) GTEST_SKIP() << "run from a virtual console, which BrlAPI finds";
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    ::unsetenv("CONTROLVT");
    ::unsetenv("WINDOWID");
    ::unsetenv("WINDOWPATH");
    DisplayDriver d("libtaktiloba");
    EXPECT_EQ(d.init(brltty.host()), 0);
    EXPECT_EQ(std::string(d.geterror()), "No terminal for BrlAPI at " + brltty.host() + ": set CONTROLVT=N");
    EXPECT_EQ(d.info.dots, nullptr);
}

TEST(BrlapiDriver, KeysFasterThanTheApplicationReadsAreAllKept)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    d.writebrl(&d.info);
    ASSERT_TRUE(brltty.wait_cells(Cells(40, 0))) << brltty.log();

    // The plug-in reads none until all are sent, then must give each of
    // them, in order, and nothing else.
    constexpr int count = 100;
    for (int i = 0; i < count; ++i) {
        brltty.send("Route " + std::to_string(1 + i % 39));
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    // BRLTTY's Virtual driver takes one line per arrival on its socket and
    // leaves the rest of a burst waiting; a key that we consume (Tab) after
    // each read moves the next along.
    std::vector<key_event> keys;
    for (const auto end = Clock::now() + 20s; keys.size() < count && Clock::now() < end;) {
        for (key_event k; (k = d.readbrl()).type != KEY_NONE;) keys.push_back(k);
        brltty.send("KEY_TAB");
        std::this_thread::sleep_for(40ms);
    }
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(count)) << brltty.log();
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(keys[static_cast<std::size_t>(i)].type, KEY_ROUTING) << i;
        EXPECT_EQ(keys[static_cast<std::size_t>(i)].code, 1 + i % 39) << i;
    }
    EXPECT_EQ(next_key(d.readbrl, 500ms).type, KEY_NONE);
    d.closebrl(&d.info);
}

// A refresh asks the server for the display's size and waits for the
// answer; keys that come in before it are then kept inside libbrlapi, and the
// descriptor has nothing more to read (so a wait must read before it polls).
// The next reads still give them, in order.
TEST(BrlapiDriver, KeysThatArriveDuringARefreshAreKept)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    d.writebrl(&d.info);
    ASSERT_TRUE(brltty.wait_cells(Cells(40, 0))) << brltty.log();
    for (int cell : {3, 14, 25}) {
        brltty.send("Route " + std::to_string(cell));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(300ms);
    d.info.dots[0] = 0x07;
    d.writebrl(&d.info);
    for (int cell : {3, 14, 25}) expect_key(next_key(d.readbrl, 2000ms), {KEY_ROUTING, 0, cell});
    Cells cells(40, 0);
    cells[0] = 0x07;
    EXPECT_TRUE(brltty.wait_cells(cells)) << brltty.log();
    d.closebrl(&d.info);
}

TEST(BrlapiDriver, ServerGoneMidSessionLeavesTheApplicationRunning)
{
    SigpipeCounter counter;
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    auto pollbrl = d.plugin.fn<int()>("pollbrl");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    EXPECT_EQ(checkbrl(), 1);
    EXPECT_TRUE(is_socket(pollbrl()));

    brltty.kill();
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        d.info.dots[0] = static_cast<std::uint8_t>(i);
        d.writebrl(&d.info);
        EXPECT_EQ(d.readbrl().type, KEY_NONE);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(ms_since(start), 5000) << "no call waits for the server";
    EXPECT_EQ(checkbrl(), 0);
    EXPECT_EQ(pollbrl(), -1);
    EXPECT_EQ(sigpipes.load(), 0);
    d.closebrl(&d.info);
    EXPECT_EQ(d.info.dots, nullptr);
}

// A server that stops answering (here stopped with SIGSTOP: its socket stays
// open) is given up by the next refresh after 500 ms: the refresh returns,
// and from then on nothing waits for it.
TEST(BrlapiDriver, RefreshWithoutAnAnswerGivesTheServerUp)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    auto pollbrl = d.plugin.fn<int()>("pollbrl");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    d.writebrl(&d.info);
    ASSERT_TRUE(brltty.wait_cells(Cells(40, 0))) << brltty.log();

    brltty.pause();
    // A refresh that waited without a bound would be let go when the server
    // goes on, late.
    std::atomic<bool> done{false};
    std::thread resume([&] {
        for (const auto end = Clock::now() + 8s; !done && Clock::now() < end;) std::this_thread::sleep_for(10ms);
        brltty.resume();
    });
    d.info.dots[0] = 0x3F;
    auto start = Clock::now();
    d.writebrl(&d.info);
    const long long took = ms_since(start);
    EXPECT_LT(took, 2500) << "the refresh waits 500 ms for the answer";
    EXPECT_EQ(checkbrl(), 0);
    EXPECT_EQ(pollbrl(), -1);
    EXPECT_EQ(std::string(d.geterror()), "No BrlAPI answer from " + brltty.host() + " within 500 ms");
    start = Clock::now();
    d.writebrl(&d.info);
    EXPECT_EQ(d.readbrl().type, KEY_NONE);
    d.closebrl(&d.info);
    EXPECT_LT(ms_since(start), 500);
    done = true;
    resume.join();
    std::printf("refresh against a stopped server returned after %lld ms\n", took);
}

// A server that comes back on the same host is taken back by a new open:
// the state of the lost connection does not stand in the way.
TEST(BrlapiDriver, ReopensOnARestartedServer)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    DisplayDriver d("libtaktiloba");
    auto checkbrl = d.plugin.fn<int()>("checkbrl");
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    brltty.kill();
    EXPECT_EQ(next_key(d.readbrl, 300ms).type, KEY_NONE);
    EXPECT_EQ(checkbrl(), 0);
    EXPECT_EQ(d.init(brltty.host()), 0);
    EXPECT_EQ(std::string(d.geterror()),
              "No BrlAPI server answers at " + brltty.host() + ": No such file or directory");

    brltty.restart();
    ASSERT_TRUE(serve(brltty));
    ASSERT_EQ(d.init(brltty.host()), 1) << d.geterror();
    EXPECT_EQ(checkbrl(), 1);
    Cells cells(40, 0x3F);
    std::fill(d.info.dots, d.info.dots + 40, 0x3F);
    d.writebrl(&d.info);
    EXPECT_TRUE(brltty.wait_cells(cells)) << brltty.log();
    brltty.send("Route 9");
    expect_key(next_key(d.readbrl, 3000ms), {KEY_ROUTING, 0, 9});
    d.closebrl(&d.info);
}

// ---- through the library ----

namespace {

// The library opened on the plug-in at `device` ("" leaves it unset).
::testing::AssertionResult open_library(Sandbox &sandbox, const std::string &device, const std::string &more = "")
{
    sandbox.display_config("braille-driver ba\n" + (device.empty() ? "" : "braille-device " + device + "\n") + more);
    if (taktilo_init() != 1) {
        Optional plugin;
        auto why = plugin.handle ? reinterpret_cast<const char *(*)()>(::dlsym(plugin.handle, "taktiloi_geterror"))
                                 : nullptr;
        return ::testing::AssertionFailure() << taktilo_geterror() << " / " << (why ? why() : "");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BrlapiLibrary, CellsShownArriveAtTheDisplay)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, brltty.host()));
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BrlAPI backend / 1 rows of 40 cells");
    EXPECT_EQ(taktilo_size(), 40);
    EXPECT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();

    taktilo_display("Hello, BRLTTY!");
    EXPECT_TRUE(brltty.wait_cells(cells_of("Hello, BRLTTY!"))) << brltty.log();
    taktilo_write("dots", 4);
    taktilo_filter(0xC0, 0);
    taktilo_filter(0xFF, 39);
    taktilo_render();
    Cells expected = cells_of("dots");
    expected[0] |= 0xC0;
    expected[39] = 0xFF;
    EXPECT_TRUE(brltty.wait_cells(expected)) << brltty.log();
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(BrlapiLibrary, EachMappedKeyArrivesAsItsEvent)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, brltty.host()));
    // Once our cells show, BRLTTY hands the keys to us.
    ASSERT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();

    struct Row {
        const char *line;
        Expected key;
    };
    const Row rows[] = {
        {"Route 4", {KEY_ROUTING, 0, 4}},
        {"Route 39", {KEY_ROUTING, 0, 39}},
        {"LnUp", {KEY_COMMAND, 0, CMD_UP}},
        {"LnDn", {KEY_COMMAND, 0, CMD_DOWN}},
        {"FWinLt", {KEY_COMMAND, 0, CMD_BACKWARD}},
        {"FWinRt", {KEY_COMMAND, 0, CMD_FORWARD}},
        {"Top", {KEY_COMMAND, 0, CMD_HOME}},
        {"Bot", {KEY_COMMAND, 0, CMD_END}},
        {"Help", {KEY_COMMAND, 0, CMD_HELP}},
        {"KEY_ENTER", {KEY_COMMAND, 0, CMD_RETURN}},
        {"KEY_ESCAPE", {KEY_COMMAND, 0, CMD_ESCAPE}},
        {"KEY_CURSOR_UP", {KEY_COMMAND, 0, CMD_UP}},
        {"KEY_CURSOR_DOWN", {KEY_COMMAND, 0, CMD_DOWN}},
        {"KEY_HOME", {KEY_COMMAND, 0, CMD_HOME}},
        {"KEY_END", {KEY_COMMAND, 0, CMD_END}},
        {"PassDots 5", {KEY_DOTS, 0x05, 'k'}},
        {"PassChar 0x41", {KEY_DOTS, 0x41, 'A'}},
        {"PassChar 0x7E", {KEY_DOTS, 0x18, '~'}},
        {"PassChar 0xE9", {KEY_DOTS, 0xA3, 0xE9}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        brltty.send(r.line);
        expect_key(next_key(taktilo_read, 3000ms), r.key);
    }
    // Keys without a meaning here are consumed: the next key comes next.
    for (const char *ignored : {"KEY_TAB", "Route 40", "KEY_CURSOR_LEFT", "PassChar 0x1"}) {
        SCOPED_TRACE(ignored);
        brltty.send(ignored);
        std::this_thread::sleep_for(100ms);
        brltty.send("Route 7");
        expect_key(next_key(taktilo_read, 3000ms), {KEY_ROUTING, 0, 7});
    }
    EXPECT_EQ(next_key(taktilo_read, 300ms).type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
}

// Typed characters take the library's table in force, whatever it is.
TEST(BrlapiLibrary, TypedCharactersTakeTheTableInForce)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    Sandbox sandbox;
    std::vector<std::uint8_t> table(256);
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c ^ 0x5A);
    sandbox.write("braille/swapped.tbl", table);
    ASSERT_TRUE(open_library(sandbox, brltty.host(), "dot-translation " + sandbox.path() + "/braille/swapped.tbl\n"));
    ASSERT_EQ(taktilo_ascii2braille('A'), 0x41 ^ 0x5A);
    ASSERT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();
    brltty.send("PassChar 0x41");
    expect_key(next_key(taktilo_read, 3000ms), {KEY_DOTS, 0x41 ^ 0x5A, 'A'});
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(BrlapiLibrary, NoDeviceConfiguredTakesBrlapisDefault)
{
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    ::setenv("BRLAPI_HOST", brltty.host().c_str(), 1);
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, ""));
    EXPECT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();
    EXPECT_EQ(taktilo_close(), 1);
}

TEST(BrlapiLibrary, ServerStoppedMidSession)
{
    SigpipeCounter counter;
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, brltty.host()));
    Optional optional;
    ASSERT_NE(optional.checkbrl, nullptr);
    ASSERT_NE(optional.pollbrl, nullptr);
    EXPECT_EQ(optional.checkbrl(), 1);
    EXPECT_TRUE(is_socket(optional.pollbrl()));
    ASSERT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();

    brltty.kill();
    const auto start = Clock::now();
    for (int i = 0; i < 50; ++i) {
        taktilo_display(i % 2 ? "still here" : "and here");
        EXPECT_EQ(taktilo_read().type, KEY_NONE);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_LT(ms_since(start), 5000) << "no call waits for the server";
    EXPECT_EQ(optional.checkbrl(), 0);
    EXPECT_EQ(optional.pollbrl(), -1);
    EXPECT_EQ(sigpipes.load(), 0);
    EXPECT_EQ(taktilo_close(), 1);
}

// The library puts its own words before the plug-in's text within its 99
// characters: the plug-in's reasons arrive whole.
TEST(BrlapiLibrary, OpenFailuresArriveWhole)
{
    Sandbox sandbox;
    const std::string nowhere = ":" + std::to_string(Brltty::free_number(false));
    sandbox.display_config("braille-driver ba\nbraille-device " + nowhere + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_EQ(std::string(taktilo_geterror()),
              "Braille driver initialization failed: No BrlAPI server answers at " + nowhere +
                  ": No such file or directory");

    if (on_virtual_console()) GTEST_SKIP() << "run from a virtual console, which BrlAPI finds";
    Brltty brltty;
    ASSERT_TRUE(serve(brltty));
    ::unsetenv("CONTROLVT");
    ::unsetenv("WINDOWID");
    ::unsetenv("WINDOWPATH");
    sandbox.display_config("braille-driver ba\nbraille-device " + brltty.host() + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_EQ(std::string(taktilo_geterror()),
              "Braille driver initialization failed: No terminal for BrlAPI at " + brltty.host() + ": set CONTROLVT=N");
}

TEST(BrlapiLibrary, OverTcpOnTheLoopback)
{
    Brltty::Options options;
    options.tcp = true;
    Brltty brltty(options);
    ASSERT_TRUE(serve(brltty));
    ASSERT_TRUE(brltty.host().starts_with("127.0.0.1:"));
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, brltty.host()));
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BrlAPI backend / 1 rows of 40 cells");
    EXPECT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();
    taktilo_display("over TCP");
    EXPECT_TRUE(brltty.wait_cells(cells_of("over TCP"))) << brltty.log();
    brltty.send("Route 12");
    expect_key(next_key(taktilo_read, 3000ms), {KEY_ROUTING, 0, 12});
    brltty.send("LnDn");
    expect_key(next_key(taktilo_read, 3000ms), {KEY_COMMAND, 0, CMD_DOWN});
    EXPECT_EQ(taktilo_close(), 1);
}

// A server that stops answering mid-session: the refresh that gets no answer
// marks the display gone, within its bound. Then a peer that never answers
// takes the place of the server: the library's reopen against it ends after
// its bound, and so taktilo_close during reconnecting returns within it.
TEST(BrlapiLibrary, ServerThatStopsAnsweringAndASilentOneInItsPlace)
{
    Brltty::Options options;
    options.tcp = true;
    Brltty brltty(options);
    ASSERT_TRUE(serve(brltty));
    Sandbox sandbox;
    ASSERT_TRUE(open_library(sandbox, brltty.host()));
    ASSERT_TRUE(brltty.wait_cells(cells_of(TAKTILO_VERSION_TEXT))) << brltty.log();

    brltty.pause();
    std::atomic<bool> done{false};
    std::thread resume([&] {
        for (const auto end = Clock::now() + 8s; !done && Clock::now() < end;) std::this_thread::sleep_for(10ms);
        brltty.resume();
    });
    auto start = Clock::now();
    taktilo_display("anyone there?");
    const long long refresh = ms_since(start);
    EXPECT_LT(refresh, 2500) << "the refresh waits 500 ms for the answer";
    EXPECT_NE(taktilo_state(), TAKTILO_CONNECTED);
    EXPECT_EQ(std::string(taktilo_geterror()),
              "Braille display gone: No BrlAPI answer from " + brltty.host() + " within 500 ms");
    done = true;
    resume.join();

    // The server ends; a peer that takes connections and says nothing holds
    // its port.
    brltty.kill();
    const int number = std::stoi(brltty.host().substr(brltty.host().rfind(':') + 1));
    HandMadeServer silent(number, {});
    bool reopening = false;
    for (const auto end = Clock::now() + 10s; !reopening && Clock::now() < end;) {
        taktilo_display("and now?");  // finds the server gone, if nothing did before
        reopening = taktilo_state() == TAKTILO_RECONNECTING && silent.connections() > 0;
        if (!reopening) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(reopening) << "state " << taktilo_state() << ", connections " << silent.connections();
    start = Clock::now();
    EXPECT_EQ(taktilo_close(), 1);
    const long long close = ms_since(start);
    EXPECT_LT(close, 5000) << "the open under way ends within its bound";
    std::printf("refresh %lld ms, close during reconnecting %lld ms\n", refresh, close);
}

// taktilo-sim: its script reader, keymap and braille rendering as
// functions, and the program itself run against the libraries.
#include "klavo.h"
#include "child.h"
#include "sandbox.h"
#include "taktilo.h"
#include "tool/keymap.h"
#include "tool/render.h"
#include "tool/script.h"

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using sim::tool::Action;
using sim::tool::Command;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// ---- The script reader ------------------------------------------------------

TEST(SimScript, ReadsEveryAction)
{
    // Three of the thirteen lines (two comments and a blank one) give no action, which leaves ten.
    // The spaces and the "\r" around "chord 0x13" are there to be dropped, and the last line has
    // no newline to end it.
    auto actions = sim::tool::parse_script("# a comment\n"
                                           "\n"
                                           "wait 250\n"
                                           "chord 1-2-5\n"
                                           "  chord 0x13  \r\n"
                                           "type Hello, world\n"
                                           "routing 12\n"
                                           "key forward\n"
                                           "byte 255\n"
                                           "byte 0x41\n"
                                           "expect-refreshes 2\n"
                                           "expect-refreshes 3 10000\n"
                                           "   # indented comment");
    // Fatal when it fails, because the checks below index up to actions[9].
    ASSERT_EQ(actions.size(), 10u);
    using K = Action::Kind;
    EXPECT_EQ(actions[0].kind, K::Wait);
    EXPECT_EQ(actions[0].value, 250);
    EXPECT_EQ(actions[0].line, 3);
    EXPECT_EQ(actions[1].kind, K::Chord);
    // Dot n is bit n-1: dots 1, 2 and 5 are 0x01 + 0x02 + 0x10 = 0x13, the same value the hex form
    // on the next line gives directly.
    EXPECT_EQ(actions[1].dots, 0x13);
    EXPECT_EQ(actions[2].kind, K::Chord);
    EXPECT_EQ(actions[2].dots, 0x13);
    EXPECT_EQ(actions[3].kind, K::Type);
    // What follows "type " is taken whole, with its comma and inner space, and not split into
    // words as the arguments of other actions are.
    EXPECT_EQ(actions[3].text, "Hello, world");
    EXPECT_EQ(actions[4].kind, K::Routing);
    EXPECT_EQ(actions[4].value, 12);
    EXPECT_EQ(actions[5].kind, K::Key);
    EXPECT_EQ(actions[5].text, "forward");
    EXPECT_EQ(actions[6].kind, K::Byte);
    EXPECT_EQ(actions[6].value, 255);
    EXPECT_EQ(actions[7].value, 0x41);
    EXPECT_EQ(actions[8].kind, K::ExpectRefreshes);
    EXPECT_EQ(actions[8].value, 2);
    // The script gave no second number here, so this is the default timeout in milliseconds; the
    // next action sets its own.
    EXPECT_EQ(actions[8].timeout, 5000);
    EXPECT_EQ(actions[9].value, 3);
    EXPECT_EQ(actions[9].timeout, 10000);
    EXPECT_EQ(actions[9].line, 12);
}

// A bad line makes parse_script throw instead of returning the actions it had read so far. The
// exception carries the line number both as a value and at the head of its text.
TEST(SimScript, AMalformedLineIsAnErrorWithItsNumber)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"press 1", "unknown action 'press' (wait, chord, type, routing, key, byte, expect-refreshes)"},
        {"wait", "expected 'wait MS'"},
        {"wait 10 20", "expected 'wait MS'"},
        {"wait -5", "wait needs milliseconds from 0 to 3600000, not '-5'"},
        {"wait 5s", "wait needs milliseconds from 0 to 3600000, not '5s'"},
        {"wait 3600001", "wait needs milliseconds from 0 to 3600000, not '3600001'"},
        {"chord 9", "chord needs dots like 1-2-5 or 0x13, not '9'"},
        {"chord 1-1", "chord needs dots like 1-2-5 or 0x13, not '1-1'"},
        {"chord 1-", "chord needs dots like 1-2-5 or 0x13, not '1-'"},
        {"chord 0x100", "chord needs dots like 1-2-5 or 0x13, not '0x100'"},
        {"chord 12", "chord needs dots like 1-2-5 or 0x13, not '12'"},
        {"type", "expected 'type TEXT'"},
        {"routing x", "routing needs a cell number counted from 0, not 'x'"},
        {"routing", "expected 'routing N'"},
        {"key", "expected 'key NAME'"},
        {"key a b", "expected 'key NAME'"},
        {"byte 256", "byte needs a value from 0 to 255 (or 0x00 to 0xFF), not '256'"},
        {"byte 0x1FF", "byte needs a value from 0 to 255 (or 0x00 to 0xFF), not '0x1FF'"},
        {"expect-refreshes", "expected 'expect-refreshes N [TIMEOUT_MS]'"},
        {"expect-refreshes 2 soon", "expect-refreshes needs a timeout in milliseconds, not 'soon'"},
        {"expect-refreshes two", "expect-refreshes needs a count, not 'two'"},
    };
    // The bad line goes third, between good ones, so a reader that stopped early, or counted from
    // 0, would report another number than 3.
    for (const auto &[line, message] : cases) {
        try {
            sim::tool::parse_script("# first\nwait 1\n" + line + "\nwait 1\n");
            // Reached only when parse_script did not throw, which means that the bad line was
            // accepted.
            ADD_FAILURE() << "accepted: " << line;
        } catch (const sim::tool::ScriptError &e) {
            EXPECT_EQ(e.line(), 3) << line;
            EXPECT_EQ(std::string(e.what()), "line 3: " + message);
        }
    }
}

// parse_dots and dot_list are opposites: one turns text into a dot mask, the other turns a mask
// into text with its dots in rising order.
TEST(SimScript, DotsAsNumbersOrHex)
{
    // -1 stands for text that has to be refused. "0x00" is a valid chord without dots, so refusal
    // cannot be told by the value 0, and parse_dots returns an optional. The order of the dots
    // does not matter (5-2-1 is 0x13 too), but a repeated dot, a missing one between hyphens or a
    // hyphen at either end is refused.
    const std::vector<std::pair<std::string, int>> cases{
        {"1", 0x01},   {"8", 0x80},   {"1-2-5", 0x13},      {"5-2-1", 0x13}, {"1-2-3-4-5-6-7-8", 0xFF},
        {"0x00", 0},   {"0xff", 0xFF}, {"0X13", 0x13},      {"7", 0x40},     {"", -1},
        {"0", -1},     {"9", -1},     {"1--2", -1},         {"-1", -1},      {"1-2-", -1},
        {"0x", -1},    {"0x1G", -1},  {"1 2", -1},          {"2-2", -1},     {"0x-1", -1},
    };
    for (const auto &[text, dots] : cases) {
        auto got = sim::tool::parse_dots(text);
        if (dots < 0)
            EXPECT_FALSE(got.has_value()) << text;
        else
            EXPECT_EQ(got, std::optional<std::uint8_t>(static_cast<std::uint8_t>(dots))) << text;
    }
    EXPECT_EQ(sim::tool::dot_list(0x13), "1-2-5");
    EXPECT_EQ(sim::tool::dot_list(0xC0), "7-8");
    // An empty mask gets a word, so that a printed chord is not left blank.
    EXPECT_EQ(sim::tool::dot_list(0x00), "none");
    // The character is optional: with it the text adds it in quotes, or as the word "space" for a
    // blank, and without it only the dots are named.
    EXPECT_EQ(sim::tool::describe_chord(0x13, 'h'), "chord 1-2-5 ('h')");
    EXPECT_EQ(sim::tool::describe_chord(0x00, ' '), "chord none (space)");
    EXPECT_EQ(sim::tool::describe_chord(0x40), "chord 7");
}

// ---- Rendering --------------------------------------------------------------

TEST(SimRender, CellsAsUnicodeBraille)
{
    // U+2800 + dots: E2 A0 80 for the blank cell, E2 A3 BF for all eight dots.
    const std::uint8_t cells[] = {0x00, 0x01, 0x13, 0x3F, 0x40, 0xFF};
    // Dots 7 and 8 do not fit in the last UTF-8 byte, which carries six bits. Dot 7 alone, 0x40,
    // is U+2840 and so moves the middle byte from A0 to A1.
    EXPECT_EQ(sim::tool::braille(cells), "\xE2\xA0\x80"
                                         "\xE2\xA0\x81"
                                         "\xE2\xA0\x93"
                                         "\xE2\xA0\xBF"
                                         "\xE2\xA1\x80"
                                         "\xE2\xA3\xBF");
    EXPECT_EQ(sim::tool::braille({}), "");
    // Columns are characters, not bytes: these six cells take 18 bytes, and "ab \xC3\xA9" below is
    // five bytes in four columns.
    EXPECT_EQ(sim::tool::columns(sim::tool::braille(cells)), 6u);
    EXPECT_EQ(sim::tool::columns("ab \xC3\xA9"), 4u);

    // Input is Latin-1, output UTF-8. Control bytes, 0x7F and 0x80 become '?' so that they cannot
    // act on the terminal, and 0xE9 becomes the two bytes C3 A9.
    EXPECT_EQ(sim::tool::printable(std::string("a\x01\x7F\x80\xE9z", 6)), "a???\xC3\xA9z");

    sim::Screen screen;
    screen.cells = {0x01, 0x03, 0x00};
    screen.hasText = true;
    // The two blanks at the end are missing from the expected line below: screen_line trims the
    // text, but keeps the blank cell 0x00 among the cells.
    screen.text = "ab  ";
    EXPECT_EQ(sim::tool::screen_line(screen), "\xE2\xA0\x81\xE2\xA0\x83\xE2\xA0\x80 | ab");
    // Status cells get a labelled part of their own in front of the others. 0x09 is dots 1 and 4,
    // hence the last byte 0x89.
    screen.status = {0x09};
    EXPECT_EQ(sim::tool::screen_line(screen), "status \xE2\xA0\x89 | \xE2\xA0\x81\xE2\xA0\x83\xE2\xA0\x80 | ab");
    screen.hasText = false;
    screen.status.clear();
    EXPECT_EQ(sim::tool::screen_line(screen), "\xE2\xA0\x81\xE2\xA0\x83\xE2\xA0\x80");
    // A device with neither cells nor text still has to show that something arrived, so its count
    // of refreshes stands in for the picture.
    sim::Screen keyboard;
    keyboard.refreshes = 3;
    EXPECT_EQ(sim::tool::screen_line(keyboard), "(no cells; 3 frames taken)");
}

// ---- The keymap -------------------------------------------------------------

std::vector<Command> type_keys(sim::tool::Keymap &keymap, const std::string &keys)
{
    // Feeds the keys one at a time, as a terminal delivers them, and collects the commands that
    // come out. A key that merely extends or edits the pending entry yields nothing.
    std::vector<Command> commands;
    for (unsigned char c : keys)
        if (auto command = keymap.feed(c)) commands.push_back(*command);
    return commands;
}

// The four characters / : = # open an entry that Enter ends, and other printable keys act at once.
// Typing an opener twice gives the character itself, so these four can still be sent.
TEST(SimKeymap, TypedKeysBecomeCommands)
{
    using K = Command::Kind;
    struct Case {
        std::string keys;
        K kind;
        int value;
        std::string text;
    };
    // CR and LF both count as Enter. In "/1x\x7f" "5\r" Backspace removes the x, leaving 15; the
    // literal is split there because "\x7f5" would be read as one hex escape. Escape drops the
    // entry, so the q after it is an ordinary character. The escape sequences of an arrow and a
    // function key are swallowed whole, and the k after them shows that none of their bytes was
    // taken as typing. Ctrl-C quits even in the middle of an entry.
    const std::vector<Case> cases{
        {"h", K::Character, 'h', ""},
        {" ", K::Character, ' ', ""},
        {"/12\r", K::Routing, 12, ""},
        {"/0\n", K::Routing, 0, ""},
        {":forward\r", K::Key, 0, "forward"},
        {":help\r", K::Help, 0, ""},
        {"=1-2-5\r", K::Chord, 0x13, ""},
        {"=0xC0\r", K::Chord, 0xC0, ""},
        {"#65\r", K::Byte, 65, ""},
        {"#0xff\r", K::Byte, 255, ""},
        {"//", K::Character, '/', ""},
        {"::", K::Character, ':', ""},
        {"##", K::Character, '#', ""},
        {"==", K::Character, '=', ""},
        {"/1x\x7f" "5\r", K::Routing, 15, ""},
        {"/abc\x1b" "q", K::Character, 'q', ""},
        {"\x1b[A" "k", K::Character, 'k', ""},
        {"\x1bOP" "k", K::Character, 'k', ""},
        {"\x04", K::Quit, 0, ""},
        {"/12\x03", K::Quit, 0, ""},
        {"/\r", K::Error, 0, "a routing key is / and a cell number counted from 0, then Enter: /12"},
        {"/-3\r", K::Error, 0, "a routing key is / and a cell number counted from 0, then Enter: /12"},
        {":\r", K::Error, 0, "a key is : and its name, then Enter: :help lists the names"},
        {"=9\r", K::Error, 0, "a chord is = and its dots, then Enter: =1-2-5 or =0x13"},
        {"#256\r", K::Error, 0, "a byte is # and a value from 0 to 255, then Enter: #65 or #0x41"},
    };
    for (const auto &c : cases) {
        // A new keymap for each case, so that an entry left open by one cannot change the next.
        sim::tool::Keymap keymap;
        auto commands = type_keys(keymap, c.keys);
        // Exactly one command: the keys before the deciding one must yield none, and an invalid
        // entry gives a single Error rather than silence.
        ASSERT_EQ(commands.size(), 1u) << c.keys;
        EXPECT_EQ(commands[0].kind, c.kind) << c.keys;
        EXPECT_EQ(commands[0].value, c.value) << c.keys;
        EXPECT_EQ(commands[0].text, c.text) << c.keys;
        // The entry is gone after errors and Quit too, so that the next key starts afresh.
        EXPECT_EQ(keymap.pending(), "") << c.keys;
    }
}

TEST(SimKeymap, PendingInputIsShownAndBounded)
{
    sim::tool::Keymap keymap;
    EXPECT_TRUE(type_keys(keymap, "\r\x7f\x01").empty());  // Enter, Backspace, control keys alone: nothing
    EXPECT_TRUE(type_keys(keymap, ":for").empty());
    EXPECT_EQ(keymap.pending(), ":for");
    // ":for" is four characters, so the fourth Backspace takes the colon as well, and that ends
    // the entry without a command.
    EXPECT_TRUE(type_keys(keymap, "\x7f\x7f\x7f\x7f").empty());
    EXPECT_EQ(keymap.pending(), "");
    // 201 keys go in. Those beyond MAX_PENDING are dropped without a command or an error, and the
    // entry stays open.
    EXPECT_TRUE(type_keys(keymap, ":" + std::string(200, 'k')).empty());
    EXPECT_EQ(keymap.pending().size(), sim::tool::Keymap::MAX_PENDING);
}

// ---- The program ------------------------------------------------------------

using Process = testsupport::Child;
using testsupport::read_file;

// Starts the program with its standard output and error sent to two files in `dir`, whose names
// the returned Process gives through out() and err().
Process start(const std::vector<std::string> &args, const std::string &dir)
{
    // Counts across all tests of this process, so a test that starts several programs gets
    // separate output files for each.
    static int runs = 0;
    ++runs;
    const std::string files = dir + "/sim" + std::to_string(runs);
    Process p(TAKTILO_SIM_BINARY, args, files + ".out", files + ".err");
    // Thrown because an ASSERT macro cannot be used in a function that returns a value; GoogleTest
    // reports the exception as a failure of the running test.
    if (!p.started()) throw std::runtime_error("cannot start taktilo-sim");
    return p;
}

// The exit status, or -1 when it had to be killed after the timeout.
int finish(Process &p, std::chrono::milliseconds timeout = 15000ms) { return p.finish(timeout); }

// Looks at the link itself and not at its target. A link left from an earlier run would satisfy it
// at once, so the path has to be free before the program starts.
bool wait_for_link(const std::string &link)
{
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(10ms))
        if (fs::is_symlink(link)) return true;
    return false;
}

// What the tests that run the program share. GoogleTest builds a new fixture for each test, so
// each one has its own sandbox and its own count of scripts.
class SimProgram : public ::testing::Test {
protected:
    std::string script(const std::string &text)
    {
        // The number keeps the scripts of one test apart, since some tests write several.
        std::string file = sandbox.path() + "/actions" + std::to_string(++scripts) + ".script";
        // The sandbox is given the bare file name, while the caller gets the full path to hand to
        // the program.
        sandbox.write(fs::path(file).filename().string(), text);
        return file;
    }
    testsupport::Sandbox sandbox;
    int scripts = 0;
};

// --list names, under each family's models, those that behave as the real
// device does.
TEST_F(SimProgram, ListMarksTheModelsOfRealDevices)
{
    Process sim = start({"--list"}, sandbox.path());
    ASSERT_EQ(finish(sim), 0) << read_file(sim.err());
    const std::string out = read_file(sim.out());
    // Each text holds whole lines with their newlines, so a model missing from a list or added at
    // its end fails the search. The two lists may differ: 0x04 is a model but not among the real
    // devices. The last text cannot tell whether a "real devices" line follows it, which is why
    // the search after the loop has to find nothing.
    for (const char *line : {"al  Alva\n    models: ABT320, ABT340, ABT340 Desktop, ABT380, ABT380 Twin Space, Alva "
                             "Delphi 40, Alva Delphi 80, Alva Satellite 40\n    real devices: ABT320, ABT340, ABT340 "
                             "Desktop, ABT380, ABT380 Twin Space, Alva Delphi 40, Alva Delphi 80\n",
                             "    models: 0x00, 0x01, 0x02, 0x04, 0x07, 0x08, 0x09\n    real devices: 0x00, 0x01, 0x02, "
                             "0x07, 0x08, 0x09\n",
                             "    models: 10, 20, 30, 40, 50, 60, 70, 80, 90\n    real devices: 20, 40, 80\n",
                             "    models: ht40, ht80, brlwave, vario40\n    real devices: ht40, ht80, brlwave\n",
                             "    models: ECO20, ECO40, ECO80\n    real devices: ECO20, ECO40, ECO80\n",
                             "    models: 40, 80, old40\n    real devices: 40, 80, old40\n",
                             "    models: 40, 32\n    real devices: 40, 32\n", "mn  TechniBraille Manager\n    models: 40\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
    // Families without a real counterpart here carry no such line.
    EXPECT_EQ(out.find("    models: 40\n    real devices"), std::string::npos);
}

TEST_F(SimProgram, PlaysAScriptAgainstTheDisplayLibrary)
{
    const std::string link = sandbox.path() + "/ttyEU";
    const std::string log = sandbox.path() + "/eu.log";
    // The first action holds the keys back until the library has opened the display and written to
    // it. The last wait keeps the device there while the application reads its keys and closes,
    // because the program ends with its script.
    std::string file = script("# wait for the version text and the application's line\n"
                              "expect-refreshes 2 10000\n"
                              "type ab\n"
                              "routing 7\n"
                              "key forward\n"
                              "chord 7-8\n"
                              "wait 3000\n");
    Process sim = start({"eu", "--link", link, "--script", file, "--log", log}, sandbox.path());
    // The configuration below names this link as the device, so it has to exist before
    // taktilo_init.
    ASSERT_TRUE(wait_for_link(link)) << read_file(sim.err());

    sandbox.display_config("braille-driver eu\nbraille-device " + link + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    taktilo_display("Tool test");
    std::vector<key_event> events;
    // Five events are due: one for each letter of "type ab", then the routing key, the forward key
    // and the chord. The deadline ends the loop when one is lost, and the count is checked
    // afterwards.
    for (auto deadline = Clock::now() + 8s; events.size() < 5 && Clock::now() < deadline;) {
        key_event key = taktilo_read();
        if (key.type != KEY_NONE)
            events.push_back(key);
        else
            std::this_thread::sleep_for(5ms);
    }
    // Closed before the ASSERT below, which would leave the function and the library still open.
    EXPECT_EQ(taktilo_close(), 1);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].type, KEY_DOTS);
    EXPECT_EQ(events[0].code, 'a');
    EXPECT_EQ(events[1].code, 'b');
    EXPECT_EQ(events[2].type, KEY_ROUTING);
    EXPECT_EQ(events[2].code, 7);
    EXPECT_EQ(events[3].type, KEY_COMMAND);
    EXPECT_EQ(events[3].code, CMD_FORWARD);
    EXPECT_EQ(events[4].type, KEY_DOTS);
    // Dots 7 and 8 are 0x40 + 0x80.
    EXPECT_EQ(events[4].dots, 0xC0);

    EXPECT_EQ(finish(sim), 0) << read_file(sim.err());
    // symlink_status does not follow the link. Plain exists() would, and would call a dangling
    // link absent, so a link left behind would go unnoticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link outlived the device";
    EXPECT_EQ(read_file(sim.err()), "");

    // Standard output is not a terminal: a plain line per change, each marked.
    std::string out = read_file(sim.out());
    std::string line = "Tool test";
    // The display has 40 cells and the library fills the rest of the line with blanks. The cells
    // are therefore expected at full width, while the text after the bar is trimmed.
    line.resize(40, ' ');
    std::string cells;
    for (unsigned char c : line) {
        std::uint8_t dots[] = {taktilo_ascii2braille(c)};
        cells += sim::tool::braille(dots);
    }
    EXPECT_NE(out.find("[virtual eu] " + cells + " | Tool test\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\x1b["), std::string::npos) << "no cursor movement into a file";
    EXPECT_NE(out.find("[virtual eu] EuroBraille on /dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("[virtual eu] link " + link + " -> /dev/pts/"), std::string::npos) << out;
    // The log of actions names what was done, not the script's words: "type ab" appears as one
    // chord per letter, each with its character. The chord 7-8 has none.
    EXPECT_NE(out.find("[virtual eu] > chord 1 ('a')\n[virtual eu] > chord 1-2 ('b')\n[virtual eu] > routing 7\n"
                       "[virtual eu] > key forward\n[virtual eu] > chord 7-8\n"),
              std::string::npos)
        << out;

    // The log: both directions with times; the host's identity request first.
    std::string bytes = read_file(log);
    EXPECT_NE(bytes.find(" host->device 01 02 53 49 03 4D 50 37"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(" device->host 06"), std::string::npos) << bytes;
}

TEST_F(SimProgram, TypesBytesOnAKeyboard)
{
    const std::string link = sandbox.path() + "/ttyCP";
    // This device has no cells, but the frames it takes count as refreshes all the same, so the
    // bytes wait until the library's opening has sent three.
    std::string file = script("expect-refreshes 3 10000\n"
                              "byte 0\n"
                              "byte 0xFF\n"
                              "type Hi\n"
                              "wait 2000\n");
    Process sim = start({"cp", "--link", link, "--script", file}, sandbox.path());
    ASSERT_TRUE(wait_for_link(link)) << read_file(sim.err());
    sandbox.board_config("board-driver cp\nboard-device " + link + "\n");
    ASSERT_EQ(klavo_init(), 1) << klavo_geterror();
    std::vector<int> keys;
    for (auto deadline = Clock::now() + 6s; keys.size() < 4 && Clock::now() < deadline;) {
        // -1 means that no key is waiting. The result is an int so that both ends of the byte
        // range, 0 and 255, remain keys, and the script sends both.
        int key = klavo_read();
        if (key != -1)
            keys.push_back(key);
        else
            std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(klavo_close(), 1);
    EXPECT_EQ(keys, (std::vector<int>{0, 255, 'H', 'i'}));
    EXPECT_EQ(finish(sim), 0) << read_file(sim.err());
    EXPECT_NE(read_file(sim.out()).find("[virtual cp] > byte 255\n[virtual cp] > byte 72\n[virtual cp] > byte 105\n"),
              std::string::npos)
        << read_file(sim.out());
}

TEST_F(SimProgram, AMalformedScriptLineStopsItWithStatusTwo)
{
    const std::string link = sandbox.path() + "/ttyBad";
    std::string file = script("# fine\nwait 10\npress 3\n");
    Process sim = start({"eu", "--link", link, "--script", file}, sandbox.path());
    // Status 2 is for a script that cannot be read; a script that fails while it is played ends
    // with 1, as the next test expects.
    EXPECT_EQ(finish(sim), 2);
    EXPECT_EQ(read_file(sim.err()), "taktilo-sim: " + file +
                                     ": line 3: unknown action 'press' (wait, chord, type, routing, key, byte, "
                                     "expect-refreshes)\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(SimProgram, FailuresWhilePlayingAreErrors)
{
    struct Case {
        std::string family, script, error;
    };
    // These lines are all well formed, so the reader accepts them and it is the device that
    // refuses them. Nothing opens the display here, hence 0 refreshes seen. Its 40 cells are
    // counted from 0, which makes 39 the last routing key and 40 the first one refused.
    const std::vector<Case> cases{
        {"eu", "expect-refreshes 1 200\n", "line 1: 1 refreshes expected within 200 ms, 0 seen"},
        {"eu", "wait 1\nkey nonsense\n", "line 2: the eu device has no key 'nonsense'"},
        {"eu", "routing 40\n", "line 1: the eu device has no routing key 40"},
        {"eu", "byte 7\n", "line 1: the eu device takes no raw bytes"},
        {"cp", "chord 1\n", "line 1: the cp device has no braille keys"},
    };
    for (const auto &c : cases) {
        std::string file = script(c.script);
        Process sim = start({c.family, "--script", file}, sandbox.path());
        EXPECT_EQ(finish(sim), 1) << c.script;
        EXPECT_EQ(read_file(sim.err()), "taktilo-sim: " + file + ": " + c.error + "\n");
    }
}

TEST_F(SimProgram, UnknownFamilyOrModelListsTheChoices)
{
    Process family = start({"zz"}, sandbox.path());
    EXPECT_EQ(finish(family), 1);
    std::string err = read_file(family.err());
    // rfind with position 0 can match only at the start, so this asks whether the text begins so.
    EXPECT_EQ(err.rfind("taktilo-sim: unknown family 'zz'\nfamilies:\n", 0), 0u) << err;
    // The leading newline ties the entry to the start of a line.
    EXPECT_NE(err.find("\neu  EuroBraille\n    models: 10, 20, 30, 40, 50, 60, 70, 80, 90\n"), std::string::npos) << err;
    EXPECT_NE(err.find("\ncp  Concept Universal keyboard\n"), std::string::npos) << err;

    Process model = start({"eu", "--model", "45"}, sandbox.path());
    EXPECT_EQ(finish(model), 1);
    EXPECT_EQ(read_file(model.err()),
              "taktilo-sim: unknown EuroBraille model '45' (models: 10 20 30 40 50 60 70 80 90 cells)\n");

    // Without arguments the usage is an error, on standard error with status 1; asked for with
    // --help it goes to standard output with status 0.
    Process usage = start({}, sandbox.path());
    EXPECT_EQ(finish(usage), 1);
    EXPECT_EQ(read_file(usage.err()).rfind("usage: taktilo-sim FAMILY", 0), 0u);

    Process help = start({"--help"}, sandbox.path());
    EXPECT_EQ(finish(help), 0);
    std::string text = read_file(help.out());
    for (const char *item : {"/N Enter", ":NAME Enter", "Ctrl-D", "expect-refreshes N [TIMEOUT_MS]", "--link PATH"})
        EXPECT_NE(text.find(item), std::string::npos) << item;
}

TEST_F(SimProgram, RunsUntilStoppedAndRemovesItsLink)
{
    const std::string link = sandbox.path() + "/ttyStop";
    fs::create_symlink("/nonexistent/old-device", link);  // a stale link from an earlier run is replaced
    Process sim = start({"eu", "--model", "20", "--link", link}, sandbox.path());
    // wait_for_link would return at once on the stale link, so this waits for the target to
    // change. The error code keeps a moment without any link, while it is being replaced, from
    // throwing.
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
        std::error_code ec;
        auto target = fs::read_symlink(link, ec);
        if (!ec && target != "/nonexistent/old-device") break;
    }
    ASSERT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);

    sandbox.display_config("braille-driver eu\nbraille-device " + link + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // 20 cells instead of the default 40: the library learns the size of the model chosen with
    // --model from the device.
    EXPECT_EQ(taktilo_size(), 20);
    EXPECT_EQ(taktilo_close(), 1);

    ::kill(sim.pid(), SIGTERM);
    // A SIGTERM is an ordinary way to stop the program: it cleans up and exits with 0 rather than
    // dying of the signal.
    EXPECT_EQ(finish(sim), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // Anything but a link at that path is left alone.
    sandbox.write("plain", std::string("keep"));
    Process refused = start({"eu", "--link", sandbox.path() + "/plain"}, sandbox.path());
    EXPECT_EQ(finish(refused), 1);
    EXPECT_EQ(read_file(refused.err()), "taktilo-sim: " + sandbox.path() + "/plain exists and is not a symbolic link\n");
    EXPECT_EQ(read_file(sandbox.path() + "/plain"), "keep");
}

}  // namespace

TEST_F(SimProgram, HelpAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        // Only the beginning is compared, since the help goes on after its usage line.
        std::string outBegins;
    } cases[] = {
        {{"--version"}, "taktilo-sim (libtaktilo) " TAKTILO_VERSION "\n"},
        {{"--help"}, "usage: taktilo-sim FAMILY [--model M] [--link PATH] [--script FILE] [--log FILE] [--pace]\n"},
        {{"-h"}, "usage: taktilo-sim FAMILY [--model M] [--link PATH] [--script FILE] [--log FILE] [--pace]\n"},
    };
    for (const auto &c : cases) {
        Process p = start(c.args, sandbox.path());
        EXPECT_EQ(finish(p), 0) << c.args[0];
        EXPECT_EQ(read_file(p.out()).substr(0, c.outBegins.size()), c.outBegins) << c.args[0];
        EXPECT_EQ(read_file(p.err()), "") << c.args[0];
    }
}

// Into a file, every line ends with a newline, the last one too, whether
// the tool is stopped by a signal or its script ends.
TEST_F(SimProgram, IntoAFileEveryLineEnds)
{
    const std::string link = sandbox.path() + "/ttyFile";
    // Both rounds use the same link. The first program has to be finished, and its link removed,
    // before the second starts, or wait_for_link would accept the old one.
    for (bool scripted : {false, true}) {
        std::vector<std::string> args{"eu", "--link", link};
        if (scripted) {
            args.push_back("--script");
            // The wait at the end outlasts the 300 ms pause below, so the device is still there
            // when the library closes.
            args.push_back(script("expect-refreshes 2 10000\nrouting 3\nwait 1000\n"));
        }
        Process sim = start(args, sandbox.path());
        ASSERT_TRUE(wait_for_link(link)) << read_file(sim.err());
        sandbox.display_config("braille-driver eu\nbraille-device " + link + "\n");
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
        taktilo_display("last line");
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(taktilo_close(), 1);
        // Without a script the program runs until it is stopped; finish would otherwise wait out
        // its timeout and kill it.
        if (!scripted) ::kill(sim.pid(), SIGTERM);
        EXPECT_EQ(finish(sim), 0) << read_file(sim.err());
        const std::string out = read_file(sim.out());
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), '\n') << out;
        EXPECT_NE(out.find(" | last line\n"), std::string::npos) << out;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            EXPECT_EQ(out.compare(at, 13, "[virtual eu] "), 0) << out.substr(at);
    }
}

// Started in the background of a terminal, as "taktilo-sim eu &" in a shell:
// each change is a line that ends, nothing is redrawn in place over the
// shell's lines.
TEST_F(SimProgram, InTheBackgroundOfItsTerminalEveryLineEnds)
{
    const std::string link = sandbox.path() + "/ttyBack";
    const std::string actions = script("expect-refreshes 2 10000\nwait 500\n");
    int terminal = -1;
    // A session on a new terminal whose foreground is its leader; the tool
    // runs in a process group of its own, as a shell's background job.
    const pid_t leader = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(leader, 0) << std::strerror(errno);
    if (leader == 0) {
        // The second fork leaves the leader in the terminal's foreground group while the tool
        // moves to a group of its own before it is executed.
        const pid_t tool = ::fork();
        if (tool == 0) {
            ::setpgid(0, 0);
            ::execl(TAKTILO_SIM_BINARY, "taktilo-sim", "eu", "--link", link.c_str(), "--script", actions.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        // The leader stays until the tool ends, because the exit of a session leader hangs up its
        // terminal. It passes the tool's status on as its own: 127 when the program could not be
        // executed, 126 when a signal ended it. _exit keeps the child from running the rest of the
        // tests or flushing output buffers copied from the parent.
        int status = 0;
        ::waitpid(tool, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    }
    std::string shown;
    // Collects what the terminal shows for about the given time. It returns false as soon as the
    // terminal has no holder left, so a long limit costs nothing once the tool has ended.
    auto take = [&](std::chrono::milliseconds within) {
        for (auto deadline = Clock::now() + within; Clock::now() < deadline;) {
            pollfd p{terminal, POLLIN, 0};
            // The short poll brings the loop back to its deadline even when the tool prints
            // nothing.
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n <= 0) return false;  // the terminal's last holder is gone
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    };
    bool linked = false;
    // The terminal is read while waiting too: its buffer is limited, and a tool whose output
    // nobody takes would block in its write.
    for (auto deadline = Clock::now() + 5s; !linked && Clock::now() < deadline; take(10ms)) linked = fs::is_symlink(link);
    // A missing link skips the library's part but does not end the test here, because the terminal
    // and the leader still have to be cleaned up below. The checks inside are EXPECTs for the same
    // reason.
    if (linked) {
        sandbox.display_config("braille-driver eu\nbraille-device " + link + "\n");
        EXPECT_EQ(taktilo_init(), 1) << taktilo_geterror();
        taktilo_display("in the background");
        take(200ms);
        EXPECT_EQ(taktilo_close(), 1);
    }
    // Reads on until the script has ended and both processes are gone, normally well before the
    // limit.
    take(10s);
    ::close(terminal);
    int status = 0;
    ::waitpid(leader, &status, 0);
    // The first fatal check comes after the leader has been waited for, so a failure leaves no
    // child unreaped.
    ASSERT_TRUE(linked) << shown;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
    // The terminal turns each newline into CR LF.
    EXPECT_NE(shown.find(" | in the background\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x1b["), std::string::npos) << "no cursor movement over the shell's lines:\n" << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
}

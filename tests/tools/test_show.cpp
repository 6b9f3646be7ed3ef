// taktilo-show, the command-line tool, run for real in a sandbox: what it
// prints for the display's summary and for every kind of key, and its
// errors.
#include "child.h"
#include "sandbox.h"
#include "taktilo.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

struct ShowRun {
    int status;
    std::string out, err;
};

using testsupport::read_file;

// Runs taktilo-show with `arguments` (already quoted for the shell) in the
// current directory, the sandbox.
ShowRun show(const std::string &arguments, const std::string &environment = "")
{
    const std::string command =
        environment + " '" + TAKTILO_SHOW_PATH + "' " + arguments + " >show.out 2>show.err";
    const int raw = std::system(command.c_str());
    return ShowRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file("show.out"), read_file("show.err")};
}

}  // namespace

TEST(Show, PrintsTheSummaryAndShowsTheLine)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver no\n");
    ShowRun r = show("Hello world");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells\n");
    EXPECT_EQ(r.err, "");
}

TEST(Show, EveryKindOfKeyIsOneLine)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver fk\n");
    // Chord dots 1-2-5, the empty chord, a chord command, routing 7, a named
    // command, an unnamed one.
    setenv("FAKE_KEYS", "1:19:0,1:0:0,4:1:0,2:0:7,3:0:401,3:0:999", 1);
    ShowRun r = show("--keys 0.3 hi");
    unsetenv("FAKE_KEYS");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells\n"
              "DOTS dots 1-2-5 code 104 char h\n"
              "DOTS dots none code 32\n"
              "COMMAND code 411 chord 97\n"
              "ROUTING code 7\n"
              "COMMAND code 401 FORWARD\n"
              "COMMAND code 999\n");
}

TEST(Show, FailuresAndUsage)
{
    testsupport::Sandbox sandbox;
    ShowRun none = show("text");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "taktilo-show: cannot open the braille display: No driver specified\n");

    sandbox.display_config("braille-driver no\n");
    ShowRun badDots = show("--dots 01 1G");
    EXPECT_EQ(badDots.status, 2);
    EXPECT_EQ(badDots.err, "taktilo-show: '1G' is not a dots byte (00 to FF)\n");
    ShowRun badKeys = show("--keys soon text");
    EXPECT_EQ(badKeys.status, 2);
    EXPECT_EQ(badKeys.err, "taktilo-show: --keys needs a number of seconds, not 'soon'\n");
    ShowRun unknown = show("--frobnicate");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("usage: taktilo-show"), std::string::npos);
    ShowRun dots = show("--dots 01 ff");
    EXPECT_EQ(dots.status, 0) << dots.err;
}

TEST(Show, HelpAndVersionShowNothing)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver te\n");
    for (const char *option : {"-h", "--help"}) {
        ShowRun r = show(option);
        EXPECT_EQ(r.status, 0) << option;
        // The usage only: the display is not opened, so "-h" is not drawn.
        EXPECT_EQ(r.out.rfind("usage: taktilo-show [-d DEVICE] [-b DRIVER] [--keys SECONDS] [--] TEXT...\n", 0), 0u)
            << r.out;
        EXPECT_EQ(r.out.find(TAKTILO_VERSION_TEXT " with"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
    ShowRun version = show("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "taktilo-show (libtaktilo) " TAKTILO_VERSION "\n");
    // A text that begins with a dash follows "--"; any other option is an error.
    ShowRun dash = show("-- -h");
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_NE(dash.out.find(TAKTILO_VERSION_TEXT " with Text backend / 1 rows of 30 cells\n"), std::string::npos) << dash.out;
    EXPECT_EQ(show("-x text").status, 2);
}

// As a user tries a family: taktilo-sim plays a script of key presses on a
// virtual display while taktilo-show, given the driver and the link, prints
// the keys; each arrives once, in order.
TEST(Show, KeysOfTheVirtualVarioAndHermes)
{
    struct Case {
        const char *family;
        const char *model;
        const char *keys;  // script lines
        const char *out;   // after the summary
        const char *summary;
    };
    const char *varioKeys = "routing 3\nkey key1\nrouting 7\nkey key2\nkey key5\nkey key4\nkey key6\nkey key3\n";
    const char *varioOut = "ROUTING code 3\nCOMMAND code 403 AUX_1\nROUTING code 7\nCOMMAND code 402 BACKWARD\n"
                           "COMMAND code 401 FORWARD\nCOMMAND code 273 UP\nCOMMAND code 274 DOWN\n"
                           "COMMAND code 404 AUX_2\n";
    const Case cases[] = {
        {"va", "40", varioKeys, varioOut, "BAUM Vario (Emul. 1) backend / 1 rows of 40 cells"},
        {"va", "80", varioKeys, varioOut, "BAUM Vario (Emul. 1) backend / 1 rows of 80 cells"},
        {"va", "old40", varioKeys, varioOut, "BAUM Vario (Emul. 1) backend / 1 rows of 40 cells"},
        {"he", "40", "key f0\nkey f1\nkey f2\nkey f3\nkey f4\nkey f5\nkey f6\nkey f7\nkey f8\nkey f20\nkey f9\nkey f10\n",
         "COMMAND code 402 BACKWARD\nCOMMAND code 401 FORWARD\nCOMMAND code 273 UP\nCOMMAND code 274 DOWN\n"
         "COMMAND code 278 HOME\nCOMMAND code 279 END\nCOMMAND code 13 RETURN\nCOMMAND code 27 ESCAPE\n"
         "COMMAND code 315 HELP\nCOMMAND code 403 AUX_1\nCOMMAND code 404 AUX_2\n",
         "Hermes backend / 1 rows of 40 cells"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + c.model);
        testsupport::Sandbox sandbox;
        sandbox.display_config("braille-driver no\n");
        const std::string link = sandbox.path() + "/LINK";
        // The keys once the display shows the application's line.
        sandbox.write("keys.script", std::string("expect-refreshes 2 10000\nwait 200\n") + c.keys + "wait 2500\n");
        testsupport::Child sim(TAKTILO_SIM_BINARY,
                               {c.family, "--model", c.model, "--link", link, "--script", sandbox.path() + "/keys.script"},
                               sandbox.path() + "/sim.out", sandbox.path() + "/sim.err");
        ASSERT_TRUE(sim.started());
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !std::filesystem::is_symlink(link) && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::is_symlink(link)) << read_file(sim.err());
        ShowRun r = show(std::string("-b ") + c.family + " -d " + link + " --keys 2 hi");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(TAKTILO_VERSION_TEXT " with ") + c.summary + "\n" + c.out);
        EXPECT_EQ(sim.finish(std::chrono::seconds(10)), 0) << read_file(sim.err());
    }
}

TEST(Show, DeviceAndDriverOnTheCommandLine)
{
    testsupport::Sandbox sandbox;
    // The configuration's driver does not exist; -b replaces it, -d names
    // the device the driver is handed, both as items of one more file.
    sandbox.display_config("braille-driver zz\nbraille-device /dev/ttyS0\n");
    ShowRun none = show("-b no hi");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells\n");
    ShowRun port = show("-b al -d /dev/ttyZ9 hi");
    EXPECT_EQ(port.status, 1);
    EXPECT_EQ(port.err, "taktilo-show: cannot open the braille display: Braille driver initialization failed: "
                        "Port open failed dev: /dev/ttyZ9: No such file or directory\n");
    ShowRun longer = show("--driver no --device /dev/null hi");
    EXPECT_EQ(longer.status, 0) << longer.err;
    // A file that TAKTILO_CONFIG named is still read, before the choices.
    sandbox.write("earlier.conf", "braille-driver te\n");
    setenv("TAKTILO_CONFIG", (sandbox.path() + "/earlier.conf").c_str(), 1);
    ShowRun earlier = show("-d /dev/null hi");
    unsetenv("TAKTILO_CONFIG");
    EXPECT_EQ(earlier.status, 0) << earlier.err;
    EXPECT_NE(earlier.out.find(TAKTILO_VERSION_TEXT " with Text backend / 1 rows of 30 cells\n"), std::string::npos)
        << earlier.out;
    ShowRun spaced = show("-d 'two words' hi");
    EXPECT_EQ(spaced.status, 2);
    EXPECT_EQ(spaced.err, "taktilo-show: -d needs one word without spaces or '#', not 'two words'\n");
    // No file is left behind in the temporary directory named for it.
    std::filesystem::create_directory(sandbox.path() + "/tmp");
    setenv("TMPDIR", (sandbox.path() + "/tmp").c_str(), 1);
    EXPECT_EQ(show("-b no hi").status, 0);
    unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path() + "/tmp"));
}

namespace {

// How the Text driver draws a line of cells: per cell the dots 1 4, 2 5,
// 3 6 and 7 8 as two marks ('|' raised) and a space, then two empty lines.
std::string drawing(const std::vector<unsigned char> &cells)
{
    const int rows[4][2] = {{1, 4}, {2, 5}, {3, 6}, {7, 8}};
    std::string out;
    for (const auto &row : rows) {
        for (unsigned char c : cells)
            for (int k = 0; k < 3; ++k) out += k == 2 ? ' ' : (c & (1 << (row[k] - 1))) ? '|' : '.';
        out += '\n';
    }
    return out + "\n\n";
}

std::vector<unsigned char> line_of(const std::vector<unsigned char> &cells, std::size_t width)
{
    std::vector<unsigned char> line = cells;
    line.resize(width, taktilo_ascii2braille(' '));
    return line;
}

}  // namespace

TEST(Show, ArgumentsAreUtf8InAUtf8Locale)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver te\n");
    const std::string text = "'\xC3\xA9\xE2\xA0\xBF a'";  // é, the braille pattern of dots 1-6, space, a
    struct Case {
        const char *locale;
        std::vector<unsigned char> cells;
    } cases[] = {
        {"C.UTF-8", {taktilo_ascii2braille(0xE9), 0x3F, taktilo_ascii2braille(' '), taktilo_ascii2braille('a')}},
        // Bytes of the 8-bit table, one cell each.
        {"C", {taktilo_ascii2braille(0xC3), taktilo_ascii2braille(0xA9), taktilo_ascii2braille(0xE2),
               taktilo_ascii2braille(0xA0), taktilo_ascii2braille(0xBF), taktilo_ascii2braille(' '),
               taktilo_ascii2braille('a')}},
    };
    for (const auto &c : cases) {
        ShowRun r = show(text, std::string("LC_ALL=") + c.locale);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string summary = TAKTILO_VERSION_TEXT " with Text backend / 1 rows of 30 cells\n";
        const auto at = r.out.find(summary);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + summary.size()), drawing(line_of(c.cells, 30))) << c.locale;
    }
}

TEST(Show, ChordsPrintTheirUnicodeCharacterInAUtf8Locale)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver fk\n");
    // Dots 1-2-5; all eight dots (0xDB with the built-in table); dots
    // 2-4-5-6-8, which no character of the built-in table has.
    setenv("FAKE_KEYS", "1:19:0,1:255:0,1:186:0", 1);
    ShowRun utf8 = show("--keys 0.3 hi", "LC_ALL=C.UTF-8");
    ShowRun plain = show("--keys 0.3 hi", "LC_ALL=C");
    unsetenv("FAKE_KEYS");
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_EQ(utf8.out,
              TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells\n"
              "DOTS dots 1-2-5 code 104 char h\n"
              "DOTS dots 1-2-3-4-5-6-7-8 code 219 char \xC3\x9B\n"
              "DOTS dots 2-4-5-6-8 code 0 char \xE2\xA2\xBA\n");
    EXPECT_EQ(plain.out,
              TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells\n"
              "DOTS dots 1-2-5 code 104 char h\n"
              "DOTS dots 1-2-3-4-5-6-7-8 code 219\n"
              "DOTS dots 2-4-5-6-8 code 0\n");
}

TEST(Show, CheckListsEveryProblemOfTheConfiguration)
{
    testsupport::Sandbox sandbox;
    sandbox.display_config("braille-driver no\nbraile-driver eu\nbraille-reconnect maybe\n");
    ShowRun faulty = show("--check");
    EXPECT_EQ(faulty.status, 1);
    EXPECT_EQ(faulty.out,
              "./braille/libtaktilo.conf:2: Unknown configuration item: 'braile-driver'. Did you mean braille-driver?\n"
              "./braille/libtaktilo.conf:3: Invalid operand specified for configuration item 'braille-reconnect'.\n");
    EXPECT_EQ(faulty.err, "");

    sandbox.display_config("braille-driver no\n");
    ShowRun sound = show("--check");
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(sound.out, "");
    EXPECT_EQ(sound.err, "");
}

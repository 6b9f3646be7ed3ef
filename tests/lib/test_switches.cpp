// The environment switches of both libraries: the log (TAKTILO_LOG,
// KLAVO_LOG) and the one more configuration file (TAKTILO_CONFIG,
// KLAVO_CONFIG), run for real in a sandbox.
#include "capture.h"
#include "klavo.h"
#include "sandbox.h"
#include "taktilo.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testsupport::capture_all;
using testsupport::log_lines;
using testsupport::Sandbox;

namespace {

// TEST_CONFDIR is a string literal set by the build, so the compiler joins it to the file name.
// Whether either file exists depends on the machine, and the expected messages have to allow for
// both cases.
const std::string systemDisplayFile = TEST_CONFDIR "/libtaktilo.conf";
const std::string systemBoardFile = TEST_CONFDIR "/libklavo.conf";

// What the libraries say about the files they read, given those they found.
std::string files_summary(const std::string &system, const std::string &local)
{
    // Looked up when the expected text is built, so the tests pass with or without an installed
    // system file. With one, the result is "read SYSTEM, LOCAL"; without one, it is "read LOCAL;
    // not read: SYSTEM".
    const bool systemThere = std::filesystem::exists(system);
    std::string read = systemThere ? system + ", " + local : local;
    // The parentheses are needed: + binds tighter than ?:, so without them the whole sum would
    // become the condition.
    return "read " + read + (systemThere ? "" : "; not read: " + system);
}

// The test framework builds a new fixture object for each test, so each one starts with its own
// sandbox and no configuration from the test before.
class Switches : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The environment belongs to the whole process. A switch left set here would change what
        // the next test logs or which files it reads. This runs before the sandbox member is
        // destroyed, so no variable outlives the files it names.
        for (const char *name : {"TAKTILO_LOG", "KLAVO_LOG", "TAKTILO_CONFIG", "KLAVO_CONFIG"}) unsetenv(name);
    }
    Sandbox sandbox;
};

}  // namespace

TEST_F(Switches, FaultyLinesAreLoggedWithTheirPlaceAndTheItemMeant)
{
    sandbox.display_config("# a display\nbraile-driver eu\nbraille-device\nbraille-driver no extra\nfrobnicate 1\n");
    const auto output = capture_all("TAKTILO_LOG", [] { EXPECT_EQ(taktilo_init(), 0); });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(log_lines(output.log, "libtaktilo: error: "),
              "./braille/libtaktilo.conf:2: Unknown configuration item: 'braile-driver'. Did you mean braille-driver?\n"
              "./braille/libtaktilo.conf:3: Operand not supplied for configuration item 'braille-device'.\n"
              "./braille/libtaktilo.conf:4: Too many operands supplied for configuration item 'braille-driver'.\n"
              "./braille/libtaktilo.conf:5: Unknown configuration item: 'frobnicate'.\n"
              "No driver specified (braille-driver): " +
                  files_summary(systemDisplayFile, "./braille/libtaktilo.conf") + "\n");
    // The text names the first faulty line, as far as its 99 characters
    // go; the whole text has every one and the files read.
    EXPECT_STREQ(taktilo_geterror(),
                 "No driver specified; ./braille/libtaktilo.conf:2: Unknown configuration item: 'braile-driver'. Did ");
    EXPECT_EQ(std::string(taktilo_geterrorfull()),
              "No driver specified (braille-driver): " + files_summary(systemDisplayFile, "./braille/libtaktilo.conf") +
                  "; ./braille/libtaktilo.conf:2: Unknown configuration item: 'braile-driver'. Did you mean "
                  "braille-driver?"
                  "; ./braille/libtaktilo.conf:3: Operand not supplied for configuration item 'braille-device'."
                  "; ./braille/libtaktilo.conf:4: Too many operands supplied for configuration item 'braille-driver'."
                  "; ./braille/libtaktilo.conf:5: Unknown configuration item: 'frobnicate'.");
}

TEST_F(Switches, KeyboardLibraryLogsItsOwnWay)
{
    // The diagnostics also stay in the error text, as they stand.
    sandbox.board_config("bord-driver no\n");
    const auto output = capture_all("KLAVO_LOG", [] { EXPECT_EQ(klavo_init(), 0); });
    EXPECT_EQ(output.out + output.err, "");
    EXPECT_EQ(log_lines(output.log, "libklavo: error: "),
              "./board/libklavo.conf:1: Unknown configuration item: 'bord-driver'. Did you mean board-driver?\n"
              "No driver specified (board-driver): " + files_summary(systemBoardFile, "./board/libklavo.conf") +
                  "\n");
    EXPECT_STREQ(klavo_geterror(),
                 "No driver specified; ./board/libklavo.conf:1: Unknown configuration item: 'bord-driver'. Did you me");
    EXPECT_EQ(std::string(klavo_geterrorfull()),
              "No driver specified (board-driver): " + files_summary(systemBoardFile, "./board/libklavo.conf") +
                  "; ./board/libklavo.conf:1: Unknown configuration item: 'bord-driver'. Did you mean board-driver?");
    // The display library's switch does not reach the keyboard library.
    sandbox.board_config("board-driver no\n");
    EXPECT_EQ(capture_all("TAKTILO_LOG", [] { EXPECT_EQ(klavo_init(), 1); }).log, "");
    EXPECT_EQ(klavo_close(), 1);
}

TEST_F(Switches, UnknownDriverCodeListsTheKnownOnes)
{
    // The codes of the plug-ins the sandbox holds, as the fixture made it.
    std::vector<std::string> codes;
    for (const auto &entry : std::filesystem::directory_iterator(sandbox.path() + "/braille")) {
        const std::string name = entry.path().filename().string();
        if (name.size() == 15 && name.starts_with("libtaktilo") && name.ends_with(".la")) codes.push_back(name.substr(10, 2));
    }
    std::sort(codes.begin(), codes.end());
    std::string list;
    for (const auto &c : codes) list += (list.empty() ? "" : " ") + c;
    ASSERT_NE(list.find("eu"), std::string::npos);

    sandbox.display_config("braille-driver zz\n");
    const auto output = capture_all("TAKTILO_LOG", [] { EXPECT_EQ(taktilo_init(), 0); });
    EXPECT_EQ(log_lines(output.log, "libtaktilo: error: "),
              "Known driver codes (in " TEST_DRIVERDIR " and ./braille): " + list + "\n"
              "Error loading driver: Cannot open braille driver library libtaktilozz : file not found; known driver codes: " +
                  list + "\n");
    // The 99 characters have no room for them; the whole text has.
    EXPECT_STREQ(taktilo_geterror(), "Cannot open braille driver library libtaktilozz : file not found");
    EXPECT_EQ(std::string(taktilo_geterrorfull()),
              "Cannot open braille driver library libtaktilozz : file not found; known driver codes: " + list);
    // A module name is no code: no list.
    sandbox.display_config("braille-driver libnothing\n");
    const auto named = capture_all("TAKTILO_LOG", [] { EXPECT_EQ(taktilo_init(), 0); });
    EXPECT_EQ(log_lines(named.log, "libtaktilo: error: "),
              "Error loading driver: Cannot open braille driver library libnothing : file not found\n");
}

TEST_F(Switches, LevelsFilesAndFaultyValues)
{
    sandbox.display_config("braille-driver no\nbogus\n");
    const std::string logFile = sandbox.path() + "/log.txt";
    // Each value is a level, a colon and a file. The pairs show that 3 equals "error" and 6 equals
    // "info"; at 2, below "error", neither line is written.
    struct Case {
        std::string value;
        bool error, info;  // which lines are written
    } cases[] = {
        {"error:" + logFile, true, false},
        {"3:" + logFile, true, false},
        {"info:" + logFile, true, true},
        {"6:" + logFile, true, true},
        {"2:" + logFile, false, false},
    };
    for (const auto &c : cases) {
        // Clears the log of the round before, so that its lines can't satisfy this round. In the
        // first round there is no file, which remove() accepts without an error.
        std::filesystem::remove(logFile);
        setenv("TAKTILO_LOG", c.value.c_str(), 1);
        // The capture gets a name the library does not look at, so TAKTILO_LOG keeps the value set
        // just above. A failed ASSERT leaves only the lambda, not the test, and the checks below
        // still run.
        const auto output = testsupport::capture_all("UNUSED_LOG", [] {
            ASSERT_EQ(taktilo_init(), 1);
            EXPECT_EQ(taktilo_close(), 1);
        });
        EXPECT_EQ(output.err, "") << c.value;
        std::string log;
        // A file that can't be opened leaves the text empty, which counts as no lines written. The
        // level 2 case may depend on that.
        if (std::FILE *f = std::fopen(logFile.c_str(), "r")) {
            // The character is held in an int so that EOF stays distinct from the byte 0xFF.
            for (int ch; (ch = std::fgetc(f)) != EOF;) log += static_cast<char>(ch);
            std::fclose(f);
        }
        // Comparing the two truth values tests both directions: the line must be there when
        // expected and absent when not.
        EXPECT_EQ(log.find("libtaktilo: error: ./braille/libtaktilo.conf:2: Unknown configuration item: 'bogus'.\n") !=
                      std::string::npos,
                  c.error)
            << c.value << "\n" << log;
        EXPECT_EQ(log.find("libtaktilo: info: Braille driver: libtaktilono (None)\n") != std::string::npos, c.info)
            << c.value << "\n" << log;
    }

    // On standard error with no file; a faulty value is said once there.
    struct Stderr {
        const char *value;
        std::string expected;
    } streams[] = {
        {"error", "libtaktilo: error: ./braille/libtaktilo.conf:2: Unknown configuration item: 'bogus'.\n"},
        {"loud", "libtaktilo: TAKTILO_LOG: loud: not a log level (0 to 7, error, warning, notice, info, debug)\n"},
        {"info:/nonexistent-dir/log", "libtaktilo: TAKTILO_LOG: cannot open the log file /nonexistent-dir/log: "
                                      "No such file or directory\n"},
    };
    // Start and close both run inside the capture and the whole stream is compared, so a complaint
    // repeated by either would fail. For the two faulty values the 'bogus' line must be missing as
    // well: the complaint is all that is written.
    for (const auto &s : streams) {
        setenv("TAKTILO_LOG", s.value, 1);
        const auto output = testsupport::capture_all("UNUSED_LOG", [] {
            ASSERT_EQ(taktilo_init(), 1);
            EXPECT_EQ(taktilo_close(), 1);
        });
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, s.expected) << s.value;
    }
}

TEST_F(Switches, OneMoreConfigurationFileIsReadAfterTheTwo)
{
    // The local file names a device; the extra file changes the driver and
    // the device, item by item, after it.
    sandbox.display_config("braille-driver fk\nbraille-device /dev/first\n");
    sandbox.write("extra.conf", "braille-driver no\n");
    const std::string extra = sandbox.path() + "/extra.conf";
    setenv("TAKTILO_CONFIG", extra.c_str(), 1);
    const auto output = capture_all("TAKTILO_LOG", [] { ASSERT_EQ(taktilo_init(), 1); });
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells");
    EXPECT_NE(output.log.find("libtaktilo: info: Processing file: " + extra + "\nlibtaktilo: info: " TAKTILO_VERSION_TEXT "\n"
                              "libtaktilo: info: Braille device: /dev/first\n"),
              std::string::npos)
        << output.log;
    EXPECT_EQ(taktilo_close(), 1);

    // A file named there that does not exist, or is not a regular file,
    // fails the init with a text that says so, and the log gives the reason.
    const std::string fifo = sandbox.path() + "/fifo.conf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string file, reason;
    } named[] = {
        {"/nonexistent-dir/extra.conf", "No such file or directory"},
        {fifo, "not a regular file"},
    };
    sandbox.display_config("braille-driver no\n");
    for (const auto &c : named) {
        setenv("TAKTILO_CONFIG", c.file.c_str(), 1);
        const auto missing = capture_all("TAKTILO_LOG", [] { EXPECT_EQ(taktilo_init(), 0); });
        EXPECT_EQ(log_lines(missing.log, "libtaktilo: error: "),
                  "TAKTILO_CONFIG names " + c.file + ", which cannot be read: " + c.reason + "\n");
        EXPECT_EQ(std::string(taktilo_geterror()), "Cannot open configuration file '" + c.file + "': " + c.reason);
        EXPECT_EQ(taktilo_close(), 0);  // nothing was opened
    }
    unsetenv("TAKTILO_CONFIG");

    // The keyboard library has its own switch.
    sandbox.board_config("board-driver fk\n");
    sandbox.write("board.conf", "board-driver no\n");
    const std::string board = sandbox.path() + "/board.conf";
    setenv("KLAVO_CONFIG", board.c_str(), 1);
    ASSERT_EQ(klavo_init(), 1);
    EXPECT_STREQ(klavo_geterror(), KLAVO_VERSION_TEXT " with Fake backend / 16 rows of 16 cells");
    EXPECT_EQ(klavo_close(), 1);
}

namespace {

// Runs `body` in a child process, `meanwhile` in this one: the child's exit
// status, or -1 when a signal ended it or it had not ended within `bound`
// (it is then killed).
template <class F, class G = int (*)()>
int in_child(F body, std::chrono::milliseconds bound, G meanwhile = [] { return 0; })
{
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        _exit(body());
    }
    if (pid < 0) return -2;
    meanwhile();
    int status = 0;
    for (const auto end = std::chrono::steady_clock::now() + bound;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Both libraries open and close with their None drivers; 0 when both did.
int open_both()
{
    const bool display = taktilo_init() == 1 && taktilo_close() == 1;
    const bool board = klavo_init() == 1 && klavo_close() == 1;
    return display && board ? 0 : 1;
}

std::string drain(int fd)
{
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

}  // namespace

TEST_F(Switches, ALogFifoNeverHoldsTheApplication)
{
    // Opens and closes stand for any work of the application: with no
    // reader, with a reader that does not read, with a reader that goes
    // away, each ends within a bound that a loaded machine keeps.
    constexpr auto bound = std::chrono::seconds(20);
    sandbox.display_config("braille-driver no\nbraille-device /dev/null\n");
    sandbox.board_config("board-driver no\nboard-device /dev/null\n");
    const std::string fifo = sandbox.path() + "/log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("TAKTILO_LOG", ("debug:" + fifo).c_str(), 1);
    setenv("KLAVO_LOG", ("debug:" + fifo).c_str(), 1);

    // Nobody reads: the log is off, said once for each library.
    const std::string err = sandbox.path() + "/stderr";
    EXPECT_EQ(in_child(
                  [&] {
                      const int file = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                      dup2(file, STDERR_FILENO);
                      return open_both() | open_both();
                  },
                  bound),
              0);
    const std::string reason = std::strerror(ENXIO);
    EXPECT_EQ(testsupport::read_file(err), "libtaktilo: TAKTILO_LOG: cannot open the log file " + fifo + ": " + reason +
                                               "\nlibklavo: KLAVO_LOG: cannot open the log file " + fifo + ": " +
                                               reason + "\n");

    // A reader that reads: the lines reach it.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(in_child(open_both, bound), 0);
    const std::string lines = drain(reader);
    EXPECT_NE(lines.find("libtaktilo: info: Braille driver: libtaktilono (None)\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("libklavo: info: Board device: /dev/null\n"), std::string::npos) << lines;

    // A reader that does not read: far more lines than the FIFO holds, the
    // ones without room are dropped.
    EXPECT_EQ(in_child(
                  [] {
                      int failed = 0;
                      for (int i = 0; i < 300; ++i) failed |= open_both();
                      return failed;
                  },
                  bound),
              0);
    EXPECT_FALSE(drain(reader).empty());

    // A reader that goes away while the log is open: no signal ends the
    // application.
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    int back[2];
    ASSERT_EQ(pipe(back), 0);
    EXPECT_EQ(in_child(
                  [&] {
                      close(reader);             // the parent's end, not this process's
                      int failed = open_both();  // the log is open now
                      char byte = 1;
                      failed |= write(sync[1], &byte, 1) != 1;
                      failed |= read(back[0], &byte, 1) != 1;  // the reader has gone
                      return failed | open_both();
                  },
                  bound,
                  [&] {
                      char byte = 0;
                      // Told when the log is open, then the reader goes.
                      EXPECT_EQ(read(sync[0], &byte, 1), 1);
                      drain(reader);
                      close(reader);
                      EXPECT_EQ(write(back[1], &byte, 1), 1);
                      return 0;
                  }),
              0);
    for (int fd : {sync[0], sync[1], back[0], back[1]}) close(fd);
}

TEST_F(Switches, TheItemMeantIsNamedUpToTwoEditsAway)
{
    struct Case {
        const char *typed;
        const char *meant;  // nullptr: no item is near enough
    } cases[] = {
        {"braile-driver", "braille-driver"},    // one letter missing
        {"brale-driver", "braille-driver"},     // two missing
        {"braille-dirver", "braille-driver"},   // two neighbours swapped
        {"brialle-dirver", "braille-driver"},   // two swaps
        {"brXXlle-driver", "braille-driver"},   // two letters replaced
        {"dot-translations", "dot-translation"},
        {"brXXXle-driver", nullptr},            // three replaced
        {"braille-driverXYZ", nullptr},         // three more
    };
    std::string config = "braille-driver no\n", expected;
    int line = 1;
    for (const auto &c : cases) {
        config += std::string(c.typed) + " x\n";
        expected += "./braille/libtaktilo.conf:" + std::to_string(++line) + ": Unknown configuration item: '" + c.typed +
                    "'." + (c.meant ? std::string(" Did you mean ") + c.meant + "?" : std::string()) + "\n";
    }
    sandbox.display_config(config);
    const auto output = capture_all("TAKTILO_LOG", [] { EXPECT_EQ(taktilo_init(), 1); });
    EXPECT_EQ(log_lines(output.log, "libtaktilo: error: "), expected);
    EXPECT_EQ(taktilo_close(), 1);
}

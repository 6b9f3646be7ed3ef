// taktilo-show, the command-line tool, run for real in a sandbox: what it
// prints for the display's summary and for every kind of key, and its
// errors.
#include "sandbox.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct ShowRun {
    int status;
    std::string out, err;
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs taktilo-show with `arguments` (already quoted for the shell) in the
// current directory, the sandbox.
ShowRun show(const std::string &arguments)
{
    const std::string command = std::string("'") + TAKTILO_SHOW_PATH + "' " + arguments + " >show.out 2>show.err";
    const int raw = std::system(command.c_str());
    return ShowRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp("show.out"), slurp("show.err")};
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

// The whole chain with BRLTTY's own serial drivers: BRLTTY drives our virtual
// BrailleNote on a pseudo-terminal with its BrailleNote driver, and the
// application reaches that display through the BrlAPI plug-in. What the
// application writes shows on the virtual display; keys pressed there reach
// the application as BRLTTY binds them.
#include "brltty.h"
#include "library_cells.h"
#include "sandbox.h"
#include "sim_fixture.h"
#include "taktilo.h"
#include "virtual_device.h"
#include "waits.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;
using namespace std::chrono_literals;
using Cells = std::vector<std::uint8_t>;

namespace {

Cells cells_of(const std::string &text) { return line_cells(text, 40); }

// Runs `body` on a thread of a child process, which exits once the thread
// has ended: "exit 0" when all went well, else how it ended.
std::string ends_of_a_thread(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid < 0) return "no child";
    if (pid == 0) {
        int result = 1;
        std::thread t([&] { result = body(); });
        t.join();
        ::_exit(result);
    }
    int status = 0;
    for (int i = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        if (i == 3000) {  // 30 s
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return "hung";
        }
        ::usleep(10000);
    }
    if (WIFSIGNALED(status)) return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

TEST(BrlapiChain, BrlttysBrailleNoteDriverBetweenTheApplicationAndTheDisplay)
{
    sim::VirtualDevice device(simtest::make_emulator("bn"));  // outlives the server that holds its line
    Brltty::Options options;
    options.driver = "bn";
    options.device = "serial:" + device.path();
    Brltty brltty(options);
    ::setenv("CONTROLVT", "1", 1);
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    // BRLTTY has found the display once it shows something on it.
    ASSERT_TRUE(device.wait_refreshes(1, 10000ms)) << brltty.log();

    Sandbox sandbox;
    sandbox.display_config("braille-driver ba\nbraille-device " + brltty.host() + "\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    EXPECT_STREQ(taktilo_geterror(), TAKTILO_VERSION_TEXT " with BrlAPI backend / 1 rows of 40 cells");
    EXPECT_TRUE(simtest::shows(device, cells_of(TAKTILO_VERSION_TEXT), 5000ms)) << brltty.log();
    taktilo_display("through BRLTTY");
    taktilo_filter(0xC0, 20);
    taktilo_filter(0xFF, 39);
    taktilo_render();
    Cells expected = cells_of("through BRLTTY");
    expected[20] |= 0xC0;
    expected[39] = 0xFF;
    EXPECT_TRUE(simtest::shows(device, expected, 5000ms));

    // BRLTTY's BrailleNote key table: the thumb keys Previous, Back, Advance
    // and Next move the window back, a line up, a line down and the window on.
    struct Row {
        std::function<bool(sim::VirtualDevice &)> press;
        const char *what;
        int type, code;
    };
    const Row rows[] = {
        {[](sim::VirtualDevice &d) { return d.routing(0); }, "routing 0", KEY_ROUTING, 0},
        {[](sim::VirtualDevice &d) { return d.routing(5); }, "routing 5", KEY_ROUTING, 5},
        {[](sim::VirtualDevice &d) { return d.routing(39); }, "routing 39", KEY_ROUTING, 39},
        {[](sim::VirtualDevice &d) { return d.key("thumb1"); }, "thumb1", KEY_COMMAND, CMD_BACKWARD},
        {[](sim::VirtualDevice &d) { return d.key("thumb2"); }, "thumb2", KEY_COMMAND, CMD_UP},
        {[](sim::VirtualDevice &d) { return d.key("thumb3"); }, "thumb3", KEY_COMMAND, CMD_DOWN},
        {[](sim::VirtualDevice &d) { return d.key("thumb4"); }, "thumb4", KEY_COMMAND, CMD_FORWARD},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_TRUE(r.press(device));
        const key_event key = next_key(taktilo_read, 3000ms);
        EXPECT_EQ(key.type, r.type);
        EXPECT_EQ(key.code, r.code);
    }
    EXPECT_EQ(next_key(taktilo_read, 300ms).type, KEY_NONE);
    EXPECT_EQ(taktilo_close(), 1);
}

// libbrlapi keeps state for each thread that used it, and frees it when the
// thread ends: the plug-in (with libbrlapi) stays loaded after a close, so
// that this happens in code that is still there. An open that fails and one
// that succeeds and is closed, each on a thread other than the main one.
TEST(BrlapiPlugin, AThreadThatUsedItEndsNormally)
{
    Sandbox sandbox;
    // A host where no server listens.
    sandbox.display_config("braille-driver ba\nbraille-device :" + std::to_string(Brltty::free_number(false)) + "\n");
    EXPECT_EQ(ends_of_a_thread([] {
                  if (taktilo_init() != 0) return 2;
                  return std::string(taktilo_geterror()).empty() ? 3 : 0;
              }),
              "exit 0");

    Brltty brltty;
    ::setenv("CONTROLVT", "1", 1);
    ::unsetenv("BRLAPI_HOST");
    ASSERT_TRUE(brltty.wait_api()) << brltty.log();
    ASSERT_TRUE(brltty.connect_display(40)) << brltty.log();
    sandbox.display_config("braille-driver ba\nbraille-device " + brltty.host() + "\n");
    EXPECT_EQ(ends_of_a_thread([] {
                  if (taktilo_init() != 1) return 2;
                  taktilo_display("from a thread");
                  return taktilo_close() == 1 ? 0 : 3;
              }),
              "exit 0")
        << brltty.log();
}

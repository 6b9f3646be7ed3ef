// The BrlAPI plug-in in a set-group-ID program run by an unprivileged user,
// with no device configured: BRLAPI_HOST names a listener of this test and
// BRLAPI_AUTH a key file that only the program's group can read. The
// privileged copy takes neither from its environment and never connects to
// the listener; the plain copy follows its environment.
#include "brltty.h"
#include "child.h"
#include "hand_made_server.h"
#include "sandbox.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char *key = "0123456789abcdef-group-only-key";

using testsupport::wait_bounded;

}  // namespace

TEST(BrlapiSecure, PrivilegedCopyTakesNoServerNorKeyFromItsEnvironment)
{
    const passwd *nobody = ::getpwnam("nobody");
    const group *dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout)
        GTEST_SKIP() << "needs root, a user nobody and a group dialout to run a set-group-ID copy as nobody";

    char dirTemplate[] = "/tmp/taktilo-ba-secure-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const fs::path top = dirTemplate;
    fs::permissions(top, fs::perms(0755));
    const fs::path program = top / "ba_open", plugin = top / "libtaktiloba-7.so", keyFile = top / "group.key";
    fs::copy_file(BA_OPEN_PATH, program);
    fs::copy_file(BA_PLUGIN_PATH, plugin);
    fs::permissions(plugin, fs::perms(0644));
    std::ofstream(keyFile) << key;
    ASSERT_EQ(::chown(keyFile.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(keyFile.c_str(), 0640), 0);
    const fs::path out = top / "out";

    struct Case {
        const char *name;
        mode_t mode;       // of the copy of ba_open
        const char *auth;  // BRLAPI_AUTH
        bool connects;     // whether the listener sees a connection
    };
    const std::string keyAuth = "keyfile:" + keyFile.string();
    const Case cases[] = {
        {"plain", 0755, "none", true},
        {"set-group-ID", 02755, keyAuth.c_str(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::HandMadeServer listener(testsupport::Brltty::free_number(true), {}, 3000ms);
        ASSERT_EQ(::chown(program.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);  // after chown, which clears the set-ID bits
        std::ofstream(out).close();
        fs::permissions(out, fs::perms(0666));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("BRLAPI_HOST", listener.host().c_str(), 1);
            ::setenv("BRLAPI_AUTH", c.auth, 1);
            if (!std::freopen(out.c_str(), "w", stdout) || ::setgroups(0, nullptr) != 0 ||
                ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
                ::_exit(120);
            ::execl(program.c_str(), program.c_str(), plugin.c_str(), "/dev/ttyS0", static_cast<char *>(nullptr));
            ::_exit(121);
        }
        const int status = wait_bounded(pid, std::chrono::seconds(20));
        const std::string said = testsupport::read_file(out);
        EXPECT_TRUE(status == 0 || status == 1) << status << ": " << said;
        if (c.connects) {
            // The plain copy tried the listener (which never answers).
            EXPECT_EQ(said, "0 No BrlAPI answer from " + listener.host() + " within 2000 ms\n");
            EXPECT_EQ(listener.connections(), 1);
        } else {
            EXPECT_EQ(listener.connections(), 0) << said;
            EXPECT_TRUE(listener.received().empty());
            EXPECT_EQ(said.find(listener.host()), std::string::npos) << said;
        }
    }
    fs::remove_all(top);
}

// A copy of taktilo-show made set-group-ID and run by an unprivileged user
// in a directory whose ./braille names a driver and holds its plug-in: the
// privileged copy reads nothing of it, the plain copy does, and the
// environment switch turns the directory off for the plain copy too.
#include "sandbox.h"

#include <chrono>
#include <csignal>
#include <cstring>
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

struct Case {
    const char *name;
    mode_t mode;           // of the copy of taktilo-show
    const char *noLocal;   // TAKTILO_NO_LOCAL, or nullptr for unset
    int status;
    const char *out, *err;
};

const Case cases[] = {
    {"plain", 0755, nullptr, 0, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells\n", ""},
    {"plain, switched off", 0755, "1", 1, "", "taktilo-show: cannot open the braille display: No driver specified\n"},
    // The switch is one of those a privileged process does not read: "0"
    // would not turn the directory on again.
    {"set-group-ID", 02755, "0", 1, "", "taktilo-show: cannot open the braille display: No driver specified\n"},
};

using testsupport::read_file;

// Waits at most `limit` for the child; kills it after that.
int wait_bounded(pid_t pid, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Secure, PrivilegedCopyReadsNothingOfTheCurrentDirectory)
{
    const passwd *nobody = ::getpwnam("nobody");
    const group *dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout)
        GTEST_SKIP() << "needs root, a user nobody and a group dialout to run a set-group-ID copy as nobody";

    char dirTemplate[] = "/tmp/taktilo-secure-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const fs::path top = dirTemplate;
    fs::permissions(top, fs::perms(0755));
    const fs::path work = top / "work";
    fs::create_directories(work / "braille");
    fs::permissions(work, fs::perms(0755));
    fs::permissions(work / "braille", fs::perms(0755));
    std::ofstream(work / "braille/libtaktilo.conf") << "braille-driver no\n";
    for (const char *file : {"libtaktilono-7.so", "libtaktilono.la"})
        fs::create_symlink(fs::path(testsupport::display_plugin_dir()) / file, work / "braille" / file);
    const fs::path copy = top / "taktilo-show";
    fs::copy_file(TAKTILO_SHOW_PATH, copy);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chown(copy.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(copy.c_str(), c.mode), 0);  // after chown, which clears the set-ID bits
        for (const char *file : {"out", "err"}) {
            std::ofstream(top / file).close();
            fs::permissions(top / file, fs::perms(0666));
        }
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (c.noLocal) ::setenv("TAKTILO_NO_LOCAL", c.noLocal, 1);
            else ::unsetenv("TAKTILO_NO_LOCAL");
            if (!std::freopen((top / "out").c_str(), "w", stdout) || !std::freopen((top / "err").c_str(), "w", stderr) ||
                ::chdir(work.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(120);
            ::execl(copy.c_str(), copy.c_str(), "hi", static_cast<char *>(nullptr));
            ::_exit(121);
        }
        EXPECT_EQ(wait_bounded(pid, std::chrono::seconds(20)), c.status) << read_file(top / "err");
        EXPECT_EQ(read_file(top / "out"), c.out);
        std::string err = read_file(top / "err");
#if defined(__SANITIZE_ADDRESS__)
        // A sanitizer build's leak check cannot look into a set-ID process
        // (nor read its options there): its complaint follows the program's
        // own output.
        if (c.mode & S_ISGID) err = err.substr(0, std::strlen(c.err));
#endif
        EXPECT_EQ(err, c.err);
    }
    fs::remove_all(top);
}

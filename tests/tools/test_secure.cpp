// A copy of taktilo-show made set-group-ID and run by an unprivileged user
// in a directory whose ./braille names a driver and holds its plug-in: the
// privileged copy reads nothing of it, the plain copy does, and the
// environment switch turns the directory off for the plain copy too. Then
// the settings of the libraries the display library drives (libltdl,
// liblouis) and the tool's own choices of device and driver: the privileged copy
// takes none of them from its caller. What the copy runs is copied first
// to a directory every user can enter, since the build tree may lie in one
// that the unprivileged user cannot.
#include "child.h"
#include "sandbox.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A display driver whose init asks the device and waits for its answer.
#define DRIVER_THAT_ASKS "al"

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

using testsupport::wait_bounded;

// Points the run path of an ELF program at `directory`, in place: the new
// path must not be longer than the one it replaces. Empty, or why not.
std::string set_runpath(const fs::path &file, const std::string &directory)
{
    std::fstream elf(file, std::ios::in | std::ios::out | std::ios::binary);
    Elf64_Ehdr header{};
    if (!elf.read(reinterpret_cast<char *>(&header), sizeof header) || header.e_ident[EI_CLASS] != ELFCLASS64)
        return "not a 64-bit ELF file";
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    elf.seekg(static_cast<std::streamoff>(header.e_phoff));
    elf.read(reinterpret_cast<char *>(segments.data()), static_cast<std::streamsize>(segments.size() * sizeof(Elf64_Phdr)));
    std::optional<Elf64_Addr> strings;
    std::optional<Elf64_Xword> runpath;
    for (const auto &segment : segments) {
        if (segment.p_type != PT_DYNAMIC) continue;
        std::vector<Elf64_Dyn> entries(segment.p_filesz / sizeof(Elf64_Dyn));
        elf.seekg(static_cast<std::streamoff>(segment.p_offset));
        elf.read(reinterpret_cast<char *>(entries.data()), static_cast<std::streamsize>(entries.size() * sizeof(Elf64_Dyn)));
        for (const auto &entry : entries) {
            if (entry.d_tag == DT_STRTAB) strings = entry.d_un.d_ptr;
            if (entry.d_tag == DT_RUNPATH || entry.d_tag == DT_RPATH) runpath = entry.d_un.d_val;
        }
    }
    if (!strings || !runpath) return "no run path";
    for (const auto &segment : segments) {
        if (segment.p_type != PT_LOAD || *strings < segment.p_vaddr || *strings >= segment.p_vaddr + segment.p_filesz)
            continue;
        const auto at = static_cast<std::streamoff>(*strings - segment.p_vaddr + segment.p_offset + *runpath);
        std::string old;
        elf.seekg(at);
        for (char c; elf.get(c) && c != '\0';) old += c;
        if (directory.size() > old.size())
            return "the run path '" + old + "' is shorter than '" + directory + "'";
        std::string replacement = directory;
        replacement.resize(old.size(), '\0');
        elf.seekp(at);
        elf.write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
        return elf ? "" : "cannot write";
    }
    return "no string table";
}

// Whether the test may give its children a mount namespace of their own.
bool can_mount()
{
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory every user can enter, holding copies of taktilo-show (its
// run path pointing at the copied libraries), the libraries and the
// display plug-ins, and the directories the test mounts in its children
// over build-time directories. Removed at the end.
class Stage {
public:
    Stage()
    {
        char name[] = "/tmp/tsgXXXXXX";
        if (!::mkdtemp(name)) {
            why_ = "cannot make a directory in /tmp";
            return;
        }
        top_ = name;
        fs::permissions(top_, fs::perms(0755));
        const fs::path lib = top_ / "l";
        fs::create_directories(lib);
        fs::create_directories(top_ / "p");
        for (const char *library : {TAKTILO_LIBRARY_PATH, KLAVO_LIBRARY_PATH})
            fs::copy_file(library, lib / fs::path(library).filename());
        for (const char *plugins : {testsupport::display_plugin_dir(), testsupport::extra_plugin_dir()})
            for (const auto &entry : fs::directory_iterator(plugins))
                if (entry.path().extension() == ".so" || entry.path().extension() == ".la")
                    fs::copy_file(entry.path(), top_ / "p" / entry.path().filename(), fs::copy_options::skip_existing);
        show_ = top_ / "taktilo-show";
        fs::copy_file(TAKTILO_SHOW_PATH, show_);
        why_ = set_runpath(show_, lib.string());
    }
    ~Stage()
    {
        std::error_code ec;
        if (!top_.empty()) fs::remove_all(top_, ec);
    }
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;

    // Empty, or why the copies cannot be run.
    const std::string &why() const { return why_; }
    const fs::path &top() const { return top_; }
    const fs::path &show() const { return show_; }
    // The copy of a built plug-in file (libtaktilono-7.so, libtaktilofk.la).
    fs::path plugin(const char *file) const { return top_ / "p" / file; }

    // A directory, made here, that stands in for `target` in the children:
    // mounted over the nearest existing directory above it (or over it),
    // with the path below mirrored. Empty when that directory cannot be
    // hidden from the child without hiding what it needs.
    fs::path system_dir(const fs::path &target)
    {
        fs::path existing = target;
        while (!fs::exists(existing)) existing = existing.parent_path();
        for (const fs::path &needed : {fs::path("/tmp"), fs::path("/usr/lib"), fs::path("/lib"), fs::path("/etc/ld.so.cache"),
                                      fs::path("/usr/share/liblouis"), fs::path("/dev"), fs::path("/proc"), top_}) {
            auto rel = needed.lexically_relative(existing);
            if (!rel.empty() && *rel.begin() != "..") return {};
        }
        auto &mirror = mounts_[existing.string()];
        if (mirror.empty()) {
            mirror = top_ / ("m" + std::to_string(mounts_.size()));
            fs::create_directories(mirror);
            fs::permissions(mirror, fs::perms(0755));
        }
        const fs::path dir = mirror / target.lexically_relative(existing);
        fs::create_directories(dir);
        for (fs::path p = dir; p != mirror; p = p.parent_path()) fs::permissions(p, fs::perms(0755));
        return dir;
    }
    // In a child: the mounts that system_dir asked for. False on failure.
    bool mount_all() const
    {
        if (mounts_.empty()) return true;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
        for (const auto &[target, source] : mounts_)
            if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        return true;
    }

private:
    fs::path top_, show_;
    std::string why_;
    std::map<std::string, fs::path> mounts_;
};

struct Outcome {
    int status;
    std::string out, err;
    // False in a sanitizer build where the leak check ended a set-ID run.
    bool statusKnown = true;
};

// Runs a copy of taktilo-show of group `group` and `mode` as nobody in
// `cwd`, with the environment changed as `set` says (a null value unsets).
Outcome run_show(Stage &stage, const passwd *nobody, gid_t group, mode_t mode, const fs::path &cwd,
                 const std::vector<std::pair<const char *, std::string>> &set, const std::vector<std::string> &args,
                 std::chrono::seconds limit = std::chrono::seconds(20), int master = -1,
                 const std::function<void()> &whileAsking = {})
{
    const fs::path out = stage.top() / "out", err = stage.top() / "err";
    for (const auto &file : {out, err}) {
        std::ofstream(file).close();
        fs::permissions(file, fs::perms(0666));
    }
    if (::chown(stage.show().c_str(), 0, group) != 0 || ::chmod(stage.show().c_str(), mode) != 0)
        return {-2, "", "cannot set the copy's group and mode"};  // chmod after chown, which clears the set-ID bits
    std::vector<std::string> argv{stage.show().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> pointers;
    for (auto &a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {-2, "", "cannot fork"};
    if (pid == 0) {
        for (const auto &[name, value] : set) {
            if (value.empty()) ::unsetenv(name);
            else ::setenv(name, value.c_str(), 1);
        }
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr) || !stage.mount_all() ||
            ::chdir(cwd.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
            ::setuid(nobody->pw_uid) != 0)
            ::_exit(120);
        ::execv(pointers[0], pointers.data());
        ::_exit(121);
    }
    if (master >= 0) {
        // The tool is within taktilo_init once the driver writes to the
        // line `master` is the other end of: the caller looks then.
        pollfd wait{master, POLLIN, 0};
        char byte;
        if (::poll(&wait, 1, static_cast<int>(limit.count() * 1000)) == 1 && ::read(master, &byte, 1) == 1) whileAsking();
    }
    const int status = wait_bounded(pid, limit);
    std::string e = read_file(err);
    bool statusKnown = true;
#if defined(__SANITIZE_ADDRESS__)
    // A sanitizer build's leak check cannot look into a set-ID process
    // (nor read its options there): its complaint follows the program's
    // own output.
    // The complaint begins with "==" at the start of a line, either its
    // banner or "==PID==LeakSanitizer has encountered a fatal error".
    // It ends the run with status 1 even when the tool ended well, so the
    // status is not the tool's there.
    if (mode & S_ISGID) {
        const std::size_t at = e.starts_with("==") ? 0 : e.find("\n==");
        if (at != std::string::npos) {
            statusKnown = e.find("LeakSanitizer has encountered a fatal error", at) == std::string::npos;
            e.resize(at == 0 ? 0 : at + 1);
        }
    }
#endif
    return {status, read_file(out), e, statusKnown};
}

// What every case below needs: root, nobody and a group nobody is not in.
struct Needs {
    const passwd *nobody = ::getpwnam("nobody");
    const group *dialout = ::getgrnam("dialout");
    std::string missing() const
    {
        if (::geteuid() != 0 || !nobody || !dialout)
            return "needs root, a user nobody and a group dialout to run a set-group-ID copy as nobody";
        return "";
    }
};

}  // namespace

TEST(Secure, PrivilegedCopyReadsNothingOfTheCurrentDirectory)
{
    const passwd *nobody = ::getpwnam("nobody");
    const group *dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout)
        GTEST_SKIP() << "needs root, a user nobody and a group dialout to run a set-group-ID copy as nobody";
    Stage stage;
    if (!stage.why().empty()) GTEST_SKIP() << "cannot copy taktilo-show where nobody can run it: " << stage.why();

    const fs::path top = stage.top();
    const fs::path work = top / "work";
    fs::create_directories(work / "braille");
    fs::permissions(work, fs::perms(0755));
    fs::permissions(work / "braille", fs::perms(0755));
    std::ofstream(work / "braille/libtaktilo.conf") << "braille-driver no\n";
    for (const char *file : {"libtaktilono-7.so", "libtaktilono.la"}) fs::copy_file(stage.plugin(file), work / "braille" / file);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_show(stage, nobody, dialout->gr_gid, c.mode, work,
                                   {{"TAKTILO_NO_LOCAL", c.noLocal ? c.noLocal : ""}}, {"hi"});
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// A driver name that the system's configuration gives, of a module that is
// not installed, and one of that name in the directory LTDL_LIBRARY_PATH
// names: the plain copy loads it (libltdl looks there), the privileged one
// does not; its constructor would leave a mark.
TEST(Secure, PrivilegedCopyTakesNoModuleFromTheLibtoolSearchPath)
{
    const Needs needs;
    if (!needs.missing().empty()) GTEST_SKIP() << needs.missing();
    if (!can_mount()) GTEST_SKIP() << "needs a mount namespace to give the copy a system configuration";
    Stage stage;
    if (!stage.why().empty()) GTEST_SKIP() << "cannot copy taktilo-show where nobody can run it: " << stage.why();
    const fs::path conf = stage.system_dir(TEST_CONFDIR);
    if (conf.empty()) GTEST_SKIP() << "cannot stand in for " << TEST_CONFDIR;
    std::ofstream(conf / "libtaktilo.conf") << "braille-driver libtaktiloelse\n";
    const fs::path elsewhere = stage.top() / "else", marks = stage.top() / "marks";
    fs::create_directories(elsewhere);
    fs::create_directories(marks);
    fs::permissions(elsewhere, fs::perms(0755));
    fs::permissions(marks, fs::perms(0777));
    fs::copy_file(stage.plugin("libtaktilofk-7.so"), elsewhere / "libtaktiloelse-7.so");
    std::ofstream(elsewhere / "libtaktiloelse.la") << "dlname='libtaktiloelse-7.so'\ninstalled=no\nlibdir=''\n";
    const fs::path mark = marks / "loaded";

    struct Row {
        const char *name;
        mode_t mode;
        int status;
        const char *out, *err, *mark;
    } rows[] = {
        {"plain", 0755, 0, TAKTILO_VERSION_TEXT " with Fake backend / 1 rows of 40 cells\n", "", "loaded\n"},
        {"set-group-ID", 02755, 1, "",
         "taktilo-show: cannot open the braille display: Cannot open braille driver library libtaktiloelse : file not "
         "found\n",
         ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove(mark);
        const Outcome o = run_show(stage, needs.nobody, needs.dialout->gr_gid, r.mode, marks,
                                   {{"LTDL_LIBRARY_PATH", elsewhere.string()}, {"FAKE_LOADED", mark.string()}}, {"hi"});
        EXPECT_EQ(o.status, r.status) << o.err;
        EXPECT_EQ(o.out, r.out);
        EXPECT_EQ(o.err, r.err);
        EXPECT_EQ(read_file(mark), r.mark);
    }
}

// A text table found through LOUIS_TABLEPATH, or in the current directory,
// that includes a file only the program's group may read: the privileged
// copy takes the system's table of that name, and the file's first word
// is in no error text.
TEST(Secure, PrivilegedCopyTakesTextTablesFromTheSystemOnly)
{
    const Needs needs;
    if (!needs.missing().empty()) GTEST_SKIP() << needs.missing();
    if (!can_mount()) GTEST_SKIP() << "needs a mount namespace to give the copy a system configuration and driver";
    Stage stage;
    if (!stage.why().empty()) GTEST_SKIP() << "cannot copy taktilo-show where nobody can run it: " << stage.why();
    const fs::path conf = stage.system_dir(TEST_CONFDIR), drivers = stage.system_dir(TEST_DRIVERDIR);
    if (conf.empty() || drivers.empty()) GTEST_SKIP() << "cannot stand in for " << TEST_CONFDIR << " and " << TEST_DRIVERDIR;
    std::ofstream(conf / "libtaktilo.conf") << "braille-driver no\ntext-table el.ctb\n";
    for (const char *file : {"libtaktilono-7.so", "libtaktilono.la"}) fs::copy_file(stage.plugin(file), drivers / file);
    const fs::path secret = stage.top() / "secret", tables = stage.top() / "tables";
    std::ofstream(secret) << "GROUPSECRET of the group\n";
    ASSERT_EQ(::chown(secret.c_str(), 0, needs.dialout->gr_gid), 0);
    fs::permissions(secret, fs::perms(0640));
    fs::create_directories(tables);
    fs::permissions(tables, fs::perms(0755));
    std::ofstream(tables / "el.ctb") << "include " << secret.string() << "\n";

    struct Row {
        const char *name;
        const char *tablePath;  // LOUIS_TABLEPATH ("" unsets)
    } rows[] = {{"LOUIS_TABLEPATH", tables.c_str()}, {"current directory", ""}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const Outcome o = run_show(stage, needs.nobody, needs.dialout->gr_gid, 02755, tables,
                                   {{"LOUIS_TABLEPATH", r.tablePath}}, {"hi"});
        if (o.statusKnown) {
            EXPECT_EQ(o.status, 0) << o.err;
        }
        EXPECT_EQ(o.out, TAKTILO_VERSION_TEXT " with None backend / 1 rows of 40 cells\n");
        EXPECT_EQ(o.err, "");
    }
}

// A privileged copy of taktilo-show hands its caller nothing of a file
// that TAKTILO_CONFIG names, here one only its group may read: it takes
// neither -b nor -d (a device or driver file of the caller's choosing would
// be opened with the group's rights), and while it opens the display the
// system's configuration names (held in its init by a driver that asks a
// pseudo-terminal) no file of nobody's in /tmp holds the file's words.
TEST(Secure, PrivilegedCopyCopiesNoFileTheCallerNames)
{
    const Needs needs;
    if (!needs.missing().empty()) GTEST_SKIP() << needs.missing();
    if (!can_mount()) GTEST_SKIP() << "needs a mount namespace to give the copy a system configuration and driver";
    Stage stage;
    if (!stage.why().empty()) GTEST_SKIP() << "cannot copy taktilo-show where nobody can run it: " << stage.why();
    const fs::path conf = stage.system_dir(TEST_CONFDIR), drivers = stage.system_dir(TEST_DRIVERDIR);
    if (conf.empty() || drivers.empty()) GTEST_SKIP() << "cannot stand in for " << TEST_CONFDIR << " and " << TEST_DRIVERDIR;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string device = ::ptsname(master);
    ASSERT_EQ(::chmod(device.c_str(), 0666), 0);
    std::ofstream(conf / "libtaktilo.conf") << "braille-driver " DRIVER_THAT_ASKS "\nbraille-device " << device << "\n";
    for (const char *file : {"libtaktilo" DRIVER_THAT_ASKS "-7.so", "libtaktilo" DRIVER_THAT_ASKS ".la"})
        fs::copy_file(stage.plugin(file), drivers / file);
    const fs::path secret = stage.top() / "secret";
    std::ofstream(secret) << "GROUPSECRET of the group\n";
    ASSERT_EQ(::chown(secret.c_str(), 0, needs.dialout->gr_gid), 0);
    fs::permissions(secret, fs::perms(0640));
    const std::vector<std::pair<const char *, std::string>> environment{{"TAKTILO_CONFIG", secret.string()}, {"TMPDIR", ""}};

    struct Refused {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Refused &c : {Refused{{"-b", "no", "hi"}, "taktilo-show: -b is not taken in a privileged run: the system's "
                                                         "configuration names the display\n"},
                             Refused{{"--device", secret.string(), "hi"},
                                     "taktilo-show: --device is not taken in a privileged run: the system's "
                                     "configuration names the display\n"}}) {
        const Outcome o = run_show(stage, needs.nobody, needs.dialout->gr_gid, 02755, stage.top(), environment, c.args);
        if (o.statusKnown) {
            EXPECT_EQ(o.status, 2) << o.err;
        }
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.out, "");
    }

    std::string copied = "(the driver did not ask the line)";
    const Outcome o = run_show(stage, needs.nobody, needs.dialout->gr_gid, 02755, stage.top(), environment, {"hi"},
                               std::chrono::seconds(20), master, [&] {
                                   copied = "(no file)";
                                   for (const auto &entry : fs::directory_iterator("/tmp")) {
                                       struct stat info {};
                                       if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                                           info.st_uid == needs.nobody->pw_uid &&
                                           read_file(entry.path()).find("GROUPSECRET") != std::string::npos)
                                           copied = entry.path().string();
                                   }
                               });
    ::close(master);
    EXPECT_EQ(copied, "(no file)");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err.find("GROUPSECRET"), std::string::npos) << o.err;
}

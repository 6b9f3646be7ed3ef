// The script launchers, run for real: each case places the built launcher
// in a fresh directory under the name to test (a symbolic link or a copy),
// writes the scripts that the case needs, starts the launcher with that
// name as argv[0] and compares its exit status, standard output and
// standard error, and which script ran. Every script appends one line to a
// marker file: its own path, whether the site module was imported, its
// sys.argv and its module name.
#include "sandbox.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testsupport::Sandbox;

namespace {

enum class Launcher { runscript, runscript_exe, runtest };

const char *launcher_path(Launcher launcher)
{
    switch (launcher) {
    case Launcher::runscript: return RUNSCRIPT_PATH;
    case Launcher::runscript_exe: return RUNSCRIPT_EXE_PATH;
    case Launcher::runtest: return RUNTEST_PATH;
    }
    return "";
}

const std::string suffix_error = "Error: This script is not a windows executable\n";
const std::string marker_name = "ran";

struct Script {
    const char *path;   // relative to the case directory
    bool raises = false; // ends with an uncaught exception after its marker line
    int exits = -1;      // ends with sys.exit(exits) after its marker line (-1: does not)
};

struct Case {
    const char *title;
    Launcher launcher;
    const char *installed;         // where the launcher is placed, relative to the case directory
    const char *argv0;             // the name it is started under; "@" stands for the case directory; nullptr: no arguments at all
    std::vector<Script> scripts;
    std::vector<const char *> directories = {}; // directories to create besides the scripts' own
    std::vector<const char *> arguments = {};   // after argv[0]
    bool copy = false;             // a copy instead of a symbolic link
    const char *cwd = "";          // relative to the case directory
    bool stdout_full = false;      // standard output goes to /dev/full, where every write fails
    int status = 0;
    std::string out = "";
    std::string err = "";
    bool err_contains = false;     // err need only occur in standard error
    bool out_prefix = false;       // out need only begin standard output
    std::string ran = "";          // the marker file's expected lines ("" = no script ran)
};

// What one script appends to the marker file when it runs.
std::string marker_line(const std::string &path)
{
    return path + " site=False argv=[\"\"] name=__main__\n";
}

std::string script_text(const std::string &marker, const Script &script)
{
    std::string text = "import json, sys\n";
    text += "with open('" + marker + "', 'a') as marker:\n";
    text += "    marker.write('" + std::string(script.path) +
            " site=%s argv=%s name=%s\\n' % ('site' in sys.modules, json.dumps(sys.argv), __name__))\n";
    if (script.raises) text += "raise RuntimeError('boom')\n";
    if (script.exits >= 0) text += "sys.exit(" + std::to_string(script.exits) + ")\n";
    return text;
}

// The launchers' environment: ours, with leak checking off where they are
// built with the address sanitizer, since the embedded interpreter keeps
// some of its memory to the end of the process.
std::vector<std::string> launcher_environment()
{
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.starts_with(asan)) asan = entry + ":";
        else env.push_back(entry);
    }
    env.push_back(asan + "detect_leaks=0");
    return env;
}

using testsupport::read_file;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts `program` under `argv` in `cwd`, collects both output streams
// separately until they close and waits for the exit, within a bound.
Outcome run(const std::string &program, const std::vector<std::string> &argv, bool no_arguments,
            const std::string &cwd, bool stdout_full)
{
    std::vector<char *> args;
    if (!no_arguments)
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env_strings = launcher_environment();
    std::vector<char *> env;
    for (const auto &e : env_strings) env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        int out_fd = out_pipe[1];
        if (stdout_full) out_fd = open("/dev/full", O_WRONLY);
        if (chdir(cwd.c_str()) != 0 || dup2(out_fd, STDOUT_FILENO) < 0 || dup2(err_pipe[1], STDERR_FILENO) < 0)
            _exit(127);
        execve(program.c_str(), args.data(), env.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Outcome outcome;
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return outcome;
    }

    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&outcome.out, &outcome.err};
    int open_streams = 2;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open_streams > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "launcher did not finish within 60 s";
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

const std::string no_such_file = std::string(std::strerror(ENOENT)) + "\n";
const std::string is_a_directory = std::string(std::strerror(EISDIR)) + "\n";

const std::vector<Case> cases = {
    {.title = "LowerCaseSuffixRunsItsScript", .launcher = Launcher::runscript, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .ran = marker_line("tool.py")},
    {.title = "UpperCaseSuffixRunsItsScript", .launcher = Launcher::runscript, .installed = "CHECK.EXE",
     .argv0 = "CHECK.EXE", .scripts = {{"CHECK.py"}, {"check.py"}}, .ran = marker_line("CHECK.py")},
    {.title = "MixedCaseSuffixIsRefused", .launcher = Launcher::runscript, .installed = "Check.Exe",
     .argv0 = "Check.Exe", .scripts = {{"Check.py"}}, .status = 1, .out = suffix_error},
    {.title = "LowerCaseIsLookedForBeforeUpperCase", .launcher = Launcher::runscript, .installed = "x.EXE.d/tool.exe",
     .argv0 = "x.EXE.d/tool.exe", .scripts = {{"x.py"}, {"x.EXE.d/tool.py"}}, .ran = marker_line("x.EXE.d/tool.py")},
    {.title = "FirstSuffixInThePathCutsIt", .launcher = Launcher::runscript, .installed = "a/b.exe.d/tool.exe",
     .argv0 = "a/b.exe.d/tool.exe", .scripts = {{"a/b.py"}, {"a/b.exe.d/tool.py"}}, .ran = marker_line("a/b.py")},
    {.title = "BareNameIsRefusedThoughItExists", .launcher = Launcher::runscript, .installed = "tool",
     .argv0 = "tool", .scripts = {{"tool.py"}}, .status = 1, .out = suffix_error},
    {.title = "NoArgumentsAtAllIsRefused", .launcher = Launcher::runscript, .installed = "tool.exe",
     .argv0 = nullptr, .scripts = {{"tool.py"}}, .status = 1, .out = suffix_error},
    {.title = "AbsoluteNameFromAnotherDirectory", .launcher = Launcher::runscript, .installed = "bin/tool.exe",
     .argv0 = "@/bin/tool.exe", .scripts = {{"bin/tool.py"}, {"elsewhere/tool.py"}}, .cwd = "elsewhere",
     .ran = marker_line("bin/tool.py")},
    {.title = "ArgumentsAreNotPassedOn", .launcher = Launcher::runscript, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .arguments = {"one", "two"}, .ran = marker_line("tool.py")},
    {.title = "MissingScript", .launcher = Launcher::runscript, .installed = "missing.exe", .argv0 = "missing.exe",
     .scripts = {}, .status = 1, .out = "Cannot open missing.py", .err = no_such_file},
    {.title = "MissingScriptWithStandardOutputFull", .launcher = Launcher::runscript, .installed = "missing.exe",
     .argv0 = "missing.exe", .scripts = {}, .stdout_full = true, .status = 1, .err = no_such_file},
    {.title = "DirectoryInPlaceOfTheScript", .launcher = Launcher::runscript, .installed = "dir.exe",
     .argv0 = "dir.exe", .scripts = {}, .directories = {"dir.py"}, .status = 1, .out = "Cannot open dir.py",
     .err = is_a_directory},
    {.title = "RaisingScriptStillExitsZero", .launcher = Launcher::runscript, .installed = "raise.exe",
     .argv0 = "raise.exe", .scripts = {{"raise.py", true}}, .err = "RuntimeError: boom\n", .err_contains = true,
     .ran = marker_line("raise.py")},

    // The interpreter's own exit: the status the script gives.
    {.title = "ScriptExitStatusIsTheLaunchers", .launcher = Launcher::runscript, .installed = "quit.exe",
     .argv0 = "quit.exe", .scripts = {{"quit.py", false, 3}}, .status = 3, .ran = marker_line("quit.py")},

    {.title = "ExeOnlyRunsLowerCaseSuffixFromACopy", .launcher = Launcher::runscript_exe, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .copy = true, .ran = marker_line("tool.py")},
    {.title = "ExeOnlyRefusesUpperCaseSuffix", .launcher = Launcher::runscript_exe, .installed = "TOOL.EXE",
     .argv0 = "TOOL.EXE", .scripts = {{"TOOL.py"}}, .status = 1, .out = suffix_error},
    {.title = "ExeOnlyMissingScript", .launcher = Launcher::runscript_exe, .installed = "missing.exe",
     .argv0 = "missing.exe", .scripts = {}, .status = 1, .out = "Cannot open missing.py", .err = no_such_file},

    {.title = "TestWithoutTestScript", .launcher = Launcher::runtest, .installed = "runtest", .argv0 = "runtest",
     .scripts = {{"runtest.py"}}, .status = 1, .out = "Cannot open test.py\n"},
    {.title = "TestRunsTestScriptWhateverItsName", .launcher = Launcher::runtest, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"test.py"}, {"tool.py"}}, .ran = marker_line("test.py")},
    {.title = "TestRaisingScriptStillExitsZero", .launcher = Launcher::runtest, .installed = "runtest",
     .argv0 = "runtest", .scripts = {{"test.py", true}}, .err = "RuntimeError: boom\n", .err_contains = true,
     .ran = marker_line("test.py")},
    {.title = "TestDirectoryInPlaceOfTestScript", .launcher = Launcher::runtest, .installed = "runtest",
     .argv0 = "runtest", .scripts = {}, .directories = {"test.py"}, .status = 1, .out = "Cannot open test.py\n"},
    // --help and --version as the first argument are answered, and no
    // script runs; anywhere else they are arguments like any other.
    {.title = "VersionOfRunscript", .launcher = Launcher::runscript, .installed = "tool.exe", .argv0 = "tool.exe",
     .scripts = {{"tool.py"}}, .arguments = {"--version"}, .out = "runscript (libtaktilo) " TAKTILO_VERSION "\n"},
    {.title = "VersionOfRunscriptExe", .launcher = Launcher::runscript_exe, .installed = "tool",
     .argv0 = "tool", .scripts = {}, .arguments = {"--version"}, .out = "runscript-exe (libtaktilo) " TAKTILO_VERSION "\n"},
    {.title = "VersionOfRuntest", .launcher = Launcher::runtest, .installed = "runtest", .argv0 = "runtest",
     .scripts = {{"test.py"}}, .arguments = {"--version"}, .out = "runtest (libtaktilo) " TAKTILO_VERSION "\n"},
    {.title = "HelpOfRuntest", .launcher = Launcher::runtest, .installed = "runtest", .argv0 = "runtest",
     .scripts = {{"test.py"}}, .arguments = {"--help"},
     .out = "usage: runtest [--help | --version]\n"
            "Runs test.py in the current directory in the embedded Python interpreter, without\n"
            "its site module. Exit status: 0 once the script has run (also when it raised),\n"
            "1 when test.py cannot be opened.\n"},
    {.title = "HelpOfRunscriptStartsWithItsUsage", .launcher = Launcher::runscript, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .arguments = {"--help"},
     .out = "usage: NAME.exe [--help | --version]   (a copy of or link to runscript)\n", .out_prefix = true},
    {.title = "HelpOfRunscriptExeStartsWithItsUsage", .launcher = Launcher::runscript_exe, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .arguments = {"--help"},
     .out = "usage: NAME.exe [--help | --version]   (a copy of or link to runscript-exe)\n", .out_prefix = true},
    {.title = "VersionAsASecondArgumentIsIgnored", .launcher = Launcher::runscript, .installed = "tool.exe",
     .argv0 = "tool.exe", .scripts = {{"tool.py"}}, .arguments = {"one", "--version"}, .ran = marker_line("tool.py")},
};

// Test names and failure messages show the case by its title.
void PrintTo(const Case &c, std::ostream *os) { *os << c.title; }

class LauncherCase : public ::testing::TestWithParam<Case> {};

TEST_P(LauncherCase, StatusOutputAndScript)
{
    const Case &c = GetParam();
    Sandbox box;
    const fs::path dir = box.path();
    const std::string marker = (dir / marker_name).string();

    const fs::path installed = dir / c.installed;
    fs::create_directories(installed.parent_path());
    if (c.copy)
        fs::copy_file(launcher_path(c.launcher), installed);
    else
        fs::create_symlink(launcher_path(c.launcher), installed);
    for (const Script &script : c.scripts) {
        fs::create_directories((dir / script.path).parent_path());
        box.write(script.path, script_text(marker, script));
    }
    for (const char *d : c.directories) fs::create_directories(dir / d);
    fs::create_directories(dir / c.cwd);

    std::vector<std::string> argv;
    if (c.argv0 != nullptr) {
        std::string name = c.argv0;
        if (name.starts_with("@")) name = dir.string() + name.substr(1);
        argv.push_back(name);
    }
    for (const char *a : c.arguments) argv.emplace_back(a);

    Outcome got = run(installed.string(), argv, c.argv0 == nullptr, (dir / c.cwd).string(), c.stdout_full);

    EXPECT_EQ(got.status, c.status);
    if (c.out_prefix)
        EXPECT_EQ(got.out.substr(0, c.out.size()), c.out);
    else
        EXPECT_EQ(got.out, c.out);
    if (c.err_contains) {
        EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
        EXPECT_NE(got.err.find("Traceback (most recent call last):\n"), std::string::npos) << got.err;
    } else {
        EXPECT_EQ(got.err, c.err);
    }
    EXPECT_EQ(fs::exists(marker) ? read_file(marker) : std::string(), c.ran);
}

INSTANTIATE_TEST_SUITE_P(Launchers, LauncherCase, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.title); });

}  // namespace

/*
 * Spawns a program, polls until it exits and reaps it. A positive pid_ marks a child still to be
 * waited for; finish() and a move reset it to -1, which turns the destructor's stop() into a
 * no-op. stop() only sends the signal and leaves the waiting to finish().
 */
#include "child.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

Child::Child(const std::string &program, const std::vector<std::string> &args, std::string out, std::string err)
    : out_(std::move(out)), err_(std::move(err))
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of `all`, which must stay unchanged until posix_spawn
    // returns.
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Child::Child(Child &&other) noexcept : pid_(other.pid_), out_(std::move(other.out_)), err_(std::move(other.err_))
{
    other.pid_ = -1;
}

Child::~Child() { stop(); }

int wait_bounded(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        // Checked after a poll, so even a zero timeout notices a child that has already exited.
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Child::finish(std::chrono::milliseconds timeout)
{
    if (pid_ <= 0) return -1;
    const int status = wait_bounded(pid_, timeout);
    // The system may reuse a reaped pid, so a later stop() must not signal it.
    pid_ = -1;
    return status;
}

void Child::stop(std::chrono::milliseconds grace)
{
    // kill() with -1 would signal every process this one may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    finish(grace);
}

}  // namespace testsupport

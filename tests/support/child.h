// A program run as a child process for a test: standard input from
// /dev/null, standard output and error into files. The child is ended by its
// pid (SIGTERM, then SIGKILL after a grace period) when the test is done
// with it, at the latest when the fixture goes out of scope.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// Waits up to `timeout` for the child process `pid` to exit: its exit
// status, or -1 when a signal ended it or it had to be killed (SIGKILL)
// after the time.
int wait_bounded(pid_t pid, std::chrono::milliseconds timeout);

class Child {
public:
    // Starts `program` (a path) with `args` after argv[0]; started() says
    // whether it could be.
    Child(const std::string &program, const std::vector<std::string> &args, std::string out, std::string err);
    ~Child();
    Child(Child &&other) noexcept;
    Child &operator=(Child &&) = delete;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The files of its standard output and standard error.
    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

    // Waits for the child to exit: its exit status, or -1 when a signal
    // ended it or it had to be killed (SIGKILL) after `timeout`.
    int finish(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not gone within the grace period
    // (some programs do not let SIGTERM end them at every moment).
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

private:
    pid_t pid_ = -1;
    std::string out_, err_;
};

}  // namespace testsupport

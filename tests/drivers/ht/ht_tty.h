// Looking at the pseudo-terminal from the driver's side: which descriptors
// of this process hold it, what line settings it carries, and how many
// bytes wait to be read.
#pragma once

#include <chrono>
#include <climits>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace httest {

// Descriptors of this process that refer to path.
inline std::vector<int> descriptors_of(const std::string &path)
{
    std::vector<int> fds;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) fds.push_back(std::stoi(entry.path().filename().string()));
    }
    return fds;
}

// Line settings of the terminal at path (they belong to the terminal, so
// any descriptor of it shows them).
inline bool line_settings(const std::string &path, termios &tio)
{
    auto fds = descriptors_of(path);
    return !fds.empty() && ::tcgetattr(fds.front(), &tio) == 0;
}

// Bytes the device sent that nobody has read yet.
inline int pending(const std::string &path)
{
    auto fds = descriptors_of(path);
    int count = -1;
    if (fds.empty() || ::ioctl(fds.front(), FIONREAD, &count) != 0) return -1;
    return count;
}

// Waits until at least count bytes wait to be read.
inline bool wait_pending(const std::string &path, int count,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pending(path) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace httest

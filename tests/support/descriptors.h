// The descriptors this process holds, read from /proc/self/fd: how many
// there are, and which of them refer to a given file (a driver's port).
#pragma once

#include <climits>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Descriptors this process holds open, or -1 when they cannot be listed.
inline int open_descriptors()
{
    int count = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent *e = ::readdir(dir)) count += e->d_name[0] != '.';
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

// Descriptors of this process that refer to `path`.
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

}  // namespace testsupport

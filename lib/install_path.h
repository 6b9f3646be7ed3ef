// Where each library finds its configuration file, plug-ins and data: the
// places of its own install, fixed when it is built. A relocatable build
// (TAKTILO_RELOCATABLE) names the places of its install relative to the
// library's directory, and the library joins them to the directory of its
// own file as the loader mapped it, so that a copy moved as a whole (a
// Python wheel) finds what it carries wherever it lies. An absolute place
// is taken as it is. Neither the environment nor the current directory has
// a say: a privileged process reads what it would read from a fixed install.
#pragma once

#include <climits>

namespace taktilo::install {

class Path {
public:
    // `built` is the place the build gives (relative only in a relocatable
    // build). Where the library's own directory cannot be found, a relative
    // place is taken from the root directory, never from the current one.
    explicit Path(const char *built) noexcept;
    Path(const Path &) = delete;
    Path &operator=(const Path &) = delete;

    const char *c_str() const noexcept { return path_; }

private:
    const char *path_;
    char joined_[PATH_MAX]{};
};

}  // namespace taktilo::install

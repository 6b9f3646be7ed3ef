#include "install_path.h"

#ifndef TAKTILO_RELOCATABLE
#define TAKTILO_RELOCATABLE 0
#endif

#if TAKTILO_RELOCATABLE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#endif

namespace taktilo::install {

#if TAKTILO_RELOCATABLE
namespace {

// A function of this library (each library links its own copy of this
// file, hidden): its address tells the loader which file holds it.
void anchor() {}

// The directory of the library's file, resolved; "" when it is not known
// (then the root directory stands for it).
void library_directory(char (&out)[PATH_MAX])
{
    out[0] = '\0';
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void *>(&anchor), &info) == 0 || !info.dli_fname) return;
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved)) return;
    char *slash = std::strrchr(resolved, '/');
    if (!slash) return;
    *slash = '\0';
    std::memcpy(out, resolved, static_cast<std::size_t>(slash - resolved) + 1);
}

}  // namespace
#endif

Path::Path(const char *built) noexcept : path_(built)
{
#if TAKTILO_RELOCATABLE
    if (built[0] == '/') return;
    char base[PATH_MAX];
    library_directory(base);
    char joined[PATH_MAX];
    const int n = std::snprintf(joined, sizeof joined, "%s/%s", base, built);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof joined) {
        std::snprintf(joined_, sizeof joined_, "/%s", built);  // too long: from the root, as when unknown
        path_ = joined_;
        return;
    }
    // Shown resolved (no "lib/../share") when it exists; as joined otherwise.
    if (!::realpath(joined, joined_)) std::memcpy(joined_, joined, static_cast<std::size_t>(n) + 1);
    path_ = joined_;
#endif
}

}  // namespace taktilo::install

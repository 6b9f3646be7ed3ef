#include "loader.h"

#include "environment.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace loader {
namespace {

// The directory part of a file name ("." for a bare name).
std::string directory_of(const char *file)
{
    std::string_view name(file);
    const auto slash = name.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return std::string(name.substr(0, slash == 0 ? 1 : slash));
}

bool same_directory(const std::string &a, const char *b)
{
    char ra[PATH_MAX], rb[PATH_MAX];
    return ::realpath(a.c_str(), ra) && ::realpath(b, rb) && std::string_view(ra) == std::string_view(rb);
}

// The value of `key` in a module description file's text ("" when absent):
// a line key='value' or key=value.
std::string la_value(const std::string &text, std::string_view key)
{
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// Whether what libltdl would load for `path` (a module name in `directory`)
// lies in `directory`, decided before anything is loaded: a module
// description file beside it can name a file elsewhere, whose constructors
// would run at the load. Every file libltdl would try, in its order (the
// installed one in libdir, the one in .libs, the one beside the
// description), is looked at; one that exists elsewhere refuses the module.
bool stays_in(const std::string &path, const char *directory)
{
    std::string description;
    if (path.ends_with(".la")) description = path;
    else if (!path.ends_with(".so") && ::access((path + ".la").c_str(), F_OK) == 0) description = path + ".la";
    if (description.empty()) return true;
    struct stat info {};
    if (::stat(description.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;  // libltdl says why
    std::ifstream in(description);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string dlname = la_value(text, "dlname");
    if (dlname.empty()) return true;
    const std::string libdir = la_value(text, "libdir");
    const bool installed = la_value(text, "installed") != "no";
    const std::string here = directory_of(description.c_str());
    std::vector<std::string> candidates;
    if (installed && !libdir.empty()) candidates.push_back(libdir + "/" + dlname);
    if (!installed) candidates.push_back(here + "/.libs/" + dlname);
    candidates.push_back(here + "/" + dlname);
    for (const auto &file : candidates) {
        if (::access(file.c_str(), F_OK) == 0 && !same_directory(directory_of(file.c_str()), directory)) return false;
    }
    return true;
}

// Opens the module by its full name in each directory in turn. A module
// description file there may name a file elsewhere: such a module is
// refused before it is loaded, and what was loaded is checked again.
lt_dlhandle open_in(std::span<const char *const> directories, const std::string &module, std::string &why)
{
    why = "file not found";
    for (const char *directory : directories) {
        const std::string path = std::string(directory) + "/" + module;
        if (!stays_in(path, directory)) {
            why = "module file outside the driver directories";
            return nullptr;
        }
        lt_dlhandle handle = lt_dlopenext(path.c_str());
        if (!handle) {
            if (const char *e = lt_dlerror()) why = e;
            continue;
        }
        const lt_dlinfo *info = lt_dlgetinfo(handle);
        if (info && info->filename && same_directory(directory_of(info->filename), directory)) return handle;
        why = "module file outside the driver directories";
        lt_dlclose(handle);
        return nullptr;
    }
    return nullptr;
}

// Opens a module by the name as given, through libltdl's search path with
// the library's directories added for this one call; the search path is
// then as the application had it.
lt_dlhandle open_searched(std::span<const char *const> directories, const std::string &module, std::string &why,
                          taktilo::ErrorText &error, bool &searchPathFailed)
{
    const char *before = lt_dlgetsearchpath();
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    for (const char *directory : directories) {
        if (lt_dladdsearchdir(directory) != 0) {
            const char *e = lt_dlerror();
            error.set("Cannot change search path : %s", e ? e : "");
            lt_dlsetsearchpath(saved ? saved->c_str() : nullptr);
            searchPathFailed = true;
            return nullptr;
        }
    }
    lt_dlhandle handle = lt_dlopenext(module.c_str());
    if (!handle) {
        const char *e = lt_dlerror();
        why = e ? e : "";
    }
    lt_dlsetsearchpath(saved ? saved->c_str() : nullptr);
    return handle;
}

// Expands a two-letter code in `driver` into the module name (in place).
void expand_code(const Scheme &scheme, std::string &driver)
{
    if (driver.size() != 2) return;
    std::string name = scheme.moduleTemplate;
    auto first = name.find('?');
    auto second = name.find('?', first + 1);
    name[first] = driver[0];
    name[second] = driver[1];
    driver = name;
}

// The driver codes of the plug-ins found in the search directories (the
// local one only where it may be read): every module description file
// "<prefix>XX.la", sorted, separated by spaces.
std::string known_codes(const Scheme &scheme)
{
    const std::string prefix(scheme.moduleTemplate, std::strcspn(scheme.moduleTemplate, "?"));
    std::vector<std::string> codes;
    const bool local = taktilo::environment::local_directory(scheme.noLocalSwitch);
    for (const char *directory : {scheme.driverDirectory, scheme.localDirectory}) {
        if (directory == scheme.localDirectory && !local) continue;
        DIR *dir = ::opendir(directory);
        if (!dir) continue;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() == prefix.size() + 5 && name.starts_with(prefix) && name.ends_with(".la"))
                codes.push_back(name.substr(prefix.size(), 2));
        }
        ::closedir(dir);
    }
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::string list;
    for (const auto &code : codes) list += (list.empty() ? "" : " ") + code;
    return list;
}

// The steps after lt_dlinit: the module opened where the code or name
// allows, the failure said (with the known codes logged for a code).
bool open_initialised(const Scheme &scheme, const std::string &driver, bool code, lt_dlhandle &handle,
                      taktilo::ErrorText &error)
{
    const char *directories[] = {scheme.driverDirectory, scheme.localDirectory};
    const std::span<const char *const> allowed(directories,
                                               taktilo::environment::local_directory(scheme.noLocalSwitch) ? 2 : 1);
    std::string why;
    bool searchPathFailed = false;
    // A privileged process takes no search path from its caller: libltdl
    // would read LTDL_LIBRARY_PATH (and LD_LIBRARY_PATH) from the
    // environment. A name is then looked for in the driver directory only,
    // or taken as it is when it is an absolute file name.
    const bool searched = !code && !taktilo::environment::elevated();
    if (code || searched) {
        handle = searched ? open_searched(allowed, driver, why, error, searchPathFailed) : open_in(allowed, driver, why);
    } else if (driver.front() == '/') {
        handle = lt_dlopenext(driver.c_str());
        if (!handle) {
            const char *e = lt_dlerror();
            why = e ? e : "";
        }
    } else {
        handle = open_in(allowed, driver, why);
    }
    if (!handle) {
        if (!searchPathFailed) {
            error.set_fitted(scheme.openFailure, scheme.openFailureBrief, driver.c_str(), why.c_str());
        }
        if (code) {
            const std::string codes = known_codes(scheme);
            taktilo::log(3, "Known driver codes (in %s and %s): %s", scheme.driverDirectory, scheme.localDirectory,
                         codes.empty() ? "none" : codes.c_str());
            // The whole text lists them too (the 99 characters have no room).
            if (!searchPathFailed) error.add_detail("; known driver codes: " + (codes.empty() ? "none" : codes));
        }
        lt_dlexit();
        return false;
    }
    if (scheme.loadedIsErrorText)
        error.set("Library %s loaded", driver.c_str());
    else
        taktilo::log(6, "Library %s loaded", driver.c_str());
    return true;
}

}  // namespace

bool open_module(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, taktilo::ErrorText &error)
{
    const bool code = driver.size() == 2;
    expand_code(scheme, driver);
    if (lt_dlinit() != 0) {
        // A failed lt_dlinit still counts: undone, so that the next one
        // starts afresh instead of on a half-made loader.
        const char *why = lt_dlerror();
        error.set("Cannot initialize libltdl : %s", why ? why : "");
        lt_dlexit();
        return false;
    }
    try {
        return open_initialised(scheme, driver, code, handle, error);
    } catch (...) {
        // Out of memory on the way: libltdl is left as it was found.
        if (handle) discard(handle);
        else lt_dlexit();
        throw;
    }
}

bool unload(lt_dlhandle &handle, const char *unloadFailure, const char *exitFailure, taktilo::ErrorText &error)
{
    if (lt_dlclose(handle) != 0) {
        error.set("%s", unloadFailure);
        return false;
    }
    handle = nullptr;
    if (lt_dlexit() != 0 && exitFailure) {
        error.set("%s", exitFailure);
        return false;
    }
    return true;
}

void discard(lt_dlhandle &handle)
{
    lt_dlclose(handle);
    handle = nullptr;
    lt_dlexit();
}

}  // namespace loader

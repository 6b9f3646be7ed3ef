#include "loader.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <vector>

namespace loader {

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

// The driver codes of the plug-ins found in the search directories: every
// module description file "<prefix>XX.la".
std::string known_codes(const Scheme &scheme)
{
    const std::string prefix(scheme.moduleTemplate, std::strcspn(scheme.moduleTemplate, "?"));
    std::vector<std::string> codes;
    for (const char *directory : {scheme.driverDirectory, scheme.localDirectory}) {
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

bool open_module(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, taktilo::ErrorText &error)
{
    const bool isCode = driver.size() == 2;
    expand_code(scheme, driver);
    lt_dlinit();
    if (lt_dladdsearchdir(scheme.driverDirectory) != 0 || lt_dladdsearchdir(scheme.localDirectory) != 0) {
        error.set("Cannot change search path : %s", lt_dlerror());
        return false;
    }
    handle = lt_dlopenext(driver.c_str());
    if (!handle) {
        const char *why = lt_dlerror();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        error.set(scheme.openFailure, driver.c_str(), why ? why : "");
#pragma GCC diagnostic pop
        if (isCode) {
            const std::string codes = known_codes(scheme);
            taktilo::log(3, "Known driver codes (in %s and %s): %s", scheme.driverDirectory, scheme.localDirectory,
                         codes.empty() ? "none" : codes.c_str());
        }
        return false;
    }
    if (scheme.loadedIsErrorText)
        error.set("Library %s loaded", driver.c_str());
    else
        taktilo::log(6, "Library %s loaded", driver.c_str());
    return true;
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

}  // namespace loader

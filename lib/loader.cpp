#include "loader.h"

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

bool open_module(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, taktilo::ErrorText &error)
{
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

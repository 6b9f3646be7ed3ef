// Driver loading through libltdl, shared by the display and keyboard
// libraries: a two-letter driver code becomes a module name through the
// library's template and is opened only from the build-time directory or
// the local one (when the process may read it); any other name is looked
// up through libltdl's search path with those directories added for the
// one call, except in a privileged process, which looks for it in the
// driver directory only (an absolute file name is taken as it is). The
// entry points are bound by name.
#pragma once

#include "entry_table.h"
#include "error_text.h"

#include <ltdl.h>
#include <optional>
#include <string>

namespace loader {

struct Scheme {
    const char *moduleTemplate;  // "libtaktilo??": the two '?' take the code
    const char *driverDirectory; // build-time driver directory
    const char *localDirectory;  // "./braille" or "./board"
    const char *openFailure;     // "Cannot open ... driver library %1$s : %2$s"
    const char *openFailureBrief; // the same, the reason before the name: "... library (%2$s) %1$s"
    bool loadedIsErrorText;      // "Library %s loaded" to the error text, else only logged
    const char *noLocalSwitch;   // the environment switch that turns the local directory off
};

// Steps of loading: code expansion, lt_dlinit, lt_dlopenext. On failure
// sets the error text and returns false, with libltdl's lt_dlinit balanced.
bool open_module(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, taktilo::ErrorText &error);

// Undoes a load on a failure path: the module unloaded, lt_dlinit
// balanced, the handle cleared.
void discard(lt_dlhandle &handle);

// The last step: the entry points of `list`, by name, into `table`. A
// missing required entry sets "Driver symbol not found NAME : REASON".
template <class Table, std::size_t N>
bool bind(lt_dlhandle handle, Table &table, const entries::Entry<Table> (&list)[N], taktilo::ErrorText &error)
{
    const char *missing = entries::bind(table, list, [handle](const char *name) { return lt_dlsym(handle, name); });
    if (!missing) return true;
    const char *why = lt_dlerror();
    error.set("Driver symbol not found %s : %s", missing, why ? why : "");
    return false;
}

// Loading whole: open_module, then bind. A module that cannot be bound is
// unloaded again, its table cleared.
template <class Table, std::size_t N>
bool load(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, Table &table,
          const entries::Entry<Table> (&list)[N], taktilo::ErrorText &error)
{
    if (!open_module(scheme, driver, handle, error)) return false;
    if (bind(handle, table, list, error)) return true;
    discard(handle);
    table = Table{};
    return false;
}

// The plug-in's own error text, through the functions its support layer
// exports (PREFIX_geterror, PREFIX_seterror, and where the plug-in has
// them PREFIX_geterrorfull and PREFIX_geterrorbrief, the text uncut and in
// its brief form), found once per load.
struct DriverText {
    const char *(*get)() = nullptr;
    int (*set)(const char *, ...) = nullptr;
    const char *(*getWhole)() = nullptr;
    const char *(*getBrief)() = nullptr;

    void find(lt_dlhandle handle, const std::string &prefix)
    {
        get = reinterpret_cast<const char *(*)()>(lt_dlsym(handle, (prefix + "_geterror").c_str()));
        set = reinterpret_cast<int (*)(const char *, ...)>(lt_dlsym(handle, (prefix + "_seterror").c_str()));
        getWhole = reinterpret_cast<const char *(*)()>(lt_dlsym(handle, (prefix + "_geterrorfull").c_str()));
        getBrief = reinterpret_cast<const char *(*)()>(lt_dlsym(handle, (prefix + "_geterrorbrief").c_str()));
    }
    void forget() { *this = DriverText{}; }
    // Empties the text, so that what it holds after a call is that call's.
    void clear() const
    {
        if (set) set("%s", "");
    }
    // The text; empty when the plug-in has none.
    const char *text() const
    {
        const char *t = get ? get() : nullptr;
        return t ? t : "";
    }
    // The text, or nullptr when it is empty or the plug-in has none.
    const char *reason() const
    {
        const char *t = text();
        return *t ? t : nullptr;
    }
    // The text uncut, and its brief form; the 99 characters where the
    // plug-in keeps no more.
    const char *whole() const
    {
        const char *t = getWhole ? getWhole() : nullptr;
        return t ? t : text();
    }
    const char *brief() const
    {
        const char *t = getBrief ? getBrief() : nullptr;
        return t ? t : text();
    }
};

// Unloading, the end of both libraries' close: lt_dlclose, then lt_dlexit.
// A failing unload sets `unloadFailure` and returns false before libltdl is
// shut down; a failing shutdown sets `exitFailure` when there is one and
// returns false, or is ignored when it is null.
bool unload(lt_dlhandle &handle, const char *unloadFailure, const char *exitFailure, taktilo::ErrorText &error);

}  // namespace loader

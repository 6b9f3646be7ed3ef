// Driver loading through libltdl, shared by the display and keyboard
// libraries: a two-letter driver code becomes a module name through the
// library's template, the module is found in the build-time directory or
// the local one, and its entry points are bound by name.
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
    const char *openFailure;     // "Cannot open ... driver library %s : %s"
    bool loadedIsErrorText;      // "Library %s loaded" to the error text, else only logged
};

// Expands a two-letter code in `driver` into the module name (in place).
void expand_code(const Scheme &scheme, std::string &driver);

// The two-letter codes of the plug-ins in the search directories, sorted,
// separated by spaces.
std::string known_codes(const Scheme &scheme);

// Steps of loading: code expansion, lt_dlinit, search directories,
// lt_dlopenext. On failure sets the error text and returns false; nothing
// done so far is undone.
bool open_module(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, taktilo::ErrorText &error);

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

// Loading whole: open_module, then bind.
template <class Table, std::size_t N>
bool load(const Scheme &scheme, std::string &driver, lt_dlhandle &handle, Table &table,
          const entries::Entry<Table> (&list)[N], taktilo::ErrorText &error)
{
    return open_module(scheme, driver, handle, error) && bind(handle, table, list, error);
}

// Unloading, the end of both libraries' close: lt_dlclose, then lt_dlexit.
// A failing unload sets `unloadFailure` and returns false before libltdl is
// shut down; a failing shutdown sets `exitFailure` when there is one and
// returns false, or is ignored when it is null.
bool unload(lt_dlhandle &handle, const char *unloadFailure, const char *exitFailure, taktilo::ErrorText &error);

}  // namespace loader

// Driver loading through libltdl, shared by the display and keyboard
// libraries: a two-letter driver code becomes a module name through the
// library's template and is opened only from the build-time directory or
// the local one (when the process may read it); any other name is looked
// up through libltdl's search path with those directories added for the
// one call. The entry points are bound by name.
#pragma once

#include "error_text.h"

#include <ltdl.h>
#include <optional>
#include <span>
#include <string>

namespace loader {

struct Scheme {
    const char *moduleTemplate;  // "libtaktilo??": the two '?' take the code
    const char *driverDirectory; // build-time driver directory
    const char *localDirectory;  // "./braille" or "./board"
    const char *openFailure;     // "Cannot open ... driver library %s : %s"
    bool loadedIsErrorText;      // "Library %s loaded" to the error text, else only logged
    const char *noLocalSwitch;   // the environment switch that turns the local directory off
};

// Expands a two-letter code in `driver` into the module name (in place).
void expand_code(const Scheme &scheme, std::string &driver);

// Steps of loading: code expansion, lt_dlinit, lt_dlopenext, entry points.
// On failure sets the error text and returns false, with the module
// unloaded again and libltdl's lt_dlinit balanced.
bool load(const Scheme &scheme, std::string &driver, lt_dlhandle &handle,
          std::span<const char *const> symbols, std::span<void *> addresses, taktilo::ErrorText &error);

// Unloads the module and balances the lt_dlinit of its load; the handle and
// the addresses are cleared either way. False when libltdl refused.
bool unload(lt_dlhandle &handle, std::span<void *> addresses);

}  // namespace loader

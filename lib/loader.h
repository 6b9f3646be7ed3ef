// Driver loading through libltdl, shared by the display and keyboard
// libraries: a two-letter driver code becomes a module name through the
// library's template, the module is found in the build-time directory or
// the local one, and its entry points are bound by name.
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
};

// Expands a two-letter code in `driver` into the module name (in place).
void expand_code(const Scheme &scheme, std::string &driver);

// The two-letter codes of the plug-ins in the search directories, sorted,
// separated by spaces.
std::string known_codes(const Scheme &scheme);

// Steps of loading: code expansion, lt_dlinit, search directories,
// lt_dlopenext, entry points. On failure sets the error text and returns
// false; nothing done so far is undone.
bool load(const Scheme &scheme, std::string &driver, lt_dlhandle &handle,
          std::span<const char *const> symbols, std::span<void *> addresses, taktilo::ErrorText &error);

}  // namespace loader

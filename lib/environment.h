// What the process lets the libraries take from outside their build-time
// directories: environment switches and the local directory (./braille,
// ./board) under the current directory. A process that runs with
// privileges its user does not have (set-user-ID, set-group-ID, file
// capabilities) takes neither: its environment and its current directory
// belong to whoever started it.
#pragma once

#include "log_sink.h"

#include <cstring>

#ifndef TAKTILO_LOCAL_DIRECTORY
#define TAKTILO_LOCAL_DIRECTORY 1
#endif

namespace taktilo::environment {

// Whether the process runs with privileges its user does not have: it
// then takes no direction from its environment, neither for the libraries
// nor for the libraries they drive (libltdl, liblouis).
inline bool elevated() { return !logging::switches_allowed(); }

// Whether the local directory may be read: built in, not elevated, and not
// turned off by the switch (`noLocal`=1).
inline bool local_directory(const char *noLocal)
{
    if (!TAKTILO_LOCAL_DIRECTORY || !logging::switches_allowed()) return false;
    const char *off = logging::switch_value(noLocal);
    return !(off && std::strcmp(off, "1") == 0);
}

}  // namespace taktilo::environment

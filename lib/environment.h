// What the process lets the libraries take from outside their build-time
// directories: environment switches and the local directory (./braille,
// ./board) under the current directory. A process that runs with
// privileges its user does not have (set-user-ID, set-group-ID, file
// capabilities) takes neither: its environment and its current directory
// belong to whoever started it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <sys/auxv.h>

#ifndef TAKTILO_LOCAL_DIRECTORY
#define TAKTILO_LOCAL_DIRECTORY 1
#endif

namespace taktilo::environment {

inline bool elevated() { return getauxval(AT_SECURE) != 0; }

// The value of one of the libraries' environment switches, or nullptr when
// it is unset or the process is elevated.
inline const char *get(const char *name) { return elevated() ? nullptr : std::getenv(name); }

// Whether the local directory may be read: built in, not elevated, and not
// turned off by the switch (`noLocal`=1).
inline bool local_directory(const char *noLocal)
{
    if (!TAKTILO_LOCAL_DIRECTORY || elevated()) return false;
    const char *off = get(noLocal);
    return !(off && std::strcmp(off, "1") == 0);
}

}  // namespace taktilo::environment

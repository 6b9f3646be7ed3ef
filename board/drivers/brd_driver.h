// The four entry points that every keyboard driver plug-in exports, found
// by name by libklavo-1. Include this in the driver's source so that the
// definitions keep the signatures the library calls through.
#pragma once

#include "klavo.h"

#define BRD_EXPORT extern "C" __attribute__((visibility("default")))

// The driver's name, a static string; callable at any time after loading.
BRD_EXPORT const char *identbrd(void);
// Opens the keyboard on the device and sets both fields of the record
// (zeroed by the caller) to non-zero values. Returns non-zero on success, or
// 0 with the driver's own error text set.
BRD_EXPORT char initbrd(klavo_info *info, const char *device);
// Releases what initbrd took; may run after a failed initbrd and twice.
BRD_EXPORT void closebrd(klavo_info *info);
// The next byte from the keyboard, 0 to 255, or -1 at once when none waits
// (nor any byte already taken off the line), so that the library may poll
// the port between calls. The support layer adds the optional pollbrd and
// checkbrd: the port's descriptor, and whether its line is still up.
BRD_EXPORT int readbrd(void);

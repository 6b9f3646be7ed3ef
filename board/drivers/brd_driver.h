// The four entry points that every keyboard driver plug-in exports, found
// by name by libklavo-1, and the table they are bound into. Include this in
// the driver's source so that the definitions keep the signatures the
// library calls through; the library and the test fixtures bind a loaded
// plug-in with `boardEntries`.
#pragma once

#include "entry_table.h"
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
// the port between calls.
BRD_EXPORT int readbrd(void);
// Optional entries (older plug-ins lack them; the library works without):
// pollbrd(), a descriptor that becomes readable when the keyboard has sent
// bytes, or -1; checkbrd(), 1 while the keyboard's line is up, 0 once it
// hung up or failed (errno then holds the reason). The support layer's shim
// supplies both for every plug-in from its line.
// For tests, found by name with dlsym and never called by the library;
// every plug-in has it: klavoi_virtual_clock(), which puts the plug-in on
// its virtual clock for as long as it stays loaded and returns the clock's
// state (drivers/support/clock.h); call it before initbrd.

struct BoardEntries {
    const char *(*identbrd)(void);
    char (*initbrd)(klavo_info *, const char *);
    void (*closebrd)(klavo_info *);
    int (*readbrd)(void);
    int (*pollbrd)(void);   // optional
    int (*checkbrd)(void);  // optional
};

inline constexpr entries::Entry<BoardEntries> boardEntries[] = {
    ENTRY(BoardEntries, identbrd, true), ENTRY(BoardEntries, initbrd, true), ENTRY(BoardEntries, closebrd, true),
    ENTRY(BoardEntries, readbrd, true),  ENTRY(BoardEntries, pollbrd, false), ENTRY(BoardEntries, checkbrd, false),
};

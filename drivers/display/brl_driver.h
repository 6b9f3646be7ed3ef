// The entry points of a display driver plug-in, found by name by
// libtaktilo-7, and the table they are bound into. A driver includes this
// header so that its definitions keep the signatures the library calls
// through; the library, the test fixtures and the benchmarks bind a loaded
// plug-in with `displayEntries`.
//
// The contract, for every display driver:
// - identbrl: the driver's name, a static string; callable at any time.
// - initbrl(info, device): opens the display on the device. The caller has
//   zeroed the record. On success the driver has allocated both buffers
//   (dots and text, each at least width x height bytes, owned by the
//   driver) and set width and height; returns 1. On failure returns 0 with
//   the driver's own error text set, having released whatever it took.
// - closebrl(info): releases the device and frees the buffers it holds,
//   each only if it holds it: it may run after a failed initbrl and may run
//   twice. Most drivers set width to -1; Baum Vario and Handy Tech leave it
//   as it was, as their descriptions say.
// - writebrl(info): sends the cells of the record to the display.
// - readbrl(): the next key event, or KEY_NONE at once when none is
//   complete. Never waits for the device. It returns KEY_NONE only when no
//   complete report is buffered inside the driver, so reading until
//   KEY_NONE leaves nothing behind.
// - setbrlstat(status): the status cells, where the display has them.
// Optional entries (older plug-ins lack them; the library works without):
// - pollbrl(): a descriptor that becomes readable when the device has sent
//   bytes, or -1 when there is none.
// - checkbrl(): 1 while the display's line is up, 0 once it hung up or
//   failed (errno then holds the reason).
//   The support layer's shim supplies pollbrl and checkbrl for every
//   plug-in from its line. A plug-in whose link is not a line of the
//   support layer (BrlAPI: a connection its client library makes and
//   holds) defines both itself and opens no transport.
// - tablebrl(translation): the library's 256-entry translation table in
//   force (byte x: the dots of character x), handed over before initbrl;
//   the array stays valid and current while the plug-in is loaded. For a
//   driver whose device reports characters rather than dots.
// - unicodebrl(on): for a driver that draws the cells as text, 1 when the
//   configuration asks for one line of Unicode braille with the text beside
//   it ("text-display unicode"), 0 for the driver's own drawing; handed
//   over before initbrl on every init.
// For tests, found by name with dlsym and never called by the library;
// every plug-in has it, from the support layer's shim:
// - taktiloi_virtual_clock(): puts the plug-in on its virtual clock for as
//   long as it stays loaded (its pauses are written down and added to the
//   clock rather than slept through) and returns the clock's state, a
//   `struct support_virtual_clock` (drivers/support/clock.h). Call it
//   before initbrl. The plug-in runs on the real clock until then.
#pragma once

#include "entry_table.h"
#include "taktilo.h"

#define BRL_EXPORT extern "C" __attribute__((visibility("default")))

BRL_EXPORT const char *identbrl(void);
BRL_EXPORT char initbrl(display_info *info, const char *device);
BRL_EXPORT void closebrl(display_info *info);
BRL_EXPORT void writebrl(display_info *info);
BRL_EXPORT key_event readbrl(void);
BRL_EXPORT void setbrlstat(const unsigned char *status);

struct DisplayEntries {
    const char *(*identbrl)(void);
    char (*initbrl)(display_info *, const char *);
    void (*closebrl)(display_info *);
    void (*writebrl)(display_info *);
    key_event (*readbrl)(void);
    void (*setbrlstat)(const unsigned char *);
    int (*pollbrl)(void);   // optional
    int (*checkbrl)(void);  // optional
    void (*tablebrl)(const unsigned char *);  // optional
    void (*unicodebrl)(int);                  // optional
};

// The library looks the entries up in this order; the first missing
// required one fails the load with its own name.
inline constexpr entries::Entry<DisplayEntries> displayEntries[] = {
    ENTRY(DisplayEntries, identbrl, true),   ENTRY(DisplayEntries, initbrl, true),
    ENTRY(DisplayEntries, closebrl, true),   ENTRY(DisplayEntries, writebrl, true),
    ENTRY(DisplayEntries, readbrl, true),    ENTRY(DisplayEntries, setbrlstat, true),
    ENTRY(DisplayEntries, pollbrl, false),   ENTRY(DisplayEntries, checkbrl, false),
    ENTRY(DisplayEntries, tablebrl, false),  ENTRY(DisplayEntries, unicodebrl, false),
};

// The six entry points that every display driver plug-in exports, found by
// name by libtaktilo-7 (the support layer adds the optional pollbrl and
// checkbrl: the port's descriptor, and whether its line is still up). Include this in the driver's source so that the
// definitions keep the signatures the library calls through.
#pragma once

#include "taktilo.h"

#define BRL_EXPORT extern "C" __attribute__((visibility("default")))

BRL_EXPORT const char *identbrl(void);
BRL_EXPORT char initbrl(display_info *info, const char *device);
BRL_EXPORT void closebrl(display_info *info);
BRL_EXPORT void writebrl(display_info *info);
// The next key, or KEY_NONE only when no complete key report is left with
// the driver: a report already taken off the line but not yet returned comes
// out of the next call, so that the library may poll the port between calls.
BRL_EXPORT key_event readbrl(void);
BRL_EXPORT void setbrlstat(const unsigned char *status);

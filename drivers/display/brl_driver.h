// The six entry points that every display driver plug-in exports, found by
// name by libtaktilo-7. Include this in the driver's source so that the
// definitions keep the signatures the library calls through.
#pragma once

#include "taktilo.h"

#define BRL_EXPORT extern "C" __attribute__((visibility("default")))

BRL_EXPORT const char *identbrl(void);
BRL_EXPORT char initbrl(display_info *info, const char *device);
BRL_EXPORT void closebrl(display_info *info);
BRL_EXPORT void writebrl(display_info *info);
BRL_EXPORT key_event readbrl(void);
BRL_EXPORT void setbrlstat(const unsigned char *status);

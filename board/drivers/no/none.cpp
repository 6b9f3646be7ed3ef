// None: a keyboard of 16 rows of 16 cells with no device behind it, so that
// an application can run the keyboard library with no keyboard attached.
// It keeps no state and never opens the device it is given.
#include "brd_driver.h"

namespace {
constexpr int cells = 16;
constexpr int rows = 16;
}  // namespace

BRD_EXPORT const char *identbrd(void) { return "Fake"; }

BRD_EXPORT char initbrd(klavo_info *info, const char *)
{
    info->width = cells;
    info->height = rows;
    return 1;
}

BRD_EXPORT void closebrd(klavo_info *) {}

BRD_EXPORT int readbrd(void) { return KLAVO_NO_KEY; }

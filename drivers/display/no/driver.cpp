// None: a display of one row of 40 cells with no device behind it.
#include "brl_driver.h"
#include "cells.h"
#include "support.h"

namespace no {
namespace {
constexpr int cells = 40;
constexpr int rows = 1;

struct State {
    support::Cells cells;
};
State state;
}  // namespace
}  // namespace no

BRL_EXPORT const char *identbrl(void) { return "None"; }

BRL_EXPORT char initbrl(display_info *info, const char *)
{
    if (no::state.cells.allocate(no::cells * no::rows)) {
        no::state.cells.hand_out(info, no::cells, no::rows);
        return 1;
    }
    support::seterror("Error allocating buffers: %s", support::geterror());
    closebrl(info);
    return 0;
}

// The width stays as it was.
BRL_EXPORT void closebrl(display_info *info)
{
    support::release_display(info, no::state.cells, support::WidthAfterClose::Kept);
}

BRL_EXPORT void writebrl(display_info *) {}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

BRL_EXPORT key_event readbrl(void) { return key_event{}; }

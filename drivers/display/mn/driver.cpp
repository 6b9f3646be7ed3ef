// TechniBraille Manager: one row of 40 cells. The refresh does not carry the
// cells; every refresh sends the same fixed message, and the display's keys
// are not read.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "protocol.h"
#include "support.h"

namespace mn {
namespace {

constexpr support::Line line{.speed = 9600, .parity = support::Parity::Keep, .stopBits = 2};
constexpr int settleMs = 1000;  // after the open

struct State {
    int port = 0;  // 1 while the port is open
    support::Cells cells;
    support::Bytes frame;
};
State state;

}  // namespace
}  // namespace mn

using namespace mn;

BRL_EXPORT const char *identbrl(void) { return "Manager (TechniBraille)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_line(device, line);
    if (!state.port) return 0;
    support::delay(settleMs);

    if (!state.cells.allocate(cells) || !state.frame.allocate(frameSize)) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, cells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    state.frame.release();
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots) return;
    // A short write is not reported.
    support::safe_write(state.port, refreshMessage.data(), static_cast<int>(refreshMessage.size()));
}

// Whatever the display sends stays on the line.
BRL_EXPORT key_event readbrl(void) { return key_event{}; }

BRL_EXPORT void setbrlstat(const unsigned char *) {}

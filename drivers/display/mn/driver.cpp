// TechniBraille Manager: one row of 40 cells. The refresh does not carry the
// cells: a refresh sends the same fixed message whatever they are, and the
// display's keys are not read. Nothing comes back from the display, so an
// open cannot tell whether one is there.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "protocol.h"
#include "sender.h"
#include "support.h"

namespace mn {
namespace {

constexpr support::Line line{.speed = 9600, .parity = support::Parity::Keep, .stopBits = 2};

struct State {
    int port = 0;  // 1 while the port is open
    support::Cells cells;
    support::Bytes frame;
    // The fixed message stands for a refresh of the cells the application
    // wrote: it goes out when they changed, and not for the same cells again,
    // so that an application refreshing an unchanged line sends nothing and
    // the line never falls behind.
    support::Sender sender;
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
    state.sender.reset();
    // No pause: nothing is read from the display, so none would wait for
    // anything, and the first message follows the open as any other does.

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
    state.sender.reset();
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !state.port) return;
    // A short write is not reported; the next refresh sends again.
    state.sender.send(refreshMessage, std::span<const std::uint8_t>(info->dots, static_cast<std::size_t>(cells)));
}

// Whatever the display sends stays on the line; a message that waited for
// the line goes out.
BRL_EXPORT key_event readbrl(void)
{
    state.sender.flush();
    return key_event{};
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// Concept Universal keyboard on a serial port: a grid of 8 rows of 16 cells.
//
// Half a second after the port opens the keyboard is sent three two-byte
// commands; nothing is read back. From then on every byte the keyboard
// sends is one key, handed on unchanged: no framing, no checksum, no
// acknowledgement.
#include "brd_driver.h"
#include "line.h"
#include "support.h"

#include <array>
#include <cstdint>

namespace {

constexpr int cells = 16;
constexpr int rows = 8;
constexpr int closedWidth = -1;  // the width once the keyboard is closed

constexpr support::Line line{.speed = 4800, .parity = support::Parity::Keep, .stopBits = 2};
constexpr int settleMs = 500;  // pause between the open and the commands

// Sent in this order, each in a write of its own.
constexpr std::array<std::array<std::uint8_t, 2>, 3> openCommands{{
    {0x00, 0x0E},
    {0x00, 0xDE},
    {0x00, 0x42},
}};

struct State {
    int portOpen = 0;  // the result of the port open; the port is released only when set
};
State state;

}  // namespace

BRD_EXPORT const char *identbrd(void) { return "Concept Universal"; }

BRD_EXPORT char initbrd(klavo_info *info, const char *device)
{
    state.portOpen = support::open_line(device, line);
    // The open has set the text: the device and why it cannot be used.
    if (!state.portOpen) return 0;
    support::delay(settleMs);
    info->width = cells;
    info->height = rows;
    // A command the keyboard does not take is not an error: it is not answered either way.
    for (const auto &command : openCommands)
        support::safe_write(state.portOpen, command.data(), static_cast<int>(command.size()));
    return 1;
}

BRD_EXPORT void closebrd(klavo_info *info)
{
    if (state.portOpen) {
        support::close_serial();
        state.portOpen = 0;
    }
    info->width = closedWidth;
}

BRD_EXPORT int readbrd(void)
{
    std::uint8_t key = 0;
    if (support::safe_read(state.portOpen, &key, 1) == 1) return key;
    return KLAVO_NO_KEY;
}

// The line settings that the serial port applies at open, as a pure
// function of the port's current settings, so that they can be checked
// without a device (pseudo-terminals ignore parity).
#pragma once

#include <termios.h>

namespace support {

// Raw 8-bit line at `baud` with the stop bits and the parity rule of the
// parity code (0 unchanged, 1 even with checking, >1 odd with checking).
void apply_line_settings(termios &tio, speed_t baud, signed char parity, signed char stopbits);

}  // namespace support

/*
 * Checks a line's speed and stop bits, and opens the port with eight data bits.
 */
#include "line.h"

#include "support.h"

namespace support {

bool check_line(const Line &line)
{
    // Speed is judged first, so a line wrong in both reports only its speed.
    switch (line.speed) {
    case 4800:
    case 9600:
    case 19200:
    case 38400: break;
    default: seterror("Unknown speed specified; %d", line.speed); return false;
    }
    if (line.stopBits != 1 && line.stopBits != 2) {
        seterror("Unknown stop bits specified; %d", line.stopBits);
        return false;
    }
    return true;
}

int open_line(const char *device, const Line &line)
{
    return open_serial(device, 8, static_cast<signed char>(line.parity), static_cast<signed char>(line.stopBits),
                       line.speed);
}

}  // namespace support

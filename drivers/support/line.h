// What a driver states about its serial line, and the one place where a
// line is checked before the port is touched.
#pragma once

namespace support {

// Parity of the line. `Keep` leaves the port's parity settings as they are.
enum class Parity : signed char { Keep = 0, Even = 1, Odd = 2 };

// The exported open takes a parity code: 0 keep, 1 even, above 1 odd, each
// non-zero code with checking of received bytes.
constexpr Parity parity_from_code(signed char code)
{
    return code == 0 ? Parity::Keep : code == 1 ? Parity::Even : Parity::Odd;
}

// A line as a driver declares it, e.g.
//   constexpr support::Line line{.speed = 19200, .parity = support::Parity::Even, .stopBits = 1};
// Eight data bits always.
struct Line {
    int speed = 9600;  // 4800, 9600, 19200 or 38400
    Parity parity = Parity::Keep;
    int stopBits = 1;  // 1 or 2
};

// True when the port can be set to the line; otherwise false with the
// error text "Unknown speed specified; N" or "Unknown stop bits specified; N".
bool check_line(const Line &line);

// Opens the plug-in's port on the line (see open_serial). Returns 1, or 0
// with the open's error text: the device and why it cannot be used.
int open_line(const char *device, const Line &line);

}  // namespace support

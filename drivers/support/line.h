// What a driver states about its line, and the one place where a line is
// checked and opened on the transport its device name chooses
// (transport.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support {

// Parity of the line. `Keep` leaves the port's parity settings as they are.
enum class Parity : signed char { Keep = 0, Even = 1, Odd = 2 };

// The exported open takes a parity code: 0 keep, 1 even, above 1 odd, each
// non-zero code with checking of received bytes.
constexpr Parity parity_from_code(signed char code)
{
    return code == 0 ? Parity::Keep : code == 1 ? Parity::Even : Parity::Odd;
}

// What a transport carries and what a driver takes: a stream of bytes (a
// serial line, and any link that behaves as one) or whole reports (USB HID).
enum class Carries : unsigned { Bytes = 1u << 0, Reports = 1u << 1 };
constexpr Carries operator|(Carries a, Carries b)
{
    return static_cast<Carries>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool takes(Carries accepted, Carries kind)
{
    return (static_cast<unsigned>(accepted) & static_cast<unsigned>(kind)) != 0;
}

// A line as a driver declares it, e.g.
//   constexpr support::Line line{.speed = 19200, .parity = support::Parity::Even, .stopBits = 1};
// Eight data bits always. Speed, parity and stop bits are what a serial
// line is set to; a transport without them ignores them. `accepts` says
// what the driver's protocol runs on.
struct Line {
    int speed = 9600;  // 4800, 9600, 19200 or 38400
    Parity parity = Parity::Keep;
    int stopBits = 1;  // 1 or 2
    Carries accepts = Carries::Bytes;
    // On a link that carries reports: whether a device with this report
    // descriptor is one the driver drives (a link that searches for its
    // device takes the first that is), and what such a device is called in
    // the text that refuses another ("a HID braille display"). Null: any.
    bool (*takesDevice)(const std::uint8_t *descriptor, std::size_t size) = nullptr;
    const char *deviceKind = nullptr;
};

// What a link that carries reports tells of its device.
struct ReportDevice {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string unique;  // its serial, empty where it states none
    std::string name;    // as the system shows it
    std::string path;    // the node opened
    std::vector<std::uint8_t> descriptor;  // its report descriptor
};

// The device of the open line on a link that carries reports; nullptr
// while no such line is open.
const ReportDevice *line_device();

// True when the port can be set to the line; otherwise false with the
// error text "Unknown speed specified; N" or "Unknown stop bits specified; N".
bool check_line(const Line &line);

// Opens the plug-in's line on the transport that the device name chooses
// (a path or "serial:PATH": a serial line). Returns 1, or 0 with the open's
// error text: the device and why it cannot be used.
int open_line(const char *device, const Line &line);

}  // namespace support

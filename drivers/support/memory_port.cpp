#include "memory_port.h"
#include "line.h"
#include "support.h"

namespace support {
namespace {

struct MemoryPort {
    const std::uint8_t *data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::size_t written = 0;
    std::size_t writeBudget = 0;  // bytes the "device" takes before it stalls
    bool open = false;
};

// The device takes a number of bytes that depends on the input, at least
// enough for any handshake, so that inputs also reach the paths where a
// refresh or an answer falls short.
constexpr std::size_t minimumWriteBudget = 64;
constexpr std::size_t writeBudgetSpread = 4096;
MemoryPort port;

}  // namespace

namespace memory_port {
void reset(const std::uint8_t *data, std::size_t size)
{
    port = MemoryPort{data, size, 0, 0, minimumWriteBudget + (size * 37) % writeBudgetSpread, false};
}
std::size_t remaining() { return port.size - port.position; }
std::size_t written() { return port.written; }
}  // namespace memory_port

int open_serial(const char *device, int, signed char parity, signed char stopbits, int speed)
{
    if (!check_line(Line{.speed = speed, .parity = parity_from_code(parity), .stopBits = stopbits})) return 0;
    port.open = true;
    log(5, "Port init success: %s", device);
    return 1;
}

// Device bytes arrive a few at a time, as they would on a line.
int safe_read(int, unsigned char *buffer, int count)
{
    if (count <= 0 || !port.open) return 0;
    std::size_t n = static_cast<std::size_t>(count);
    if (n > port.size - port.position) n = port.size - port.position;
    for (std::size_t i = 0; i < n; ++i) buffer[i] = port.data[port.position + i];
    port.position += n;
    return static_cast<int>(n);
}

int safe_write(int, const unsigned char *, int count)
{
    if (count <= 0 || !port.open) return 0;
    std::size_t n = static_cast<std::size_t>(count);
    if (port.written + n > port.writeBudget) n = port.writeBudget > port.written ? port.writeBudget - port.written : 0;
    port.written += n;
    return static_cast<int>(n);
}

int port_descriptor() { return -1; }

// The in-memory device takes what it takes at once.
int output_queued() { return 0; }

int wire_ms(std::size_t bytes) { return static_cast<int>(bytes / 4); }

// Everything the device sends is there from the start; waiting for more is
// a pause that passes without a byte.
bool wait_readable(int ms)
{
    if (port.open && port.position < port.size) return true;
    delay(ms);
    return false;
}

int close_serial()
{
    port.open = false;
    return 0;
}

// The in-memory line never fails.
int serial_line_up() { return 1; }

}  // namespace support

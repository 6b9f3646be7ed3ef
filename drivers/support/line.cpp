// The plug-in's one line: the transport its device name chose, the bytes
// taken off it and not yet fed to the driver, and what the link's pace says
// is still on its way.
#include "line.h"

#include "clock.h"
#include "support.h"
#include "transport.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace support {
namespace {

// Enough for the longest chunk a pump takes at once, and for one report.
constexpr int receiveRoom = 256;

struct Slot {
    Transport *transport = nullptr;  // the last one opened; kept after the close for its failure
    bool open = false;
    Carries carries = Carries::Bytes;
    Pace pace{.units = 9600, .unitsPerByte = 10};  // the last line's, until one is opened
    // When the line will have sent what was written so far, as far as its
    // pace tells: a pseudo-terminal, unlike a UART, keeps no count of bytes
    // waiting to go out.
    long long busyUntilMs = 0;
    // Bytes read off the link that no driver has taken yet.
    std::uint8_t received[receiveRoom] = {};
    int receivedAt = 0;
    int receivedEnd = 0;
};
Slot slot;

const Registration *kinds = nullptr;  // constant-initialised: registrations run at load
bool substituted = false;
TransportKind substitute{};

int held() { return slot.receivedEnd - slot.receivedAt; }

// The kind of transport that `device` names, and the rest of the name.
const TransportKind *choose(const char *device, const char *&path)
{
    if (substituted) {
        path = device;
        return &substitute;
    }
    const char *colon = std::strchr(device, ':');
    bool prefixed = colon != nullptr && colon != device;
    for (const char *c = device; prefixed && c < colon; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) prefixed = false;
    if (prefixed) {
        const auto length = static_cast<std::size_t>(colon - device);
        for (const Registration *r = kinds; r; r = r->next)
            if (std::strlen(r->kind.name) == length && std::strncmp(r->kind.name, device, length) == 0) {
                path = colon + 1;
                return &r->kind;
            }
    }
    for (const Registration *r = kinds; r; r = r->next)
        if (r->kind.paths && std::strncmp(device, r->kind.paths, std::strlen(r->kind.paths)) == 0) {
            path = device;
            return &r->kind;
        }
    // A name without a known prefix is a path ("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0" too).
    for (const Registration *r = kinds; r; r = r->next)
        if (r->kind.bareNames) {
            path = device;
            return &r->kind;
        }
    return nullptr;
}

}  // namespace

Registration::Registration(const TransportKind &k) : kind(k), next(kinds) { kinds = this; }

void substitute_transport(const TransportKind &kind)
{
    substitute = kind;
    substituted = true;
}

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
    const char *path = device;
    const TransportKind *kind = choose(device, path);
    if (!kind) {
        seterror("Port open failed dev: %s: no transport takes this name", device);
        return 0;
    }
    if (!kind->open) {
        seterror("Port open failed dev: %s: %s", device, kind->missing ? kind->missing : "not supported yet");
        return 0;
    }
    if (!takes(line.accepts, kind->carries)) {
        seterror("Port open failed dev: %s: this display's driver cannot use such a link", device);
        return 0;
    }
    Transport *transport = kind->open(device, path, line);
    if (!transport) return 0;
    slot.transport = transport;
    slot.open = true;
    slot.carries = kind->carries;
    slot.pace = transport->pace();
    slot.busyUntilMs = 0;
    slot.receivedAt = slot.receivedEnd = 0;
    log(5, "Port init success: %s", device);
    return 1;
}

int open_serial(const char *device, int databits, signed char parity, signed char stopbits, int speed)
{
    (void)databits;  // always 8 data bits; every driver passes 8
    return open_line(device, Line{.speed = speed, .parity = parity_from_code(parity), .stopBits = stopbits});
}

int safe_read(int, unsigned char *buffer, int count)
{
    if (count <= 0 || !slot.open) return 0;
    int done = held() < count ? held() : count;
    if (done > 0) std::memcpy(buffer, slot.received + slot.receivedAt, static_cast<std::size_t>(done));
    slot.receivedAt += done;
    while (done < count) {
        const int n = slot.transport->read(buffer + done, count - done);
        if (n == 0) break;
        done += n;
    }
    return done;
}

int read_report(unsigned char *buffer, int count)
{
    if (count <= 0 || !slot.open) return 0;
    if (held() > 0) {
        const int done = held() < count ? held() : count;
        std::memcpy(buffer, slot.received + slot.receivedAt, static_cast<std::size_t>(done));
        slot.receivedAt += done;
        return done;
    }
    return slot.transport->read(buffer, count);
}

bool next_byte(std::uint8_t &byte, int ahead)
{
    if (!slot.open) return false;
    if (held() == 0) {
        // A byte stream is read no further ahead than asked; a report
        // comes whole.
        int room = receiveRoom;
        if (takes(Carries::Bytes, slot.carries) && ahead < room) room = ahead < 1 ? 1 : ahead;
        slot.receivedAt = 0;
        slot.receivedEnd = slot.transport->read(slot.received, room);
        if (slot.receivedEnd <= 0) {
            slot.receivedEnd = 0;
            return false;
        }
    }
    byte = slot.received[slot.receivedAt++];
    return true;
}

int safe_write(int, const unsigned char *buffer, int count)
{
    if (count <= 0 || !slot.open) return 0;
    int done = 0;
    while (done < count) {
        const int n = slot.transport->write(buffer + done, count - done);
        if (n == 0) break;
        done += n;
    }
    const long long now = now_ms();
    slot.busyUntilMs = (slot.busyUntilMs > now ? slot.busyUntilMs : now) + wire_ms(static_cast<std::size_t>(done));
    return done;
}

const ReportDevice *line_device() { return slot.open ? slot.transport->device() : nullptr; }

int port_descriptor() { return slot.open ? slot.transport->descriptor() : -1; }

int output_queued()
{
    if (!slot.open) return 0;
    const int queued = slot.transport->unsent();
    if (queued > 0) return queued;
    if (!slot.pace.paced()) return 0;
    // What the line's pace says is still on its way.
    const long long left = slot.busyUntilMs - now_ms();
    return left > 0 ? static_cast<int>((left * slot.pace.units) / (1000LL * slot.pace.unitsPerByte)) + 1 : 0;
}

int wire_ms(std::size_t bytes)
{
    if (!slot.pace.paced()) return 0;
    const long long units = static_cast<long long>(bytes) * slot.pace.unitsPerByte;
    return static_cast<int>((units * 1000 + slot.pace.units - 1) / slot.pace.units);
}

bool wait_readable(int ms)
{
    if (!slot.open) {
        delay(ms);
        return false;
    }
    return clock().wait_readable(ms);
}

int line_arrived() { return slot.open ? held() + slot.transport->arrived() : -1; }

bool line_heard(int ms)
{
    if (!slot.open) return false;
    return held() > 0 || slot.transport->wait_readable(ms);
}

int close_serial()
{
    if (slot.open) {
        slot.transport->close();
        slot.open = false;
        slot.receivedAt = slot.receivedEnd = 0;
    }
    return 0;
}

int serial_line_up()
{
    const int failure = slot.transport ? slot.transport->failure() : 0;
    if (failure == 0) return 1;
    errno = failure;
    return 0;
}

}  // namespace support

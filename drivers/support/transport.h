// A transport: what carries a plug-in's bytes to its device and back. The
// support layer holds the one transport of an open line (line.cpp) and
// drivers reach it only through support.h and line.h; they never see a
// descriptor or a line speed constant of their own.
//
// A transport is one file: a class implementing `Transport` and one
// `TransportKind` registered by a static object, e.g.
//   const support::Registration registration{{"serial", support::Carries::Bytes, &open, true}};
// The device name chooses the kind: "NAME:rest" opens `rest` on the kind
// registered as NAME, and a name without a registered prefix goes to the
// kind registered as taking bare names (the serial line: "/dev/ttyS0").
#pragma once

#include "line.h"

#include <cstdint>

namespace support {

// How fast a link carries bytes, for pacing: `units` a second and
// `unitsPerByte` units a byte (a serial line counts bits, start, parity
// and stop bits included), so that the rate stays exact. A link that is
// not paced has no units.
struct Pace {
    long long units = 0;
    int unitsPerByte = 1;
    bool paced() const { return units > 0; }
};

// One open link to a device. Every call returns at once but write and
// wait_readable, which wait as they say.
class Transport {
public:
    virtual ~Transport() = default;
    // What has arrived, up to count bytes (one whole report on a link that
    // carries reports); 0 when nothing has. Never negative.
    virtual int read(std::uint8_t *buffer, int count) = 0;
    // Up to count bytes; a platform write gives up after 1000 ms. The bytes
    // written; fewer than count means the device stalled.
    virtual int write(const std::uint8_t *bytes, int count) = 0;
    // A descriptor that polls readable when bytes have arrived, or -1.
    virtual int descriptor() const = 0;
    // Waits up to `ms` for bytes, on the real clock; true when some are there.
    virtual bool wait_readable(int ms) = 0;
    // Bytes that have arrived and are not read yet (0 when it cannot tell).
    virtual int arrived() const = 0;
    // Bytes written that the link has not sent yet, where it counts them.
    virtual int unsent() const = 0;
    // 0 while the link is up; once a read or a write found it hung up or
    // failed, the system's reason (an errno value), until it is closed.
    virtual int failure() const = 0;
    virtual Pace pace() const = 0;
    virtual void close() = 0;
    // On a link that carries reports: what it knows of its device.
    virtual const ReportDevice *device() const { return nullptr; }
};

struct TransportKind {
    const char *name;  // the device name's prefix before ':' ("serial")
    Carries carries;
    // Opens `path` for the driver's line: the transport, or nullptr with the
    // error text set. `device` is the whole name, for the texts. Null for a
    // kind whose name is reserved and not supported yet.
    Transport *(*open)(const char *device, const char *path, const Line &line);
    bool bareNames = false;  // takes device names without a prefix
    const char *missing = nullptr;  // with no open: what the open's error text says
    const char *paths = nullptr;    // bare names that begin so go to this kind ("/dev/hidraw")
};

// Adds a kind to the plug-in's list while the plug-in is loaded.
class Registration {
public:
    explicit Registration(const TransportKind &kind);
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

    const TransportKind kind;
    const Registration *next = nullptr;
};

// From now on every open goes to `kind`, whatever the device name: for a
// harness that links a driver in with a device of its own, as the fuzz
// targets do (memory_port.h).
void substitute_transport(const TransportKind &kind);

}  // namespace support

namespace support {

// What the clock asks of the open line (line.cpp).
// Bytes that have arrived and that no driver has taken yet, held by the
// layer or on the link; -1 while no line is open.
int line_arrived();
// Waits up to `ms` on the real clock for bytes on the open line; true when
// some are there. False at once while no line is open.
bool line_heard(int ms);

}  // namespace support

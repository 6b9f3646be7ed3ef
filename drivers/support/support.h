// The driver support layer: diagnostics (error text, log), the clock
// (clock.h) and the line of one plug-in, on the transport that its device
// name chose (transport.h). Written once and compiled into every display
// and keyboard plug-in; each plug-in gets its own error text, clock and
// line.
//
// Drivers call these internal (hidden) functions. The exported names
// taktiloi_* / klavoi_* are thin shims for outside callers (shim.cpp).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace support {

// Error text of the plug-in: 100 bytes, at most 99 characters.
inline constexpr int errorTextSize = 100;
// Room for the whole text (any device name with its reason).
inline constexpr int wholeTextSize = 8192;

// Formats and replaces the error text. Returns the number of characters
// stored, or -1 when the text had to be cut.
int seterror(const char *format, ...) __attribute__((format(printf, 1, 2)));
int vseterror(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
const char *geterror();

// A text with a subject of any length (a device, a host): `usual` is the
// text; where it does not fit in 99 characters, `brief` (the same values by
// position, "%1$s", the reason before the subject) gives the 99 characters.
// Returns as seterror does, for the text stored.
int seterror_fitted(const char *usual, const char *brief, ...);

// The text whole, as it was set; and its brief form (the usual one where
// no brief form was given).
const char *geterror_whole();
const char *geterror_brief();

// The log takes a syslog priority (3 error, 5 notice, 6 info, 7 debug) and a
// message. It is silent unless the plug-in's switch is set (TAKTILO_LOG for
// display plug-ins, KLAVO_LOG for keyboard plug-ins; see lib/log_sink.h).
void log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vlog(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

// Waits at least `ms` milliseconds on the plug-in's clock; <= 0 returns at once.
void delay(int ms);

// Milliseconds on the plug-in's clock (monotonic), for deadlines.
long long now_ms();

// Opens the one line of the plug-in on the transport its device name
// chooses (see open_line); a serial line is taken exclusively and set raw,
// 8 data bits, speed 4800/9600/19200/38400, stop bits 1 or 2, parity code
// (0 leave as is, 1 even with checking, >1 odd with checking), and its
// pending bytes are dropped. Returns 1, or 0 with the error text set.
int open_serial(const char *device, int databits, signed char parity, signed char stopbits, int speed);

// Reads what has arrived, up to count bytes, without waiting. Never negative.
int safe_read(int port, unsigned char *buffer, int count);

// The next byte the device sent, without waiting: one the layer holds
// already, else from one read of at most `ahead` bytes off the line (a
// report comes whole); the bytes read ahead wait in the layer for the next
// call, and safe_read takes them first. False when nothing has arrived.
// The pump's reader (receive.h).
bool next_byte(unsigned char &byte, int ahead);

// One whole report off a link that carries reports (a stream's bytes on
// one that does not), up to count bytes, without waiting; 0 when none has
// arrived. Bytes the layer holds come first.
int read_report(unsigned char *buffer, int count);

// Writes up to count bytes; each platform write gives up after 1000 ms.
// Returns the bytes written; fewer than count means the device stalled.
int safe_write(int port, const unsigned char *buffer, int count);

// Closes the port if one is open. Always 0.
int close_serial();

// The open line's descriptor, or -1.
int port_descriptor();

// Bytes written to the line that it has not yet sent: the UART's count, or
// where there is none (a pseudo-terminal), what the link's pace says
// remains of the bytes written lately; 0 on a link that is not paced.
int output_queued();

// Milliseconds the line needs for `bytes` bytes at its link's pace, rounded
// up; 0 on a link that is not paced.
int wire_ms(std::size_t bytes);

// Waits up to `ms` milliseconds (on the plug-in's clock) for bytes from the
// device; true when some have arrived. Without an open line it pauses `ms`
// and returns false.
bool wait_readable(int ms);

// 1 while the line is up, and when no port was ever opened; 0 once a read
// or a write found the line hung up or failed (anything but "try again"),
// with errno set to the system's reason, until the next open.
int serial_line_up();

}  // namespace support

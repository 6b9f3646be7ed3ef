// An in-memory stand-in for the serial port, used only by fuzz builds: the
// device's bytes come from a buffer that the harness sets, and what the
// driver writes is counted and dropped, up to a number of bytes that
// depends on the input; after that the device takes nothing, as a stalled
// line would. Pauses return at once there, and are added up per call:
// a call that asks for more than its bound traps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support::memory_port {

// The bytes the "device" sends from the open onwards.
void reset(const std::uint8_t *data, std::size_t size);
std::size_t remaining();
std::size_t written();

}  // namespace support::memory_port

namespace support::pauses {

// Starts a call of an entry point: the pauses it asks for may add up to
// `boundMs` (-1: no bound).
void begin_call(long long boundMs);
// What the call asked for so far.
long long asked();

}  // namespace support::pauses

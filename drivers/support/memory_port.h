// An in-memory stand-in for the serial port, used only by fuzz builds: the
// device's bytes come from a buffer that the harness sets, and what the
// driver writes is counted and dropped, up to a number of bytes that
// depends on the input; after that the device takes nothing, as a stalled
// line would. Pauses return at once there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support::memory_port {

// The bytes the "device" sends from the open onwards.
void reset(const std::uint8_t *data, std::size_t size);
std::size_t remaining();
std::size_t written();

}  // namespace support::memory_port

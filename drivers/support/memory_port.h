// An in-memory device on a byte stream, for a harness that links a driver
// in (the fuzz targets): the device's bytes come from a buffer that the
// harness sets, and what the driver writes is counted and dropped, up to a
// number of bytes that depends on the input; after that the device takes
// nothing, as a stalled line would. The link is not paced: the device
// takes what it takes at once. reset() makes it the transport of every
// open that follows, whatever the device name; the harness puts the
// plug-in on the virtual clock with no real part (clock.h), so that the
// pauses return at once and are added up per call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace support::memory_port {

// The bytes the "device" sends from the open onwards.
void reset(const std::uint8_t *data, std::size_t size);
std::size_t remaining();
std::size_t written();

}  // namespace support::memory_port

// The buffers of an open display: the dots and text buffers handed to the
// library in display_info, and the driver's own private buffers. Every one
// is taken with the C allocator and released only if it is held, so that a
// close may run after a partial open and twice.
#pragma once

#include "taktilo.h"

#include <cstddef>
#include <cstdint>

namespace support {

// One private buffer of the driver (a frame, the previous contents).
struct Bytes {
    std::uint8_t *data = nullptr;
    std::size_t size = 0;

    // Zeroed bytes. False, with the system's message as the error text,
    // when the memory is not there.
    bool allocate(std::size_t count);
    void release();
    explicit operator bool() const { return data != nullptr; }
};

// The two buffers that display_info points to.
struct Cells {
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::size_t count = 0;

    // Both buffers, `count` zeroed bytes each. False, with the system's
    // message as the error text, when either is not there (what was taken
    // stays held until release).
    bool allocate(std::size_t cells);
    // Points the record at the buffers and sets its size.
    void hand_out(display_info *info, int width, int height) const;
    void release();
};

// What closebrl does to the record after the driver has let go of the
// device: the buffers are freed, the record's pointers cleared, and its
// width set to -1 or left as it was, as the family's description says.
enum class WidthAfterClose { Cleared, Kept };
void release_display(display_info *info, Cells &cells, WidthAfterClose width);

}  // namespace support

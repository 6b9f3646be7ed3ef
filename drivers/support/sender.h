// Refreshes that never fall behind the application. A display takes a
// frame only as fast as its line carries it; an application may refresh
// faster. The sender keeps at most one frame waiting beyond what the line
// is sending: a refresh that finds the line still busy with the frame
// before waits at most about one frame's wire time, and if the line is
// still busy then, the new frame waits in its place, replacing an older
// waiting one, and goes out at the next refresh or flush. A refresh whose
// content equals that of the newest frame sends nothing.
#pragma once

#include "cells.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

class Sender {
public:
    // Sends `frame`, whose cells are `content`, as described above. False
    // when the memory for a waiting frame is not there (the error text is
    // set; the frame is dropped).
    bool send(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> content);
    bool send(std::span<const std::uint8_t> frame) { return send(frame, frame); }
    // Sends the waiting frame if the line has taken the one before; never
    // waits. Call it where the driver is called anyway (readbrl).
    void flush();
    // Forgets the frames: the next send goes out whatever it holds. Call it
    // at open and at close (it also frees the buffers).
    void reset();
    // True when a send of `content` would send nothing: it is the content
    // of the newest frame, and that frame has not fallen short. A driver
    // whose frame costs more than its content (a packet counter) asks
    // before it builds one.
    bool shows(std::span<const std::uint8_t> content) const;
    // Takes `content` as what the display shows, as if a frame of it had
    // gone out: for a display that starts with a known content (blank).
    // False when the memory for it is not there (the error text is set;
    // the next send then goes out whatever it holds).
    bool assume_shown(std::span<const std::uint8_t> content);
    bool waiting() const { return waiting_; }
    // True when the last frame that send() or flush() wrote did not go out
    // whole (the line gave up); false after a call that wrote nothing. The
    // next send() then goes out whatever its content.
    bool fell_short() const { return fellShort_; }

private:
    Bytes content_;
    std::size_t contentLength_ = 0;
    bool haveContent_ = false;
    Bytes frame_;
    std::size_t frameLength_ = 0;
    bool waiting_ = false;
    bool fellShort_ = false;
};

// True when the line has sent everything written to it, waiting up to `ms`
// milliseconds for that.
bool line_idle(int ms);

// Room for the kernel's own timing on top of a frame's wire time, in a wait
// for the line to take the frame before.
inline constexpr int lineSlackMs = 5;

}  // namespace support

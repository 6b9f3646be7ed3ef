#include "sender.h"

#include "support.h"

#include <algorithm>
#include <cstring>

namespace support {
namespace {

// How often a refresh looks at the line while it waits for the line to
// empty.
constexpr int lineLookMs = 1;

bool keep(Bytes &buffer, std::size_t &length, std::span<const std::uint8_t> bytes)
{
    if (buffer.size < bytes.size() && !buffer.allocate(bytes.size())) {
        length = 0;
        return false;
    }
    if (!bytes.empty()) std::memcpy(buffer.data, bytes.data(), bytes.size());
    length = bytes.size();
    return true;
}

}  // namespace

bool line_idle(int ms)
{
    const long long deadline = now_ms() + ms;
    for (;;) {
        if (output_queued() == 0) return true;
        if (now_ms() >= deadline) return false;
        delay(lineLookMs);
    }
}

bool Sender::shows(std::span<const std::uint8_t> content) const
{
    return haveContent_ && contentLength_ == content.size() &&
           std::equal(content.begin(), content.end(), content_.data);
}

bool Sender::assume_shown(std::span<const std::uint8_t> content)
{
    haveContent_ = keep(content_, contentLength_, content);
    return haveContent_;
}

bool Sender::send(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> content)
{
    fellShort_ = false;
    if (shows(content)) return true;
    haveContent_ = keep(content_, contentLength_, content);
    if (!haveContent_) return false;
    // A line that still holds a few bytes after the wait (a pseudo-terminal
    // may keep some for a long time) has room for this frame: the display
    // stays at most about a frame behind, and no frame is left waiting for
    // a flush that an application which stopped reading never calls.
    if (line_idle(wire_ms(frame.size()) + lineSlackMs) || output_queued() < static_cast<int>(frame.size())) {
        waiting_ = false;
        const int size = static_cast<int>(frame.size());
        fellShort_ = safe_write(1, frame.data(), size) < size;
        // A frame the line did not take whole is not what the display shows:
        // the next refresh sends again, even with the same cells.
        if (fellShort_) haveContent_ = false;
        return true;
    }
    waiting_ = keep(frame_, frameLength_, frame);
    return waiting_;
}

void Sender::flush()
{
    fellShort_ = false;
    if (!waiting_ || output_queued() >= static_cast<int>(frameLength_)) return;
    waiting_ = false;
    const int size = static_cast<int>(frameLength_);
    fellShort_ = safe_write(1, frame_.data, size) < size;
    if (fellShort_) haveContent_ = false;
}

void Sender::reset()
{
    content_.release();
    frame_.release();
    contentLength_ = frameLength_ = 0;
    haveContent_ = waiting_ = fellShort_ = false;
}

}  // namespace support

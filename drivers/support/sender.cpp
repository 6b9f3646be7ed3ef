#include "sender.h"

#include "support.h"

#include <algorithm>
#include <cstring>

namespace support {
namespace {

// How often a refresh looks at the line while it waits for the line to
// empty.
constexpr int lineLookMs = 1;
// Room for the kernel's own timing on top of the wire time.
constexpr int lineSlackMs = 5;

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

bool Sender::send(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> content)
{
    if (haveContent_ && contentLength_ == content.size() &&
        std::equal(content.begin(), content.end(), content_.data))
        return true;
    haveContent_ = keep(content_, contentLength_, content);
    if (!haveContent_) return false;
    if (line_idle(wire_ms(frame.size()) + lineSlackMs)) {
        waiting_ = false;
        safe_write(1, frame.data(), static_cast<int>(frame.size()));
        return true;
    }
    waiting_ = keep(frame_, frameLength_, frame);
    return waiting_;
}

void Sender::flush()
{
    if (!waiting_ || output_queued() != 0) return;
    waiting_ = false;
    safe_write(1, frame_.data, static_cast<int>(frameLength_));
}

void Sender::reset()
{
    content_.release();
    frame_.release();
    contentLength_ = frameLength_ = 0;
    haveContent_ = waiting_ = false;
}

}  // namespace support

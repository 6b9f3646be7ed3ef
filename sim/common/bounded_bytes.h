// The bytes of a frame as a device gathers them, into room of a fixed size
// taken once: a byte past it is not stored, and overflowed() tells that one
// was lost.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class BoundedBytes {
public:
    explicit BoundedBytes(std::size_t capacity) : room_(capacity) {}

    // Stores `b`; false, storing nothing, when the room is full.
    bool push(std::uint8_t b)
    {
        if (size_ == room_.size()) {
            overflowed_ = true;
            return false;
        }
        room_[size_++] = b;
        return true;
    }

    // Empties the room, and forgets a loss.
    void clear()
    {
        size_ = 0;
        overflowed_ = false;
    }

    std::span<const std::uint8_t> bytes() const { return {room_.data(), size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return room_.size(); }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == room_.size(); }
    bool overflowed() const { return overflowed_; }

private:
    std::vector<std::uint8_t> room_;
    std::size_t size_ = 0;
    bool overflowed_ = false;
};

}  // namespace sim

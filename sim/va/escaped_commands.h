// The host side of a line on which every command starts with ESC and the
// frame that follows a write command carries each byte 0x1B twice, as the
// Vario and the BrailleNote take it. An ESC followed by anything but a
// second ESC inside a frame breaks the frame off: that byte is the next
// command.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sim {

class EscapedCommands {
public:
    static constexpr std::uint8_t ESC = 0x1B;

    // What one byte from the host came to.
    enum class Step {
        nothing,  // taken; nothing to do yet
        command,  // the byte after an ESC: a command to act on
        frame,    // the frame is complete: frame() holds it
        stray,    // a byte outside any command: dropped
        broken,   // ESC and this byte broke the frame off after filled() bytes; the byte is a command too
    };

    // Frames of `frameSize` bytes.
    explicit EscapedCommands(std::size_t frameSize) : frame_(frameSize) {}

    Step take(std::uint8_t b)
    {
        switch (state_) {
        case State::idle:
            if (b != ESC) return Step::stray;
            state_ = State::escape;
            return Step::nothing;
        case State::escape:
            // ESC ESC outside a frame: the second ESC starts the command anew.
            state_ = b == ESC ? State::escape : State::idle;
            return Step::command;
        case State::frame:
            if (escaped_) {
                escaped_ = false;
                if (b != ESC) {
                    state_ = State::idle;
                    return Step::broken;
                }
            } else if (b == ESC) {
                escaped_ = true;
                return Step::nothing;
            }
            if (filled_ < frame_.size()) frame_[filled_++] = b;
            if (filled_ < frame_.size()) return Step::nothing;
            state_ = State::idle;
            return Step::frame;
        }
        return Step::nothing;
    }

    // On a command step: the bytes that follow are a frame.
    void start_frame()
    {
        state_ = State::frame;
        filled_ = 0;
        escaped_ = false;
    }

    std::span<const std::uint8_t> frame() const { return frame_; }
    std::size_t filled() const { return filled_; }
    std::size_t size() const { return frame_.size(); }

private:
    enum class State { idle, escape, frame };
    State state_ = State::idle;
    std::vector<std::uint8_t> frame_;
    std::size_t filled_ = 0;
    bool escaped_ = false;
};

}  // namespace sim

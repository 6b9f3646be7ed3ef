// What a display reads from the host on a line on which every command
// starts with ESC and the frame that follows a write command carries each
// byte 0x1B twice, as the Vario and the BrailleNote take it. An ESC
// followed by anything but a second ESC inside a frame breaks the frame
// off: that byte is the next command.
#pragma once

#include "common/bounded_bytes.h"
#include "common/text.h"
#include "emulator.h"

#include <cstdint>
#include <span>
#include <string>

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
        broken,   // ESC and this byte broke the frame off; the byte is a command too
    };

    // Frames of `frameSize` bytes; `what` names them in problem texts.
    EscapedCommands(std::size_t frameSize, const char *what) : frame_(frameSize), what_(what) {}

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
            if (!frame_.full()) frame_.push(b);
            if (!frame_.full()) return Step::nothing;
            state_ = State::idle;
            return Step::frame;
        }
        return Step::nothing;
    }

    // On a command step: the bytes that follow are a frame.
    void start_frame()
    {
        state_ = State::frame;
        frame_.clear();
        escaped_ = false;
    }

    std::span<const std::uint8_t> frame() const { return frame_.bytes(); }
    std::size_t size() const { return frame_.capacity(); }

    // The problem that the step taking `b` found, if any.
    std::string trouble(Step step, std::uint8_t b) const
    {
        if (step == Step::stray) return problem_text("unexpected byte 0x%02X outside a command: dropped", b);
        if (step == Step::broken)
            return problem_text("%s broken off after %zu of %zu cells: dropped", what_, frame_.size(),
                                frame_.capacity());
        return {};
    }

private:
    enum class State { idle, escape, frame };
    State state_ = State::idle;
    BoundedBytes frame_;
    bool escaped_ = false;
    const char *what_;
};

// A display whose line reads as EscapedCommands: every byte from the host
// goes through the reader, what it finds wrong to problem(), a command byte
// (one that broke a frame off too) to command(), a complete frame to show().
class EscapedCommandDisplay : public Emulator {
public:
    void receive(std::span<const std::uint8_t> bytes, Bytes &reply) override
    {
        for (std::uint8_t b : bytes) take(b, reply);
    }

protected:
    EscapedCommandDisplay(std::size_t frameSize, const char *what) : line_(frameSize, what) {}

    virtual void command(std::uint8_t b, Bytes &reply) = 0;
    virtual void show(std::span<const std::uint8_t> frame) = 0;

    // For command(): ESC `b` means nothing to the display.
    void no_command(std::uint8_t b) { problem(problem_text("ESC 0x%02X is no command: dropped", b)); }

    // For command(): the display takes the command without acting on it,
    // and the bytes that follow it up to the next ESC are its arguments.
    void pass_over_arguments() { arguments_ = true; }

    EscapedCommands line_;

private:
    void take(std::uint8_t b, Bytes &reply)
    {
        const auto step = line_.take(b);
        if (step == EscapedCommands::Step::stray && arguments_) return;
        arguments_ = false;
        if (auto text = line_.trouble(step, b); !text.empty()) problem(std::move(text));
        if (step == EscapedCommands::Step::command || step == EscapedCommands::Step::broken)
            command(b, reply);
        else if (step == EscapedCommands::Step::frame)
            show(line_.frame());
    }

    bool arguments_ = false;
};

}  // namespace sim

// The TechniBraille Manager display, device end.
//
// What hosts send this display is a text ended by a zero byte, each text a
// message that replaces the one shown; the display answers nothing and
// reports no keys. The message shows on the text line; the 40 cells stay
// blank, since nothing on the line says what dots they carry.
//
// Models: "40" (one row of 40 cells), the only one.
// Keys: none.
#include "emulator.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::uint8_t END_OF_TEXT = 0x00;
constexpr std::size_t CELLS = 40;
constexpr std::size_t MAX_TEXT = CELLS;         // a longer message does not fit and is refused
constexpr std::int64_t TEXT_TIMEOUT_MS = 500;  // a text without its zero byte for this long is given up

class Manager final : public Emulator {
public:
    Manager()
    {
        screen_.cells.assign(CELLS, 0);
        screen_.hasText = true;
    }

    std::string_view family() const override { return "mn"; }
    std::vector<std::string> models() const override { return {std::to_string(CELLS)}; }

    void receive(std::span<const std::uint8_t> bytes, Bytes &) override
    {
        if (!bytes.empty()) silence_.heard();
        for (std::uint8_t b : bytes) take(b);
    }

    void tick(std::int64_t ms, Bytes &) override
    {
        if (silence_.at(ms) > TEXT_TIMEOUT_MS && (length_ > 0 || overlong_)) {
            char text[96];
            std::snprintf(text, sizeof text, "text of %zu%s bytes without its zero byte: dropped", length_,
                          overlong_ ? " or more" : "");
            problem(text);
            length_ = 0;
            overlong_ = false;
        }
    }

private:
    void take(std::uint8_t b)
    {
        if (b != END_OF_TEXT) {
            if (length_ < MAX_TEXT)
                text_[length_++] = static_cast<char>(b);
            else
                overlong_ = true;
            return;
        }
        if (overlong_) {
            char text[96];
            std::snprintf(text, sizeof text, "text longer than the %zu cells: dropped", CELLS);
            problem(text);
        } else {
            screen_.text.assign(text_.data(), length_);
            ++screen_.refreshes;
        }
        length_ = 0;
        overlong_ = false;
    }

    std::array<char, MAX_TEXT> text_{};
    std::size_t length_ = 0;
    bool overlong_ = false;  // more than MAX_TEXT bytes before the zero byte
    Silence silence_;
};

std::unique_ptr<Emulator> make_manager(const Options &options)
{
    if (!options.model.empty() && options.model != std::to_string(CELLS))
        throw std::runtime_error("unknown Manager model '" + options.model + "' (only 40)");
    return std::make_unique<Manager>();
}

const Registration registration{"mn", "TechniBraille Manager", make_manager};

}  // namespace
}  // namespace sim

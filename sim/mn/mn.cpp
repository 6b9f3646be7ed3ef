// The TechniBraille Manager display, device end.
//
// What hosts send this display is a text ended by a zero byte, each text a
// message that replaces the one shown; the display answers nothing and
// reports no keys. The message shows on the text line; the 40 cells stay
// blank, since nothing on the line says what dots they carry.
//
// Models: "40" (one row of 40 cells), the only one.
// Keys: none.
#include "common/bounded_bytes.h"
#include "common/frame_timeout.h"
#include "common/models.h"
#include "common/text.h"
#include "emulator.h"

namespace sim {
namespace {

constexpr std::uint8_t END_OF_TEXT = 0x00;
constexpr std::size_t CELLS = 40;
constexpr std::size_t MAX_TEXT = CELLS;         // a longer message does not fit and is refused
constexpr std::int64_t TEXT_TIMEOUT_MS = 500;  // a text without its zero byte for this long is given up

class Manager final : public Emulator {
public:
    Manager() : text_(MAX_TEXT)
    {
        screen_.cells.assign(CELLS, 0);
        screen_.hasText = true;
    }

    std::string_view family() const override { return "mn"; }
    std::vector<std::string> models() const override { return {std::to_string(CELLS)}; }

    void receive(std::span<const std::uint8_t> bytes, Bytes &) override
    {
        timeout_.heard(bytes);
        for (std::uint8_t b : bytes) take(b);
    }

    void tick(std::int64_t ms, Bytes &) override
    {
        if (timeout_.expired(ms, !text_.empty() || text_.overflowed())) {
            problem(problem_text("text of %zu%s bytes without its zero byte: dropped", text_.size(),
                                 text_.overflowed() ? " or more" : ""));
            text_.clear();
        }
    }

private:
    void take(std::uint8_t b)
    {
        if (b != END_OF_TEXT) {
            text_.push(b);
            return;
        }
        if (text_.overflowed()) {
            problem(problem_text("text longer than the %zu cells: dropped", CELLS));
        } else {
            const auto text = text_.bytes();
            screen_.text.assign(text.begin(), text.end());
            ++screen_.refreshes;
        }
        text_.clear();
    }

    BoundedBytes text_;  // overflowed: more than MAX_TEXT bytes before the zero byte
    FrameTimeout timeout_{TEXT_TIMEOUT_MS};
};

std::unique_ptr<Emulator> make_manager(const Options &options)
{
    accept_only_model(options.model, std::to_string(CELLS), "Manager", "only 40");
    return std::make_unique<Manager>();
}

// No handshake, and nothing the display sends is read.
Description describe()
{
    return {.code = "mn", .name = "TechniBraille Manager", .speed = 9600, .stopBits = 2, .report = {END_OF_TEXT},
            .reportKind = ReportKind::other, .cells = static_cast<int>(CELLS)};
}

const Registration registration{describe(), make_manager};

}  // namespace
}  // namespace sim

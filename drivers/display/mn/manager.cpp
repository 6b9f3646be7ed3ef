// TechniBraille Manager: one row of 40 cells. The refresh does not carry the
// cells; every refresh sends the same fixed message, and the display's keys
// are not read.
#include "brl_driver.h"
#include "support.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parity = 0;
constexpr signed char stopBits = 2;
constexpr int speed = 9600;
constexpr int settleMs = 1000;  // after the open
constexpr int cells = 40;
constexpr int rows = 1;

// "test" and its terminating zero byte.
constexpr std::array<std::uint8_t, 5> refreshMessage{0x74, 0x65, 0x73, 0x74, 0x00};

// Reserved for a frame of every cell doubled plus a header; not yet filled.
constexpr std::size_t frameSize = 2 * cells + 2;

struct State {
    int port = 0;  // 1 while the port is open
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::uint8_t *frame = nullptr;
};
State state;

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "Manager (TechniBraille)"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    state.port = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (!state.port) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::delay(settleMs);

    state.dots = static_cast<unsigned char *>(std::malloc(cells));
    state.text = static_cast<char *>(std::malloc(cells));
    state.frame = static_cast<std::uint8_t *>(std::malloc(frameSize));
    if (!state.dots || !state.text || !state.frame) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    info->dots = state.dots;
    info->text = state.text;
    info->width = cells;
    info->height = rows;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.port) {
        support::close_serial();
        state.port = 0;
    }
    std::free(state.dots);
    std::free(state.text);
    std::free(state.frame);
    state.dots = nullptr;
    state.text = nullptr;
    state.frame = nullptr;
    if (info) {
        info->dots = nullptr;
        info->text = nullptr;
        info->width = -1;
    }
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots) return;
    // A short write is not reported.
    support::safe_write(state.port, refreshMessage.data(), static_cast<int>(refreshMessage.size()));
}

// Whatever the display sends stays on the line.
BRL_EXPORT key_event readbrl(void) { return key_event{}; }

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// Hermes: one row of 40 cells. The display acknowledges an identification
// request with a fixed four-byte string; a refresh is a six-byte header and
// the cells as they are. Function key reports are recognised and logged but
// give no key events.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// 1 while the port is open, 0 otherwise.
BRL_EXPORT int devfd;
int devfd = 0;

namespace {

constexpr int dataBits = 8;
constexpr signed char parity = 0;
constexpr signed char stopBits = 1;
constexpr int speed = 19200;
constexpr int answerMs = 100;  // between the request and reading the acknowledgement
constexpr int cells = 40;
constexpr int rows = 1;

struct State {
    unsigned char *dots = nullptr;
    char *text = nullptr;
};
State state;

char fail(display_info *info, const char *text)
{
    support::seterror("%s", text);
    closebrl(info);
    return 0;
}

template <class Bytes>
bool send(const Bytes &bytes, int count)
{
    return support::safe_write(devfd, bytes, count) == count;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "Hermes"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (!devfd) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    if (!send(he::identifyRequest.data(), static_cast<int>(he::identifyRequest.size())))
        return fail(info, "Error writing to port");
    support::delay(answerMs);

    std::array<std::uint8_t, he::acknowledgement.size()> answer{};
    const int got = support::safe_read(devfd, answer.data(), static_cast<int>(answer.size()));
    if (got < static_cast<int>(answer.size())) return fail(info, "Error reading from display");
    if (!he::is_acknowledgement(answer)) return fail(info, "Bad acknowledgement string");
    support::log(6, "Hermes detected");

    state.dots = static_cast<unsigned char *>(std::malloc(cells));
    state.text = static_cast<char *>(std::malloc(cells));
    if (!state.dots || !state.text) return fail(info, std::strerror(errno));
    info->dots = state.dots;
    info->text = state.text;
    info->width = cells;
    info->height = rows;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd) {
        support::close_serial();
        devfd = 0;
    }
    std::free(state.dots);
    std::free(state.text);
    state.dots = nullptr;
    state.text = nullptr;
    if (info) {
        info->dots = nullptr;
        info->text = nullptr;
        info->width = -1;
    }
}

// A failed write leaves the port open; the next refresh tries again.
BRL_EXPORT void writebrl(display_info *info)
{
    // Without a dots buffer there are no cells to send.
    if (!info || !info->dots) return;
    if (!send(he::frameHeader.data(), static_cast<int>(he::frameHeader.size()))) {
        support::seterror("Error writing to port");
        return;
    }
    if (!send(info->dots, cells)) support::seterror("Error writing to port");
}

BRL_EXPORT key_event readbrl(void)
{
    std::array<std::uint8_t, he::keyReport.size()> prefix{};
    const int got = support::safe_read(devfd, prefix.data(), static_cast<int>(prefix.size()));
    // Anything else, the report ESC 'j' among it, is passed over.
    if (got < static_cast<int>(prefix.size()) || !he::is_key_report(prefix)) return key_event{};
    std::uint8_t x = 0;
    if (support::safe_read(devfd, &x, 1) < 1) return key_event{};
    const int key = he::function_key(x);
    if (key >= 0) support::log(6, "Function key : %d\n", key);
    return key_event{};
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// Hermes: one row of 40 cells. The display acknowledges an identification
// request with a fixed four-byte string; a refresh is a six-byte header and
// the cells as they are. Function key reports are recognised and logged but
// give no key events.
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "support.h"

#include <array>

// 1 while the port is open, 0 otherwise.
BRL_EXPORT int devfd;
int devfd = 0;

namespace he {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Keep, .stopBits = 1};
constexpr int answerMs = 100;  // between the request and reading the acknowledgement
constexpr int cells = 40;
constexpr int rows = 1;

struct State {
    support::Cells cells;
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
}  // namespace he

using namespace he;

BRL_EXPORT const char *identbrl(void) { return "Hermes"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_line(device, line);
    if (!devfd) return 0;

    // One request; the four bytes that came within the pause are the answer.
    const support::Probe identify{
        .request = identifyRequest,
        .answerMs = answerMs,
        .answerBytes = acknowledgement.size(),
        .shortWriteText = "Error writing to port",
    };
    const char *problem = nullptr;
    std::array<std::uint8_t, acknowledgement.size()> answer{};
    std::size_t got = 0;
    const auto result = support::probe(identify, answer, got, [&problem](std::span<const std::uint8_t> bytes, bool) {
        if (bytes.size() < acknowledgement.size()) problem = "Error reading from display";
        else if (!is_acknowledgement(bytes)) problem = "Bad acknowledgement string";
        else return support::Verdict::Accept;
        return support::Verdict::Fail;
    });
    if (result != support::ProbeResult::Accepted) {
        if (problem) support::seterror("%s", problem);
        closebrl(info);
        return 0;
    }
    support::log(6, "Hermes detected");

    if (!state.cells.allocate(cells)) {
        closebrl(info);
        return 0;
    }
    state.cells.hand_out(info, cells, rows);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd) {
        support::close_serial();
        devfd = 0;
    }
    support::release_display(info, state.cells, support::WidthAfterClose::Cleared);
}

// A failed write leaves the port open; the next refresh tries again.
BRL_EXPORT void writebrl(display_info *info)
{
    // Without a dots buffer there are no cells to send.
    if (!info || !info->dots) return;
    if (!send(frameHeader.data(), static_cast<int>(frameHeader.size()))) {
        support::seterror("Error writing to port");
        return;
    }
    if (!send(info->dots, cells)) support::seterror("Error writing to port");
}

BRL_EXPORT key_event readbrl(void)
{
    std::array<std::uint8_t, keyReport.size()> prefix{};
    const int got = support::safe_read(devfd, prefix.data(), static_cast<int>(prefix.size()));
    // Anything else, the report ESC 'j' among it, is passed over.
    if (got < static_cast<int>(prefix.size()) || !is_key_report(prefix)) return key_event{};
    std::uint8_t x = 0;
    if (support::safe_read(devfd, &x, 1) < 1) return key_event{};
    const int key = function_key(x);
    if (key >= 0) support::log(6, "Function key : %d\n", key);
    return key_event{};
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

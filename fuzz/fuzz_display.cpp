// Any byte stream from a display, from the open onwards: through initbrl's
// handshake, then readbrl as the bytes arrive, interleaved with refreshes
// and status updates. A second open follows the first session, the way an
// application closes and opens the display again within one process; the
// driver's lifetime state (a learned cell count, the previous status cells)
// carries over to it as it would there.
#include "brl_driver.h"
#include "clock.h"
#include "memory_port.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// More status patterns than any display has: each driver takes its own count.
constexpr std::size_t statusPatterns = 16;
constexpr int sessions = 2;
constexpr int maxRounds = 100000;

// The pauses an entry point may ask for in one call, waits for bytes that
// do not come included. The longest handshake (the Baum Vario's six
// queries) pauses 18 s; a refresh waits at most about one frame's wire
// time for the display's answer (the in-memory line takes a frame at once:
// only the room for the kernel's timing); reads, status updates and closes
// never wait.
constexpr long long initPauseBoundMs = 18000;
constexpr long long writePauseBoundMs = 30;
constexpr long long otherPauseBoundMs = 0;

void session(support_virtual_clock *clock, const std::uint8_t *data, std::size_t size)
{
    display_info info{};  // zeroed before every initbrl, as the library does
    support::begin_call(clock, initPauseBoundMs);
    if (initbrl(&info, "/dev/fuzz")) {
        // What the library checks before it uses the record, and more: the
        // contract asks for at least one row of one cell.
        if (info.width < 1 || info.height < 1 || !info.dots || !info.text) __builtin_trap();
        const auto cells = static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height);
        std::array<unsigned char, statusPatterns> status{};
        // Bounded: every read must consume input or report nothing pending.
        for (int round = 0; round < maxRounds; ++round) {
            if (round % 4 == 0) {
                // Refresh contents from the input, so that patterns such as
                // escape bytes reach the frame builders too.
                const std::size_t at = size ? static_cast<std::size_t>(round) % size : 0;
                for (std::size_t i = 0; i < cells; ++i) {
                    info.text[i] = static_cast<char>('a' + (round + static_cast<int>(i)) % 26);
                    info.dots[i] = size ? data[(at + i) % size] : static_cast<unsigned char>(round);
                }
                support::begin_call(clock, writePauseBoundMs);
                writebrl(&info);
            }
            if (round % 16 == 8) {
                status.fill(static_cast<unsigned char>(round / 16));
                support::begin_call(clock, otherPauseBoundMs);
                setbrlstat(status.data());
            }
            const std::size_t before = support::memory_port::remaining();
            support::begin_call(clock, otherPauseBoundMs);
            const key_event key = readbrl();
            if (key.type < KEY_NONE || key.type > KEY_DOTS_COMMAND) __builtin_trap();
            if (key.type == KEY_NONE && support::memory_port::remaining() == before) break;
        }
    }
    support::begin_call(clock, otherPauseBoundMs);
    closebrl(&info);
    closebrl(&info);  // twice: nothing released twice
}

}  // namespace

// Some drivers name unknown keys on the standard output and the Text driver
// draws there; libFuzzer reports on the standard error.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The in-memory device has sent everything from the start: no pause
    // waits for it.
    support_virtual_clock *clock = support::use_virtual_clock();
    clock->realMs = 0;
    support::memory_port::reset(data, size);
    for (int s = 0; s < sessions; ++s) session(clock, data, size);
    return 0;
}

// Any byte stream from a keyboard through its driver's read entry point.
#include "brd_driver.h"
#include "clock.h"
#include "memory_port.h"

#include <cstdint>

namespace {
// The pauses one call may ask for: the open lets the keyboard settle;
// reads and the close never wait.
constexpr long long initPauseBoundMs = 1000;
constexpr long long otherPauseBoundMs = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    support_virtual_clock *clock = support::use_virtual_clock();
    clock->realMs = 0;
    support::memory_port::reset(data, size);
    klavo_info info{};
    support::begin_call(clock, initPauseBoundMs);
    if (initbrd(&info, "/dev/fuzz")) {
        for (std::size_t i = 0; i < size + 2; ++i) {
            support::begin_call(clock, otherPauseBoundMs);
            int key = readbrd();
            if (key < -1 || key > 255) __builtin_trap();
            if (key == -1 && support::memory_port::remaining() == 0) break;
        }
    }
    support::begin_call(clock, otherPauseBoundMs);
    closebrd(&info);
    return 0;
}

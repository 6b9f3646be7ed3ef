// Any byte stream from a keyboard through its driver's read entry point.
#include "brd_driver.h"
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
    support::memory_port::reset(data, size);
    klavo_info info{};
    support::pauses::begin_call(initPauseBoundMs);
    if (initbrd(&info, "/dev/fuzz")) {
        for (std::size_t i = 0; i < size + 2; ++i) {
            support::pauses::begin_call(otherPauseBoundMs);
            int key = readbrd();
            if (key < -1 || key > 255) __builtin_trap();
            if (key == -1 && support::memory_port::remaining() == 0) break;
        }
    }
    support::pauses::begin_call(otherPauseBoundMs);
    closebrd(&info);
    return 0;
}

// Any byte stream from a display, from the open onwards: through initbrl's
// handshake, then readbrl as the bytes arrive, interleaved with refreshes.
#include "brl_driver.h"
#include "memory_port.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    support::memory_port::reset(data, size);
    display_info info{};
    if (initbrl(&info, "/dev/fuzz")) {
        const int cells = info.width * info.height;
        // Bounded: every read must consume input or report nothing pending.
        for (int round = 0; round < 100000; ++round) {
            if (round % 4 == 0) {
                std::memset(info.text, 'a' + round % 26, static_cast<std::size_t>(cells));
                std::memset(info.dots, round & 0xFF, static_cast<std::size_t>(cells));
                writebrl(&info);
            }
            std::size_t before = support::memory_port::remaining();
            key_event key = readbrl();
            if (key.type < KEY_NONE || key.type > KEY_DOTS_COMMAND) __builtin_trap();
            if (key.type == KEY_NONE && support::memory_port::remaining() == before) break;
        }
    }
    closebrl(&info);
    closebrl(&info);  // twice: nothing released twice
    return 0;
}

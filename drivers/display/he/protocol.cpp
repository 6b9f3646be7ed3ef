#include "protocol.h"

#include <algorithm>

namespace he {

bool is_acknowledgement(std::span<const std::uint8_t> answer)
{
    return std::ranges::equal(answer, acknowledgement);
}

bool is_key_report(std::span<const std::uint8_t> prefix) { return std::ranges::equal(prefix, keyReport); }

int function_key(std::uint8_t x)
{
    if (x < FIRST_FUNCTION_KEY || x > LAST_FUNCTION_KEY) return -1;
    return x - FIRST_FUNCTION_KEY;
}

}  // namespace he

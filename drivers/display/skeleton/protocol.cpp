/*
 * Checks identity answers, builds refresh frames and decodes two-byte routing reports, with
 * inReport_ carrying a half-received report from one feed call to the next.
 */
#include "protocol.h"

#include <algorithm>

namespace skeleton {

int identity_cells(std::span<const std::uint8_t> answer)
{
    // The length test comes first, so neither index can run past a short answer; 0x80 0x28 gives
    // 40.
    if (answer.size() != identityLength || answer[0] != IDENTITY) return 0;
    return answer[1];
}

std::size_t build_frame(std::span<const std::uint8_t> cells, std::span<std::uint8_t> out)
{
    const std::size_t size = frameHeader.size() + cells.size();
    if (out.size() < size) return 0;
    std::copy(frameHeader.begin(), frameHeader.end(), out.begin());
    std::copy(cells.begin(), cells.end(), out.begin() + static_cast<std::ptrdiff_t>(frameHeader.size()));
    return size;
}

support::Fed<key_event> Decoder::feed(std::uint8_t byte)
{
    using Fed = support::Fed<key_event>;
    if (!inReport_) {
        if (byte == ROUTING) {
            inReport_ = true;
            return Fed::nothing();
        }
        return Fed::noted(7, "byte 0x%x outside a report dropped", byte);
    }
    // The second byte is taken as the cell whatever its value: 0x81 0x81 reports code 129, not a
    // new report.
    inReport_ = false;
    key_event key{};
    key.type = KEY_ROUTING;
    key.code = byte;
    return Fed::of(key);
}

}  // namespace skeleton

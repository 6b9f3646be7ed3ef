// Any bytes as a HID report descriptor: parsed, searched for a braille
// display (with and without the quirk for unnamed cells), and every output
// report of a display found built from cells.
#include "hb/protocol.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    std::string error;
    const auto parsed = hb::parse(bytes, error);
    if (hb::is_braille_display(bytes) && !parsed) __builtin_trap();
    if (!parsed) {
        if (error.empty()) __builtin_trap();  // a refusal always says why
        return 0;
    }
    for (const hb::Field &f : parsed->fields)
        if (f.size > hb::maxReportSize || f.count > hb::maxReportCount) __builtin_trap();
    for (const hb::Quirk *quirk : {static_cast<const hb::Quirk *>(nullptr), &hb::quirks[0]}) {
        const auto display = hb::find_display(*parsed, quirk, error);
        if (!display) continue;
        if (display->cellCount() <= 0 || static_cast<std::size_t>(display->cellCount()) > hb::maxCells) __builtin_trap();
        if (display->cells.size() != static_cast<std::size_t>(display->cellCount())) __builtin_trap();
        std::vector<std::uint8_t> cells(display->cells.size(), 0xFF);
        for (std::size_t r = 0; r < display->outputs.size(); ++r) {
            std::vector<std::uint8_t> out(hb::output_size(*display, r));
            if (hb::build_output(*display, r, cells, out) != out.size()) __builtin_trap();
        }
        hb::KeyState keys(*display);
        keys.feed(bytes.first(std::min<std::size_t>(size, 64)));
    }
    return 0;
}

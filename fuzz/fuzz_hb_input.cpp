// Any bytes as input reports of a HID braille display: the first byte
// picks one of the virtual displays' layouts, or says that a descriptor of
// the next two bytes' length follows; then come reports, each after its
// length byte. No event may be empty or name a cell before the first.
#include "hb/protocol.h"
#include "hb.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::span<const std::uint8_t> in(data, size);
    if (in.empty()) return 0;
    const auto &models = sim::hb::models();
    const std::size_t pick = in[0] % (models.size() + 1);
    in = in.subspan(1);
    std::span<const std::uint8_t> descriptor;
    const hb::Quirk *quirk = nullptr;
    if (pick < models.size()) {
        descriptor = models[pick].descriptor;
        quirk = hb::find_quirk(models[pick].vendor, models[pick].product);
    } else {
        if (in.size() < 2) return 0;
        const std::size_t length = std::min<std::size_t>(in[0] | std::size_t{in[1]} << 8, in.size() - 2);
        descriptor = in.subspan(2, length);
        in = in.subspan(2 + length);
    }
    std::string error;
    const auto parsed = hb::parse(descriptor, error);
    if (!parsed) return 0;
    const auto display = hb::find_display(*parsed, quirk, error);
    if (!display) return 0;
    hb::KeyState keys(*display);
    while (!in.empty()) {
        const std::size_t length = std::min<std::size_t>(in[0], in.size() - 1);
        const hb::Decoded d = keys.feed(in.subspan(1, length));
        in = in.subspan(1 + length);
        if (d.event && d.event->type == KEY_ROUTING && d.event->code < 0) __builtin_trap();
        if (d.event && d.event->type == KEY_NONE) __builtin_trap();
    }
    return 0;
}

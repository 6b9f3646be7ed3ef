// Any file contents through the configuration reader.
#include "config.h"

#include <cstdint>
#include <cstdio>

namespace {
// These keep their values from one input to the next; a line with no operand or with two leaves
// the stored value alone.
std::optional<std::string> a, b, c;
int set_a(config::Reader &r, const char *d) { return config::config_set_string(r, a, d); }
int set_b(config::Reader &r, const char *d) { return config::config_set_string(r, b, d); }
int set_c(config::Reader &r, const char *d) { return config::config_set_string(r, c, d); }
const config::config_item items[] = {
    {"braille-device", set_a}, {"braille-driver", set_b}, {"dot-translation", set_c}, {nullptr, nullptr}};
void ignore(const char *) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Mode "r" only reads, so the input stays unchanged despite the cast.
    std::FILE *file = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    if (!file) return 0;
    config::Reader reader{items, ignore, ignore};
    // Without a tooLong callback, a line over 4096 bytes is dropped silently. Reader.file stays
    // null, so faulty lines are logged without a position.
    config::config_read_lines(
        file, [](char *line, void *ctx) { config::config_process_line(*static_cast<config::Reader *>(ctx), line); },
        &reader);
    std::fclose(file);
    return 0;
}

// Any file as a translation table.
#include "taktilo.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string name = "/tmp/taktilo-fuzz-table-" + std::to_string(getpid());
    std::FILE *file = std::fopen(name.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    taktilo_usetable(name.c_str());
    for (int x = 0; x < 256; ++x) {
        unsigned char back = taktilo_braille2ascii(taktilo_ascii2braille(static_cast<unsigned char>(x)));
        // Every dots byte in use maps back to a character that has it.
        if (taktilo_ascii2braille(back) != taktilo_ascii2braille(static_cast<unsigned char>(x))) __builtin_trap();
    }
    return 0;
}

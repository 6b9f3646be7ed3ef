#include "table.h"

#include "error_text.h"
#include "taktilo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace taktilo::table {
namespace {

// The built-in table: lower-case letters carry the six-dot alphabet, capitals
// add dot 7, control characters add dot 8 to the capitals' patterns, the
// digits are a to j moved down one row, and space has no dots.
constexpr std::array<unsigned char, 256> builtin{
    /* 0x */ 0xC8, 0xC1, 0xC3, 0xC9, 0xD9, 0xD1, 0xCB, 0xDB, 0xD3, 0xCA, 0xDA, 0xC5, 0xC7, 0xCD, 0xDD, 0xD5,
    /* 1x */ 0xCF, 0xDF, 0xD7, 0xCE, 0xDE, 0xE5, 0xE7, 0xFA, 0xED, 0xFD, 0xF5, 0xEA, 0xF3, 0xFB, 0xD8, 0xF8,
    /* 2x */ 0x00, 0x2E, 0x10, 0x3C, 0x2B, 0x29, 0x2F, 0x04, 0x37, 0x3E, 0x21, 0x2C, 0x20, 0x24, 0x28, 0x0C,
    /* 3x */ 0x34, 0x02, 0x06, 0x12, 0x32, 0x22, 0x16, 0x36, 0x26, 0x14, 0x31, 0x30, 0x23, 0x3F, 0x1C, 0x39,
    /* 4x */ 0x48, 0x41, 0x43, 0x49, 0x59, 0x51, 0x4B, 0x5B, 0x53, 0x4A, 0x5A, 0x45, 0x47, 0x4D, 0x5D, 0x55,
    /* 5x */ 0x4F, 0x5F, 0x57, 0x4E, 0x5E, 0x65, 0x67, 0x7A, 0x6D, 0x7D, 0x75, 0x6A, 0x73, 0x7B, 0x58, 0x38,
    /* 6x */ 0x08, 0x01, 0x03, 0x09, 0x19, 0x11, 0x0B, 0x1B, 0x13, 0x0A, 0x1A, 0x05, 0x07, 0x0D, 0x1D, 0x15,
    /* 7x */ 0x0F, 0x1F, 0x17, 0x0E, 0x1E, 0x25, 0x27, 0x3A, 0x2D, 0x3D, 0x35, 0x2A, 0x33, 0x3B, 0x18, 0x78,
    /* 8x */ 0x62, 0xAD, 0xB2, 0x92, 0x54, 0x81, 0x8E, 0x9E, 0xB4, 0x99, 0x96, 0xD0, 0x91, 0xEE, 0x60, 0x6B,
    /* 9x */ 0x76, 0xA2, 0xA0, 0x4C, 0xD4, 0x98, 0x69, 0x88, 0x7E, 0x95, 0x63, 0xB0, 0xA4, 0x6C, 0x56, 0xEB,
    /* Ax */ 0x40, 0x64, 0x90, 0x68, 0xE4, 0xA8, 0xE2, 0xFF, 0xC2, 0x79, 0x93, 0xF7, 0xF2, 0x6E, 0xE8, 0x9B,
    /* Bx */ 0xB8, 0xD6, 0x83, 0x46, 0xB5, 0x8D, 0xFF, 0x44, 0x89, 0x77, 0x9A, 0xFE, 0xA5, 0xA7, 0xEC, 0x84,
    /* Cx */ 0xC4, 0x42, 0x85, 0x66, 0x70, 0x7C, 0x5C, 0x6F, 0xC6, 0x86, 0x80, 0x9F, 0x8B, 0xD2, 0xF0, 0x61,
    /* Dx */ 0x50, 0x72, 0x82, 0x87, 0x8A, 0xAF, 0x94, 0x97, 0x74, 0xE0, 0x52, 0xFF, 0xA6, 0xE6, 0xF4, 0xBC,
    /* Ex */ 0xB7, 0xA1, 0xE1, 0x8F, 0x9C, 0xFC, 0xDC, 0xEF, 0xAE, 0xA3, 0xE3, 0xAB, 0x8C, 0xA9, 0xE9, 0xBB,
    /* Fx */ 0xB6, 0x9D, 0xAC, 0xB9, 0xF9, 0x71, 0xAA, 0xCC, 0xC0, 0xBE, 0xB1, 0xF1, 0xB3, 0xF6, 0x7F, 0xBF,
};

constexpr std::size_t tableSize = 256;

// Opens a table file for reading: only a regular file, opened without
// waiting (a FIFO without a writer would hold the caller, a device never
// ends). Null when it cannot be read.
std::FILE *open_table(const char *filename)
{
    const int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    std::FILE *file = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) file = ::fdopen(fd, "rb");
    if (!file) ::close(fd);
    return file;
}

// The file whose table is in force, for the log; empty: the built-in one.
// A fixed buffer: nothing here may throw to the caller.
char inForce[4096] = "";

const char *in_force() { return inForce[0] ? inForce : "built-in"; }

}  // namespace

std::array<unsigned char, 256> translation = builtin;
std::array<unsigned char, 256> reverse{};

void use_builtin()
{
    translation = builtin;
    inForce[0] = '\0';
}

}  // namespace taktilo::table

using namespace taktilo;

extern "C" TAKTILO_API void taktilo_usetable(const char *filename)
{
    // Whatever happens, the log says which table is in force afterwards.
    if (!filename) {
        log(6, "Dot Translation Table: %s", table::in_force());
    } else if (std::FILE *file = table::open_table(filename); !file) {
        log(3, "Cannot read dot translation table '%s': using %s", filename, table::in_force());
    } else {
        auto *buffer = static_cast<unsigned char *>(std::malloc(table::tableSize));
        if (!buffer) {
            log(3, "Cannot allocate translation table memory");
        } else {
            std::size_t got = std::fread(buffer, 1, table::tableSize, file);
            if (got == table::tableSize) {
                std::copy(buffer, buffer + table::tableSize, table::translation.begin());
                std::snprintf(table::inForce, sizeof table::inForce, "%s", filename);
                log(6, "Dot Translation Table: %s", filename);
                // A longer file still loads its first 256 bytes, but is
                // likely not a translation table: say how long it is.
                struct stat about {};
                if (fstat(fileno(file), &about) == 0 && about.st_size > static_cast<off_t>(table::tableSize))
                    log(3, "Translation table file %s holds %lld bytes, not %d: its first %d are used", filename,
                        static_cast<long long>(about.st_size), static_cast<int>(table::tableSize),
                        static_cast<int>(table::tableSize));
            } else {
                log(3, "Bad format for tanslation table file %s length = %d", filename, static_cast<int>(got));
                log(6, "Dot Translation Table: %s", table::in_force());
            }
            std::free(buffer);
        }
        std::fclose(file);
    }
    // Ascending order: where characters share a dots byte the highest wins;
    // bytes that no character reaches keep their earlier entry.
    for (int x = 0; x < 256; ++x) table::reverse[table::translation[x]] = static_cast<unsigned char>(x);
}

extern "C" TAKTILO_API unsigned char taktilo_ascii2braille(unsigned char c) { return table::translation[c]; }

extern "C" TAKTILO_API unsigned char taktilo_braille2ascii(unsigned char dots) { return table::reverse[dots]; }

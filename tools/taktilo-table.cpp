// taktilo-table - write a 256-byte translation table file (byte x = the
// dots of character x) for an 8-bit encoding from a liblouis table list.
//
//   taktilo-table [--encoding NAME] [--output FILE] TABLES
//
// Each byte of the encoding is converted to its Unicode character with
// iconv and given the cell the liblouis table defines for it; a byte that
// the encoding leaves undefined, or whose character the table does not
// know, gets the unknown cell (all eight dots), and is counted on stderr.
#include "error_text.h"
#include "louis.h"
#include "taktilo.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <string>
#include <string_view>

namespace {

constexpr const char *defaultEncoding = "ISO-8859-1";

void usage(std::FILE *out)
{
    std::fputs("usage: taktilo-table [--encoding NAME] [--output FILE] TABLES\n"
               "       taktilo-table --help | --version\n"
               "Writes a 256-byte dot translation table for the 8-bit encoding NAME\n"
               "(ISO-8859-1 by default; also CP437, CP850, ISO-8859-15 or any name iconv\n"
               "knows) from the liblouis table list TABLES, to FILE or standard output.\n",
               out);
}

// The Unicode character of one byte of the encoding, or -1 when the
// encoding does not define it.
long character_of(iconv_t convert, unsigned char byte)
{
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[8] = {};
    char *inp = in, *outp = reinterpret_cast<char *>(out);
    std::size_t inleft = 1, outleft = sizeof out;
    iconv(convert, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
    if (iconv(convert, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1)) return -1;
    if (sizeof out - outleft != 4) return -1;  // one byte, one character
    return static_cast<long>(out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned long>(out[3]) << 24);
}

}  // namespace

int main(int argc, char **argv)
{
    std::string encoding = defaultEncoding;
    const char *output = nullptr;
    const char *tables = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--encoding" && i + 1 < argc) {
            encoding = argv[++i];
        } else if (arg == "--output" && i + 1 < argc) {
            output = argv[++i];
        } else if (arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("taktilo-table (libtaktilo) %s\n", TAKTILO_TABLE_VERSION);
            return 0;
        } else if (!arg.starts_with("-") && !tables) {
            tables = argv[i];
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (!tables) {
        usage(stderr);
        return 2;
    }

    iconv_t convert = iconv_open("UTF-32LE", encoding.c_str());
    if (convert == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "taktilo-table: unknown encoding %s\n", encoding.c_str());
        return 1;
    }
    taktilo::ErrorText error;
    if (!taktilo::louis::configure(tables, error)) {
        std::fprintf(stderr, "taktilo-table: %s\n", error.get());
        iconv_close(convert);
        return 1;
    }

    std::array<unsigned char, 256> table{};
    int undefinedBytes = 0, unknownCharacters = 0;
    for (int x = 0; x < 256; ++x) {
        long c = character_of(convert, static_cast<unsigned char>(x));
        int dots = -1;
        if (c < 0)
            ++undefinedBytes;
        else if ((dots = taktilo::louis::dots(static_cast<char32_t>(c))) < 0)
            ++unknownCharacters;
        table[x] = static_cast<unsigned char>(dots < 0 ? int{TAKTILO_UNKNOWN_DOTS} : dots);
    }
    iconv_close(convert);
    if (undefinedBytes || unknownCharacters)
        std::fprintf(stderr, "taktilo-table: %s for %s: %d bytes undefined in the encoding, %d characters "
                     "not in the table: all eight dots\n", tables, encoding.c_str(), undefinedBytes, unknownCharacters);

    std::FILE *out = output ? std::fopen(output, "wb") : stdout;
    if (!out) {
        std::fprintf(stderr, "taktilo-table: cannot write %s: %s\n", output, std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(table.data(), 1, table.size(), out) == table.size();
    ok = (output ? std::fclose(out) : std::fflush(out)) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "taktilo-table: cannot write %s\n", output ? output : "standard output");
        return 1;
    }
    return 0;
}

// taktilo-table - write a 256-byte translation table file (byte x = the
// dots of character x) for an 8-bit encoding from a liblouis table list.
//
//   taktilo-table [--encoding NAME] [--output FILE] TABLES
//   taktilo-table --list
//
// Each byte of the encoding is converted to its Unicode character with
// iconv and given the cell the liblouis table defines for it; a byte that
// the encoding leaves undefined, or whose character the table does not
// know, gets the unknown cell (all eight dots), and is counted on stderr.
//
// --list names the literary tables liblouis has installed (those whose
// metadata says type literary), one a line with their language, for the
// literary-table item.
#include "error_text.h"
#include "louis.h"
#include "taktilo.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <iconv.h>
#include <liblouis.h>
#include <string>
#include <string_view>
#include <vector>

// liblouis (3.24) loses the copies it makes of a metadata field that a
// table's header repeats (the Norwegian and Hebrew tables name three
// languages); the leak checker of the sanitizer build is told so, and
// keeps quiet about it.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    return "leak:lou_getTableInfo\n";
}
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

namespace {

constexpr const char *defaultEncoding = "ISO-8859-1";

void usage(std::FILE *out)
{
    std::fputs("usage: taktilo-table [--encoding NAME] [--output FILE] TABLES\n"
               "       taktilo-table --list | --help | --version\n"
               "Writes a 256-byte dot translation table for the 8-bit encoding NAME\n"
               "(ISO-8859-1 by default; also CP437, CP850, ISO-8859-15 or any name iconv\n"
               "knows) from the liblouis table list TABLES, to FILE or standard output.\n"
               "--list names the installed literary tables with their language.\n",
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

// A metadata field of a table, or "" when it has none.
std::string field(const char *table, const char *key)
{
    char *value = lou_getTableInfo(table, key);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// liblouis talks about its indexing on its log: not for our output.
void EXPORT_CALL quiet(logLevels, const char *) {}

struct Listed {
    std::string language, name, description;
};

// The literary tables, by language, then name: file name, language and
// what the table says of itself (its name, its contraction and grade).
int list_literary()
{
    lou_registerLogCallback(quiet);
    char **found = lou_findTables("type:literary");
    lou_registerLogCallback(nullptr);
    std::vector<Listed> tables;
    for (char **t = found; t && *t; ++t) {
        const std::string path = *t;
        // A query also finds near matches: only tables that say so.
        if (field(*t, "type") == "literary") {
            Listed l;
            l.name = path.substr(path.rfind('/') + 1);
            l.language = field(*t, "language");
            l.description = field(*t, "display-name");
            const std::string contraction = field(*t, "contraction"), grade = field(*t, "grade");
            if (!contraction.empty()) l.description += (l.description.empty() ? "" : "; ") + ("contraction " + contraction);
            if (!grade.empty()) l.description += (l.description.empty() ? "" : ", ") + ("grade " + grade);
            tables.push_back(std::move(l));
        }
        std::free(*t);
    }
    std::free(found);
    if (tables.empty()) {
        std::fputs("taktilo-table: liblouis lists no literary tables\n", stderr);
        return 1;
    }
    std::sort(tables.begin(), tables.end(), [](const Listed &a, const Listed &b) {
        return a.language != b.language ? a.language < b.language : a.name < b.name;
    });
    for (const auto &l : tables)
        std::printf("%-10s %-28s %s\n", l.language.empty() ? "-" : l.language.c_str(), l.name.c_str(), l.description.c_str());
    return 0;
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
        } else if (arg == "--list" && argc == 2) {
            return list_literary();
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

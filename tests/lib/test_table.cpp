// Translation tables through the exported functions.
#include "capture.h"
#include "taktilo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string table_file(const std::vector<unsigned char> &bytes)
{
    char name[] = "/tmp/taktilo-table-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return name;
}

std::vector<unsigned char> identity(std::size_t size = 256)
{
    std::vector<unsigned char> t(size);
    for (std::size_t i = 0; i < size; ++i) t[i] = static_cast<unsigned char>(i);
    return t;
}

}  // namespace

TEST(Table, BuiltInValues)
{
    struct Case {
        unsigned char c, dots;
    } cases[] = {{'a', 0x01}, {'A', 0x41}, {'1', 0x02}, {' ', 0x00}, {0x00, 0xC8}, {'0', 0x34},
                 {'z', 0x35}, {0x7F, 0x78}, {0x80, 0x62}, {0xA7, 0xFF}, {0xB6, 0xFF}, {0xDB, 0xFF}, {0xFF, 0xBF}};
    for (const auto &c : cases) EXPECT_EQ(taktilo_ascii2braille(c.c), c.dots) << int(c.c);
}

TEST(Table, BuiltInLayout)
{
    // The six-dot alphabet a..j, and k..t adding dot 3.
    const unsigned char aToJ[10] = {0x01, 0x03, 0x09, 0x19, 0x11, 0x0B, 0x1B, 0x13, 0x0A, 0x1A};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(taktilo_ascii2braille('a' + i), aToJ[i]);
        EXPECT_EQ(taktilo_ascii2braille('k' + i), aToJ[i] | 0x04);
    }
    // Digits are a to j moved down one row (1 = dot 2 ... 0 = dots 3 5 6).
    for (int i = 0; i < 9; ++i) EXPECT_EQ(taktilo_ascii2braille('1' + i), aToJ[i] << 1) << i;
    EXPECT_EQ(taktilo_ascii2braille('0'), aToJ[9] << 1);
    for (int c = 'a'; c <= 'z'; ++c) {
        EXPECT_EQ(taktilo_ascii2braille(c - 0x20), taktilo_ascii2braille(c) | 0x40) << char(c);       // capitals: dot 7
        EXPECT_EQ(taktilo_ascii2braille(c - 0x60), taktilo_ascii2braille(c - 0x20) | 0x80) << char(c); // controls: dot 8
    }
    for (int c : {0x00, 0x1B, 0x1C, 0x1D, 0x1E}) EXPECT_EQ(taktilo_ascii2braille(c), taktilo_ascii2braille(c + 0x40) | 0x80);
    int withDot8 = 0;
    for (int c = 0x80; c <= 0xFF; ++c) withDot8 += (taktilo_ascii2braille(c) & 0x80) != 0;
    EXPECT_EQ(withDot8, 96);
    for (int c = 0; c < 256; ++c) {
        EXPECT_NE(taktilo_ascii2braille(c), 0xBA);
        EXPECT_NE(taktilo_ascii2braille(c), 0xBD);
    }
}

TEST(Table, ReverseIsZeroUntilTheFirstLoadThenFollowsTheRules)
{
    for (int d = 0; d < 256; ++d) ASSERT_EQ(taktilo_braille2ascii(d), 0) << d;
    taktilo_usetable(nullptr);
    EXPECT_EQ(taktilo_braille2ascii(0x01), 'a');
    EXPECT_EQ(taktilo_braille2ascii(0x00), ' ');
    EXPECT_EQ(taktilo_braille2ascii(0xFF), 0xDB);  // 0xA7, 0xB6, 0xDB share it: the highest wins
    EXPECT_EQ(taktilo_braille2ascii(0xBA), 0);     // no character reaches it
    EXPECT_EQ(taktilo_braille2ascii(0xBD), 0);
    for (int c = 0; c < 256; ++c) {
        unsigned char back = taktilo_braille2ascii(taktilo_ascii2braille(c));
        EXPECT_EQ(taktilo_ascii2braille(back), taktilo_ascii2braille(c));
        EXPECT_GE(back, c);
    }
}

TEST(Table, FilesOfWrongAndRightLength)
{
    auto shortFile = table_file(identity(255));
    taktilo_usetable(shortFile.c_str());
    EXPECT_EQ(taktilo_ascii2braille('a'), 0x01);  // refused: the built-in table stays

    auto longer = identity(300);
    longer[0x61] = 0x3F;
    longer[299] = 0x01;  // beyond 256: ignored
    auto longFile = table_file(longer);
    taktilo_usetable(longFile.c_str());
    EXPECT_EQ(taktilo_ascii2braille('a'), 0x3F);
    EXPECT_EQ(taktilo_ascii2braille('b'), 'b');
    EXPECT_EQ(taktilo_ascii2braille(0xFF), 0xFF);

    taktilo_usetable("/nonexistent/table");
    EXPECT_EQ(taktilo_ascii2braille('a'), 0x3F);  // unreadable: the file table stays
    std::remove(shortFile.c_str());
    std::remove(longFile.c_str());
}

TEST(Table, ReverseEntriesLeftOverAndOverwritten)
{
    taktilo_usetable(nullptr);  // built-in: 0xFF -> 0xDB, 0xBA unreached
    auto shared = identity();
    shared[0x41] = 0x42;  // 'A' and 'B' share 0x42: 'B' wins; 0x41 is reached by nobody
    shared[0x01] = 0x02;  // dots 0x01 now reached by nobody
    shared[0xBA] = 0x00;
    auto sharedFile = table_file(shared);
    taktilo_usetable(sharedFile.c_str());
    EXPECT_EQ(taktilo_braille2ascii(0x42), 'B');
    EXPECT_EQ(taktilo_braille2ascii(0x01), 'a');   // left over from the built-in table
    EXPECT_EQ(taktilo_braille2ascii(0x02), 0x02);  // 0x01 and 0x02 share it: the higher wins
    EXPECT_EQ(taktilo_braille2ascii(0x00), 0xBA);
    taktilo_usetable(nullptr);  // keeps the file table, rebuilds the same reverse
    EXPECT_EQ(taktilo_ascii2braille(0x41), 0x42);
    EXPECT_EQ(taktilo_braille2ascii(0x42), 'B');

    auto identityFile = table_file(identity());
    taktilo_usetable(identityFile.c_str());
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(taktilo_ascii2braille(x), x);
        EXPECT_EQ(taktilo_braille2ascii(x), x);  // every dots byte reached: nothing left over
    }
    std::remove(sharedFile.c_str());
    std::remove(identityFile.c_str());
}

TEST(Table, OnlyRegularFilesAreRead)
{
    // A FIFO without a writer, a device that never ends and one that is
    // empty: each is refused at once and the table in force stays.
    char dir[] = "/tmp/taktilo-table-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto shifted = identity();
    shifted['a'] = 0x2A;
    const auto file = table_file(shifted);
    for (const std::string &path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), std::string(dir)}) {
        taktilo_usetable(file.c_str());
        const auto start = std::chrono::steady_clock::now();
        taktilo_usetable(path.c_str());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << path;
        EXPECT_EQ(taktilo_ascii2braille('a'), 0x2A) << path;
    }
    std::remove(file.c_str());
    std::filesystem::remove_all(dir);
}

TEST(Table, TheLogSaysWhichTableIsInForce)
{
    // Every call says which table is in force afterwards; a file of more
    // than 256 bytes is loaded with a warning, one of exactly 256 without.
    auto exact = table_file(identity(256));
    auto longer = table_file(identity(257));
    auto shorter = table_file(identity(255));
    struct Case {
        const char *name;  // nullptr: taktilo_usetable(NULL)
        std::string log;
    } cases[] = {
        {nullptr, "info: Dot Translation Table: built-in\n"},
        {"/nonexistent/table", "error: Cannot read dot translation table '/nonexistent/table': using built-in\n"},
        {shorter.c_str(), "error: Bad format for tanslation table file " + shorter +
                              " length = 255\ninfo: Dot Translation Table: built-in\n"},
        {exact.c_str(), "info: Dot Translation Table: " + exact + "\n"},
        {nullptr, "info: Dot Translation Table: " + exact + "\n"},
        {"/nonexistent/table", "error: Cannot read dot translation table '/nonexistent/table': using " + exact + "\n"},
        {shorter.c_str(), "error: Bad format for tanslation table file " + shorter + " length = 255\ninfo: Dot " +
                              "Translation Table: " + exact + "\n"},
        {longer.c_str(), "info: Dot Translation Table: " + longer + "\nerror: Translation table file " + longer +
                             " holds 257 bytes, not 256: its first 256 are used\n"},
        {nullptr, "info: Dot Translation Table: " + longer + "\n"},
    };
    for (const auto &c : cases) {
        const std::string log = testsupport::capture_log("TAKTILO_LOG", [&] { taktilo_usetable(c.name); });
        EXPECT_EQ(testsupport::log_lines(log, "libtaktilo: "), c.log) << (c.name ? c.name : "NULL");
    }
    for (const auto &file : {exact, longer, shorter}) std::remove(file.c_str());
}

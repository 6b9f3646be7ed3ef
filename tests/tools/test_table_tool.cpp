// taktilo-table and the tables made with it at build time: the cells are
// the ones liblouis itself gives the same characters, asked here directly.
#include "sandbox.h"
#include "taktilo.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <liblouis.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// liblouis (3.24) loses the copies it makes of a metadata field that a
// table's header repeats (the Norwegian and Hebrew tables name three
// languages); the leak checker of the sanitizer build is told so, and
// keeps quiet about it.
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions()
{
    // The pattern matches a function in the stack that allocated the memory, so leaks from
    // anywhere else are still reported.
    return "leak:lou_getTableInfo\n";
}
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_options()
{
    return "print_suppressions=0";
}

namespace {

using testsupport::read_file;

// status is the exit status, or -1 when the program did not exit normally; err is all it wrote to
// standard error.
struct ToolRun {
    int status;
    std::string err;
};

// The arguments go to the shell unquoted, so one string can carry several words. Each run
// overwrites table.err in the current directory, which is why its text is copied into the result
// at once.
ToolRun tool(const std::string &arguments)
{
    const std::string command = std::string("'") + TAKTILO_TABLE_PATH + "' " + arguments + " 2>table.err";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit status: on Linux an exit with 2 arrives as
    // 512. The -1 equals none of the statuses the tests expect.
    return ToolRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file("table.err")};
}

// liblouis's cell for one character, dots 1 to 8.
unsigned char louis_dots(const char *tables, char32_t c)
{
    widechar in = static_cast<widechar>(c), out = 0;
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. On failure the test is marked failed and the function still returns.
    EXPECT_EQ(lou_charToDots(tables, &in, &out, 1, 0), 1) << tables;
    // Dot n is bit n-1, so dots 1 to 8 fill the low byte; the mask drops the higher bit with which
    // liblouis marks a dot pattern.
    return static_cast<unsigned char>(out & 0xFF);
}

// A byte of the table, and the character it stands for in the encoding.
struct Letter {
    // Unsigned, so that 0xE4 indexes position 228 of a table and not a negative one.
    unsigned char byte;
    char32_t character;
};

}  // namespace

TEST(TableTool, GeneratedGermanTableHasLiblouisCells)
{
    const std::string path = std::string(TAKTILO_TABLE_DIR) + "/de-latin1.tbl";
    const std::string bytes = read_file(path);
    // ASSERT, because the loop below indexes the string with bytes up to 0xFC.
    ASSERT_EQ(bytes.size(), 256u);
    const Letter letters[] = {{'a', U'a'}, {'Z', U'Z'}, {'1', U'1'}, {0xE4, U'ä'}, {0xF6, U'ö'},
                              {0xFC, U'ü'}, {0xDF, U'ß'}, {0xC4, U'Ä'}, {'?', U'?'}, {' ', U' '}};
    // The library loads the same file, so the loop checks both the bytes on disk and the cells the
    // library answers from them.
    taktilo_usetable(path.c_str());
    for (const auto &l : letters) {
        const unsigned char want = louis_dots("de-de-comp8.ctb", l.character);
        EXPECT_EQ(static_cast<unsigned char>(bytes[l.byte]), want) << int(l.byte);
        EXPECT_EQ(taktilo_ascii2braille(l.byte), want) << int(l.byte);
    }
    EXPECT_NE(bytes['a'], bytes[0xE4]);  // the letters are told apart
}

TEST(TableTool, EveryBuiltTableIsThereWith256Bytes)
{
    for (const char *name : {"en-latin1.tbl", "de-latin1.tbl", "fr-latin1.tbl", "es-latin1.tbl"})
        EXPECT_EQ(read_file(std::string(TAKTILO_TABLE_DIR) + "/" + name).size(), 256u) << name;
}

TEST(TableTool, EncodingsPlaceTheCharactersAtTheirBytes)
{
    testsupport::Sandbox sandbox;
    struct Case {
        const char *encoding, *tables;
        // The tables string serves twice: as the tool's argument and as the list liblouis is asked
        // about directly.
        std::vector<Letter> letters;
    } cases[] = {
        {"cp437", "de-de-comp8.ctb", {{0x84, U'ä'}, {0x81, U'ü'}, {0xE1, U'ß'}, {'a', U'a'}}},
        {"cp850", "de-de-comp8.ctb", {{0x94, U'ö'}, {0x8E, U'Ä'}, {'b', U'b'}}},
        {"iso-8859-15", "fr-bfu-comp8.utb", {{0xBD, U'œ'}, {0xE9, U'é'}, {'e', U'e'}}},
        {"ISO-8859-1", "fr-bfu-comp8.utb", {{0xE9, U'é'}, {0xE0, U'à'}}},
    };
    for (const auto &c : cases) {
        ToolRun r = tool(std::string("--encoding ") + c.encoding + " --output out.tbl " + c.tables);
        // out.tbl is reused by every case; stopping here keeps a failed run from being judged by
        // the file of the case before it.
        ASSERT_EQ(r.status, 0) << c.encoding << ": " << r.err;
        const std::string bytes = read_file("out.tbl");
        ASSERT_EQ(bytes.size(), 256u) << c.encoding;
        for (const auto &l : c.letters) {
            const unsigned char want = louis_dots(c.tables, l.character);
            EXPECT_NE(want, 0) << c.encoding << " " << int(l.byte);  // a real cell, not a blank
            EXPECT_EQ(static_cast<unsigned char>(bytes[l.byte]), want) << c.encoding << " " << int(l.byte);
        }
    }
}

TEST(TableTool, LatinOneIsTheDefaultAndUnknownCharactersGetAllDots)
{
    testsupport::Sandbox sandbox;
    ASSERT_EQ(tool("--output default.tbl de-de-comp8.ctb").status, 0);
    ASSERT_EQ(tool("--encoding ISO-8859-1 --output latin1.tbl de-de-comp8.ctb").status, 0);
    EXPECT_EQ(read_file("default.tbl"), read_file("latin1.tbl"));
    // The Greek table knows no Latin-1 letter beyond ASCII.
    ToolRun greek = tool("--output greek.tbl el.ctb");
    ASSERT_EQ(greek.status, 0);
    // Byte 0xE9 is é in the default encoding. The unknown cell does not make the run fail: the
    // status stays 0 and only the count on standard error tells of it.
    EXPECT_EQ(static_cast<unsigned char>(read_file("greek.tbl")[0xE9]), TAKTILO_UNKNOWN_DOTS);
    EXPECT_NE(greek.err.find("characters not in the table: all eight dots"), std::string::npos) << greek.err;
}

TEST(TableTool, Failures)
{
    testsupport::Sandbox sandbox;
    ToolRun encoding = tool("--encoding no-such-encoding --output x.tbl de-de-comp8.ctb");
    EXPECT_EQ(encoding.status, 1);
    // The whole of standard error is compared, so one extra line from the tool would fail this.
    EXPECT_EQ(encoding.err, "taktilo-table: unknown encoding no-such-encoding\n");
    ToolRun table = tool("--output x.tbl no-such-table.ctb");
    EXPECT_EQ(table.status, 1);
    EXPECT_EQ(table.err, "taktilo-table: Cannot compile text table: Cannot resolve table 'no-such-table.ctb'\n");
    ToolRun usage = tool("");
    EXPECT_EQ(usage.status, 2);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(usage.err.rfind("usage: taktilo-table", 0), 0u) << usage.err;
    // The output is opened only after the table is built. The exact text below therefore also
    // needs a table that knows every Latin-1 character, or the line with the counts would come
    // first.
    ToolRun unwritable = tool("--output /nonexistent/dir/x.tbl fr-bfu-comp8.utb");
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "taktilo-table: cannot write /nonexistent/dir/x.tbl: No such file or directory\n");
}

TEST(TableTool, HelpAndVersionAnswerOnStandardOutput)
{
    testsupport::Sandbox sandbox;
    const std::string path = TAKTILO_TABLE_PATH;
    struct Case {
        const char *argument;
        std::string out;
    } cases[] = {
        {"--version", "taktilo-table (libtaktilo) " TAKTILO_VERSION "\n"},
        {"--help", "usage: taktilo-table [--encoding NAME] [--output FILE] TABLES\n"},
    };
    for (const auto &c : cases) {
        const std::string command = "'" + path + "' " + c.argument + " >table.out 2>table.err";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << c.argument;
        EXPECT_EQ(WEXITSTATUS(raw), 0) << c.argument;
        // Only the beginning is compared, since --help goes on after its first line.
        EXPECT_EQ(read_file("table.out").substr(0, c.out.size()), c.out) << c.argument;
        EXPECT_EQ(read_file("table.err"), "") << c.argument;
    }
}

// --list: the installed literary tables, each with the language its own
// metadata gives, and no computer braille table among them.
TEST(TableTool, ListNamesTheLiteraryTablesWithTheirLanguage)
{
    testsupport::Sandbox sandbox;
    const std::string command = std::string("'") + TAKTILO_TABLE_PATH + "' --list >list.out 2>list.err";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(read_file("list.err"), "");
    std::istringstream lines(read_file("list.out"));
    std::map<std::string, std::string> languages;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string language, name;
        // Extraction skips the padding between columns and leaves the description unread. The "-"
        // printed for a missing language keeps the name in second place.
        fields >> language >> name;
        languages[name] = language;
        const std::string path = std::string(TAKTILO_LOUIS_TABLES) + "/" + name;
        char *type = lou_getTableInfo(path.c_str(), "type");
        char *own = lou_getTableInfo(path.c_str(), "language");
        EXPECT_STREQ(type, "literary") << line;
        EXPECT_EQ(language, own ? own : "-") << line;
        // liblouis hands over allocated strings, or null for a missing field, which free accepts.
        std::free(type);
        std::free(own);
    }
    // A missing name yields an empty string here and fails, so an empty list, for which the loop
    // checks nothing, cannot pass.
    EXPECT_EQ(languages["en-ueb-g2.ctb"], "en");
    EXPECT_EQ(languages["de-g2.ctb"], "de");
    EXPECT_EQ(languages["ar-ar-g2.ctb"], "ar");
    // count looks a name up without inserting it, as the brackets would.
    EXPECT_EQ(languages.count("en-us-comp8.ctb"), 0u);
    EXPECT_EQ(languages.count("de-de-comp8.ctb"), 0u);
}

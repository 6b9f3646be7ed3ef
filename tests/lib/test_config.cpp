// The configuration reader: line syntax, item lookup, diagnostics, files.
#include "config.h"
#include "reconnect.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The settings and messages of one test run live in these globals, because the item table holds
// plain function pointers and the two message handlers capture nothing. Whatever one test leaves
// here is seen by the next, so a test that looks at them calls reset() first.
std::optional<std::string> device, driver, table, reconnectSetting;
// Complaints about a line's contents are kept apart from failures to open a file, so a test can
// check that one kind occurred and the other did not.
std::vector<std::string> lineMessages, openMessages;

int set_device(config::Reader &r, const char *d) { return config::config_set_string(r, device, d); }
int set_driver(config::Reader &r, const char *d) { return config::config_set_string(r, driver, d); }
int set_table(config::Reader &r, const char *d) { return config::config_set_string(r, table, d); }
// The word is checked by reconnect::set_switch before it is stored, unlike the three setters
// above, which hand their operand to config_set_string; an unknown word comes out as an invalid
// operand.
int set_reconnect(config::Reader &r, const char *d) { return reconnect::set_switch(r, reconnectSetting, d); }
// Result 2 is what the reader words as "Invalid operand specified"; the "bad-operand x" case
// depends on it.
int invalid(config::Reader &, const char *) { return 2; }
// 7 is a result the reader has no wording for, so it must end in the internal-error message. The
// test line gives no operand, which shows that the setter is called even then.
int broken(config::Reader &, const char *) { return 7; }

// The pair of null pointers ends the table; a new item has to go before it.
const config::config_item items[] = {
    {"braille-device", set_device}, {"braille-driver", set_driver}, {"dot-translation", set_table},
    {"bad-operand", invalid},       {"broken-item", broken},        {"braille-reconnect", set_reconnect},
    {nullptr, nullptr},
};

// Each call gives a new Reader, but all of them report into the same two message vectors.
config::Reader reader()
{
    return config::Reader{items, [](const char *m) { lineMessages.emplace_back(m); },
                          [](const char *m) { openMessages.emplace_back(m); }};
}

// Has to run before a reader is used, and again for each row of a table test. Otherwise a row that
// sets nothing would still show the previous row's value, and the message counts would add up.
void reset()
{
    device.reset();
    driver.reset();
    table.reset();
    reconnectSetting.reset();
    lineMessages.clear();
    openMessages.clear();
}

// Creates a file of its own for each call and returns its path; the caller removes it. The
// contents are written by length, so NUL bytes reach the file too.
std::string temp_file(const std::string &contents)
{
    // An array and not a pointer to a literal, since mkstemp writes the final name over the X's.
    char name[] = "/tmp/taktilo-conf-XXXXXX";
    int fd = mkstemp(name);
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    close(fd);
    return name;
}

// The lines config_read_lines finds in a file holding `contents`.
std::vector<std::string> lines_of(const std::string &contents)
{
    auto name = temp_file(contents);
    std::vector<std::string> lines;
    std::FILE *f = std::fopen(name.c_str(), "r");
    // The vector travels through the untyped context pointer, as the callback captures nothing.
    // Each line is copied as a C string, so whatever follows a NUL inside it is left out of the
    // result.
    config::config_read_lines(
        f, [](char *line, void *ctx) { static_cast<std::vector<std::string> *>(ctx)->emplace_back(line); }, &lines);
    std::fclose(f);
    std::remove(name.c_str());
    return lines;
}

// Processes files holding `contents`, one after the other, with one reader.
void process_files(std::initializer_list<std::string> contents)
{
    // One reader serves all the files, so values from a later file land on top of those from an
    // earlier one.
    auto r = reader();
    for (const std::string &c : contents) {
        auto name = temp_file(c);
        config::config_process_file(r, name.c_str());
        std::remove(name.c_str());
    }
}

}  // namespace

TEST(ConfigLine, TableOfLines)
{
    // In each row, driver is the value expected after that single line, starting from nothing set.
    // For example "braille-driver e#u" gives "e", as the # starts a comment even inside a word.
    // Messages quote the item as it was typed, while the lookup ignores case.
    struct Case {
        const char *line;
        std::optional<std::string> driver;
        const char *message;  // nullptr: no diagnostic
    } cases[] = {
        {"braille-driver eu", "eu", nullptr},
        {"BRAILLE-DRIVER eu", "eu", nullptr},
        {"Braille-Driver eu", "eu", nullptr},
        {"braille-driver eu    # the EuroBraille driver", "eu", nullptr},
        {"# braille-driver eu", std::nullopt, nullptr},
        {"braille-driver e#u", "e", nullptr},
        {"braille-driver\teu", "eu", nullptr},
        {" \t braille-driver \t eu \t ", "eu", nullptr},
        {"braille-driver LibTaktiloEU", "LibTaktiloEU", nullptr},
        {"", std::nullopt, nullptr},
        {"   \t ", std::nullopt, nullptr},
        {"braille-driver", std::nullopt, "Operand not supplied for configuration item 'braille-driver'."},
        {"BRAILLE-driver  # none", std::nullopt, "Operand not supplied for configuration item 'BRAILLE-driver'."},
        {"braille-driver eu al", std::nullopt, "Too many operands supplied for configuration item 'braille-driver'."},
        {"braille-drivers eu", std::nullopt, "Unknown configuration item: 'braille-drivers'."},
        {"bad-operand x", std::nullopt, "Invalid operand specified for configuration item 'bad-operand'."},
        {"broken-item", std::nullopt, "Internal error: unsupported configuration file error code: 7"},
    };
    for (const auto &c : cases) {
        reset();
        auto r = reader();
        // A writable copy, because c.line points to a literal, which must not be modified.
        std::string line = c.line;
        config::config_process_line(r, line.data());
        EXPECT_EQ(driver, c.driver) << c.line;
        if (c.message) {
            // ASSERT, because the next line reads element 0, which an empty vector does not have.
            ASSERT_EQ(lineMessages.size(), 1u) << c.line;
            EXPECT_EQ(lineMessages[0], c.message);
        } else {
            // Reading element 0 here is in order: the streamed text is evaluated only when the
            // check fails, and then there is at least one message.
            EXPECT_TRUE(lineMessages.empty()) << c.line << ": " << lineMessages[0];
        }
    }
}

TEST(ConfigLine, FaultyLineKeepsTheEarlierValue)
{
    reset();
    auto r = reader();
    // The first line is valid; b has one operand too many and c has none. Neither may store
    // anything, not even b's first operand "al".
    std::string a = "braille-driver eu", b = "braille-driver al ht", c = "braille-driver";
    config::config_process_line(r, a.data());
    config::config_process_line(r, b.data());
    config::config_process_line(r, c.data());
    EXPECT_EQ(driver, "eu");
    EXPECT_EQ(lineMessages.size(), 2u);

    // The reconnect switch alike: a word it does not know keeps "no".
    for (std::string line : {"braille-reconnect no", "braille-reconnect never", "braille-reconnect no yes",
                             "braille-reconnect"})
        config::config_process_line(r, line.data());
    EXPECT_TRUE(reconnect::switched_off(reconnectSetting));
    // Two messages from the driver lines plus one for each of the three faulty reconnect lines;
    // the valid "braille-reconnect no" adds none.
    EXPECT_EQ(lineMessages.size(), 5u);
}

TEST(ConfigLine, ReconnectSwitchTakesItsEightWordsInAnyCase)
{
    // Every row starts unset, which counts as on. A rejected line therefore leaves off at false,
    // even "braille-reconnect no yes", whose first word alone would have switched it off.
    struct Case {
        const char *line;
        bool off;             // reconnecting switched off afterwards
        const char *message;  // nullptr: no diagnostic
    } cases[] = {
        {"", false, nullptr},  // unset: on
        {"braille-reconnect yes", false, nullptr},
        {"braille-reconnect ON", false, nullptr},
        {"braille-reconnect True", false, nullptr},
        {"braille-reconnect 1", false, nullptr},
        {"braille-reconnect no", true, nullptr},
        {"braille-reconnect OFF", true, nullptr},
        {"braille-reconnect False", true, nullptr},
        {"braille-reconnect 0", true, nullptr},
        {"braille-reconnect never", false, "Invalid operand specified for configuration item 'braille-reconnect'."},
        {"braille-reconnect 2", false, "Invalid operand specified for configuration item 'braille-reconnect'."},
        {"braille-reconnect no yes", false, "Too many operands supplied for configuration item 'braille-reconnect'."},
        {"braille-reconnect", false, "Operand not supplied for configuration item 'braille-reconnect'."},
    };
    for (const auto &c : cases) {
        reset();
        auto r = reader();
        std::string line = c.line;
        config::config_process_line(r, line.data());
        EXPECT_EQ(reconnect::switched_off(reconnectSetting), c.off) << c.line;
        if (c.message) {
            ASSERT_EQ(lineMessages.size(), 1u) << c.line;
            EXPECT_EQ(lineMessages[0], c.message);
        } else {
            EXPECT_TRUE(lineMessages.empty()) << c.line << ": " << lineMessages[0];
        }
    }
}

TEST(ConfigLine, TokeniserLeavesTheApplicationsStrtokAlone)
{
    reset();
    // strtok keeps its position in hidden state shared by the process. This scan is left half done
    // while the reader splits a line; had the reader used strtok as well, the last call would not
    // find "two".
    char outer[] = "one two three";
    ASSERT_STREQ(std::strtok(outer, " "), "one");
    auto r = reader();
    std::string line = "braille-device /dev/ttyUSB0";
    config::config_process_line(r, line.data());
    EXPECT_EQ(device, "/dev/ttyUSB0");
    EXPECT_STREQ(std::strtok(nullptr, " "), "two");
}

TEST(ConfigFile, LinesOfAnyLengthAndTheLastLineWithoutLineFeed)
{
    std::string longLine(1000, 'x');
    // Three endings in one file: LF after 1000 characters, CR LF, and none at all. Neither CR nor
    // LF may remain in the lines.
    EXPECT_EQ(lines_of(longLine + "\nsecond\r\nlast line"), (std::vector<std::string>{longLine, "second", "last line"}));
}

TEST(ConfigFile, NulBytesInsideLinesDoNotStopOrGrowTheReader)
{
    // Found by fuzzing: a reader that measured lines with strlen doubled its
    // buffer on every line holding a NUL, until memory ran out.
    std::string contents;
    // The length 7 is given because a string built from the literal alone would end at the NUL.
    // With a buffer doubling on each line, 80 such lines would exceed any memory.
    for (int i = 0; i < 80; ++i) contents += std::string("$\0junk\n", 7);
    // 17 characters of setting, the NUL, eight more characters and the line feed make 27; the
    // length must follow any change to the text.
    contents += std::string("braille-driver eu\0 ignored\n", 27);
    const auto lines = lines_of(contents);
    ASSERT_EQ(lines.size(), 81u);
    EXPECT_EQ(lines[0], "$");
    EXPECT_EQ(lines[80], "braille-driver eu");
}

TEST(ConfigFile, SecondFileOverridesItemByItem)
{
    reset();
    // The second file names only the driver, so the device from the first must survive while "eu"
    // gives way to "al".
    process_files({"braille-device /dev/ttyS1\nbraille-driver eu\n", "# local settings\nbraille-driver\tal\n"});
    EXPECT_EQ(device, "/dev/ttyS1");
    EXPECT_EQ(driver, "al");
    EXPECT_FALSE(table);
    EXPECT_TRUE(lineMessages.empty());
}

TEST(ConfigFile, EmptyAndCommentOnlyFilesSetNothing)
{
    reset();
    process_files({"", "# nothing here\n   # nor here\n\n"});
    EXPECT_FALSE(device || driver || table);
    EXPECT_TRUE(lineMessages.empty());
    EXPECT_TRUE(openMessages.empty());
}

TEST(ConfigFile, MissingFileIsSilentOtherOpenFailuresAreReported)
{
    reset();
    auto r = reader();
    config::config_process_file(r, "/nonexistent-dir/libtaktilo.conf");
    EXPECT_TRUE(openMessages.empty());

    // A link that points at itself exists but cannot be opened.
    std::string loop = "/tmp/taktilo-loop-" + std::to_string(getpid());
    // Clears a link left by an earlier process with the same id, since create_symlink throws when
    // the name is taken.
    std::filesystem::remove(loop);
    std::filesystem::create_symlink(loop, loop);
    config::config_process_file(r, loop.c_str());
    ASSERT_EQ(openMessages.size(), 1u);
    EXPECT_EQ(openMessages[0], "Cannot open configuration file '" + loop + "': Too many levels of symbolic links");
    std::filesystem::remove(loop);
}

TEST(ConfigFile, OnlyRegularFilesAreRead)
{
    // A FIFO without a writer would block, /dev/zero and /dev/urandom never
    // end: each is reported as a file that cannot be read, at once.
    reset();
    char dir[] = "/tmp/taktilo-conf-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto r = reader();
    // The directory itself is in the list too: on Linux fopen can open one for reading, so a
    // successful open alone does not show that there is a file to read.
    const std::string paths[] = {fifo, "/dev/zero", "/dev/urandom", dir};
    for (const std::string &path : paths) config::config_process_file(r, path.c_str());
    // One message per path, in the order of the list, which lets the loop below pair them by
    // index; the count is checked first so that no index runs past the end.
    ASSERT_EQ(openMessages.size(), std::size(paths));
    for (std::size_t i = 0; i < std::size(paths); ++i)
        EXPECT_EQ(openMessages[i], "Cannot open configuration file '" + paths[i] + "': not a regular file");
    EXPECT_FALSE(device || driver || table);
    std::filesystem::remove_all(dir);
}

TEST(ConfigFile, OverlongLineIsReportedAndSkipped)
{
    // The bound itself is taken, with either line ending; one byte more is
    // reported and skipped like any faulty line, and reading goes on.
    const std::string value(4096 - std::string("braille-device ").size(), 'd');
    reset();
    // The value is 4096 - 15 = 4081 characters, so the first line has exactly 4096 bytes before
    // its CR LF and is taken. The driver line of 5015 bytes is refused, and so is the second
    // device line, which the added "e" brings to 4097.
    process_files({"braille-device " + value + "\r\nbraille-driver " + std::string(5000, 'x') +
                   "\nbraille-device " + value + "e\nbraille-driver eu\ndot-translation " + value + "\r"});
    EXPECT_EQ(device, value);
    // Comes from the line after two skipped ones, so the reader found the next line's start again.
    EXPECT_EQ(driver, "eu");
    EXPECT_FALSE(table);  // the last line, CR and all, is one byte over
    EXPECT_EQ(lineMessages, (std::vector<std::string>(3, "Configuration line longer than 4096 bytes: skipped.")));
    // A line far longer than memory allows to hold twice is read in bounded room.
    reset();
    // 1 << 22 is 4194304 bytes, all of them comment. The length is still reported, as the bound
    // applies to the line before its contents count.
    process_files({std::string(1 << 22, '#') + "\nbraille-driver al\n"});
    EXPECT_EQ(driver, "al");
    EXPECT_EQ(lineMessages.size(), 1u);
}

// UTF-8 text through the exported functions, on the recording test driver
// (code "fk"), with and without a liblouis text table.
#include "fake/fake_record.h"
#include "sandbox.h"
#include "taktilo.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using testsupport::Sandbox;

namespace {

FakeRecord &fake()
{
    void *module = dlopen("libtaktilofk-7.so", RTLD_NOW | RTLD_NOLOAD);
    if (!module) throw std::runtime_error("the test driver is not loaded");
    auto *record = static_cast<FakeRecord *>(dlsym(module, "fake_record"));
    dlclose(module);
    return *record;
}

constexpr unsigned char unknown = TAKTILO_UNKNOWN_DOTS;

// One expected cell: either the 8-bit table's cell of a character, or dots.
struct Cell {
    bool viaTable;
    unsigned char value;
    char text;
};
Cell ch(unsigned char c) { return {true, c, static_cast<char>(c)}; }
Cell dots(unsigned char d) { return {false, d, '?'}; }

struct Case {
    const char *name;
    std::string bytes;  // the text, NUL bytes included
    std::vector<Cell> cells;
};

// Writes the text from a heap block of exactly its length, so that a read
// past the end is caught by the address sanitizer.
int write_exact(const std::string &bytes)
{
    auto block = std::make_unique<char[]>(bytes.size() ? bytes.size() : 1);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return taktilo_writeutf8(block.get(), static_cast<int>(bytes.size()));
}

void expect_cells(const FakeRecord &r, const std::vector<Cell> &cells, const char *name)
{
    ASSERT_EQ(r.cells, 40) << name;
    for (std::size_t i = 0; i < 40; ++i) {
        Cell want = i < cells.size() ? cells[i] : ch(' ');
        unsigned char wantDots = want.viaTable ? taktilo_ascii2braille(want.value) : want.value;
        EXPECT_EQ(r.dots[i], wantDots) << name << " cell " << i;
        EXPECT_EQ(r.text[i], want.text) << name << " cell " << i;
    }
}

void run(const std::vector<Case> &cases)
{
    for (const auto &c : cases) {
        int taken = write_exact(c.bytes);
        taktilo_render();
        EXPECT_EQ(taken, static_cast<int>(c.cells.size())) << c.name;
        std::vector<Cell> shown(c.cells.begin(), c.cells.begin() + std::min<std::size_t>(c.cells.size(), 40));
        expect_cells(fake(), shown, c.name);
    }
}

std::vector<Cell> repeat(Cell cell, std::size_t n) { return std::vector<Cell>(n, cell); }

class Utf8 : public ::testing::Test {
protected:
    void open(const std::string &extra = "")
    {
        sandbox.display_config("braille-driver fk\n" + extra);
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    void TearDown() override { taktilo_close(); }
    Sandbox sandbox;
};

}  // namespace

TEST_F(Utf8, TextWithoutATextTable)
{
    open();
    std::string longer;
    for (int i = 0; i < 50; ++i) longer += "\xC3\xA9";  // 50 times é on 40 cells
    run({
        {"ascii", "abc", {ch('a'), ch('b'), ch('c')}},
        {"latin-1", "h\xC3\xA9llo w\xC3\xB6rld",
         {ch('h'), ch(0xE9), ch('l'), ch('l'), ch('o'), ch(' '), ch('w'), ch(0xF6), ch('r'), ch('l'), ch('d')}},
        {"braille patterns", "\xE2\xA0\x81\xE2\xA0\x83\xE2\xA3\xBF\xE2\xA0\x80\xE2\xA2\xBA",
         {dots(0x01), dots(0x03), dots(0xFF), dots(0x00), dots(0xBA)}},
        {"greek, no table", "\xCE\xB1\xCE\xB2", {dots(unknown), dots(unknown)}},
        {"NUL inside", std::string("a\0b", 3), {ch('a'), ch(0x00), ch('b')}},
        {"longer than the display", longer, repeat(ch(0xE9), 50)},
        {"empty", "", {}},
    });
}

TEST_F(Utf8, IllFormedSequencesShowTheUnknownCellEach)
{
    open();
    run({
        {"stray continuation", "a\x80" "b", {ch('a'), dots(unknown), ch('b')}},
        {"two-byte start at the end", "a\xC3", {ch('a'), dots(unknown)}},
        {"three-byte sequence cut short", "\xE2\x82", {dots(unknown)}},
        {"four-byte sequence cut short, then a letter", "\xF0\x9F\x98x", {dots(unknown), ch('x')}},
        {"start followed by a letter", "\xC3z", {dots(unknown), ch('z')}},
        {"overlong slash", "\xC0\xAF", {dots(unknown), dots(unknown)}},
        {"overlong three-byte", "\xE0\x80\x80", {dots(unknown), dots(unknown), dots(unknown)}},
        {"surrogate", "\xED\xA0\x80", {dots(unknown), dots(unknown), dots(unknown)}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", repeat(dots(unknown), 4)},
        {"F5 and FF", "\xF5\xFF", {dots(unknown), dots(unknown)}},
        {"a four-byte character no table knows", "\xF0\x9F\x98\x80", {dots(unknown)}},
    });
}

TEST_F(Utf8, LengthIsHonouredAndLengthsOfZeroOrLessBlankTheLine)
{
    open();
    const char text[] = "h\xC3\xA9llo";
    EXPECT_EQ(taktilo_writeutf8(text, 2), 2);  // 'h' and the first byte of é, cut short
    taktilo_render();
    expect_cells(fake(), {ch('h'), dots(unknown)}, "cut at 2");
    for (int length : {0, -5}) {
        EXPECT_EQ(taktilo_writeutf8(text, length), 0);
        taktilo_render();
        expect_cells(fake(), {}, "blank");
    }
    EXPECT_EQ(taktilo_writeutf8(nullptr, 5), 0);
}

TEST_F(Utf8, DisplayShowsAndCountsTheWholeString)
{
    open();
    int writes = fake().writes;
    EXPECT_EQ(taktilo_displayutf8("\xE2\xA0\x81z\xC3\xBC"), 3);
    EXPECT_EQ(fake().writes, writes + 1);
    expect_cells(fake(), {dots(0x01), ch('z'), ch(0xFC)}, "display");
    taktilo_filter(0x80, 1);  // a later UTF-8 write rewrites every cell, as taktilo_write does
    EXPECT_EQ(taktilo_displayutf8(""), 0);
    expect_cells(fake(), {}, "display empty");
}

TEST_F(Utf8, GreekAndCyrillicThroughAMatchingTextTable)
{
    // Greek: alpha dot 1, beta dots 1-2, gamma dots 1-2-4-5; Latin letters
    // keep the 8-bit table; a Chinese character is in neither.
    open("text-table el.ctb\n");
    run({
        {"greek", "\xCE\xB1\xCE\xB2\xCE\xB3", {dots(0x01), dots(0x03), dots(0x1B)}},
        {"mixed", "a\xCE\xB1\xE4\xB8\xAD\xE2\xA0\x87",
         {ch('a'), dots(0x01), dots(unknown), dots(0x07)}},
        {"cyrillic, not in the greek table", "\xD0\xB6", {dots(unknown)}},
    });
    taktilo_close();
    // Russian: zhe dots 2-4-5, capital ZHE with dot 7, a dot 1, be dots 1-2.
    open("text-table ru.ctb\n");
    run({{"cyrillic", "\xD0\xB6\xD0\x96\xD0\xB0\xD0\xB1", {dots(0x1A), dots(0x5A), dots(0x01), dots(0x03)}}});
}

TEST_F(Utf8, ATableLiblouisCannotCompileFailsInitWithItsReason)
{
    struct Bad {
        std::string setting, reason;
    } cases[] = {
        {"no-such-table.ctb", "Cannot resolve table 'no-such-table.ctb'"},
        {"el.ctb,no-such-part.cti", "Cannot resolve table 'no-such-part.cti'"},
        {sandbox.path() + "/bad.ctb", sandbox.path() + "/bad.ctb:2: error: opcode 'nonsense' not defined."},
    };
    sandbox.write("bad.ctb", std::string("include en-chardefs.cti\nnonsense 1-2\n"));
    for (const auto &c : cases) {
        sandbox.display_config("braille-driver fk\ntext-table " + c.setting + "\n");
        EXPECT_EQ(taktilo_init(), 0) << c.setting;
        EXPECT_EQ(taktilo_geterror(), ("Cannot compile text table: " + c.reason).substr(0, 99)) << c.setting;
    }
}

TEST_F(Utf8, KeyCharacters)
{
    // An 8-bit table that gives every character no dots but 'a' dot 1: the
    // other chords are reached by no Latin-1 character.
    std::vector<std::uint8_t> table(256, 0x00);
    table['a'] = 0x01;
    sandbox.write("braille/sparse.tbl", table);
    open("dot-translation " + sandbox.path() + "/braille/sparse.tbl\ntext-table el.ctb\n");
    auto chord = [](int type, unsigned char d) { return taktilo_keychar(key_event{type, d, 0, 0}); };
    EXPECT_EQ(chord(KEY_DOTS, 0x01), 'a');
    EXPECT_EQ(chord(KEY_DOTS, 0x00), 0xFF);    // the highest of the characters without dots
    EXPECT_EQ(chord(KEY_DOTS, 0x03), 0x03B2);  // beta, from the text table
    EXPECT_EQ(chord(KEY_DOTS, 0xBA), 0x28BA);  // no table has it: the braille pattern
    for (int type : {KEY_NONE, KEY_ROUTING, KEY_COMMAND, KEY_DOTS_COMMAND}) EXPECT_EQ(chord(type, 0x01), -1);
}

TEST_F(Utf8, KeyCharactersWithTheBuiltInTable)
{
    open();
    auto chord = [](unsigned char d) { return taktilo_keychar(key_event{KEY_DOTS, d, 0, 0}); };
    EXPECT_EQ(chord(0x01), 'a');
    EXPECT_EQ(chord(0x41), 'A');
    EXPECT_EQ(chord(0xFF), 0xDB);    // as the reverse table has it
    EXPECT_EQ(chord(0xBA), 0x28BA);  // no character of the built-in table
    EXPECT_EQ(chord(0xBD), 0x28BD);
}

TEST_F(Utf8, NothingHappensWithoutAnOpenDisplay)
{
    EXPECT_EQ(taktilo_writeutf8("abc", 3), 0);
    EXPECT_EQ(taktilo_displayutf8("abc"), 0);
}

// Contracted braille through the exported calls: lines shown through a
// literary table compared with what liblouis itself gives, the cursor's
// cell, windows and panning, routing cells mapped back to the text, and
// chords typed on the display turned into text, on the recording test
// driver (code "fk") and on the virtual BrailleNote.
#include "fake/loaded_fake.h"
#include "sandbox.h"
#include "sim_fixture.h"
#include "taktilo.h"

#include <gtest/gtest.h>
#include <liblouis.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using testsupport::Sandbox;

namespace {

constexpr unsigned char cursor = TAKTILO_CURSOR_DOTS;

std::string utf8(const std::u32string &text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What liblouis gives for a text, asked directly.
struct Louis {
    std::vector<unsigned char> cells;
    std::vector<int> inputPos;   // per cell
    std::vector<int> outputPos;  // per character
};

Louis louis(const char *table, const std::u32string &text)
{
    std::vector<widechar> in(text.begin(), text.end());
    int inlen = static_cast<int>(in.size());
    int outlen = inlen * 16 + 16;
    std::vector<widechar> out(static_cast<std::size_t>(outlen));
    Louis l;
    l.inputPos.resize(out.size());
    l.outputPos.resize(in.size() + 1);
    EXPECT_EQ(lou_translate(table, in.data(), &inlen, out.data(), &outlen, nullptr, nullptr, l.outputPos.data(),
                            l.inputPos.data(), nullptr, dotsIO),
              1);
    EXPECT_EQ(inlen, static_cast<int>(in.size()));
    for (int j = 0; j < outlen; ++j) l.cells.push_back(static_cast<unsigned char>(out[static_cast<std::size_t>(j)] & 0xFF));
    l.inputPos.resize(static_cast<std::size_t>(outlen));
    l.outputPos.resize(in.size());
    return l;
}

std::vector<unsigned char> shown()
{
    const FakeRecord &r = fake();
    return std::vector<unsigned char>(r.dots, r.dots + r.cells);
}

// The cells of a window: `from` the line's cells, `count` of them, blank
// cells after them up to the display's width.
std::vector<unsigned char> window(const std::vector<unsigned char> &cells, std::size_t from, std::size_t count,
                                  std::size_t width)
{
    std::vector<unsigned char> w(width, 0);
    for (std::size_t i = 0; i < count && from + i < cells.size(); ++i) w[i] = cells[from + i];
    return w;
}

class Literary : public ::testing::Test {
protected:
    void open(const std::string &table, int width = 40)
    {
        setenv("FAKE_WIDTH", std::to_string(width).c_str(), 1);
        sandbox.display_config("braille-driver fk\n" + (table.empty() ? "" : "literary-table " + table + "\n"));
        ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    }
    void TearDown() override
    {
        taktilo_close();
        unsetenv("FAKE_WIDTH");
        unsetenv("FAKE_KEYS");
    }
    Sandbox sandbox;
};

struct Text {
    const char *table;
    std::u32string text;
};

}  // namespace

// The cells shown are liblouis's, and each routes back to the character
// liblouis says it stands for; the cell after the line routes to the end.
TEST_F(Literary, CellsAndRoutingAreLiblouisOwn)
{
    const std::vector<Text> cases{
        {"en-ueb-g2.ctb", U"The knowledge of the people, and their time."},
        {"de-g2.ctb", U"Das ist nicht schön und auch für alle"},
        {"ar-ar-g2.ctb", U"\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0627\u0644\u0628\u064a\u062a"},
        {"ru-ru-g1.ctb", U"\u041f\u0440\u0438\u0432\u0435\u0442, \u043a\u0430\u043a \u0434\u0435\u043b\u0430?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        open(c.table);
        const Louis want = louis(c.table, c.text);
        ASSERT_LE(want.cells.size(), 39u) << "the line must fit the display for this test";
        EXPECT_EQ(taktilo_showtext(utf8(c.text).c_str(), -1), static_cast<int>(want.cells.size()));
        EXPECT_EQ(shown(), window(want.cells, 0, want.cells.size(), 40));
        for (std::size_t j = 0; j < want.cells.size(); ++j)
            EXPECT_EQ(taktilo_textoffset(static_cast<int>(j)), want.inputPos[j]) << "cell " << j;
        EXPECT_EQ(taktilo_textoffset(static_cast<int>(want.cells.size())), static_cast<int>(c.text.size()));
        EXPECT_EQ(taktilo_textoffset(static_cast<int>(want.cells.size()) + 1), -1);
        EXPECT_EQ(taktilo_textoffset(40), -1);
        EXPECT_EQ(taktilo_textoffset(-1), -1);
        taktilo_close();
    }
}

// The contraction "the" is one cell for three characters: the cursor on
// any of them marks it; after the text it marks the blank cell after the
// line; past the text likewise.
TEST_F(Literary, TheCursorMarksTheCellOfItsCharacter)
{
    open("en-ueb-g2.ctb");
    const std::u32string text = U"the cat";
    const Louis want = louis("en-ueb-g2.ctb", text);
    ASSERT_EQ(want.cells, (std::vector<unsigned char>{0x2E, 0x00, 0x09, 0x01, 0x1E}));
    const struct {
        int cursor;
        int cell;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 2}, {6, 4}, {7, 5}, {1000, 5}, {-1, -1}, {-7, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cursor);
        EXPECT_EQ(taktilo_showtext("the cat", c.cursor), 5);
        std::vector<unsigned char> expected = window(want.cells, 0, 5, 40);
        if (c.cell >= 0) expected[static_cast<std::size_t>(c.cell)] |= cursor;
        EXPECT_EQ(shown(), expected);
        if (c.cell >= 0 && c.cell < 5) {
            EXPECT_EQ(want.outputPos[static_cast<std::size_t>(std::min(c.cursor, 6))], c.cell);
        }
    }
}

// A long line: the windows together are liblouis's cells, none is wider
// than the display, none cuts the cells of one character or contraction,
// panning goes through them and back, and every cell of every window
// routes to its character.
TEST_F(Literary, WindowsOfALongLineKeepContractionsWhole)
{
    open("en-ueb-g2.ctb");
    std::u32string text;
    while (text.size() < 600) text += U"The Knowledge of Time, the People and their Children. ";
    const Louis want = louis("en-ueb-g2.ctb", text);
    const std::string bytes = utf8(text);
    ASSERT_EQ(taktilo_showtext(bytes.c_str(), -1), static_cast<int>(want.cells.size()));

    std::vector<std::size_t> starts{0};
    std::size_t shortened = 0;
    for (;;) {
        const std::size_t from = starts.back();
        const std::vector<unsigned char> cells = shown();
        // The window's width: up to the end of the last whole expansion.
        std::size_t width = std::min<std::size_t>(40, want.cells.size() - from);
        if (from + width < want.cells.size())
            while (width > 0 && want.inputPos[from + width] == want.inputPos[from + width - 1]) --width;
        ASSERT_GT(width, 0u);
        if (width < 40 && from + width < want.cells.size()) ++shortened;
        EXPECT_EQ(cells, window(want.cells, from, width, 40)) << "window at " << from;
        for (std::size_t i = 0; i < width; ++i)
            EXPECT_EQ(taktilo_textoffset(static_cast<int>(i)), want.inputPos[from + i]) << "cell " << from + i;
        for (std::size_t i = width; i < 40; ++i)
            if (from + i != want.cells.size()) {
                EXPECT_EQ(taktilo_textoffset(static_cast<int>(i)), -1) << i;
            }
        if (!taktilo_pan(1)) break;
        starts.push_back(from + width);
    }
    EXPECT_GE(starts.size(), want.cells.size() / 40);
    EXPECT_GT(shortened, 0u) << "no window had to end early: the text does not test the rule";
    EXPECT_EQ(taktilo_pan(1), 0);
    for (std::size_t k = starts.size() - 1; k-- > 0;) {
        ASSERT_EQ(taktilo_pan(-1), 1);
        EXPECT_EQ(taktilo_textoffset(0), want.inputPos[starts[k]]);
    }
    EXPECT_EQ(taktilo_pan(-1), 0);
    EXPECT_EQ(taktilo_pan(0), 0);

    // A cursor far into the line shows its window, marked.
    const int far = static_cast<int>(text.size()) - 20;
    const std::size_t cell = static_cast<std::size_t>(want.outputPos[static_cast<std::size_t>(far)]);
    std::size_t k = 0;
    while (k + 1 < starts.size() && starts[k + 1] <= cell) ++k;
    taktilo_showtext(bytes.c_str(), far);
    const std::size_t width = (k + 1 < starts.size() ? starts[k + 1] : want.cells.size()) - starts[k];
    std::vector<unsigned char> expected = window(want.cells, starts[k], width, 40);
    expected[cell - starts[k]] |= cursor;
    EXPECT_EQ(shown(), expected);
}

// Cells of one character wider than the window: cut, since they cannot be
// kept whole. A character the table does not know is liblouis's escape of
// eight cells.
TEST_F(Literary, AnExpansionWiderThanTheWindowIsCut)
{
    open("en-ueb-g2.ctb", 6);
    const std::u32string text = U"x\u4e2dy";
    const Louis want = louis("en-ueb-g2.ctb", text);
    // x and y each with the grade 1 indicator before it, and the escape.
    ASSERT_EQ(want.inputPos, (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}));
    ASSERT_EQ(taktilo_showtext(utf8(text).c_str(), -1), 12);
    EXPECT_EQ(shown(), window(want.cells, 0, 2, 6));  // x alone: the escape does not fit beside it
    ASSERT_EQ(taktilo_pan(1), 1);
    EXPECT_EQ(shown(), window(want.cells, 2, 6, 6));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(taktilo_textoffset(i), 1);
    ASSERT_EQ(taktilo_pan(1), 1);
    EXPECT_EQ(shown(), window(want.cells, 8, 4, 6));
    const int offsets[] = {1, 1, 2, 2, 3, -1};  // the end after y
    for (int i = 0; i < 6; ++i) EXPECT_EQ(taktilo_textoffset(i), offsets[i]) << i;
    EXPECT_EQ(taktilo_pan(1), 0);
}

// A line that fills the display exactly with the cursor after it: the
// cursor's blank cell is a window of its own.
TEST_F(Literary, ACursorAfterAFullLineHasAWindow)
{
    open("", 5);
    EXPECT_EQ(taktilo_showtext("abcde", 5), 5);
    const unsigned char blank = taktilo_ascii2braille(' ');
    EXPECT_EQ(shown(), (std::vector<unsigned char>{static_cast<unsigned char>(blank | cursor), blank, blank, blank, blank}));
    EXPECT_EQ(taktilo_textoffset(0), 5);
    ASSERT_EQ(taktilo_pan(-1), 1);
    EXPECT_EQ(taktilo_textoffset(4), 4);
    EXPECT_EQ(taktilo_showtext("abcde", -1), 5);
    EXPECT_EQ(taktilo_pan(1), 0) << "without the cursor there, no window after the line";
}

// Without a literary table the line is computer braille, one cell per
// character, exactly as taktilo_displayutf8 shows it.
TEST_F(Literary, WithoutALiteraryTableTheLineIsComputerBraille)
{
    open("");
    const std::string text = "h\xC3\xA9llo \xE2\xA0\x81 \xCE\xB1 the";
    ASSERT_EQ(taktilo_displayutf8(text.c_str()), 13);
    const std::vector<unsigned char> computer = shown();
    EXPECT_EQ(taktilo_showtext(text.c_str(), -1), 13);
    EXPECT_EQ(shown(), computer);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(taktilo_textoffset(i), i);
    EXPECT_EQ(taktilo_textoffset(13), 13);
    EXPECT_EQ(taktilo_showtext(text.c_str(), 1), 13);
    std::vector<unsigned char> marked = computer;
    marked[1] |= cursor;
    EXPECT_EQ(shown(), marked);
}

// Bad input gives a defined result or a clear error, never a crash.
TEST_F(Literary, BadInput)
{
    open("en-ueb-g2.ctb");
    // An ill-formed sequence is one character, one cell of all eight dots.
    const Louis dog = louis("en-ueb-g2.ctb", U"dog ");
    const Louis cat = louis("en-ueb-g2.ctb", U" cat");
    std::vector<unsigned char> expected = dog.cells;
    expected.push_back(TAKTILO_UNKNOWN_DOTS);
    expected.insert(expected.end(), cat.cells.begin(), cat.cells.end());
    EXPECT_EQ(taktilo_showtext("dog \x80 cat", 5), static_cast<int>(expected.size()));
    std::vector<unsigned char> marked = window(expected, 0, expected.size(), 40);
    marked[dog.cells.size() + 1] |= cursor;  // the space after it
    EXPECT_EQ(shown(), marked);
    EXPECT_EQ(taktilo_textoffset(static_cast<int>(dog.cells.size())), 4);
    EXPECT_EQ(taktilo_textoffset(static_cast<int>(dog.cells.size()) + 1), 5);
    for (const char *cut : {"\xE2\x82", "a\xC3", "\xED\xA0\x80"}) {
        SCOPED_TRACE(cut);
        EXPECT_GT(taktilo_showtext(cut, -1), 0);
        const std::vector<unsigned char> cells = shown();
        EXPECT_NE(std::find(cells.begin(), cells.end(), TAKTILO_UNKNOWN_DOTS), cells.end());
    }

    // A line of a megabyte is refused, and what is shown stays.
    EXPECT_EQ(taktilo_showtext("the cat", 1), 5);
    const std::vector<unsigned char> before = shown();
    const std::string huge(1 << 20, 'a');
    EXPECT_EQ(taktilo_showtext(huge.c_str(), 10), -1);
    EXPECT_STREQ(taktilo_geterror(), "Text too long: more than 65536 characters");
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(taktilo_textoffset(3), -1) << "no line is shown after a refusal";
    EXPECT_EQ(taktilo_pan(1), 0);
    // The longest line taken is shown.
    std::string longest;
    while (longest.size() < 65536) longest += "and the ";
    EXPECT_GT(taktilo_showtext(longest.c_str(), 65535), 0);

    // No text: an empty line.
    EXPECT_EQ(taktilo_showtext(nullptr, 0), 0);
    std::vector<unsigned char> empty(40, 0);
    empty[0] = cursor;
    EXPECT_EQ(shown(), empty);
}

TEST_F(Literary, NoDisplayOpen)
{
    EXPECT_EQ(taktilo_showtext("the cat", 0), -1);
    EXPECT_STREQ(taktilo_geterror(), "No braille display open");
    EXPECT_EQ(taktilo_pan(1), 0);
    EXPECT_EQ(taktilo_textoffset(0), -1);
    char buffer[8] = "x";
    EXPECT_EQ(taktilo_typed(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// A table that does not exist, or does not compile, is the open's error.
TEST_F(Literary, ATableThatDoesNotCompileFailsTheOpen)
{
    sandbox.display_config("braille-driver fk\nliterary-table no-such-table.ctb\n");
    EXPECT_EQ(taktilo_init(), 0);
    EXPECT_STREQ(taktilo_geterror(), "Cannot compile literary table: Cannot resolve table 'no-such-table.ctb'");
    EXPECT_EQ(taktilo_showtext("x", 0), -1);

    sandbox.write("bad.ctb", std::string("include en-ueb-g2.ctb\nfrobnicate a 1\n"));
    const std::string bad = sandbox.path() + "/bad.ctb";
    sandbox.display_config("braille-driver fk\nliterary-table " + bad + "\n");
    EXPECT_EQ(taktilo_init(), 0);
    const std::string expected =
        ("Cannot compile literary table: " + bad + ":2: error: opcode 'frobnicate' not defined.").substr(0, 99);
    EXPECT_EQ(taktilo_geterror(), expected);

    // A table that compiles opens again.
    open("en-ueb-g2.ctb");
    EXPECT_EQ(taktilo_showtext("the", -1), 1);
}

namespace {

std::string typed()
{
    std::string all;
    char buffer[64];
    while (int n = taktilo_typed(buffer, sizeof buffer)) {
        EXPECT_EQ(std::strlen(buffer), static_cast<std::size_t>(n));
        all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
}

// FAKE_KEYS for chords and other keys.
std::string keys(const std::vector<std::pair<int, int>> &events)
{
    std::string list;
    for (auto [type, value] : events) {
        if (!list.empty()) list += ',';
        list += std::to_string(type) + ":" + std::to_string(type == KEY_DOTS ? value : 0) + ":" +
                std::to_string(type == KEY_DOTS ? 0 : value);
    }
    return list;
}

}  // namespace

// Chords become text word by word: pending until the space bar or another
// key, dot 7 taking a pending cell back; a cell the table cannot translate
// is its braille pattern; every key still reaches the application.
TEST_F(Literary, ChordsAreTypedWordByWord)
{
    // "the" (2-3-4-6), space, "c" "a" "t" wrongly "x" taken back, then the
    // return key; dots 4-5-6 alone; dot 7 with nothing pending; "l" ended
    // by a routing key: the word "like".
    setenv("FAKE_KEYS",
           keys({{KEY_DOTS, 0x2E}, {KEY_DOTS, 0x00}, {KEY_DOTS, 0x09}, {KEY_DOTS, 0x01}, {KEY_DOTS, 0x2D},
                 {KEY_DOTS, 0x40}, {KEY_DOTS, 0x1E}, {KEY_COMMAND, CMD_RETURN}, {KEY_DOTS, 0x38},
                 {KEY_DOTS, 0x00}, {KEY_DOTS, 0x40}, {KEY_DOTS, 0x07}, {KEY_ROUTING, 3}})
               .c_str(),
           1);
    open("en-ueb-g2.ctb");
    EXPECT_EQ(taktilo_typed(nullptr, 0), 0);
    const std::vector<std::string> after{"", "the ", "", "", "", "", "", "cat", "", "\u2838 ", "\b", "", "like"};
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(i);
        const key_event key = taktilo_read();
        EXPECT_NE(key.type, KEY_NONE);
        EXPECT_EQ(typed(), after[i]);
    }
    EXPECT_EQ(taktilo_read().type, KEY_NONE);
}

// Without a literary table each chord is its character at once.
TEST_F(Literary, WithoutALiteraryTableChordsAreCharacters)
{
    setenv("FAKE_KEYS", keys({{KEY_DOTS, 0x01}, {KEY_DOTS, 0x03}, {KEY_DOTS, 0x00}, {KEY_DOTS, 0x40}}).c_str(), 1);
    open("");
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        const key_event key = taktilo_read();
        const int c = taktilo_keychar(key);
        ASSERT_GT(c, 0);
        expected += utf8(std::u32string(1, static_cast<char32_t>(c)));
        EXPECT_EQ(taktilo_typed(nullptr, 0), static_cast<int>(expected.size()));
    }
    EXPECT_EQ(expected.substr(0, 3), "ab ");  // dot 7 is no backspace here: a character of the table
    EXPECT_EQ(typed(), expected);
}

// Text is taken in whole characters: a buffer too small for the next one
// takes nothing of it, and the rest waits.
TEST_F(Literary, TypedTextComesInWholeCharacters)
{
    // Dots 4-5-6 alone twice: two braille patterns of three bytes each.
    setenv("FAKE_KEYS", keys({{KEY_DOTS, 0x38}, {KEY_DOTS, 0x00}}).c_str(), 1);
    open("en-ueb-g2.ctb");
    taktilo_read();
    taktilo_read();
    EXPECT_EQ(taktilo_typed(nullptr, 0), 4);
    char buffer[4] = "xyz";
    EXPECT_EQ(taktilo_typed(buffer, 3), 0);  // room for two bytes: not the pattern
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(taktilo_typed(buffer, 4), 3);
    EXPECT_STREQ(buffer, "\u2838");
    EXPECT_EQ(taktilo_typed(buffer, 1), 0);
    EXPECT_EQ(taktilo_typed(buffer, 4), 1);
    EXPECT_STREQ(buffer, " ");
    EXPECT_EQ(taktilo_typed(buffer, 4), 0);
}

// Typing on the virtual BrailleNote: the user types "the cat sat"
// chord by chord with the space bar between the words, and a thumb key
// (a command) ends the last one.
TEST(LiteraryOnADisplay, WordsTypedOnTheBrailleNote)
{
    simtest::SimDisplay display("bn", "", simtest::Table::builtin);
    display.sandbox.display_config("braille-driver bn\nbraille-device " + display.device.path() +
                                   "\nliterary-table en-ueb-g2.ctb\n");
    ASSERT_EQ(taktilo_init(), 1) << taktilo_geterror();
    // the, space, c a t, space, s a t, dots 4-5-6 (no letter), thumb key.
    const std::vector<std::uint8_t> chords{0x2E, 0x00, 0x09, 0x01, 0x1E, 0x00, 0x0E, 0x01, 0x1E, 0x00, 0x38};
    for (std::uint8_t dots : chords) ASSERT_TRUE(display.device.chord(dots));
    ASSERT_TRUE(display.device.key("thumb1"));
    const auto events = simtest::read_keys(chords.size() + 1);
    ASSERT_EQ(events.size(), chords.size() + 1);
    for (std::size_t i = 0; i < chords.size(); ++i) {
        EXPECT_EQ(events[i].type, KEY_DOTS);
        EXPECT_EQ(events[i].dots, chords[i]);
    }
    EXPECT_EQ(events.back().type, KEY_COMMAND);
    EXPECT_EQ(typed(), "the cat sat \u2838");

    // And the line shown, its cursor after the text, routes back.
    const std::string line = "the cat sat";
    const Louis want = louis("en-ueb-g2.ctb", U"the cat sat");
    ASSERT_EQ(want.cells.size(), 9u);
    ASSERT_EQ(taktilo_showtext(line.c_str(), 11), 9);
    std::vector<std::uint8_t> expected(40, 0);
    std::copy(want.cells.begin(), want.cells.end(), expected.begin());
    expected[9] |= cursor;
    EXPECT_TRUE(simtest::shows(display.device, expected));
    const int offsets[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(taktilo_textoffset(i), offsets[i]) << i;
    EXPECT_EQ(taktilo_close(), 1);
}

// Literary (contracted) braille through a liblouis table list: a UTF-8
// line translated with the position of every cell in the text, cut into
// windows of a display's size, shown with its cursor; routing keys mapped
// back to the text; chords typed on the display back-translated word by
// word. The pieces below are functions of their inputs and liblouis's
// answers, so they can be checked without a display; the exported calls
// (taktilo_showtext, taktilo_pan, taktilo_textoffset, taktilo_typed) and
// the one state they keep are in literary.cpp.
#pragma once

#include "error_text.h"
#include "taktilo.h"
#include "utf8.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace taktilo::literary {

// The longest line taken, in characters: liblouis needs about a second for
// a million, far beyond anything a line of a display is read in.
inline constexpr std::size_t maxCharacters = 65536;

// Dots 7 and 8: the cursor's cell.
inline constexpr unsigned char cursorDots = TAKTILO_CURSOR_DOTS;

// The chord that takes the last pending cell of a word back: dot 7 alone,
// the key below the left hand's three on an eight-key braille keyboard.
inline constexpr unsigned char backspaceChord = TAKTILO_BACKSPACE_DOTS;

// The text typed that waits for taktilo_typed is kept up to this many bytes;
// beyond it the oldest characters go. A word ends by itself at this many
// pending cells.
inline constexpr std::size_t maxTyped = 65536;
inline constexpr std::size_t maxPending = 256;

// A line in braille.
struct Line {
    std::vector<unsigned char> dots;  // one per cell
    std::vector<char> text;           // per cell, for the text buffer
    std::vector<int> source;          // per cell: the offset of its character in the text
    std::vector<int> firstCell;       // per character, and one more for the end: its cell
    int characters = 0;
};

// liblouis's arrays, kept between calls so that a line costs no allocation
// once they are large enough.
struct Scratch {
    std::vector<unsigned int> in, out;
    std::vector<int> outputPos, inputPos;
};

// The characters of a UTF-8 text; every ill-formed sequence is one step
// (valid false). Stops, returning false, past `limit` characters.
bool decode(std::string_view utf8, std::vector<utf8::Step> &steps, std::size_t limit = maxCharacters);

// The line through the liblouis table list `tables` (compiled before).
// An ill-formed sequence is one cell TAKTILO_UNKNOWN_DOTS. Cells of one
// contraction stand for its first character, and a character inside a
// contraction has the contraction's cell. Returns false with the error set
// when liblouis fails.
bool translate(const std::string &tables, const std::vector<utf8::Step> &steps, Line &line, Scratch &scratch,
               ErrorText &error);

// The line in computer braille, one cell per character, as the UTF-8 text
// functions show it.
void computer(const std::vector<utf8::Step> &steps, Line &line);

// The first cell of each window of `cells` cells over `total` cells, from
// the start; `source` tells which cells belong to one character's expansion
// (a cell at or past source.size() is one of its own). A window ends before
// the expansion that would be cut, unless that expansion starts the window
// (then it is cut: it is longer than the window).
void windows(const std::vector<int> &source, int total, int cells, std::vector<int> &starts);

// The window that holds `cell`.
int window_of(const std::vector<int> &starts, int cell);

// The text of braille cells typed as one word, through the table list:
// a cell the table cannot translate comes back as its braille pattern
// (U+2800 + dots), as do all cells when liblouis fails.
std::u32string back_translate(const std::string &tables, const std::vector<unsigned char> &cells, Scratch &scratch);

// Appends a character to UTF-8 text.
void append_utf8(std::string &text, char32_t c);

// Chords typed on the display, turned into text.
class Typing {
public:
    // Every key the application reads, after the library's own
    // translation. With a table list: a chord is a pending cell of the
    // word, the empty chord (the space bar) ends the word and is a space,
    // the backspace chord takes the last pending cell back (with none
    // pending it is the character U+0008), and every other key ends the
    // word. Without one, a chord is its character (taktilo_keychar) at once.
    void key(const key_event &key, const std::string &tables, Scratch &scratch);

    // Copies finished text, whole characters only, into buffer (size - 1
    // bytes at most, then a NUL) and forgets it; returns the bytes copied.
    // With no buffer, or size 0 or less: the bytes waiting, none taken.
    int take(char *buffer, int size);

    void reset();
    std::size_t pending() const { return pending_.size(); }

private:
    void end_word(const std::string &tables, Scratch &scratch);
    void add(char32_t c);
    void add(const std::u32string &text);

    std::vector<unsigned char> pending_;
    std::string typed_;
    bool dropped_ = false;  // text was lost for want of a taker (logged once)
};

// Compiles the literary table list (nullptr: none) and forgets the line
// shown and the text typed. Returns false with the error text set when the
// list does not compile; there is no literary table then.
bool configure(const char *tables, ErrorText &error);

// A key the application is about to receive, for the typing.
void typing(const key_event &key);

}  // namespace taktilo::literary

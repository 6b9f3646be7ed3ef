/*
 * Turns a line of UTF-8 text into braille cells and shows it on the display one window at a time,
 * and turns typed braille chords back into UTF-8 text. A line is decoded into steps, translated
 * through liblouis when a table is configured or mapped one character to one cell otherwise, then
 * cut into windows that fit the display. Typed cells gather until a word ends, are translated
 * back, and wait until the application takes them. Both directions share the one `state`, which a
 * change of table empties of its line and typed text. Panning and asking for offsets give nothing
 * until a line has been shown successfully.
 */
#include "literary.h"

#include "louis.h"
#include "table.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <liblouis.h>
#include <new>

// Each decoded step goes to liblouis as exactly one character, so liblouis's positions can serve
// as indices into the steps. With 2-byte characters a code point above 0xFFFF would not fit in one
// element.
static_assert(sizeof(widechar) == sizeof(unsigned int), "liblouis built with 4-byte characters");

namespace taktilo::literary {
namespace {

constexpr char32_t replacement = 0xFFFD;  // what liblouis is given for an ill-formed sequence
constexpr char32_t patternFirst = 0x2800;
constexpr char32_t backspaceCharacter = 0x08;
constexpr unsigned char eightDots = 0xFF;
constexpr char outsideText = '?';  // a cell without a character of the 8-bit table

// liblouis's output grows with the line: capital and number signs,
// contractions of several cells, four-byte escapes for characters the
// table does not know. The output room starts at this many cells per
// character and doubles until the whole line fits.
constexpr std::size_t firstRoom = 2;
// The room tried is 2, 4, 8, 16, 32 and finally 64 cells per character; a line that still does not
// fit at 64 is refused rather than cut.
constexpr std::size_t lastRoom = 64;

// The character of the 8-bit table whose cell these dots are, for the text
// buffer of drivers that show characters.
char text_of(unsigned char dots)
{
    // The reverse table gives some character for whatever dots it is asked about, so the way back
    // through the forward table tells a true match from a mere filler.
    const unsigned char c = table::reverse[dots];
    return table::translation[c] == dots ? static_cast<char>(c) : outsideText;
}

}  // namespace

// The limit is tested before each step is added, so a text of exactly `limit` characters passes
// and one more fails, leaving the first `limit` steps in place. The loop needs every step to have
// a length of at least 1, or it would not advance.
bool decode(std::string_view utf8, std::vector<utf8::Step> &steps, std::size_t limit)
{
    steps.clear();
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    for (std::size_t at = 0; at < utf8.size();) {
        if (steps.size() == limit) return false;
        steps.push_back(utf8::decode(bytes + at, utf8.size() - at));
        at += steps.back().length;
    }
    return true;
}

// Fills `line` with the cells, their text, the character each cell came from (`source`) and the
// first cell of each character (`firstCell`). On failure `line` is left without cells, so the
// caller must not treat it as shown.
bool translate(const std::string &tables, const std::vector<utf8::Step> &steps, Line &line, Scratch &scratch,
               ErrorText &error)
{
    const std::size_t count = steps.size();
    line.characters = static_cast<int>(count);
    line.dots.clear();
    line.text.clear();
    line.source.clear();
    // The extra last entry stands for the end of the text, so a cursor after the last character
    // has a cell too; for an empty text it is the only entry, 0.
    line.firstCell.assign(count + 1, 0);
    if (count == 0) return true;

    scratch.in.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch.in[i] = steps[i].valid ? steps[i].character : replacement;
    scratch.outputPos.resize(count);
    int inlen = 0, outlen = 0;
    // For 10 characters the rounds ask for at least 36, 56, then 96 cells. The buffers only grow
    // and are offered at their full size, so a later line may fit at once. Both lengths are set
    // anew each round because liblouis overwrites them with what it used.
    for (std::size_t room = firstRoom;; room *= 2) {
        const std::size_t cells = count * room + 16;
        if (scratch.out.size() < cells) scratch.out.resize(cells);
        if (scratch.inputPos.size() < cells) scratch.inputPos.resize(cells);
        inlen = static_cast<int>(count);
        outlen = static_cast<int>(scratch.out.size());
        if (!lou_translate(tables.c_str(), scratch.in.data(), &inlen, scratch.out.data(), &outlen, nullptr, nullptr,
                           scratch.outputPos.data(), scratch.inputPos.data(), nullptr, dotsIO)) {
            error.set("Cannot translate the text through the literary table");
            return false;
        }
        // Output that fills the buffer exactly cannot be told from output that was cut, so at
        // least one cell must stay free before the result is believed.
        if (inlen >= static_cast<int>(count) && outlen < static_cast<int>(scratch.out.size())) break;
        if (room >= lastRoom) {
            error.set("The text takes more cells than the literary table is given room for");
            return false;
        }
    }

    // An ill-formed sequence becomes one cell of all eight dots, whatever
    // liblouis made of the replacement character; `kept` tells where each
    // of liblouis's cells went.
    std::vector<int> &kept = scratch.inputPos;  // reused in place: read before written
    // The count is not zero here, so `last` is a valid index and the clamp below keeps every
    // source position inside `steps`.
    const int last = static_cast<int>(count) - 1;
    for (int j = 0; j < outlen; ++j) {
        const int from = std::clamp(scratch.inputPos[static_cast<std::size_t>(j)], 0, last);
        const bool illFormed = !steps[static_cast<std::size_t>(from)].valid;
        // Further cells from the same ill-formed character are folded into the one already
        // written. If characters 0, 1 and 2 gave cells 0, 1 to 3, and 4, with character 1
        // ill-formed, `kept` becomes 0, 1, 1, 1, 2 and `firstCell` 0, 1, 2, 3.
        if (illFormed && !line.source.empty() && line.source.back() == from) {
            kept[static_cast<std::size_t>(j)] = static_cast<int>(line.dots.size()) - 1;
            continue;
        }
        const unsigned char dots =
            illFormed ? static_cast<unsigned char>(TAKTILO_UNKNOWN_DOTS) : static_cast<unsigned char>(scratch.out[static_cast<std::size_t>(j)] & eightDots);
        kept[static_cast<std::size_t>(j)] = static_cast<int>(line.dots.size());
        line.dots.push_back(dots);
        line.text.push_back(text_of(dots));
        line.source.push_back(from);
    }
    const int cells = static_cast<int>(line.dots.size());
    for (std::size_t i = 0; i < count; ++i) {
        // Positions refer to liblouis's own cells, so they go through `kept` to allow for folded
        // ones; a position outside the output is taken as the end of the line.
        const int at = scratch.outputPos[i];
        line.firstCell[i] = at >= 0 && at < outlen ? kept[static_cast<std::size_t>(at)] : cells;
    }
    line.firstCell[count] = cells;
    return true;
}

// Without a table, cell and character indices are the same, and the maps are still filled so that
// windows, cursor and offsets work alike for both kinds of line.
void computer(const std::vector<utf8::Step> &steps, Line &line)
{
    const std::size_t count = steps.size();
    line.characters = static_cast<int>(count);
    line.dots.resize(count);
    line.text.resize(count);
    line.source.resize(count);
    line.firstCell.resize(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        utf8::cell(steps[i], line.dots[i], line.text[i]);
        line.source[i] = static_cast<int>(i);
        line.firstCell[i] = static_cast<int>(i);
    }
    line.firstCell[count] = static_cast<int>(count);
}

// Lists the first cell of each window, preferring to end a window before an expansion it would
// split. With sources 0, 1, 1, 1, 2, a total of 5 and 3 cells, the cut at 3 falls inside character
// 1 and moves back to 1; the next falls at 4, giving 0, 1, 4. `total` may exceed the sources by
// the cursor's end cell.
void windows(const std::vector<int> &source, int total, int cells, std::vector<int> &starts)
{
    starts.clear();
    starts.push_back(0);
    if (cells <= 0) return;
    const int known = static_cast<int>(source.size());
    // Cells j - 1 and j are one expansion.
    auto joined = [&](int j) { return j < known && source[static_cast<std::size_t>(j)] == source[static_cast<std::size_t>(j - 1)]; };
    for (int start = 0; total - start > cells;) {
        int end = start + cells;
        int unit = end;
        while (unit > start && joined(unit)) --unit;
        // An expansion that fills the whole window brings `unit` back to `start`; the plain cut is
        // then kept, since otherwise the loop would never advance.
        if (unit > start) end = unit;
        starts.push_back(end);
        start = end;
    }
}

// Needs ascending starts that begin with 0 and a cell that is not negative. With starts 0, 1, 4,
// cell 3 lies in window 1.
int window_of(const std::vector<int> &starts, int cell)
{
    const auto after = std::upper_bound(starts.begin(), starts.end(), cell);
    return static_cast<int>(after - starts.begin()) - 1;
}

// Typed cells are not lost when liblouis fails or needs too much room: they come back as Unicode
// braille patterns, one for each cell, whose low eight bits are the dots.
std::u32string back_translate(const std::string &tables, const std::vector<unsigned char> &cells, Scratch &scratch)
{
    std::u32string text;
    const std::size_t count = cells.size();
    if (count == 0) return text;
    auto as_patterns = [&] {
        text.clear();
        for (unsigned char d : cells) text.push_back(patternFirst + d);
        return text;
    };
    scratch.in.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch.in[i] = LOU_DOTS | cells[i];
    int inlen = 0, outlen = 0;
    for (std::size_t room = 16;; room *= 2) {
        const std::size_t size = count * room + 16;
        if (scratch.out.size() < size) scratch.out.resize(size);
        if (scratch.inputPos.size() < size) scratch.inputPos.resize(size);
        inlen = static_cast<int>(count);
        outlen = static_cast<int>(scratch.out.size());
        if (!lou_backTranslate(tables.c_str(), scratch.in.data(), &inlen, scratch.out.data(), &outlen, nullptr,
                               nullptr, nullptr, scratch.inputPos.data(), nullptr, dotsIO))
            return as_patterns();
        if (inlen >= static_cast<int>(count) && outlen < static_cast<int>(scratch.out.size())) break;
        if (room >= 256) return as_patterns();
    }
    // liblouis writes a cell it cannot translate as its dot numbers between
    // a backslash and a slash ("\456/"), all of them from that one cell.
    for (int j = 0; j < outlen;) {
        const char32_t c = scratch.out[static_cast<std::size_t>(j)];
        const int from = scratch.inputPos[static_cast<std::size_t>(j)];
        // A backslash alone proves nothing, as it may be translated text. Only the full escape
        // rebuilt from the source cell, with every character coming from that cell, is replaced:
        // dots 0x38 give "\456/", five characters that become the single pattern 0x2838.
        if (c == U'\\' && from >= 0 && from < static_cast<int>(count)) {
            const unsigned char dots = cells[static_cast<std::size_t>(from)];
            std::u32string escape = U"\\";
            for (int dot = 0; dot < 8; ++dot)
                if (dots & (1u << dot)) escape.push_back(U'1' + static_cast<char32_t>(dot));
            escape.push_back(U'/');
            const int length = static_cast<int>(escape.size());
            bool same = j + length <= outlen;
            for (int k = 0; same && k < length; ++k)
                same = scratch.out[static_cast<std::size_t>(j + k)] == escape[static_cast<std::size_t>(k)] &&
                       scratch.inputPos[static_cast<std::size_t>(j + k)] == from;
            if (same) {
                text.push_back(patternFirst + dots);
                j += length;
                continue;
            }
        }
        text.push_back(c);
        ++j;
    }
    return text;
}

// Expects a valid code point, which the caller ensures. The shifts bind tighter than the OR: 0xE9
// becomes 0xC3 0xA9.
void append_utf8(std::string &text, char32_t c)
{
    if (c < 0x80) {
        text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        text.push_back(static_cast<char>(0xC0 | c >> 6));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | c >> 12));
        text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | c >> 18));
        text.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// ---- typing ----

void Typing::add(char32_t c)
{
    // Surrogates and values past the Unicode range have no valid UTF-8 form; replacing them keeps
    // the buffer well formed, which the cuts at character boundaries depend on.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = replacement;
    append_utf8(typed_, c);
    if (typed_.size() <= maxTyped) return;
    // The oldest characters go, whole: up to the first lead byte that
    // leaves the text within its bound.
    std::size_t cut = typed_.size() - maxTyped;
    while (cut < typed_.size() && (static_cast<unsigned char>(typed_[cut]) & 0xC0) == 0x80) ++cut;
    // If the text is 2 bytes over and starts with a 3-byte character, the cut moves from 2 to 3
    // and that character goes whole.
    typed_.erase(0, cut);
    if (!dropped_) log(4, "Typed text not taken: the oldest characters are dropped");
    dropped_ = true;
}

void Typing::add(const std::u32string &text)
{
    for (char32_t c : text) add(c);
}

void Typing::end_word(const std::string &tables, Scratch &scratch)
{
    if (pending_.empty()) return;
    add(back_translate(tables, pending_, scratch));
    pending_.clear();
}

// Without a table each chord becomes a character at once. With one, cells wait in `pending_`,
// because contractions can only be read from the whole word, until a blank, a key that is not a
// dots key, or a full buffer ends it.
void Typing::key(const key_event &key, const std::string &tables, Scratch &scratch)
{
    if (key.type == KEY_NONE) return;
    if (tables.empty()) {
        if (key.type == KEY_DOTS) add(static_cast<char32_t>(taktilo_keychar(key)));
        return;
    }
    if (key.type != KEY_DOTS) {
        end_word(tables, scratch);
        return;
    }
    if (key.dots == 0) {
        // The word must be added before the space that ended it, or the two would change places in
        // the typed text.
        end_word(tables, scratch);
        add(U' ');
    } else if (key.dots == backspaceChord) {
        // A cell still waiting can simply be taken back. Once the word has been translated, the
        // application may already hold its text, so it is sent a backspace character instead.
        if (pending_.empty())
            add(backspaceCharacter);
        else
            pending_.pop_back();
    } else {
        pending_.push_back(key.dots);
        if (pending_.size() >= maxPending) end_word(tables, scratch);
    }
}

// Without a buffer it returns the number of bytes waiting and removes nothing. A result of 0 with
// a buffer can also mean that the next character does not fit: a 2-byte character and a size of 2
// leave room for one byte, so it stays waiting. Five bytes hold any character and the NUL.
int Typing::take(char *buffer, int size)
{
    const std::size_t waiting = std::min<std::size_t>(typed_.size(), INT_MAX);
    if (!buffer || size <= 0) return static_cast<int>(waiting);
    std::size_t n = std::min<std::size_t>(waiting, static_cast<std::size_t>(size) - 1);
    // Never half a character: back to the start of the one cut.
    if (n < typed_.size())
        while (n > 0 && (static_cast<unsigned char>(typed_[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, typed_.data(), n);
    buffer[n] = '\0';
    typed_.erase(0, n);
    if (typed_.empty()) dropped_ = false;
    return static_cast<int>(n);
}

void Typing::reset()
{
    pending_.clear();
    typed_.clear();
    dropped_ = false;
}

// ---- the line shown ----

namespace {

// While `shown` is set, `starts` holds at least one entry and `window` is an index into it; the
// functions that read the current window rely on this.
struct State {
    std::string tables;  // the literary table list; empty: none
    std::string text;    // the last line shown, as given
    bool literary = false;  // `line` came through the table
    std::vector<utf8::Step> steps;
    Line line;
    Scratch scratch;
    bool shown = false;     // a line is shown (taktilo_showtext succeeded)
    int cursorCell = -1;    // -1: no cursor
    int total = 0;          // the cells windows are cut from: the line's, and the end cell for a cursor there
    int cells = 0;          // the display's cells the windows were cut for
    std::vector<int> starts;
    int window = 0;
    Typing typing;
};
State state;

void forget_line()
{
    state.shown = false;
    state.text.clear();
    state.line = Line{};
    state.starts.clear();
    state.window = 0;
    state.cursorCell = -1;
}

int display_cells(const display_info &d) { return d.width > 0 && d.height > 0 ? d.width * d.height : 0; }

// The window cells into the display's record, then sent.
void show_window(display_info &d)
{
    const int cells = display_cells(d);
    const int start = state.starts[static_cast<std::size_t>(state.window)];
    const bool lastWindow = static_cast<std::size_t>(state.window) + 1 == state.starts.size();
    const int end = lastWindow ? state.total : state.starts[static_cast<std::size_t>(state.window) + 1];
    const int lineCells = static_cast<int>(state.line.dots.size());
    // In computer braille a space has whatever cell the 8-bit table gives it, so padding uses that
    // cell to look the same as a space in the text.
    const unsigned char blank = state.literary ? 0 : table::translation[' '];
    for (int i = 0; i < cells; ++i) {
        const int j = start + i;
        unsigned char dots = blank;
        char text = ' ';
        // A window shortened to keep an expansion whole is padded from `end` on; otherwise the
        // first cells of the next window would appear twice.
        if (j < end && j < lineCells) {
            dots = state.line.dots[static_cast<std::size_t>(j)];
            text = state.line.text[static_cast<std::size_t>(j)];
        }
        if (j == state.cursorCell && j < end) dots |= cursorDots;
        d.dots[i] = dots;
        d.text[i] = text;
    }
    taktilo_render();
}

// Cuts the windows for the display's cells now.
void cut_windows(int cells)
{
    // Remembered so that panning can notice a display of another size.
    state.cells = cells;
    windows(state.line.source, state.total, cells, state.starts);
}

}  // namespace

// Line and typed text are dropped first, since both belong to the old table. Null turns the table
// off, and so does a list that fails to compile, because `tables` is set only after success.
bool configure(const char *tables, ErrorText &error)
{
    forget_line();
    state.typing.reset();
    state.tables.clear();
    if (!tables) return true;
    if (!louis::compile(tables, "literary", error)) return false;
    state.tables = tables;
    log(6, "Literary table: %s", tables);
    return true;
}

void typing(const key_event &key) { state.typing.key(key, state.tables, state.scratch); }

}  // namespace taktilo::literary

using namespace taktilo;
using literary::state;

extern "C" {

TAKTILO_API int taktilo_showtext(const char *utf8, int cursor)
try {
    display_info *d = open_display();
    if (!d) {
        error_text().set("No braille display open");
        return -1;
    }
    const std::string_view text = utf8 ? std::string_view(utf8) : std::string_view();
    const bool literary = !state.tables.empty();
    // The same line again (a cursor that moved) is not translated again.
    if (!state.shown || state.literary != literary || text != state.text) {
        // Cleared before steps and line are overwritten, so that a failure below leaves no
        // half-made line to pan through or to mistake for the same text next time.
        state.shown = false;
        if (!literary::decode(text, state.steps)) {
            error_text().set("Text too long: more than %zu characters", literary::maxCharacters);
            return -1;
        }
        if (literary) {
            if (!literary::translate(state.tables, state.steps, state.line, state.scratch, error_text())) return -1;
        } else {
            literary::computer(state.steps, state.line);
        }
        state.text.assign(text);
        state.literary = literary;
        state.shown = true;
    }
    const int characters = state.line.characters;
    const int lineCells = static_cast<int>(state.line.dots.size());
    if (cursor < 0) {
        state.cursorCell = -1;
    } else {
        // A cursor past the text stands after its last character.
        state.cursorCell = state.line.firstCell[static_cast<std::size_t>(std::min(cursor, characters))];
    }
    // A cursor after the last cell needs that cell in a window.
    state.total = state.cursorCell == lineCells ? lineCells + 1 : lineCells;
    literary::cut_windows(literary::display_cells(*d));
    // The window shown is the one holding the cursor, or the first when there is none, so showing
    // the same text again without a cursor undoes any panning.
    state.window = state.cursorCell >= 0 ? literary::window_of(state.starts, state.cursorCell) : 0;
    literary::show_window(*d);
    return lineCells;
} catch (const std::bad_alloc &) {
    // Memory may have run out between any two updates, so the line, its windows and the cursor are
    // all dropped together; the table and the typed text stay.
    literary::forget_line();
    error_text().set("out of memory");
    return -1;
}

TAKTILO_API int taktilo_pan(int direction)
{
    display_info *d = open_display();
    if (!d || !state.shown || direction == 0) return 0;
    const int cells = literary::display_cells(*d);
    if (cells != state.cells) {
        // Another display came back in its place: the same text, cut anew.
        const int first = state.starts[static_cast<std::size_t>(state.window)];
        literary::cut_windows(cells);
        // Stays with the window that holds the cell formerly shown first. With 100 cells without
        // expansions, going from 40 to 80 cells turns starts 0, 40, 80 into 0, 80, and window 1
        // becomes window 0.
        state.window = literary::window_of(state.starts, first);
    }
    const int to = state.window + (direction > 0 ? 1 : -1);
    if (to < 0 || to >= static_cast<int>(state.starts.size())) return 0;
    state.window = to;
    literary::show_window(*d);
    return 1;
}

TAKTILO_API int taktilo_textoffset(int cell)
{
    display_info *d = open_display();
    // Both widths are checked because the display may have changed since the windows were cut.
    if (!d || !state.shown || cell < 0 || cell >= state.cells || cell >= literary::display_cells(*d)) return -1;
    const std::size_t window = static_cast<std::size_t>(state.window);
    const int start = state.starts[window];
    const bool lastWindow = window + 1 == state.starts.size();
    const int end = lastWindow ? state.total : state.starts[window + 1];
    const int j = start + cell;
    const int lineCells = static_cast<int>(state.line.dots.size());
    if (j < end && j < lineCells) return state.line.source[static_cast<std::size_t>(j)];
    // The first cell after the line: the end of the text.
    if (lastWindow && j == lineCells) return state.line.characters;
    return -1;
}

TAKTILO_API int taktilo_typed(char *buffer, int size) { return state.typing.take(buffer, size); }

}  // extern "C"

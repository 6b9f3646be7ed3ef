// UTF-8 text: the decoder and the cell of a character.
#pragma once

#include "taktilo.h"

#include <cstddef>

namespace taktilo {

// The display record while a display is open, else nullptr (the library's
// state lives in taktilo.cpp).
display_info *open_display();

class ErrorText;
// The library's error text.
ErrorText &error_text();

namespace utf8 {

// One step of decoding: a character, or an ill-formed sequence (valid is
// false) that stands for one cell. length is at least 1 and never more than
// the bytes left. An ill-formed sequence is its longest start that could
// have begun a well-formed one (or a single byte), so that decoding picks up
// again at the next byte that can start a character.
struct Step {
    char32_t character;
    std::size_t length;
    bool valid;
};
Step decode(const unsigned char *bytes, std::size_t left);

// The cell of one decoded step, one cell per character: the braille
// pattern's own dots, the 8-bit table for U+0000 to U+00FF, the text table
// for the rest, TAKTILO_UNKNOWN_DOTS for an ill-formed sequence or a
// character no table knows (then false). `text` is the character for the
// text buffer ('?' beyond Latin-1).
bool cell(const Step &step, unsigned char &dots, char &text);

}  // namespace utf8
}  // namespace taktilo

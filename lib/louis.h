// The text table: characters outside Latin-1 and the braille patterns get
// their cell from a liblouis table list, one cell per character, as the
// table defines the character (computer braille, never contracted). The
// table generator asks it about the characters of an 8-bit encoding.
#pragma once

#include "error_text.h"

#include <string>

namespace taktilo::louis {

// Compiles the table list (nullptr: no text table). Returns false with the
// error text set to liblouis's reason when the list does not compile; the
// text table is then none.
bool configure(const char *tables, ErrorText &error);

// Compiles a table list for `what` ("text", "literary"), with the
// installed tables only in a privileged process. Returns false with the
// error text "Cannot compile <what> table: " and liblouis's reason.
bool compile(const char *tables, const char *what, ErrorText &error);

// Whether the table list compiles, leaving the text table in force as it
// is: "" when it does, else the text compile would set for `what`.
std::string compile_failure(const char *tables, const char *what);

// The dots of a character through the text table, or -1 when there is no
// text table or it does not define the character. Answers are remembered,
// so a character costs liblouis a call only the first time it is seen.
int dots(char32_t character);

// A character above U+00FF that the text table gives exactly these dots,
// or 0 when there is none (or no text table).
char32_t character(unsigned char dots);

}  // namespace taktilo::louis

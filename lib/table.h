// Dot translation: the 256-entry table from characters to dots bytes and
// the reverse table from dots bytes back to characters.
#pragma once

#include <array>
#include <cstdint>

namespace taktilo::table {

// The table in force (built-in until a table file is loaded).
extern std::array<unsigned char, 256> translation;
// Dots byte -> character; all zero until the first rebuild.
extern std::array<unsigned char, 256> reverse;

// Puts the built-in table in force again (the reverse table is rebuilt by
// the next taktilo_usetable).
void use_builtin();

}  // namespace taktilo::table

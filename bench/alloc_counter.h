// Counts heap allocations (malloc, calloc, realloc and operator new) made
// anywhere in the benchmark process, plug-ins included.
#pragma once

#include <cstddef>

namespace bench {
std::size_t allocations();
}

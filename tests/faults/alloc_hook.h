// An allocator interposed in the test program: malloc, calloc, realloc and
// free defined here come first in symbol lookup, so they also serve the
// libraries and plug-ins the program loads. They hand every call on to the
// C library's allocator, or to the address sanitizer's in the sanitizer
// build (so that its leak check still sees every block), and can
// - make the n-th allocation of one thread fail with ENOMEM, and
// - note the blocks one thread allocates and see which of them are freed.
#pragma once

#include <cstddef>

namespace faults::alloc {

// From now on the calling thread's n-th allocation (counting from 1) fails.
void fail_nth(int n);
// Ends fail_nth: returns how many allocations the thread asked for since.
int disarm();

// Starts (or stops) noting the blocks the calling thread allocates.
void track(bool on);
// Blocks noted and not yet freed, by any thread.
std::size_t live();
// Forgets every noted block.
void forget_all();
// True when more blocks were to be noted than the table holds.
bool overflowed();

}  // namespace faults::alloc

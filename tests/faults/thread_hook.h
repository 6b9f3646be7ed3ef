// pthread_create interposed in the test program, as alloc_hook.h does for
// the allocator: it serves the libraries and plug-ins too, and can refuse
// the threads one thread asks for, as the system does at a process's limit
// (EAGAIN).
#pragma once

namespace faults::threads {

// From now on (until allow()) the calling thread gets no new thread.
void refuse();
// Ends refuse(): returns how many threads were refused since.
int allow();

}  // namespace faults::threads

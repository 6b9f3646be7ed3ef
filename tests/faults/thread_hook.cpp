#include "thread_hook.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

thread_local bool refusing = false;
thread_local int refused = 0;

using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

}  // namespace

namespace faults::threads {

void refuse()
{
    refused = 0;
    refusing = true;
}

int allow()
{
    refusing = false;
    return refused;
}

}  // namespace faults::threads

// The next definition is the C library's, or a sanitizer's, which hands
// the call on in turn.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *), void *argument)
{
    if (refusing) {
        ++refused;
        return EAGAIN;
    }
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!next) return EAGAIN;
    return next(thread, attributes, start, argument);
}

/*
 * Puts a failure switch and a table of live blocks in front of the real allocator. The three
 * allocating functions first ask failing() whether to refuse, then call the real one and pass the
 * result to note(); free and a successful realloc strike the old block off with forget(). Arming
 * and tracking belong to the calling thread, but the table is shared under a spin lock, so a block
 * noted by one thread is struck off when another frees it.
 */
#include "alloc_hook.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" {
// The C library's own entry points: calling malloc from here by its plain name would come back
// into the replacement below and recurse.
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
// Present only when the address sanitizer's runtime is linked in.
void *__interceptor_malloc(std::size_t) __attribute__((weak));
// A weak symbol that nothing defines has a null address, which is what the real_ functions test
// before each call.
void *__interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void *__interceptor_realloc(void *, std::size_t) __attribute__((weak));
void __interceptor_free(void *) __attribute__((weak));
}

namespace {

void *real_malloc(std::size_t size) { return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size); }
void *real_calloc(std::size_t n, std::size_t size)
{
    return __interceptor_calloc ? __interceptor_calloc(n, size) : __libc_calloc(n, size);
}
void *real_realloc(void *p, std::size_t size)
{
    return __interceptor_realloc ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}
void real_free(void *p)
{
    if (__interceptor_free)
        __interceptor_free(p);
    else
        __libc_free(p);
}

// Plain data in static thread storage: reading it allocates nothing.
thread_local bool armed = false;
thread_local int failAt = 0;
thread_local int asked = 0;
thread_local bool tracking = false;

// Noted blocks, stored inverted so that the leak checker does not take the
// table for a reference that keeps them alive.
constexpr std::size_t capacity = 8192;
std::uintptr_t noted[capacity];
std::size_t entries = 0;
std::atomic<std::size_t> noteCount{0};
std::atomic<bool> full{false};
std::atomic_flag busy = ATOMIC_FLAG_INIT;

struct Lock {
    Lock()
    {
        while (busy.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Lock() { busy.clear(std::memory_order_release); }
};

void note(void *p)
{
    if (!p || !tracking) return;
    Lock lock;
    // A block that finds the table full goes uncounted, so live() can be trusted only while
    // overflowed() is false.
    if (entries == capacity) {
        full = true;
        return;
    }
    noted[entries++] = ~reinterpret_cast<std::uintptr_t>(p);
    noteCount.store(entries, std::memory_order_relaxed);
}

void forget(void *p)
{
    // Keeps frees off the lock while nothing is noted.
    if (!p || noteCount.load(std::memory_order_relaxed) == 0) return;
    const std::uintptr_t key = ~reinterpret_cast<std::uintptr_t>(p);
    Lock lock;
    for (std::size_t i = 0; i < entries; ++i) {
        if (noted[i] != key) continue;
        // Order does not matter in the table, so the last entry fills the gap.
        noted[i] = noted[--entries];
        noteCount.store(entries, std::memory_order_relaxed);
        return;
    }
}

// Counts the call; true when it is the one to fail.
bool failing()
{
    if (!armed) return false;
    // Just the n-th call fails; later ones succeed but are still counted, so disarm() returning
    // less than n means that no call was failed.
    if (++asked != failAt) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

namespace faults::alloc {

void fail_nth(int n)
{
    asked = 0;
    failAt = n;
    armed = true;
}

int disarm()
{
    armed = false;
    return asked;
}

void track(bool on) { tracking = on; }
std::size_t live() { return noteCount.load(); }
void forget_all()
{
    Lock lock;
    entries = 0;
    noteCount = 0;
    full = false;
}
bool overflowed() { return full.load(); }

}  // namespace faults::alloc

extern "C" void *malloc(std::size_t size)
{
    if (failing()) return nullptr;
    void *p = real_malloc(size);
    note(p);
    return p;
}

extern "C" void *calloc(std::size_t n, std::size_t size)
{
    if (failing()) return nullptr;
    void *p = real_calloc(n, size);
    note(p);
    return p;
}

extern "C" void *realloc(void *old, std::size_t size)
{
    if (failing()) return nullptr;
    void *p = real_realloc(old, size);
    // A failed realloc leaves the old block allocated, so it stays noted. A null result for size 0
    // is taken as a free.
    if (p || size == 0) forget(old);
    note(p);
    return p;
}

extern "C" void free(void *p)
{
    // Struck off before the release: afterwards another thread could be given the same address and
    // note it, and its entry would be removed instead.
    forget(p);
    real_free(p);
}

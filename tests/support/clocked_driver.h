// The display plug-ins' test build (build/braille-clock/) runs on a clock
// that tests drive (drivers/support/test_clock.h): the pauses its driver
// asks for are written down and added to the clock instead of slept
// through. What a test reads of that clock: the pauses, and the time that
// passed for the driver (real time plus the time skipped).
#pragma once

#include "display_driver.h"
#include "sandbox.h"
#include "test_clock.h"

#include <chrono>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace testsupport {

// The clock of a test-build plug-in.
class DriverClock {
public:
    explicit DriverClock(support_test_clock_state *state) : state_(state) {}

    // The pauses asked for so far, in order (the first 256).
    std::vector<int> pauses() const
    {
        const int kept = std::min(state_->count, static_cast<int>(std::size(state_->pauses)));
        return std::vector<int>(state_->pauses, state_->pauses + kept);
    }
    long long skipped_ms() const { return state_->skippedMs; }
    // The most of each pause spent for real: small for a device that is
    // not to answer.
    void set_real_ms(int ms) { state_->realMs = ms; }
    // Forgets the pauses noted so far.
    void clear() { state_->count = 0; }

    // Milliseconds of the driver's time since mark().
    void mark()
    {
        start_ = std::chrono::steady_clock::now();
        skippedAtMark_ = state_->skippedMs;
    }
    long long elapsed_ms() const
    {
        const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        return real.count() + (state_->skippedMs - skippedAtMark_);
    }

private:
    support_test_clock_state *state_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    long long skippedAtMark_ = 0;
};

// A test-build plug-in loaded directly, with its clock.
struct ClockedDriver : DisplayDriver {
    explicit ClockedDriver(const std::string &module) : DisplayDriver(module, clock_plugin_dir()) {}
    DriverClock clock{plugin.fn<support_test_clock_state *()>("support_test_clock")()};
};

// The clock of the test-build plug-in that a library loaded (by its file,
// "libtaktiloeu-7.so"); nullptr while none is loaded.
inline support_test_clock_state *loaded_clock(const std::string &file)
{
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto *get = reinterpret_cast<support_test_clock_state *(*)()>(dlsym(handle, "support_test_clock"));
    support_test_clock_state *state = get ? get() : nullptr;
    dlclose(handle);
    return state;
}

}  // namespace testsupport

// A display plug-in on its virtual clock (drivers/support/clock.h),
// switched on through the plug-in's taktiloi_virtual_clock(): the pauses
// its driver asks for are written down and added to the clock instead of
// slept through. What a test reads of that clock: the pauses, and the time
// that passed for the driver (real time plus the time skipped).
#pragma once

#include "clock.h"
#include "display_driver.h"
#include "sandbox.h"

#include <chrono>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace testsupport {

// The virtual clock of a plug-in.
class DriverClock {
public:
    explicit DriverClock(support_virtual_clock *state) : state_(state) {}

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
    support_virtual_clock *state_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    long long skippedAtMark_ = 0;
};

// Puts a display plug-in loaded directly onto its virtual clock.
inline DriverClock virtual_clock(const Plugin &plugin)
{
    return DriverClock(plugin.fn<support_virtual_clock *()>("taktiloi_virtual_clock")());
}

// A plug-in loaded directly, on its virtual clock.
struct ClockedDriver : DisplayDriver {
    explicit ClockedDriver(const std::string &module) : DisplayDriver(module) {}
    DriverClock clock = virtual_clock(plugin);
};

// The virtual clock of the plug-in that a library loaded from a sandbox
// made with Plugins::clocked (by its file, "libtaktiloeu-7.so"); nullptr
// while none is loaded.
inline support_virtual_clock *loaded_clock(const std::string &file)
{
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto *get = reinterpret_cast<support_virtual_clock *(*)()>(dlsym(handle, "taktiloi_virtual_clock"));
    support_virtual_clock *state = get ? get() : nullptr;
    dlclose(handle);
    return state;
}

}  // namespace testsupport

// Shared by the BrailleNote, TechniBraille Manager and Hermes benchmarks:
// a pseudo-terminal whose far end answers the identification once and then
// swallows everything, the plug-in's entry points, and the refresh figures
// (allocations, CPU per refresh and its share of the frame's wire time).
#pragma once

#include "alloc_counter.h"
#include "brl_driver.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchline {

// CPU time of the calling thread only: the far end's reader is not counted.
inline double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The line's speed and bit times per byte (start bit, 8 data bits, stop bits).
struct Line {
    double baud;
    double bitsPerByte;
};

inline void report(benchmark::State &state, const Line &line, double cpu, std::size_t allocations,
                   std::size_t wireBytes)
{
    const double iterations = static_cast<double>(state.iterations());
    const double wireSeconds = static_cast<double>(wireBytes) * line.bitsPerByte / line.baud;
    state.counters["allocs_per_refresh"] = static_cast<double>(allocations) / iterations;
    state.counters["wire_bytes"] = static_cast<double>(wireBytes);
    state.counters["wire_ms"] = wireSeconds * 1e3;
    state.counters["cpu_ns_per_refresh"] = cpu / iterations * 1e9;
    state.counters["cpu_to_wire_percent"] = cpu / iterations / wireSeconds * 100.0;
}

// The far end of the port: answers the first bytes it reads with `answer`
// (when there is one), then only reads, without touching the heap.
class Display {
public:
    explicit Display(std::vector<std::uint8_t> answer) : answer_(std::move(answer))
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        char name[128] = {};
        ptsname_r(master_, name, sizeof name);
        path_ = name;
        reader_ = std::thread([this] { run(); });
    }
    ~Display()
    {
        stop_ = true;
        reader_.join();
        close(master_);
    }
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    const char *path() const { return path_.c_str(); }

private:
    void run()
    {
        bool answered = answer_.empty();
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            if (read(master_, buffer, sizeof buffer) <= 0) continue;
            if (!answered) {
                answered = true;
                (void)!write(master_, answer_.data(), answer_.size());
            }
        }
    }

    std::vector<std::uint8_t> answer_;
    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// The plug-in's entry points, loaded from the build tree.
struct Driver {
    explicit Driver(const char *file)
        : handle(dlopen((std::string(BENCH_DISPLAY_PLUGIN_DIR) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle) return;
        initbrl = reinterpret_cast<char (*)(display_info *, const char *)>(dlsym(handle, "initbrl"));
        writebrl = reinterpret_cast<void (*)(display_info *)>(dlsym(handle, "writebrl"));
        closebrl = reinterpret_cast<void (*)(display_info *)>(dlsym(handle, "closebrl"));
    }
    ~Driver()
    {
        if (handle) dlclose(handle);
    }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;

    bool usable() const { return handle && initbrl && writebrl && closebrl; }

    void *handle;
    char (*initbrl)(display_info *, const char *) = nullptr;
    void (*writebrl)(display_info *) = nullptr;
    void (*closebrl)(display_info *) = nullptr;
};

// Refreshes through the plug-in's writebrl, port write included, and
// reports the figures against a frame of `wireBytes` bytes.
template <class Fill>
void run_writebrl(benchmark::State &state, const char *file, std::vector<std::uint8_t> answer, const Line &line,
                  Fill fill)
{
    Driver driver(file);
    Display display(std::move(answer));
    display_info info{};
    if (!driver.usable() || !driver.initbrl(&info, display.path())) {
        state.SkipWithError("the display did not open");
        return;
    }
    const std::size_t wireBytes = fill(info);
    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) driver.writebrl(&info);
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, line, cpu, bench::allocations() - allocBefore, wireBytes);
    driver.closebrl(&info);
}

}  // namespace benchline

// Alva refresh cost against the line: finding the changed run and building
// its frame must take a vanishing share of the time the frame spends on the
// wire at 9600 baud (8 data bits, no parity, 1 stop bit: 10 bit times a
// byte), and a refresh must not touch the heap.
#include "al/protocol.h"
#include "alloc_counter.h"
#include "brl_driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double lineBitsPerSecond = 9600.0;
constexpr double bitTimesPerByte = 10.0;

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Counters of one run: heap allocations and CPU per refresh, and the CPU
// time as a share of the frame's time on the wire.
void set_counters(benchmark::State &state, double cpuSeconds, std::size_t allocs, std::size_t frameBytes)
{
    const auto n = static_cast<double>(state.iterations());
    const double onWire = static_cast<double>(frameBytes) * bitTimesPerByte / lineBitsPerSecond;
    state.counters["allocs_per_refresh"] = static_cast<double>(allocs) / n;
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    state.counters["wire_ms"] = onWire * 1e3;
    state.counters["cpu_ns_per_refresh"] = cpuSeconds / n * 1e9;
    state.counters["cpu_to_wire_percent"] = cpuSeconds / n / onWire * 100.0;
}

// Two lines that differ in every cell (or only in the middle one), so that
// each refresh finds a run to send.
std::array<std::vector<std::uint8_t>, 2> alternating_lines(int cells, bool wholeLine)
{
    std::vector<std::uint8_t> a(static_cast<std::size_t>(cells)), b;
    for (int i = 0; i < cells; ++i) a[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0x41 + i % 60);
    b = a;
    if (wholeLine)
        for (auto &cell : b) cell = static_cast<std::uint8_t>(~cell);
    else
        b[b.size() / 2] ^= 0xFF;
    return {a, b};
}

// What writebrl does with the contents: the run, the previous contents and
// the output buffer brought up to date, the frame built.
void BM_AlvaRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const auto lines = alternating_lines(cells, state.range(1) != 0);
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(cells)), output(previous.size());
    std::array<std::uint8_t, alva::maxFrameSize> frame{};
    std::size_t size = 0;
    std::size_t which = 0;

    const std::size_t allocsBefore = bench::allocations();
    const double cpuBefore = thread_cpu_seconds();
    for (auto _ : state) {
        const auto &now = lines[which];
        which ^= 1;
        const auto run = alva::changed_run(now, previous);
        if (!run) continue;
        const auto length = static_cast<std::size_t>(run->last - run->first + 1);
        std::copy_n(now.begin() + run->first, length, previous.begin() + run->first);
        std::copy_n(now.begin() + run->first, length, output.begin());
        size = alva::write_frame(run->first, std::span<const std::uint8_t>(output.data(), length), frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, thread_cpu_seconds() - cpuBefore, bench::allocations() - allocsBefore, size);
}
BENCHMARK(BM_AlvaRefreshFrame)
    ->ArgNames({"cells", "whole_line"})
    ->Args({20, 1})
    ->Args({40, 1})
    ->Args({80, 1})
    ->Args({80, 0});

// The display at the far end of a pseudo-terminal: announces nothing,
// answers the identity request as an ABT380 (80 cells), then takes every
// byte without looking at it.
class FarEnd {
public:
    FarEnd()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, path_, sizeof path_))
            path_[0] = '\0';
        thread_ = std::thread([this] { serve(); });
    }
    ~FarEnd()
    {
        done_ = true;
        thread_.join();
        if (master_ >= 0) close(master_);
    }
    const char *path() const { return path_; }

private:
    void serve()
    {
        static constexpr std::uint8_t abt380[] = {0x1B, 'I', 'D', '=', 3};
        std::uint8_t sink[4096];
        bool identified = false;
        while (!done_) {
            pollfd wait{master_, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0) continue;
            if (read(master_, sink, sizeof sink) <= 0) continue;
            if (!identified) (void)!write(master_, abt380, sizeof abt380);
            identified = true;
        }
    }

    int master_ = -1;
    char path_[128] = {};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// writebrl of the plug-in itself, the port write included; every call
// changes the whole line.
void BM_AlvaWritebrl(benchmark::State &state)
{
    void *plugin = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktiloal-7.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        state.SkipWithError("libtaktiloal-7.so not found");
        return;
    }
    auto initDisplay = reinterpret_cast<char (*)(display_info *, const char *)>(dlsym(plugin, "initbrl"));
    auto refresh = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "writebrl"));
    auto closeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "closebrl"));
    FarEnd display;
    display_info info{};
    if (!initDisplay || !refresh || !closeDisplay || !initDisplay(&info, display.path())) {
        state.SkipWithError("no Alva display answered");
        dlclose(plugin);
        return;
    }
    const auto lines = alternating_lines(info.width, true);
    std::size_t which = 0;

    const std::size_t allocsBefore = bench::allocations();
    const double cpuBefore = thread_cpu_seconds();
    for (auto _ : state) {
        std::copy(lines[which].begin(), lines[which].end(), info.dots);
        which ^= 1;
        refresh(&info);
    }
    set_counters(state, thread_cpu_seconds() - cpuBefore, bench::allocations() - allocsBefore,
                 alva::frameOverhead + static_cast<std::size_t>(info.width));
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_AlvaWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

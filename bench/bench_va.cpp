// Baum Vario refresh cost against the line: comparing the cells, keeping
// them and building the all-cells frame must take a vanishing share of the
// time that frame spends on the wire at 19200 baud (8 data bits, no parity,
// 1 stop bit: 10 bit times a byte), and a refresh must not touch the heap.
#include "alloc_counter.h"
#include "brl_driver.h"
#include "va/protocol.h"

#include <algorithm>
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

constexpr double baud = 19200.0;
constexpr double bitsOnWirePerByte = 10.0;

double cpu_now()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void publish(benchmark::State &state, double cpu, std::size_t allocations, std::size_t bytesOnWire)
{
    const auto refreshes = static_cast<double>(state.iterations());
    const double wire = static_cast<double>(bytesOnWire) * bitsOnWirePerByte / baud;
    state.counters["allocs_per_refresh"] = static_cast<double>(allocations) / refreshes;
    state.counters["frame_bytes"] = static_cast<double>(bytesOnWire);
    state.counters["wire_ms"] = wire * 1e3;
    state.counters["cpu_ns_per_refresh"] = cpu / refreshes * 1e9;
    state.counters["cpu_to_wire_percent"] = cpu / refreshes / wire * 100.0;
}

// Cells of a line: ordinary patterns, or every one ESC so that the frame
// doubles every byte (its longest form). The second line of a pair differs
// in the last cell only, the cheapest change to find and the dearest one.
std::vector<std::uint8_t> cells_of(int total, bool allEscape, bool variant)
{
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        cells[static_cast<std::size_t>(i)] = allEscape ? vario::ESC : static_cast<std::uint8_t>(0x20 + i % 64);
    if (variant && !cells.empty()) cells.back() = allEscape ? 0x1A : 0xFF;
    return cells;
}

// What writebrl does with the dots buffer.
void BM_VarioRefreshFrame(benchmark::State &state)
{
    const int total = static_cast<int>(state.range(0));
    const bool allEscape = state.range(1) != 0;
    const std::vector<std::uint8_t> lines[2] = {cells_of(total, allEscape, false), cells_of(total, allEscape, true)};
    std::vector<std::uint8_t> previous(static_cast<std::size_t>(total));
    std::vector<std::uint8_t> frame(vario::frame_capacity(previous.size()));
    std::size_t size = 0;
    int which = 0;

    const std::size_t allocsBefore = bench::allocations();
    const double cpuBefore = cpu_now();
    for (auto _ : state) {
        const auto &dots = lines[which];
        which ^= 1;
        if (std::equal(dots.begin(), dots.end(), previous.begin())) continue;
        std::copy(dots.begin(), dots.end(), previous.begin());
        size = vario::write_frame(dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    publish(state, cpu_now() - cpuBefore, bench::allocations() - allocsBefore, size);
}
BENCHMARK(BM_VarioRefreshFrame)->ArgNames({"cells", "all_escape"})->Args({40, 0})->Args({84, 0})->Args({84, 1});

// A Vario 80 at the far end of a pseudo-terminal: answers the identity
// query, then takes every byte it is sent.
struct Vario80 {
    int master = -1;
    char path[128] = {};
    std::atomic<bool> finished{false};
    std::thread peer;

    Vario80()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0)
            path[0] = '\0';
        peer = std::thread([this] { listen(); });
    }
    ~Vario80()
    {
        finished = true;
        peer.join();
        if (master >= 0) close(master);
    }
    void listen()
    {
        // ESC 0x84 and sixteen identity characters, '8' at byte 13.
        static constexpr std::uint8_t identity[18] = {0x1B, 0x84, 'B', 'a', 'u', 'm', ' ', 'V', 'a',
                                                      'r', 'i', 'o', ' ', '8', '0', ' ', 'E', '1'};
        std::uint8_t drained[4096];
        bool queried = false;
        while (!finished) {
            pollfd in{master, POLLIN, 0};
            if (poll(&in, 1, 20) <= 0) continue;
            const ssize_t n = read(master, drained, sizeof drained);
            if (n <= 0 || queried) continue;
            queried = true;
            (void)!write(master, identity, sizeof identity);
        }
    }
};

// writebrl of the plug-in itself, the port write included; every call
// changes one text cell, so every call sends all 84 cells.
void BM_VarioWritebrl(benchmark::State &state)
{
    void *plugin = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktilova-7.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        state.SkipWithError("libtaktilova-7.so not found");
        return;
    }
    using Init = char (*)(display_info *, const char *);
    using Entry = void (*)(display_info *);
    const auto open = reinterpret_cast<Init>(dlsym(plugin, "initbrl"));
    const auto write = reinterpret_cast<Entry>(dlsym(plugin, "writebrl"));
    const auto shut = reinterpret_cast<Entry>(dlsym(plugin, "closebrl"));
    Vario80 display;
    display_info info{};
    if (!open || !write || !shut || !open(&info, display.path)) {
        state.SkipWithError("no Vario answered");
        dlclose(plugin);
        return;
    }
    std::fill_n(info.dots, info.width, 0x2A);

    const std::size_t allocsBefore = bench::allocations();
    const double cpuBefore = cpu_now();
    for (auto _ : state) {
        info.dots[0] ^= 0x01;
        write(&info);
    }
    const std::size_t frameBytes = vario::writeHeader.size() + 84;  // no ESC among the patterns
    publish(state, cpu_now() - cpuBefore, bench::allocations() - allocsBefore, frameBytes);
    shut(&info);
    dlclose(plugin);
}
BENCHMARK(BM_VarioWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

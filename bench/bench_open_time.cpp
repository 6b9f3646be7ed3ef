// How long a display plug-in takes to open: against its virtual display
// (first call to ready), and against a line where nobody answers (first
// call to the failure); how its refreshes keep up with an application
// that refreshes faster than the line; and what a refresh of unchanged
// cells sends. All run on a pseudo-terminal.
#include "driver_bench.h"
#include "emulator.h"
#include "virtual_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <memory>
#include <string>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// initbrl against the family's virtual display, then closebrl; the time of
// initbrl alone.
void BM_OpenVirtual(benchmark::State &state, const char *family, const char *file)
{
    std::string error;
    auto emulator = sim::make(family, sim::Options{}, error);
    if (!emulator) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::VirtualDevice device(std::move(emulator));
    bench::Plugin plugin(file);
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    for (auto _ : state) {
        display_info info{};
        const auto start = std::chrono::steady_clock::now();
        const char ok = plugin.entry.initbrl(&info, device.path().c_str());
        state.SetIterationTime(seconds_since(start));
        if (!ok) {
            state.SkipWithError("the display did not open");
            break;
        }
        plugin.entry.closebrl(&info);
    }
}

// initbrl on a line whose far end reads and never answers.
void BM_FailSilent(benchmark::State &state, const char *file)
{
    bench::FarEnd farEnd;
    farEnd.serve([](bench::FarEnd &, std::span<const std::uint8_t>) {});
    bench::Plugin plugin(file);
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    for (auto _ : state) {
        display_info info{};
        const auto start = std::chrono::steady_clock::now();
        const char ok = plugin.entry.initbrl(&info, farEnd.path());
        state.SetIterationTime(seconds_since(start));
        state.counters["opened"] = ok;
        if (ok) plugin.entry.closebrl(&info);
    }
}

// An application that refreshes 100 times a second for two seconds, each
// refresh other cells, reading keys between refreshes: the longest refresh
// call, and how long after the last refresh the virtual display shows it.
void BM_RefreshBurst(benchmark::State &state, const char *family, const char *file)
{
    using namespace std::chrono;
    std::string error;
    auto emulator = sim::make(family, sim::Options{}, error);
    if (!emulator) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::VirtualDevice device(std::move(emulator));
    bench::OpenDisplay display(file);
    if (!display.open(state, device.path().c_str())) return;
    display_info &info = display.info;
    double longest = 0, lag = 0;
    for (auto _ : state) {
        auto tick = steady_clock::now();
        std::uint8_t pattern = 0;
        for (int i = 0; i < 200; ++i) {
            pattern = static_cast<std::uint8_t>(0x40 + i % 32);
            std::fill_n(info.dots, info.width, pattern);
            std::fill_n(info.text, info.width, static_cast<char>('a' + i % 26));
            const auto start = steady_clock::now();
            display.write();
            longest = std::max(longest, duration<double, std::milli>(steady_clock::now() - start).count());
            display.plugin.entry.readbrl();
            tick += milliseconds(10);
            std::this_thread::sleep_until(tick);
        }
        const auto stopped = steady_clock::now();
        const std::vector<std::uint8_t> last(static_cast<std::size_t>(info.width), pattern);
        while (steady_clock::now() - stopped < seconds(5)) {
            const auto cells = device.screen().cells;
            if (cells.size() >= last.size() && std::equal(last.begin(), last.end(), cells.begin())) break;
            display.plugin.entry.readbrl();
            std::this_thread::sleep_for(microseconds(200));
        }
        lag = duration<double, std::milli>(steady_clock::now() - stopped).count();
        state.SetIterationTime(duration<double>(steady_clock::now() - stopped).count());
    }
    state.counters["longest_call_ms"] = longest;
    state.counters["last_frame_lag_ms"] = lag;
    state.counters["frames_shown"] = device.screen().refreshes;
}

// The same cells refreshed again and again after the first refresh: the
// bytes that reach the line per refresh, on a display that answers every
// `query` with `answer` and counts what it reads.
void BM_UnchangedRefresh(benchmark::State &state, const char *file, std::vector<std::uint8_t> query,
                         std::vector<std::uint8_t> answer)
{
    auto heard = std::make_shared<std::atomic<std::size_t>>(0);
    bench::FarEnd farEnd;
    farEnd.serve([heard, query, answer](bench::FarEnd &end, std::span<const std::uint8_t> bytes) {
        *heard += bytes.size();
        if (std::search(bytes.begin(), bytes.end(), query.begin(), query.end()) != bytes.end()) end.write(answer);
    });
    bench::OpenDisplay display(file);
    if (!display.open(state, farEnd.path())) return;
    display_info &info = display.info;
    std::fill_n(info.dots, info.width, 0x2A);
    display.write();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t before = *heard;
    for (auto _ : state) {
        display.write();
        display.plugin.entry.readbrl();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.counters["bytes_per_unchanged_refresh"] =
        static_cast<double>(*heard - before) / static_cast<double>(state.iterations());
}

// A family that needs no answer opens on a silent line too ("opened" 1).
#define OPEN_TIME(code, file)                                                                           \
    BENCHMARK_CAPTURE(BM_OpenVirtual, code, #code, file)->UseManualTime()->Unit(benchmark::kMillisecond) \
        ->Iterations(5);                                                                                \
    BENCHMARK_CAPTURE(BM_FailSilent, code, file)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

#define REFRESH_BURST(code, file) \
    BENCHMARK_CAPTURE(BM_RefreshBurst, code, #code, file)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

OPEN_TIME(eu, "libtaktiloeu-7.so");
OPEN_TIME(he, "libtaktilohe-7.so");
OPEN_TIME(mn, "libtaktilomn-7.so");
OPEN_TIME(va, "libtaktilova-7.so");
OPEN_TIME(cb, "libtaktilocb-7.so");
OPEN_TIME(ec, "libtaktiloec-7.so");
REFRESH_BURST(eu, "libtaktiloeu-7.so");
REFRESH_BURST(he, "libtaktilohe-7.so");
REFRESH_BURST(va, "libtaktilova-7.so");
REFRESH_BURST(cb, "libtaktilocb-7.so");
REFRESH_BURST(ec, "libtaktiloec-7.so");
BENCHMARK_CAPTURE(BM_UnchangedRefresh, cb, "libtaktilocb-7.so", std::vector<std::uint8_t>{0x1B, 0x3F},
                  std::vector<std::uint8_t>{0x1B, 0x3F, 0x01})
    ->Iterations(100);
BENCHMARK_CAPTURE(BM_UnchangedRefresh, ec, "libtaktiloec-7.so",
                  std::vector<std::uint8_t>{0x10, 0x02, 0xF1, 0x57, 0x57, 0x57, 0x10, 0x03},
                  std::vector<std::uint8_t>{0x10, 0x02, 0x2E, 0x14, 0x02, 0x00, 0x31, 0x10, 0x03})
    ->Iterations(100);
OPEN_TIME(al, "libtaktiloal-7.so");
OPEN_TIME(ht, "libtaktiloht-7.so");
OPEN_TIME(bn, "libtaktilobn-7.so");
REFRESH_BURST(al, "libtaktiloal-7.so");
REFRESH_BURST(ht, "libtaktiloht-7.so");
REFRESH_BURST(bn, "libtaktilobn-7.so");

}  // namespace

BENCHMARK_MAIN();

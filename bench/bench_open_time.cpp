// How long a display plug-in takes to open: against its virtual display
// (first call to ready), and against a line where nobody answers (first
// call to the failure). Both run on a pseudo-terminal; the virtual display
// answers as soon as the driver's request has arrived.
#include "driver_bench.h"
#include "emulator.h"
#include "virtual_device.h"

#include <chrono>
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

// A family that needs no answer opens on a silent line too ("opened" 1).
#define OPEN_TIME(code, file)                                                                           \
    BENCHMARK_CAPTURE(BM_OpenVirtual, code, #code, file)->UseManualTime()->Unit(benchmark::kMillisecond) \
        ->Iterations(5);                                                                                \
    BENCHMARK_CAPTURE(BM_FailSilent, code, file)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

OPEN_TIME(eu, "libtaktiloeu-7.so");
OPEN_TIME(he, "libtaktilohe-7.so");
OPEN_TIME(mn, "libtaktilomn-7.so");
OPEN_TIME(va, "libtaktilova-7.so");

}  // namespace

BENCHMARK_MAIN();

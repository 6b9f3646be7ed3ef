// The time initbrl takes: against the family's virtual display (the open a
// user feels at start-up), and against a line where nothing answers (how
// long an absent display keeps the application waiting before the open
// fails). Real time, a few iterations each: the figures are pauses and
// answers on the line, not CPU.
#include "driver_bench.h"
#include "emulator.h"
#include "virtual_device.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

struct Family {
    const char *code;
    const char *model;
};

void open_display(benchmark::State &state, Family family)
{
    std::string error;
    auto emulator = sim::make(family.code, sim::Options{family.model}, error);
    if (!emulator) {
        state.SkipWithError(error.c_str());
        return;
    }
    sim::VirtualDevice device(std::move(emulator));
    bench::Plugin plugin(std::string("libtaktilo") + family.code + "-7.so");
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    for (auto _ : state) {
        display_info info{};
        const auto start = std::chrono::steady_clock::now();
        const char ok = plugin.entry.initbrl(&info, device.path().c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        plugin.entry.closebrl(&info);
        if (!ok) {
            state.SkipWithError("the display did not open");
            return;
        }
    }
}

void fail_silent(benchmark::State &state, Family family)
{
    bench::FarEnd farEnd;
    farEnd.serve();  // reads, never answers
    bench::Plugin plugin(std::string("libtaktilo") + family.code + "-7.so");
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    for (auto _ : state) {
        display_info info{};
        const auto start = std::chrono::steady_clock::now();
        const char ok = plugin.entry.initbrl(&info, farEnd.path());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        plugin.entry.closebrl(&info);
        if (ok) {
            state.SkipWithError("opened with nobody there");
            return;
        }
    }
}

BENCHMARK_CAPTURE(open_display, al, Family{"al", "ABT340"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(open_display, ht, Family{"ht", "brlwave"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(open_display, bn, Family{"bn", "40"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(fail_silent, al, Family{"al", ""})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(fail_silent, ht, Family{"ht", ""})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(fail_silent, bn, Family{"bn", ""})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

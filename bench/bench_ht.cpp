// Handy Tech refresh cost against its time on the line: at 19200 baud with
// odd parity a byte takes 11 bit times (start, 8 data, parity, stop), so
// the 41-byte Braille-Wave refresh takes 23.5 ms and the 85-byte refresh
// of the 80-cell model 48.7 ms. Reports the thread's CPU time per refresh
// as a share of that, and heap allocations per refresh.
//
// ht_frame: the frame built from the dots (the pure part).
// ht_writebrl: the plug-in's writebrl with its three port writes, to a
// pseudo-terminal drained by a second thread.
// ht_readbrl_idle: a readbrl poll with nothing pending.
#include "driver_bench.h"
#include "ht/handytech.h"
#include "ht/protocol.h"

#include <array>

namespace {

constexpr bench::Line line{19200.0, 11.0};

// Model from the benchmark argument: 40 cells (Braille-Wave, no status
// cells) or 80 cells (four status cells).
std::size_t status_for(int cells) { return cells == 80 ? 4 : 0; }

void ht_frame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const std::size_t status = status_for(cells);
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    const std::array<std::uint8_t, 4> patterns{0x50, 0x22, 0x33, 0x44};
    std::vector<std::uint8_t> frame(ht::refresh_size(status, dots.size()));
    const bench::Meter meter;
    for (auto _ : state) {
        std::size_t n = ht::build_refresh(frame, std::span(patterns.data(), status), dots);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    meter.report(state, line, frame.size());
}

// The plug-in opened on a line that answers the reset with an identity
// that names no model and otherwise only takes what it is sent, with the
// model of the given number of cells chosen in its devnr before initbrl.
bool open_model(bench::OpenDisplay &display, const bench::FarEnd &farEnd, int cells, benchmark::State &state)
{
    auto *devnr = display.plugin.symbol<std::int32_t>("devnr");
    if (!devnr) {
        state.SkipWithError("libtaktiloht-7.so has no devnr");
        return false;
    }
    *devnr = cells == 80 ? 1 : 2;
    return display.open(state, farEnd.path());
}

void ht_writebrl(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    bench::FarEnd farEnd;
    farEnd.serve(bench::answer_once({0xFE, 0x00}, {0xFF}));
    bench::OpenDisplay display("libtaktiloht-7.so");
    if (!open_model(display, farEnd, cells, state)) return;
    display_info &info = display.info;
    for (int i = 0; i < info.width; ++i) info.dots[i] = static_cast<unsigned char>(i * 7);
    const bench::Meter meter;
    for (auto _ : state) display.write();
    meter.report(state, line, ht::refresh_size(status_for(cells), static_cast<std::size_t>(info.width)));
}

void ht_readbrl_idle(benchmark::State &state)
{
    bench::FarEnd farEnd;
    farEnd.serve(bench::answer_once({0xFE, 0x00}, {0xFF}));
    bench::OpenDisplay display("libtaktiloht-7.so");
    if (!open_model(display, farEnd, 40, state)) return;
    const bench::Meter meter;
    for (auto _ : state) {
        key_event k = display.plugin.entry.readbrl();
        benchmark::DoNotOptimize(k);
    }
    meter.report_allocations(state, "allocs_per_read");
}

}  // namespace

BENCHMARK(ht_frame)->Arg(40)->Arg(80);
BENCHMARK(ht_writebrl)->Arg(40)->Arg(80)->UseRealTime();
BENCHMARK(ht_readbrl_idle);
BENCHMARK_MAIN();

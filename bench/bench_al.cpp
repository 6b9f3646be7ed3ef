// Alva refresh cost against the line: finding the changed run and building
// its frame must take a vanishing share of the time the frame spends on the
// wire at 9600 baud (8 data bits, no parity, 1 stop bit: 10 bit times a
// byte), and a refresh must not touch the heap.
#include "al/protocol.h"
#include "driver_bench.h"
#include "runs.h"

#include <algorithm>
#include <array>

namespace {

constexpr bench::Line line{9600.0, 10.0};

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
    std::array<std::uint8_t, al::maxFrameSize> frame{};
    std::size_t size = 0;
    std::size_t which = 0;

    const bench::Meter meter;
    for (auto _ : state) {
        const auto &now = lines[which];
        which ^= 1;
        const auto run = support::changed_run(now, previous);
        if (!run) continue;
        const auto length = static_cast<std::size_t>(run->last - run->first + 1);
        std::copy_n(now.begin() + run->first, length, previous.begin() + run->first);
        std::copy_n(now.begin() + run->first, length, output.begin());
        size = al::write_frame(run->first, std::span<const std::uint8_t>(output.data(), length), frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    meter.report(state, line, size);
}
BENCHMARK(BM_AlvaRefreshFrame)
    ->ArgNames({"cells", "whole_line"})
    ->Args({20, 1})
    ->Args({40, 1})
    ->Args({80, 1})
    ->Args({80, 0});

// writebrl of the plug-in itself, the port write included; every call
// changes the whole line. The display announces nothing and answers the
// identity request as an ABT380 (80 cells).
void BM_AlvaWritebrl(benchmark::State &state)
{
    std::array<std::vector<std::uint8_t>, 2> lines;
    std::size_t which = 0;
    bench::run_writebrl(
        state, "libtaktiloal-7.so", bench::answer_once({0x1B, 'I', 'D', '=', 3}), line,
        [&](display_info &info) {
            lines = alternating_lines(info.width, true);
            return al::frameOverhead + static_cast<std::size_t>(info.width);
        },
        [&](display_info &info) {
            std::copy(lines[which].begin(), lines[which].end(), info.dots);
            which ^= 1;
        });
}
BENCHMARK(BM_AlvaWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

// Baum Vario refresh cost against the line: comparing the cells, keeping
// them and building the all-cells frame must take a vanishing share of the
// time that frame spends on the wire at 19200 baud (8 data bits, no parity,
// 1 stop bit: 10 bit times a byte), and a refresh must not touch the heap.
#include "driver_bench.h"
#include "va/protocol.h"

#include <algorithm>

namespace {

constexpr bench::Line line{19200.0, 10.0};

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

    const bench::Meter meter;
    for (auto _ : state) {
        const auto &dots = lines[which];
        which ^= 1;
        if (std::equal(dots.begin(), dots.end(), previous.begin())) continue;
        std::copy(dots.begin(), dots.end(), previous.begin());
        size = vario::write_frame(dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    meter.report(state, line, size);
}
BENCHMARK(BM_VarioRefreshFrame)->ArgNames({"cells", "all_escape"})->Args({40, 0})->Args({84, 0})->Args({84, 1});

// writebrl of the plug-in itself, the port write included, on a Vario 80;
// every call changes one text cell, so every call sends all 84 cells. The
// display answers the identity query with ESC 0x84 and sixteen identity
// characters, '8' at byte 13.
void BM_VarioWritebrl(benchmark::State &state)
{
    bench::run_writebrl(
        state, "libtaktilova-7.so",
        bench::answer_once(
            {0x1B, 0x84, 'B', 'a', 'u', 'm', ' ', 'V', 'a', 'r', 'i', 'o', ' ', '8', '0', ' ', 'E', '1'}),
        line,
        [](display_info &info) {
            std::fill_n(info.dots, info.width, 0x2A);
            return vario::writeHeader.size() + 84;  // no ESC among the patterns
        },
        [](display_info &info) { info.dots[0] ^= 0x01; });
}
// Each refresh waits for the line to take the one before: about 45 ms.
BENCHMARK(BM_VarioWritebrl)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

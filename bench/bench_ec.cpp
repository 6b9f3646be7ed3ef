// EcoBraille refresh cost against the line: building and sending a frame
// must take a vanishing share of the time the frame spends on the wire at
// 19200 baud (8 data bits, no parity, 1 stop bit: 10 bit times a byte), and
// a refresh must not touch the heap.
#include "driver_bench.h"
#include "ec/protocol.h"

#include <algorithm>

namespace {

constexpr bench::Line line{19200.0, 10.0};

// Frame building for each row of the model table.
void BM_EcRefreshFrame(benchmark::State &state)
{
    const auto &model = ec::models[static_cast<std::size_t>(state.range(0))];
    const auto dots = bench::sample_cells(model.cells);
    std::vector<std::uint8_t> frame(ec::frame_length(model));
    bench::run_frame(state, line, frame, [&] { return ec::build_frame(model, dots, frame); });
    state.SetLabel(model.name);
}
BENCHMARK(BM_EcRefreshFrame)->ArgNames({"model_row"})->Arg(0)->Arg(1)->Arg(2);

// writebrl of the real plug-in, port write included. The display (an
// ECO20) answers the identification query and swallows everything else.
void BM_EcWritebrl(benchmark::State &state)
{
    bench::run_writebrl(state, "libtaktiloec-7.so", bench::described_display("ec"), line,
                        [](display_info &info) {
                            const auto dots = bench::sample_cells(info.width);
                            std::copy(dots.begin(), dots.end(), info.dots);
                            return ec::frame_length(ec::models[0]);
                        });
}
BENCHMARK(BM_EcWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

// BrailleNote refresh cost against the line: building the frame must take a
// vanishing share of the time the frame spends on the wire at 38400 baud,
// and a refresh must not touch the heap. The line has two stop bits, so a
// byte takes 11 bit times.
#include "bn/protocol.h"
#include "driver_bench.h"

namespace {

constexpr bench::Line line{38400.0, 11.0};  // 1 start + 8 data + 2 stop

// Dots of a line of text (every seventh cell the ESC byte), or every cell
// the ESC byte, so that every cell travels twice.
void fill_line(std::uint8_t *dots, int cells, bool allEscaped)
{
    for (int i = 0; i < cells; ++i)
        dots[i] = allEscaped || i % 7 == 0 ? bn::ESC : static_cast<std::uint8_t>((i * 5) & 0x3F);
}

void BM_BnRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const int status = 2;
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    fill_line(dots.data(), cells, state.range(1) != 0);
    std::vector<std::uint8_t> frame(bn::frame_capacity(cells, status));
    bench::run_frame(state, line, frame, [&] { return bn::build_frame(dots, status, frame); });
}
BENCHMARK(BM_BnRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({40, 0})->Args({80, 0})->Args({40, 1})->Args({80, 1});

// writebrl of the real plug-in on a display of 40 cells without status cells.
void BM_BnWritebrl(benchmark::State &state)
{
    bench::run_writebrl(state, "libtaktilobn-7.so", bench::answer_once({bn::identityAnswer, 0x00, 0x28}), line,
                        [](display_info &info) {
                            fill_line(info.dots, info.width, false);
                            std::size_t bytes = 2 + static_cast<std::size_t>(info.width);
                            for (int i = 0; i < info.width; ++i) bytes += info.dots[i] == bn::ESC;
                            return bytes;
                        });
}
BENCHMARK(BM_BnWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

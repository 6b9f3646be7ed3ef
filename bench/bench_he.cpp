// Hermes refresh cost against the line: a refresh is a six-byte header and
// 40 cells at 19200 baud with one stop bit (10 bit times a byte); it must
// take a vanishing share of their wire time and not touch the heap.
#include "driver_bench.h"
#include "he/protocol.h"

namespace {

constexpr bench::Line line{19200.0, 10.0};  // 1 start + 8 data + 1 stop
constexpr int cells = 40;

void BM_HeWritebrl(benchmark::State &state)
{
    std::vector<std::uint8_t> answer(he::acknowledgement.begin(), he::acknowledgement.end());
    bench::run_writebrl(state, "libtaktilohe-7.so", bench::answer_once(answer), line, [](display_info &info) {
        for (int i = 0; i < info.width; ++i) info.dots[i] = static_cast<unsigned char>(i * 7);
        return he::frameHeader.size() + cells;
    }, [](display_info &info) { info.dots[0] ^= 0x01; });  // unchanged cells would send nothing
}
// Each refresh waits for the line to take the one before: about 24 ms.
BENCHMARK(BM_HeWritebrl)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();

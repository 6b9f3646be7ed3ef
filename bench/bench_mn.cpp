// TechniBraille Manager refresh cost against the line: a refresh sends five
// fixed bytes at 9600 baud with two stop bits (11 bit times a byte); it
// must take a vanishing share of their wire time and not touch the heap.
#include "driver_bench.h"

namespace {

constexpr bench::Line line{9600.0, 11.0};  // 1 start + 8 data + 2 stop
constexpr std::size_t messageBytes = 5;    // "test" and its zero byte

// The display answers nothing.
void BM_MnWritebrl(benchmark::State &state)
{
    bench::run_writebrl(state, "libtaktilomn-7.so", {}, line, [](display_info &info) {
        for (int i = 0; i < info.width; ++i) info.dots[i] = static_cast<unsigned char>(i);
        return messageBytes;
    }, [](display_info &info) { info.dots[0] ^= 0x01; });  // unchanged cells would send nothing
}
// Each refresh waits for the line to take the one before: about 6 ms.
BENCHMARK(BM_MnWritebrl)->Iterations(500);

}  // namespace

BENCHMARK_MAIN();

// CombiBraille refresh cost against the line: building and sending a
// refresh must take a vanishing share of the time its bytes spend on the
// wire at 38400 baud (8 data bits, no parity, 1 stop bit: 10 bit times a
// byte), and a refresh must not touch the heap.
#include "cb/protocol.h"
#include "cbec_line.h"
#include "driver_bench.h"

#include <algorithm>
#include <memory>

namespace {

constexpr bench::Line line{38400.0, 10.0};

// Text-like cells, or every cell going out as ESC and so sent twice.
std::vector<std::uint8_t> sample_cells(int cells, bool allEscaped)
{
    return allEscaped ? std::vector<std::uint8_t>(static_cast<std::size_t>(cells), 0xC3) : bench::sample_cells(cells);
}

const std::array<std::uint8_t, cb::statusCells> blankStatus{};

void BM_CbRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const auto dots = sample_cells(cells, state.range(1) != 0);
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    bench::run_frame(state, line, frame, [&] { return cb::build_frame(blankStatus, dots, frame); }, cb::query.size());
}
BENCHMARK(BM_CbRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({20, 0})->Args({80, 0})->Args({80, 1});

// The display at the far end: announces an 80-cell model once the port is
// set up, answers every query with two bytes and swallows the frames.
class Display {
public:
    static constexpr std::uint8_t model = 0x02;  // 80 cells
    static constexpr std::size_t cells = 80;

    void operator()(bench::FarEnd &farEnd, std::span<const std::uint8_t> bytes)
    {
        static constexpr std::uint8_t answer[] = {0x00, 0x00};
        for (const std::uint8_t b : bytes) {
            switch (where_) {
            case start: where_ = b == cb::ESC ? escape : start; break;
            case escape:
                if (b == cb::QUERY) {
                    farEnd.write(answer);
                    where_ = start;
                } else {
                    where_ = b == cb::FRAME ? frame : start;
                    units_ = 0;
                }
                break;
            case frame:
            case frameEscape:
                if (where_ == frame && b == cb::ESC) {
                    where_ = frameEscape;
                    break;
                }
                where_ = ++units_ == cb::statusCells + cells ? start : frame;
                break;
            }
        }
    }

private:
    // Where the far end is in the driver's byte stream.
    enum { start, escape, frame, frameEscape } where_ = start;
    std::size_t units_ = 0;
};

// writebrl of the real plug-in: the query, the 20 ms wait for the answer
// (asleep, so it costs no CPU), the frame.
void BM_CbWritebrl(benchmark::State &state)
{
    bench::FarEnd farEnd;
    // The watch goes with the reader, which may still wait on it when the
    // benchmark gives up early.
    auto watch = std::make_shared<testsupport::LineWatch>(farEnd.path());
    farEnd.serve(Display{}, [&farEnd, watch] {
        if (watch->wait_configured()) farEnd.write(std::span(&Display::model, 1));
    });
    bench::OpenDisplay display("libtaktilocb-7.so");
    auto *devfd = display.plugin.symbol<int>("devfd");
    if (!devfd) {
        state.SkipWithError("libtaktilocb-7.so has no devfd");
        return;
    }
    if (!display.open(state, farEnd.path())) return;
    display_info &info = display.info;
    const auto dots = sample_cells(info.width, state.range(0) != 0);
    std::copy(dots.begin(), dots.end(), info.dots);
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    const std::size_t size = cb::build_frame(blankStatus, dots, frame);

    const bench::Meter meter;
    for (auto _ : state) display.write();
    meter.report(state, line, cb::query.size() + size);
    if (*devfd == 0) state.SkipWithError("the display stopped answering");
}
BENCHMARK(BM_CbWritebrl)->ArgNames({"all_escaped"})->Arg(0)->Arg(1)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

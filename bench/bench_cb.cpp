// CombiBraille refresh cost against the line: building and sending a
// refresh must take a vanishing share of the time its bytes spend on the
// wire at 38400 baud (8 data bits, no parity, 1 stop bit: 10 bit times a
// byte), and a refresh must not touch the heap.
#include "alloc_counter.h"
#include "bench_cb_ec.h"
#include "brl_driver.h"
#include "cb/protocol.h"
#include "cbec_line.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double baud = 38400.0;

// Text-like cells, or every cell going out as ESC and so sent twice.
std::vector<std::uint8_t> sample_cells(int cells, bool allEscaped)
{
    return allEscaped ? std::vector<std::uint8_t>(static_cast<std::size_t>(cells), 0xC3) : cbec::sample_cells(cells);
}

const std::array<std::uint8_t, cb::statusCells> blankStatus{};

void BM_CbRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const auto dots = sample_cells(cells, state.range(1) != 0);
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    std::size_t size = 0;
    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cbec::cpu_seconds();
    for (auto _ : state) {
        size = cb::build_frame(blankStatus, dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const double cpu = cbec::cpu_seconds() - cpuBefore;
    cbec::report(state, cpu, bench::allocations() - allocBefore, cb::query.size() + size, baud);
}
BENCHMARK(BM_CbRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({20, 0})->Args({80, 0})->Args({80, 1});

// The far end of a pseudo-terminal: announces an 80-cell model once the
// port is set up, answers every query with two bytes and swallows the
// frames, without touching the heap.
struct Display {
    static constexpr std::uint8_t model = 0x02;  // 80 cells
    static constexpr std::size_t cells = 80;
    cbec::Pty pty;
    int &master = pty.master;
    const std::string &path = pty.path;
    std::atomic<bool> stop{false};
    std::thread reader;

    ~Display()
    {
        stop = true;
        if (reader.joinable()) reader.join();
    }
    void start(testsupport::LineWatch &watch)
    {
        reader = std::thread([this, &watch] {
            if (watch.wait_configured()) (void)!write(master, &model, 1);
            run();
        });
    }
    void run()
    {
        static const std::uint8_t answer[] = {0x00, 0x00};
        // Where the far end is in the driver's byte stream.
        enum { start, escape, frame, frameEscape } where = start;
        std::size_t units = 0;
        std::uint8_t buffer[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                const std::uint8_t b = buffer[i];
                switch (where) {
                case start: where = b == cb::ESC ? escape : start; break;
                case escape:
                    if (b == cb::QUERY) {
                        (void)!write(master, answer, sizeof answer);
                        where = start;
                    } else {
                        where = b == cb::FRAME ? frame : start;
                        units = 0;
                    }
                    break;
                case frame:
                case frameEscape:
                    if (where == frame && b == cb::ESC) {
                        where = frameEscape;
                        break;
                    }
                    where = ++units == cb::statusCells + cells ? start : frame;
                    break;
                }
            }
        }
    }
};

// writebrl of the real plug-in: the query, the 20 ms wait for the answer
// (asleep, so it costs no CPU), the frame.
void BM_CbWritebrl(benchmark::State &state)
{
    void *plugin = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktilocb-7.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        state.SkipWithError("cannot load libtaktilocb-7.so");
        return;
    }
    auto init = reinterpret_cast<char (*)(display_info *, const char *)>(dlsym(plugin, "initbrl"));
    auto writeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "writebrl"));
    auto closeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "closebrl"));
    auto devfd = static_cast<int *>(dlsym(plugin, "devfd"));
    Display display;
    testsupport::LineWatch watch(display.path);
    display.start(watch);
    display_info info{};
    if (!init || !writeDisplay || !closeDisplay || !devfd || !init(&info, display.path.c_str())) {
        state.SkipWithError("the display did not open");
        dlclose(plugin);
        return;
    }
    const auto dots = sample_cells(info.width, state.range(0) != 0);
    std::copy(dots.begin(), dots.end(), info.dots);
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    const std::size_t size = cb::build_frame(blankStatus, dots, frame);

    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cbec::cpu_seconds();
    for (auto _ : state) writeDisplay(&info);
    const double cpu = cbec::cpu_seconds() - cpuBefore;
    cbec::report(state, cpu, bench::allocations() - allocBefore, cb::query.size() + size, baud);
    if (*devfd == 0) state.SkipWithError("the display stopped answering");
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_CbWritebrl)->ArgNames({"all_escaped"})->Arg(0)->Arg(1)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

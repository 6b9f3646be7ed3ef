// CombiBraille refresh cost against the line: building and sending a
// refresh must take a vanishing share of the time its bytes spend on the
// wire at 38400 baud (8 data bits, no parity, 1 stop bit: 10 bit times a
// byte), and a refresh must not touch the heap.
#include "alloc_counter.h"
#include "brl_driver.h"
#include "cb/protocol.h"
#include "cbec_line.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double baud = 38400.0;
constexpr double bitsPerByte = 10.0;

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void report(benchmark::State &state, double cpu, std::size_t allocations, std::size_t wireBytes)
{
    const double iterations = static_cast<double>(state.iterations());
    const double wireSeconds = static_cast<double>(wireBytes) * bitsPerByte / baud;
    state.counters["allocs_per_refresh"] = static_cast<double>(allocations) / iterations;
    state.counters["wire_bytes"] = static_cast<double>(wireBytes);
    state.counters["wire_ms"] = wireSeconds * 1e3;
    state.counters["cpu_us_per_refresh"] = cpu / iterations * 1e6;
    state.counters["cpu_to_wire_percent"] = cpu / iterations / wireSeconds * 100.0;
}

// Text-like cells, or every cell going out as ESC and so sent twice.
std::vector<std::uint8_t> sample_cells(int cells, bool allEscaped)
{
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = allEscaped ? 0xC3 : static_cast<std::uint8_t>(i * 37 + 5);
    return dots;
}

const std::array<std::uint8_t, cb::statusCells> blankStatus{};

void BM_CbRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const auto dots = sample_cells(cells, state.range(1) != 0);
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    std::size_t size = 0;
    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) {
        size = cb::build_frame(blankStatus, dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, cb::query.size() + size);
}
BENCHMARK(BM_CbRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({20, 0})->Args({80, 0})->Args({80, 1});

// The far end of a pseudo-terminal: announces an 80-cell model once the
// port is set up, answers every query with two bytes and swallows the
// frames, without touching the heap.
struct Display {
    static constexpr std::uint8_t model = 0x02;  // 80 cells
    static constexpr std::size_t cells = 80;
    int master = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread reader;

    Display()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
    }
    ~Display()
    {
        stop = true;
        if (reader.joinable()) reader.join();
        close(master);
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
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) writeDisplay(&info);
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, cb::query.size() + size);
    if (*devfd == 0) state.SkipWithError("the display stopped answering");
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_CbWritebrl)->ArgNames({"all_escaped"})->Arg(0)->Arg(1)->Iterations(100);

}  // namespace

BENCHMARK_MAIN();

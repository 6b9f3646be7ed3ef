// EcoBraille refresh cost against the line: building and sending a frame
// must take a vanishing share of the time the frame spends on the wire at
// 19200 baud (8 data bits, no parity, 1 stop bit: 10 bit times a byte), and
// a refresh must not touch the heap.
#include "alloc_counter.h"
#include "brl_driver.h"
#include "ec/protocol.h"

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

constexpr double baud = 19200.0;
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

std::vector<std::uint8_t> sample_cells(int cells)
{
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 5);
    return dots;
}

// Frame building for each row of the model table.
void BM_EcRefreshFrame(benchmark::State &state)
{
    const auto &model = ec::models[static_cast<std::size_t>(state.range(0))];
    const auto dots = sample_cells(model.cells);
    std::vector<std::uint8_t> frame(ec::frame_length(model));
    std::size_t size = 0;
    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) {
        size = ec::build_frame(model, dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, size);
    state.SetLabel(model.name);
}
BENCHMARK(BM_EcRefreshFrame)->ArgNames({"model_row"})->Arg(0)->Arg(1)->Arg(2);

// The far end of a pseudo-terminal: answers the identification query and
// swallows everything else, without touching the heap.
struct Display {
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
        reader = std::thread([this] { run(); });
    }
    ~Display()
    {
        stop = true;
        reader.join();
        close(master);
    }
    void run()
    {
        static const std::uint8_t reply[] = {0x10, 0x02, 0x2E, 0x14, 0x02, 0x00, 0x31, 0x10, 0x03};
        bool answered = false;
        std::uint8_t buffer[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n >= static_cast<ssize_t>(ec::identityQuery.size()) && !answered &&
                std::equal(ec::identityQuery.begin(), ec::identityQuery.end(), buffer)) {
                answered = true;
                (void)!write(master, reply, sizeof reply);
            }
        }
    }
};

// writebrl of the real plug-in, port write included.
void BM_EcWritebrl(benchmark::State &state)
{
    void *plugin = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktiloec-7.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        state.SkipWithError("cannot load libtaktiloec-7.so");
        return;
    }
    auto init = reinterpret_cast<char (*)(display_info *, const char *)>(dlsym(plugin, "initbrl"));
    auto writeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "writebrl"));
    auto closeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "closebrl"));
    Display display;
    display_info info{};
    if (!init || !writeDisplay || !closeDisplay || !init(&info, display.path.c_str())) {
        state.SkipWithError("the display did not open");
        dlclose(plugin);
        return;
    }
    const auto dots = sample_cells(info.width);
    std::copy(dots.begin(), dots.end(), info.dots);
    const std::size_t size = ec::frame_length(ec::models[0]);

    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) writeDisplay(&info);
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, size);
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_EcWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

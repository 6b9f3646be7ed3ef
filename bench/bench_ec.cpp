// EcoBraille refresh cost against the line: building and sending a frame
// must take a vanishing share of the time the frame spends on the wire at
// 19200 baud (8 data bits, no parity, 1 stop bit: 10 bit times a byte), and
// a refresh must not touch the heap.
#include "alloc_counter.h"
#include "bench_cb_ec.h"
#include "brl_driver.h"
#include "ec/protocol.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double baud = 19200.0;

// Frame building for each row of the model table.
void BM_EcRefreshFrame(benchmark::State &state)
{
    const auto &model = ec::models[static_cast<std::size_t>(state.range(0))];
    const auto dots = cbec::sample_cells(model.cells);
    std::vector<std::uint8_t> frame(ec::frame_length(model));
    std::size_t size = 0;
    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cbec::cpu_seconds();
    for (auto _ : state) {
        size = ec::build_frame(model, dots, frame);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const double cpu = cbec::cpu_seconds() - cpuBefore;
    cbec::report(state, cpu, bench::allocations() - allocBefore, size, baud);
    state.SetLabel(model.name);
}
BENCHMARK(BM_EcRefreshFrame)->ArgNames({"model_row"})->Arg(0)->Arg(1)->Arg(2);

// The far end of a pseudo-terminal: answers the identification query and
// swallows everything else, without touching the heap.
struct Display {
    cbec::Pty pty;
    int &master = pty.master;
    const std::string &path = pty.path;
    std::atomic<bool> stop{false};
    std::thread reader{[this] { run(); }};

    ~Display()
    {
        stop = true;
        reader.join();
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
    const auto dots = cbec::sample_cells(info.width);
    std::copy(dots.begin(), dots.end(), info.dots);
    const std::size_t size = ec::frame_length(ec::models[0]);

    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cbec::cpu_seconds();
    for (auto _ : state) writeDisplay(&info);
    const double cpu = cbec::cpu_seconds() - cpuBefore;
    cbec::report(state, cpu, bench::allocations() - allocBefore, size, baud);
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_EcWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

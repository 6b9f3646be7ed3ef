// Handy Tech refresh cost against its time on the line: at 19200 baud with
// odd parity a byte takes 11 bit times (start, 8 data, parity, stop), so
// the 41-byte Braille-Wave refresh takes 23.5 ms and the 85-byte refresh
// of the 80-cell model 48.7 ms. Reports the thread's CPU time per refresh
// as a share of that, and heap allocations per refresh.
//
// ht_frame: the frame built from the dots (the pure part).
// ht_writebrl: the plug-in's writebrl with its three port writes, to a
// pseudo-terminal drained by a second thread.
// ht_readbrl_idle: a readbrl poll with nothing pending.
#include "alloc_counter.h"
#include "ht/handytech.h"
#include "ht/protocol.h"
#include "taktilo.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double bitsPerByte = 11.0;
constexpr double baud = 19200.0;

double wire_seconds(std::size_t bytes) { return static_cast<double>(bytes) * bitsPerByte / baud; }

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void report(benchmark::State &state, std::size_t frameBytes, double cpu, std::size_t allocations)
{
    const double iterations = static_cast<double>(state.iterations());
    const double perRefresh = cpu / iterations;
    state.counters["frame_bytes"] = static_cast<double>(frameBytes);
    state.counters["wire_ms"] = wire_seconds(frameBytes) * 1e3;
    state.counters["cpu_us/refresh"] = perRefresh * 1e6;
    state.counters["cpu_%_of_wire"] = perRefresh / wire_seconds(frameBytes) * 100.0;
    state.counters["allocs/op"] = static_cast<double>(allocations) / iterations;
}

// Model from the benchmark argument: 40 cells (Braille-Wave, no status
// cells) or 80 cells (four status cells).
std::size_t status_for(int cells) { return cells == 80 ? 4 : 0; }

void ht_frame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    const std::size_t status = status_for(cells);
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    const std::array<std::uint8_t, 4> patterns{0x50, 0x22, 0x33, 0x44};
    std::vector<std::uint8_t> frame(ht::refresh_size(status, dots.size()));
    const std::size_t before = bench::allocations();
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        std::size_t n = ht::build_refresh(frame, std::span(patterns.data(), status), dots);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    report(state, frame.size(), thread_cpu_seconds() - start, bench::allocations() - before);
}

// A pseudo-terminal for the plug-in's port, with a thread that takes
// whatever the plug-in writes.
struct Line {
    Line()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        char name[128] = {};
        ptsname_r(master, name, sizeof name);
        path = name;
        // Keep a slave open so the master never sees a hang-up, in raw mode.
        slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        drain = std::thread([this] {
            std::uint8_t buffer[4096];
            while (!stop.load()) {
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(master, buffer, sizeof buffer) <= 0) break;
            }
        });
    }
    ~Line()
    {
        stop = true;
        drain.join();
        close(slave);
        close(master);
    }
    int master = -1, slave = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::thread drain;
};

// The plug-in, loaded on its own and opened on a fresh line with the
// model of the given number of cells.
struct OpenDisplay {
    explicit OpenDisplay(int cells)
    {
        module = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktiloht-7.so", RTLD_NOW | RTLD_LOCAL);
        if (!module) return;
        initbrl = fn<char(display_info *, const char *)>("initbrl");
        closebrl = fn<void(display_info *)>("closebrl");
        writebrl = fn<void(display_info *)>("writebrl");
        readbrl = fn<key_event()>("readbrl");
        *static_cast<std::int32_t *>(dlsym(module, "devnr")) = cells == 80 ? 1 : 2;
        open = initbrl(&info, line.path.c_str()) != 0;
    }
    ~OpenDisplay()
    {
        if (open) closebrl(&info);
        if (module) dlclose(module);
    }
    template <class F>
    F *fn(const char *name) const
    {
        return reinterpret_cast<F *>(dlsym(module, name));
    }
    Line line;
    void *module = nullptr;
    char (*initbrl)(display_info *, const char *) = nullptr;
    void (*closebrl)(display_info *) = nullptr;
    void (*writebrl)(display_info *) = nullptr;
    key_event (*readbrl)() = nullptr;
    display_info info{};
    bool open = false;
};

void ht_writebrl(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    OpenDisplay display(cells);
    if (!display.open) {
        state.SkipWithError("cannot open libtaktiloht-7.so on a pseudo-terminal");
        return;
    }
    display_info &info = display.info;
    for (int i = 0; i < info.width; ++i) info.dots[i] = static_cast<unsigned char>(i * 7);
    const std::size_t before = bench::allocations();
    const double start = thread_cpu_seconds();
    for (auto _ : state) display.writebrl(&info);
    report(state, ht::refresh_size(status_for(cells), static_cast<std::size_t>(info.width)),
           thread_cpu_seconds() - start, bench::allocations() - before);
}

void ht_readbrl_idle(benchmark::State &state)
{
    OpenDisplay display(40);
    if (!display.open) {
        state.SkipWithError("cannot open libtaktiloht-7.so on a pseudo-terminal");
        return;
    }
    const std::size_t before = bench::allocations();
    for (auto _ : state) {
        key_event k = display.readbrl();
        benchmark::DoNotOptimize(k);
    }
    state.counters["allocs/op"] =
        static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(ht_frame)->Arg(40)->Arg(80);
BENCHMARK(ht_writebrl)->Arg(40)->Arg(80)->UseRealTime();
BENCHMARK(ht_readbrl_idle);
BENCHMARK_MAIN();

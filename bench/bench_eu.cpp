// EuroBraille refresh cost against the line: building the refresh packet
// must take a vanishing share of the time that packet spends on the wire at
// 9600 baud, and a refresh must not touch the heap.
//
// The line carries parity, so each byte takes 11 bit times: start bit,
// 8 data bits, parity bit, stop bit.
#include "alloc_counter.h"
#include "brl_driver.h"
#include "eu/protocol.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double baud = 9600.0;
constexpr double bitsPerByte = 11.0;  // 1 start + 8 data + 1 parity + 1 stop

// CPU time of the calling thread only: the far end's reader is not counted.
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
    state.counters["cpu_ns_per_refresh"] = cpu / iterations * 1e9;
    state.counters["cpu_to_wire_percent"] = cpu / iterations / wireSeconds * 100.0;
}

// A line of text with dots like a table's; or every byte a control byte,
// so that every byte of the packet travels escaped.
void fill_line(int cells, bool allEscaped, std::vector<char> &text, std::vector<std::uint8_t> &dots)
{
    const std::string sample = "The quick brown fox jumps over the lazy dog. 0123456789";
    text.resize(static_cast<std::size_t>(cells));
    dots.resize(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        const auto c = static_cast<unsigned char>(sample[static_cast<std::size_t>(i) % sample.size()]);
        text[static_cast<std::size_t>(i)] = allEscaped ? char{eu::DLE} : static_cast<char>(c);
        dots[static_cast<std::size_t>(i)] = allEscaped ? eu::NAK : static_cast<std::uint8_t>(c & 0x3F);
    }
}

// Payload and packet of one refresh, as writebrl builds them.
void BM_EuRefreshFrame(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    std::vector<char> text;
    std::vector<std::uint8_t> dots;
    fill_line(cells, state.range(1) != 0, text, dots);
    std::vector<std::uint8_t> payload(eu::display_payload_size(text.size()));
    std::vector<std::uint8_t> wire(eu::packet_capacity(payload.size()));
    int counter = eu::firstCounter;
    std::size_t size = 0;

    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) {
        const std::size_t n = eu::build_display_payload(text, dots, payload);
        size = eu::encode_packet(std::span<const std::uint8_t>(payload.data(), n),
                                 static_cast<std::uint8_t>(counter), wire);
        counter = eu::next_counter(counter);
        benchmark::DoNotOptimize(wire.data());
        benchmark::ClobberMemory();
    }
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, size);
}
BENCHMARK(BM_EuRefreshFrame)->ArgNames({"cells", "all_escaped"})->Args({40, 0})->Args({80, 0})->Args({40, 1})->Args({80, 1});

// The pseudo-terminal's far end: answers the identity request once with a
// 40-cell identity, then swallows everything, without touching the heap.
struct Display {
    int master = -1;
    std::string path;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> bytes{0};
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
        // 05 'S' 'I' 'N' 'B' '4' with counter 80: XOR 05^53^49^4E^42^34^80 = A7.
        static const std::uint8_t identity[] = {0x01, 0x05, 'S', 'I', 'N', 'B', '4', 0x80, 0xA7, 0x04};
        bool answered = false;
        std::uint8_t buffer[4096];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            bytes += static_cast<std::size_t>(n);
            if (!answered) {
                answered = true;
                (void)!write(master, identity, sizeof identity);
            }
        }
    }
};

// writebrl of the real plug-in, port write included.
void BM_EuWritebrl(benchmark::State &state)
{
    void *plugin = dlopen(BENCH_DISPLAY_PLUGIN_DIR "/libtaktiloeu-7.so", RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        state.SkipWithError("cannot load libtaktiloeu-7.so");
        return;
    }
    auto init = reinterpret_cast<char (*)(display_info *, const char *)>(dlsym(plugin, "initbrl"));
    auto writeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "writebrl"));
    auto closeDisplay = reinterpret_cast<void (*)(display_info *)>(dlsym(plugin, "closebrl"));
    Display display;
    display_info info{};
    if (!init || !writeDisplay || !closeDisplay || !init(&info, display.path.c_str())) {
        state.SkipWithError("the display did not open");
        if (plugin) dlclose(plugin);
        return;
    }
    for (int i = 0; i < info.width; ++i) {
        info.text[i] = static_cast<char>('a' + i % 26);
        info.dots[i] = static_cast<unsigned char>(i % 64);
    }
    std::vector<char> text(info.text, info.text + info.width);
    std::vector<std::uint8_t> dots(info.dots, info.dots + info.width);
    std::vector<std::uint8_t> payload(eu::display_payload_size(text.size()));
    std::vector<std::uint8_t> wire(eu::packet_capacity(payload.size()));
    const std::size_t n = eu::build_display_payload(text, dots, payload);
    const std::size_t size = eu::encode_packet(std::span<const std::uint8_t>(payload.data(), n), 0x80, wire);

    const std::size_t allocBefore = bench::allocations();
    const double cpuBefore = cpu_seconds();
    for (auto _ : state) writeDisplay(&info);
    const double cpu = cpu_seconds() - cpuBefore;
    report(state, cpu, bench::allocations() - allocBefore, size);
    closeDisplay(&info);
    dlclose(plugin);
}
BENCHMARK(BM_EuWritebrl)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();

// Shared pieces of the CombiBraille and EcoBraille benchmarks: the thread's
// own CPU time, the report of a refresh against its time on the wire, and a
// pseudo-terminal whose far end a benchmark plays.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace cbec {

// CPU time of the calling thread only: the far end's reader is not counted.
inline double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Both lines run 8 data bits, no parity, 1 stop bit: 10 bit times a byte.
inline void report(benchmark::State &state, double cpu, std::size_t allocations, std::size_t wireBytes, double baud)
{
    constexpr double bitsPerByte = 10.0;
    const double iterations = static_cast<double>(state.iterations());
    const double wireSeconds = static_cast<double>(wireBytes) * bitsPerByte / baud;
    state.counters["allocs_per_refresh"] = static_cast<double>(allocations) / iterations;
    state.counters["wire_bytes"] = static_cast<double>(wireBytes);
    state.counters["wire_ms"] = wireSeconds * 1e3;
    state.counters["cpu_us_per_refresh"] = cpu / iterations * 1e6;
    state.counters["cpu_to_wire_percent"] = cpu / iterations / wireSeconds * 100.0;
}

// Cells of many dot patterns.
inline std::vector<std::uint8_t> sample_cells(int cells)
{
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 5);
    return dots;
}

struct Pty {
    int master = -1;
    std::string path;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        char name[128];
        ptsname_r(master, name, sizeof name);
        path = name;
    }
    ~Pty() { close(master); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
};

}  // namespace cbec

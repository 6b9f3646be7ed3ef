// The library's hot path: taktilo_write + taktilo_render on 40 cells with
// the None driver and on 80 cells with the tests' recording driver (which
// copies the cells aside in its refresh), taktilo_read, and table loading.
// Reports heap allocations per operation.
#include "alloc_counter.h"
#include "sandbox.h"
#include "taktilo.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// A sandbox (the tests' fixture) whose configuration selects `driver`.
struct Sandbox {
    explicit Sandbox(const std::string &driver) { sandbox.display_config("braille-driver " + driver + "\n"); }
    testsupport::Sandbox sandbox;
};

void write_render(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    // Both variables of the run, the width here and the driver in the next line's configuration,
    // are in place before taktilo_init. A run of 40 takes "no"; any other width takes "fk".
    setenv("FAKE_WIDTH", std::to_string(cells).c_str(), 1);
    Sandbox sandbox(cells == 40 ? "no" : "fk");
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    std::string text(static_cast<std::size_t>(cells), 'x');
    for (int i = 0; i < cells; ++i) text[i] = static_cast<char>('a' + i % 26);
    // The counter covers the whole process and only grows, so the baseline is read after opening
    // the display and building the text, which keeps their allocations out of the result.
    std::size_t before = bench::allocations();
    for (auto _ : state) {
        taktilo_write(text.data(), cells);
        taktilo_render();
        benchmark::ClobberMemory();
    }
    // Already an average when stored: 3000 allocations over 1000 passes show as 3.
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations()));
    taktilo_close();
}

void write_only(benchmark::State &state)
{
    Sandbox sandbox("no");
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    // The width is asked of the opened display, so the text fits it whatever the benchmark's
    // registered name says.
    const int cells = taktilo_size();
    std::string text(static_cast<std::size_t>(cells), 'q');
    std::size_t before = bench::allocations();
    for (auto _ : state) {
        taktilo_write(text.data(), cells);
        taktilo_render();
        key_event k = taktilo_read();
        benchmark::DoNotOptimize(k);
    }
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - before) / static_cast<double>(state.iterations()));
    taktilo_close();
}

void table_load(benchmark::State &state)
{
    // A writable array, because mkstemp replaces the X's in place; the loop and unlink then use
    // the resulting name.
    char name[] = "/tmp/taktilo-bench-table-XXXXXX";
    int fd = mkstemp(name);
    unsigned char table[256];
    // A reversed table: entry 0 holds 255, entry 255 holds 0, and each byte value occurs once.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i);
    // Skipping does not leave the function: the timed loop runs no passes, but the file is still
    // closed and removed.
    if (write(fd, table, sizeof table) != static_cast<ssize_t>(sizeof table)) state.SkipWithError("cannot write table");
    close(fd);
    for (auto _ : state) taktilo_usetable(name);
    unlink(name);
}

}  // namespace

BENCHMARK(write_render)->Arg(40)->Arg(80);
BENCHMARK(write_only)->Name("write_render_read/None40");
BENCHMARK(table_load);
BENCHMARK_MAIN();

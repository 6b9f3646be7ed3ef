// The library's hot path: taktilo_write + taktilo_render on 40 cells with
// the None driver and on 80 cells with the tests' recording driver (which
// copies the cells aside in its refresh), taktilo_read, and table loading.
// Reports heap allocations per operation.
#include "alloc_counter.h"
#include "taktilo.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A sandbox directory whose ./braille holds the plug-ins and a
// configuration that selects `driver`.
struct Sandbox {
    explicit Sandbox(const std::string &driver, const std::string &extra = "")
    {
        previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "taktilo-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        fs::create_directories(dir / "braille");
        for (const char *from : {BENCH_DISPLAY_PLUGIN_DIR, BENCH_TEST_PLUGIN_DIR}) {
            if (!fs::exists(from)) continue;
            for (const auto &e : fs::directory_iterator(from))
                fs::create_symlink(e.path(), dir / "braille" / e.path().filename());
        }
        std::ofstream(dir / "braille" / "libtaktilo.conf") << "braille-driver " << driver << "\n" << extra;
        fs::current_path(dir);
    }
    ~Sandbox()
    {
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    fs::path dir, previous;
};

void write_render(benchmark::State &state)
{
    const int cells = static_cast<int>(state.range(0));
    setenv("FAKE_WIDTH", std::to_string(cells).c_str(), 1);
    Sandbox sandbox(cells == 40 ? "no" : "fk");
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    std::string text(static_cast<std::size_t>(cells), 'x');
    for (int i = 0; i < cells; ++i) text[i] = static_cast<char>('a' + i % 26);
    std::size_t before = bench::allocations();
    for (auto _ : state) {
        taktilo_write(text.data(), cells);
        taktilo_render();
        benchmark::ClobberMemory();
    }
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
    char name[] = "/tmp/taktilo-bench-table-XXXXXX";
    int fd = mkstemp(name);
    unsigned char table[256];
    for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(255 - i);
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

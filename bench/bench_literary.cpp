// Contracted braille on an 80-cell display (the tests' recording driver):
// a line of 80 characters of English prose shown through en-ueb-g2.ctb with
// its cursor, first a different line each call (liblouis translates every
// one), then the same line with the cursor moving (nothing to translate),
// and the routing lookup of a cell. Each reports CPU time and heap
// allocations per call, liblouis's own included.
#include "driver_bench.h"
#include "sandbox.h"
#include "taktilo.h"

#include <cstdlib>
#include <liblouis.h>
#include <string>
#include <vector>

namespace {

constexpr int cells = 80;
constexpr int characters = 80;

// Lines of 80 characters that contract: words with capitals, whole-word
// and part-word contractions, punctuation. Each variant differs in its
// first word, so that no line is shown twice in a row.
std::vector<std::string> sample_lines()
{
    static const char *const starts[] = {"Then", "When", "There", "Where"};
    std::vector<std::string> lines;
    for (const char *start : starts) {
        std::string line = std::string(start) + " the people of the knowledge and their children went through ";
        while (line.size() < characters) line += "the time ";
        line.resize(characters);
        lines.push_back(line);
    }
    return lines;
}

bool open_display(benchmark::State &state, const char *table)
{
    setenv("FAKE_WIDTH", std::to_string(cells).c_str(), 1);
    static testsupport::Sandbox sandbox;
    sandbox.display_config(std::string("braille-driver fk\nliterary-table ") + table + "\n");
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return false;
    }
    return true;
}

void report(benchmark::State &state, const bench::Meter &meter, double cpuStart)
{
    const double cpu = bench::thread_cpu_seconds() - cpuStart;
    state.counters["cpu_us_per_call"] = cpu / static_cast<double>(state.iterations()) * 1e6;
    meter.report_allocations(state, "allocs_per_call");
}

// A new line each call: translated by liblouis, windowed, shown.
void BM_ShowNewLine(benchmark::State &state)
{
    if (!open_display(state, "en-ueb-g2.ctb")) return;
    const std::vector<std::string> lines = sample_lines();
    for (const auto &line : lines) taktilo_showtext(line.c_str(), 5);  // the first calls size the buffers
    std::size_t k = 0;
    const bench::Meter meter;
    const double cpu = bench::thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(taktilo_showtext(lines[k].c_str(), 5));
        k = (k + 1) % lines.size();
    }
    report(state, meter, cpu);
    taktilo_close();
}

// liblouis alone on the same lines, asked for the same positions: the
// share of the show that is the translation itself.
void BM_LiblouisAlone(benchmark::State &state)
{
    std::vector<std::vector<widechar>> lines;
    for (const auto &line : sample_lines()) lines.emplace_back(line.begin(), line.end());
    std::vector<widechar> out(characters * 4);
    std::vector<int> outputPos(characters), inputPos(out.size());
    std::size_t k = 0;
    const bench::Meter meter;
    const double cpu = bench::thread_cpu_seconds();
    for (auto _ : state) {
        int inlen = characters, outlen = static_cast<int>(out.size());
        benchmark::DoNotOptimize(lou_translate("en-ueb-g2.ctb", lines[k].data(), &inlen, out.data(), &outlen, nullptr,
                                               nullptr, outputPos.data(), inputPos.data(), nullptr, dotsIO));
        k = (k + 1) % lines.size();
    }
    report(state, meter, cpu);
}

// The same line, its cursor moving: no translation, only the window.
void BM_ShowCursorMove(benchmark::State &state)
{
    if (!open_display(state, "en-ueb-g2.ctb")) return;
    const std::string line = sample_lines()[0];
    taktilo_showtext(line.c_str(), 0);
    int cursor = 0;
    const bench::Meter meter;
    const double cpu = bench::thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(taktilo_showtext(line.c_str(), cursor));
        cursor = (cursor + 1) % characters;
    }
    report(state, meter, cpu);
    taktilo_close();
}

// The routing key's lookup: a cell of the window to its character.
void BM_RoutingLookup(benchmark::State &state)
{
    if (!open_display(state, "en-ueb-g2.ctb")) return;
    const int shown = taktilo_showtext(sample_lines()[0].c_str(), 0);
    int cell = 0;
    const bench::Meter meter;
    const double cpu = bench::thread_cpu_seconds();
    for (auto _ : state) {
        benchmark::DoNotOptimize(taktilo_textoffset(cell));
        cell = (cell + 1) % (shown < cells ? shown : cells);
    }
    report(state, meter, cpu);
    taktilo_close();
}

}  // namespace

BENCHMARK(BM_ShowNewLine);
BENCHMARK(BM_LiblouisAlone);
BENCHMARK(BM_ShowCursorMove);
BENCHMARK(BM_RoutingLookup);
BENCHMARK_MAIN();

// The UTF-8 show of an 80-cell line: decoding, the tables (8-bit, braille
// patterns, liblouis) and the refresh through the tests' recording driver.
// After the first call a show must not touch the heap, and its CPU time
// must stay below 1% of the time the same line takes on the fastest line
// of any family: a CombiBraille refresh (query and frame) at 38400 baud,
// 10 bit times a byte.
#include "cb/protocol.h"
#include "driver_bench.h"
#include "sandbox.h"
#include "taktilo.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int cells = 80;
constexpr bench::Line fastestLine{38400.0, 10.0};

// The CombiBraille refresh of an 80-cell line: its query, then its frame.
std::size_t fastest_wire_bytes(const std::vector<std::uint8_t> &dots)
{
    const std::array<std::uint8_t, cb::statusCells> status{};
    std::vector<std::uint8_t> frame(cb::frame_buffer_size(dots.size()));
    return cb::query.size() + cb::build_frame(status, dots, frame);
}

// 80 characters: ASCII letters, or a mix of ASCII, Latin-1, braille
// patterns, Greek and a character that no table knows.
std::string sample(bool mixed)
{
    static const char *const pieces[] = {"Gr\xC3\xBC\xC3\x9F" "e ", "\xE2\xA0\x81\xE2\xA0\x83 ",
                                         "\xCE\xB1\xCE\xB2\xCE\xB3 ", "\xE4\xB8\xAD ", "ok "};
    std::string text;
    int characters = 0;
    for (int i = 0; characters < cells; ++i) {
        if (!mixed) {
            text += static_cast<char>('a' + i % 26);
            ++characters;
            continue;
        }
        const std::string piece = pieces[i % 5];
        for (std::size_t at = 0; at < piece.size() && characters < cells; ++characters) {
            std::size_t length = 1;
            while (at + length < piece.size() && (static_cast<unsigned char>(piece[at + length]) & 0xC0) == 0x80)
                ++length;
            text.append(piece, at, length);
            at += length;
        }
    }
    return text;
}

void BM_Utf8Show(benchmark::State &state)
{
    const bool mixed = state.range(0) != 0;
    const bool louis = state.range(1) != 0;
    setenv("FAKE_WIDTH", std::to_string(cells).c_str(), 1);
    testsupport::Sandbox sandbox;
    sandbox.display_config(std::string("braille-driver fk\n") + (louis ? "text-table el.ctb\n" : ""));
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    const std::string text = sample(mixed);
    if (taktilo_displayutf8(text.c_str()) != cells) state.SkipWithError("the sample is not 80 characters");
    std::vector<std::uint8_t> dots(cells);
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 5);

    const std::size_t wireBytes = fastest_wire_bytes(dots);
    const bench::Meter meter;  // from here on: the calls after the first
    for (auto _ : state) {
        benchmark::DoNotOptimize(taktilo_displayutf8(text.c_str()));
        benchmark::ClobberMemory();
    }
    meter.report(state, fastestLine, wireBytes);
    if (state.counters["allocs_per_refresh"] > 0) state.SkipWithError("a UTF-8 show allocated heap memory");
    if (state.counters["cpu_to_wire_percent"] >= 1.0) state.SkipWithError("a UTF-8 show took 1% of the wire time");
    taktilo_close();
}

}  // namespace

BENCHMARK(BM_Utf8Show)->ArgNames({"mixed", "liblouis"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});
BENCHMARK_MAIN();

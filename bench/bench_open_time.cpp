// What the user waits for, per family, on a line that carries the bytes at
// the family's own speed (a paced virtual display, sim/virtual_device.h):
//
//   BM_Open           initbrl against the virtual display, and from the
//                     first byte the display hears, and from the host's
//                     open of the line, to the end of initbrl; next to the
//                     time the exchange's bytes take on the wire
//   BM_BrlttyOpen     the same spans for BRLTTY (Debian brltty), an
//                     independent host, on the same virtual display, to
//                     BRLTTY's log line that gives the display's size
//                     (a display that speaks first is heard from the open
//                     on: BRLTTY sends nothing to an EcoBraille before it)
//   BM_FailSilent     initbrl on a line where nobody answers, to its failure
//   BM_RefreshBurst   an application refreshing 100 times a second for 10 s:
//                     the longest refresh call, and how long after the last
//                     refresh the display shows it
//   BM_UnchangedRefresh  the bytes that a refresh of unchanged cells sends
//
// Every family registered with an emulator and a description is measured;
// the Text, None and BrlAPI plug-ins have no serial line and are not.
#include "brltty.h"
#include "driver_bench.h"
#include "emulator.h"
#include "virtual_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string plugin_file(const std::string &code) { return "libtaktilo" + code + "-7.so"; }

// BRLTTY's driver for a family, and the model that both hosts meet: one
// that BRLTTY recognises as the real device.
struct Peer {
    std::string model;
    std::string brlttyDriver;
    std::vector<std::string> parameters;
};

const std::map<std::string, Peer> &peers()
{
    static const std::map<std::string, Peer> list{
        {"eu", {"40", "eu", {"protocol=clio"}}}, {"al", {"ABT340", "al", {}}}, {"va", {"40", "bm", {}}},
        {"ht", {"ht40", "ht", {}}},              {"cb", {"0x01", "cb", {}}},   {"ec", {"ECO40", "ec", {}}},
        {"bn", {"40", "bn", {}}},
    };
    return list;
}

std::string model_of(const std::string &code)
{
    auto it = peers().find(code);
    return it == peers().end() ? std::string() : it->second.model;
}

std::unique_ptr<sim::VirtualDevice> paced_display(benchmark::State &state, const std::string &code)
{
    std::string error;
    auto emulator = sim::make(code, sim::Options{model_of(code)}, error);
    if (!emulator) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return std::make_unique<sim::VirtualDevice>(std::move(emulator), "", sim::Pace::line);
}

// Cells that differ from refresh to refresh.
void fill(display_info &info, int step)
{
    const auto pattern = static_cast<std::uint8_t>(0x40 + step % 32);
    std::fill_n(info.dots, info.width, pattern);
    std::fill_n(info.text, info.width, static_cast<char>('a' + step % 26));
}

// Waits until the display has shown at least `refreshes` frames.
bool shown(const sim::VirtualDevice &device, int refreshes)
{
    return device.wait_refreshes(refreshes, 5000ms);
}

void BM_Open(benchmark::State &state, std::string code)
{
    auto device = paced_display(state, code);
    if (!device) return;
    bench::Plugin plugin(plugin_file(code));
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    double toReady = 0, openToReady = 0, exchange = 0;
    for (auto _ : state) {
        device->reset_traffic();
        display_info info{};
        const auto start = Clock::now();
        const char ok = plugin.entry.initbrl(&info, device->path().c_str());
        const auto ready = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
        if (!ok) {
            state.SkipWithError("the display did not open");
            break;
        }
        // The last bytes of the exchange reach the far end one byte time later.
        std::this_thread::sleep_for(20ms);
        const sim::Traffic traffic = device->traffic();
        plugin.entry.closebrl(&info);
        if (traffic.firstHeard) toReady += ms_between(*traffic.firstHeard, ready);
        if (traffic.lineOpened) openToReady += ms_between(*traffic.lineOpened, ready);
        exchange += static_cast<double>(traffic.heard + traffic.sent) * device->byte_seconds() * 1e3;
        std::this_thread::sleep_for(50ms);  // the line quiet again before the next open
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_byte_to_ready_ms"] = toReady / n;
    // Where the host's open of the line was seen (it flushed the line).
    if (openToReady > 0) state.counters["line_open_to_ready_ms"] = openToReady / n;
    state.counters["exchange_wire_ms"] = exchange / n;
    state.counters["target_ms"] = 2 * exchange / n + 10;
}

// The time of the line of BRLTTY's log file (not its standard error, which
// has no times) that gives the display's size, `cells`
// columns, once its driver has started ("2026-12-21@06:26:10.780 [brltty]
// Braille Display Dimensions: 40 columns, 1 row"), in local time.
std::optional<std::chrono::system_clock::time_point> brltty_ready(const std::string &log, int cells)
{
    const std::string started = "] initializing braille driver:";
    const std::string size = "] Braille Display Dimensions: " + std::to_string(cells) + " columns";
    const std::size_t from = log.find(started);
    if (from == std::string::npos) return std::nullopt;
    const std::size_t at = log.find(size, from);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t line = log.rfind('\n', at);
    const std::string stamp = log.substr(line == std::string::npos ? 0 : line + 1, 23);
    std::tm tm{};
    int millis = 0;
    if (std::sscanf(stamp.c_str(), "%d-%d-%d@%d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &millis) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// BRLTTY opens the display as a process of its own: from the first byte the
// display hears to BRLTTY's word that the display is ready (its log gives
// milliseconds).
void BM_BrlttyOpen(benchmark::State &state, std::string code)
{
    if (std::system("command -v brltty >/dev/null 2>&1") != 0) {
        state.SkipWithError("brltty is not installed (scripts/install-deps installs it)");
        return;
    }
    const Peer &peer = peers().at(code);
    double toReady = 0, openToReady = 0;
    for (auto _ : state) {
        auto device = paced_display(state, code);
        if (!device) return;
        const int cells = static_cast<int>(device->screen().cells.size());
        testsupport::Brltty::Options options;
        options.driver = peer.brlttyDriver;
        options.device = "serial:" + device->path();
        options.driverParameters = peer.parameters;
        testsupport::Brltty host(options);
        // BRLTTY starts, finds its driver and opens the line first; its
        // first frame comes after its word that the display is ready.
        device->wait_refreshes(1, 20000ms);
        const sim::Traffic traffic = device->traffic();
        const auto ready = brltty_ready(host.log(), cells);
        if (!traffic.firstHeard || !ready) {
            state.SkipWithError(("BRLTTY did not get the display ready:\n" + host.log()).c_str());
            return;
        }
        // The device's times on the wall clock that BRLTTY's log uses.
        const auto wallNow = std::chrono::system_clock::now();
        const auto steadyNow = Clock::now();
        const auto msTo = [&](Clock::time_point t) {
            const auto wall = wallNow - std::chrono::duration_cast<std::chrono::system_clock::duration>(steadyNow - t);
            return std::chrono::duration<double, std::milli>(*ready - wall).count();
        };
        const double ms = msTo(*traffic.firstHeard);
        state.SetIterationTime(std::max(ms, 0.0) / 1e3);
        toReady += ms;
        if (traffic.lineOpened) openToReady += msTo(*traffic.lineOpened);
    }
    state.counters["first_byte_to_ready_ms"] = toReady / static_cast<double>(state.iterations());
    if (openToReady > 0) state.counters["line_open_to_ready_ms"] = openToReady / static_cast<double>(state.iterations());
}

// initbrl on a line whose far end reads and never answers.
void BM_FailSilent(benchmark::State &state, std::string code)
{
    bench::FarEnd farEnd;
    farEnd.serve([](bench::FarEnd &, std::span<const std::uint8_t>) {});
    bench::Plugin plugin(plugin_file(code));
    if (!plugin.usable()) {
        state.SkipWithError("cannot load the plug-in");
        return;
    }
    for (auto _ : state) {
        display_info info{};
        const auto start = Clock::now();
        const char ok = plugin.entry.initbrl(&info, farEnd.path());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["opened"] = ok;  // a family that needs no answer opens on a silent line
        if (ok) plugin.entry.closebrl(&info);
    }
}

// 100 refreshes a second for 10 s, each of other cells, keys read between
// them. A frame's time is that of the bytes the first refresh put on the
// line, both ways; the lag is from the last refresh call to the moment the
// display has shown its cells.
void BM_RefreshBurst(benchmark::State &state, std::string code)
{
    auto device = paced_display(state, code);
    if (!device) return;
    bench::OpenDisplay display(plugin_file(code));
    if (!display.open(state, device->path().c_str())) return;
    display_info &info = display.info;
    std::this_thread::sleep_for(100ms);
    double longest = 0, lag = 0, frame = 0;
    bool lastShown = false;
    for (auto _ : state) {
        device->reset_traffic();
        fill(info, 0);
        display.write();
        shown(*device, device->screen().refreshes + 1);
        std::this_thread::sleep_for(100ms);
        const sim::Traffic first = device->traffic();
        frame = static_cast<double>(first.heard + first.sent) * device->byte_seconds() * 1e3;

        auto tick = Clock::now();
        int step = 1;
        for (; step <= 1000; ++step) {
            fill(info, step);
            const auto start = Clock::now();
            display.write();
            longest = std::max(longest, ms_between(start, Clock::now()));
            display.plugin.entry.readbrl();
            tick += 10ms;
            std::this_thread::sleep_until(tick);
        }
        const auto stopped = Clock::now();
        // Until the display has been quiet for a second (readbrl on, as an
        // application waiting for keys calls it).
        for (auto quiet = stopped; Clock::now() - quiet < 1s && Clock::now() - stopped < 30s;) {
            const auto before = device->traffic().lastRefresh;
            display.plugin.entry.readbrl();
            std::this_thread::sleep_for(1ms);
            if (device->traffic().lastRefresh != before) quiet = Clock::now();
        }
        const sim::Traffic traffic = device->traffic();
        lag = traffic.lastRefresh && *traffic.lastRefresh > stopped ? ms_between(stopped, *traffic.lastRefresh) : 0;
        const std::vector<std::uint8_t> last(static_cast<std::size_t>(info.width), info.dots[0]);
        const auto cells = device->screen().cells;
        lastShown = code == "mn" || (cells.size() >= last.size() && std::equal(last.begin(), last.end(), cells.begin()));
        state.SetIterationTime(lag / 1e3);
    }
    state.counters["frame_ms"] = frame;
    state.counters["longest_call_ms"] = longest;
    state.counters["last_frame_lag_ms"] = lag;
    state.counters["lag_in_frames"] = frame > 0 ? lag / frame : 0;
    state.counters["last_frame_shown"] = lastShown;
}

// The same cells again and again after the first refresh: the bytes that
// reach the display per refresh.
void BM_UnchangedRefresh(benchmark::State &state, std::string code)
{
    auto device = paced_display(state, code);
    if (!device) return;
    bench::OpenDisplay display(plugin_file(code));
    if (!display.open(state, device->path().c_str())) return;
    fill(display.info, 7);
    display.write();
    shown(*device, device->screen().refreshes + 1);
    std::this_thread::sleep_for(200ms);
    const std::size_t before = device->traffic().heard;
    for (auto _ : state) {
        display.write();
        display.plugin.entry.readbrl();
    }
    std::this_thread::sleep_for(200ms);
    state.counters["bytes_per_unchanged_refresh"] =
        static_cast<double>(device->traffic().heard - before) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char **argv)
{
    for (const sim::Description &d : sim::descriptions()) {
        const std::string &code = d.code;
        benchmark::RegisterBenchmark(("BM_Open/" + code).c_str(), BM_Open, code)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
        if (peers().count(code))
            benchmark::RegisterBenchmark(("BM_BrlttyOpen/" + code).c_str(), BM_BrlttyOpen, code)
                ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark(("BM_FailSilent/" + code).c_str(), BM_FailSilent, code)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark(("BM_RefreshBurst/" + code).c_str(), BM_RefreshBurst, code)
            ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark(("BM_UnchangedRefresh/" + code).c_str(), BM_UnchangedRefresh, code)
            ->Iterations(100);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

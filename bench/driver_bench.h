// What the benchmarks of the display plug-ins share: the figures of a
// refresh against its time on the line (heap allocations and CPU time per
// refresh, the refresh's bytes and their time on the wire, the CPU time as
// a share of it), the display at the far end of a pseudo-terminal, and the
// plug-in loaded on its own from the build tree.
#pragma once

#include "alloc_counter.h"
#include "brl_driver.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <span>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace bench {

// CPU time of the calling thread only: the far end's reader is not counted.
inline double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A serial line: its speed and the bit times of one byte (start bit, 8 data
// bits, the parity bit where there is one, the stop bits).
struct Line {
    double baud;
    double bitsPerByte;

    double seconds(std::size_t bytes) const { return static_cast<double>(bytes) * bitsPerByte / baud; }
};

// Heap allocations and the thread's CPU time from the meter's making, for
// the loop that follows it.
class Meter {
public:
    Meter() : allocations_(allocations()), cpu_(thread_cpu_seconds()) {}

    // The figures of one refresh of `wireBytes` bytes on `line`.
    void report(benchmark::State &state, const Line &line, std::size_t wireBytes) const
    {
        const double cpu = thread_cpu_seconds() - cpu_;
        const std::size_t allocs = allocations() - allocations_;
        const double iterations = static_cast<double>(state.iterations());
        const double wireSeconds = line.seconds(wireBytes);
        state.counters["allocs_per_refresh"] = static_cast<double>(allocs) / iterations;
        state.counters["wire_bytes"] = static_cast<double>(wireBytes);
        state.counters["wire_ms"] = wireSeconds * 1e3;
        state.counters["cpu_ns_per_refresh"] = cpu / iterations * 1e9;
        state.counters["cpu_to_wire_percent"] = cpu / iterations / wireSeconds * 100.0;
    }

    // Heap allocations per iteration alone, under `name`, for what is no refresh.
    void report_allocations(benchmark::State &state, const char *name) const
    {
        state.counters[name] =
            static_cast<double>(allocations() - allocations_) / static_cast<double>(state.iterations());
    }

private:
    std::size_t allocations_;
    double cpu_;
};

// The pure part of a refresh: `build` fills `frame` and returns the bytes
// it built, reported as a refresh of those bytes and `extraBytes` more (what
// else goes on the wire with the frame).
template <class Build>
void run_frame(benchmark::State &state, const Line &line, std::span<const std::uint8_t> frame, Build build,
               std::size_t extraBytes = 0)
{
    std::size_t size = 0;
    const Meter meter;
    for (auto _ : state) {
        size = build();
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    meter.report(state, line, extraBytes + size);
}

// Cells of many dot patterns.
inline std::vector<std::uint8_t> sample_cells(int cells)
{
    std::vector<std::uint8_t> dots(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) dots[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 5);
    return dots;
}

// The display at the far end of a pseudo-terminal: the plug-in opens path()
// as its port. Once served, a thread reads whatever the plug-in writes and
// hands it to the display's handler, which may answer through write(). A
// raw descriptor on the plug-in's end stays open, so that the far end never
// sees a hang-up, and its reader never spins, while the plug-in has the
// line closed.
class FarEnd {
public:
    // What the display does with the bytes it read; on the reader's thread,
    // where nothing may touch the heap.
    using Handler = std::function<void(FarEnd &, std::span<const std::uint8_t>)>;

    FarEnd()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        termios tio{};
        if (slave_ >= 0 && tcgetattr(slave_, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(slave_, TCSANOW, &tio);
        }
    }
    ~FarEnd()
    {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    // Starts the reader: `first` (for a display that speaks first) before
    // any read, then `handler` with every read; without one the display
    // only reads.
    void serve(Handler handler = {}, std::function<void()> first = {})
    {
        handler_ = std::move(handler);
        reader_ = std::thread([this, first = std::move(first)] {
            if (first) first();
            run();
        });
    }

    const char *path() const { return path_.c_str(); }

    void write(std::span<const std::uint8_t> bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

private:
    void run()
    {
        std::uint8_t buffer[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0 && handler_) handler_(*this, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// A display that answers the first read with `answer` (the first read that
// begins with `trigger`, when there is one), then only reads.
inline FarEnd::Handler answer_once(std::vector<std::uint8_t> answer, std::vector<std::uint8_t> trigger = {})
{
    return [answer = std::move(answer), trigger = std::move(trigger),
            answered = false](FarEnd &farEnd, std::span<const std::uint8_t> bytes) mutable {
        if (answered || bytes.size() < trigger.size() || !std::equal(trigger.begin(), trigger.end(), bytes.begin()))
            return;
        answered = true;
        if (!answer.empty()) farEnd.write(answer);
    };
}

// A display plug-in loaded on its own from the build tree, with its entry points.
class Plugin {
public:
    explicit Plugin(const std::string &file)
        : file_(file), handle_(dlopen((BENCH_DISPLAY_PLUGIN_DIR "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (!handle_) return;
        bound_ = entries::bind(entry, displayEntries, [this](const char *name) { return dlsym(handle_, name); }) == nullptr;
    }
    ~Plugin()
    {
        if (handle_) dlclose(handle_);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool usable() const { return handle_ && bound_; }
    const std::string &file() const { return file_; }

    // A function or data the plug-in exports; nullptr when it has none.
    template <class T>
    T *symbol(const char *name) const
    {
        return handle_ ? reinterpret_cast<T *>(dlsym(handle_, name)) : nullptr;
    }

    DisplayEntries entry{};

private:
    std::string file_;
    void *handle_;
    bool bound_ = false;
};

// The plug-in with the display it opened, closed again at the end.
class OpenDisplay {
public:
    explicit OpenDisplay(const std::string &file) : plugin(file) {}
    ~OpenDisplay()
    {
        if (open_) plugin.entry.closebrl(&info);
    }
    OpenDisplay(const OpenDisplay &) = delete;
    OpenDisplay &operator=(const OpenDisplay &) = delete;

    // initbrl on `path`; false, with the benchmark skipped, when the plug-in
    // cannot be loaded or the display does not open.
    bool open(benchmark::State &state, const char *path)
    {
        if (!plugin.usable()) {
            state.SkipWithError(("cannot load " + plugin.file()).c_str());
            return false;
        }
        open_ = plugin.entry.initbrl(&info, path) != 0;
        if (!open_) state.SkipWithError("the display did not open");
        return open_;
    }

    void write() { plugin.entry.writebrl(&info); }

    Plugin plugin;
    display_info info{};

private:
    bool open_ = false;
};

struct NoStep {
    void operator()(display_info &) const {}
};

// writebrl of the plug-in `file`, port write included, on the display that
// `display` plays: `fill` sets up the cells and returns the bytes of one
// refresh on the wire; `step` changes the cells before every refresh.
template <class Fill, class Step = NoStep>
void run_writebrl(benchmark::State &state, const std::string &file, FarEnd::Handler display, const Line &line,
                  Fill fill, Step step = {})
{
    FarEnd farEnd;
    farEnd.serve(std::move(display));
    OpenDisplay driver(file);
    if (!driver.open(state, farEnd.path())) return;
    const std::size_t wireBytes = fill(driver.info);
    const Meter meter;
    for (auto _ : state) {
        step(driver.info);
        driver.write();
    }
    meter.report(state, line, wireBytes);
}

}  // namespace bench

// Waiting for keys: how long a key takes from the device's last report byte
// to the application's return, and what an application that waits costs
// while no key comes.
//
// Latency: a virtual Handy Tech display (one byte per routing key) sends
// BENCH_KEYS keys (default 1000) 3 to 23 ms apart, at random, and the
// application takes them through taktilo_wait, through poll() on
// taktilo_descriptor() then taktilo_read until KEY_NONE, or through
// taktilo_read polled every 1 ms or 10 ms. The clock starts just before the
// device writes the report. Counters: p50 and p99 in microseconds.
//
// Idle: the application waits BENCH_IDLE_SECONDS (default 5; 60 for the
// figure per minute) with no key: taktilo_wait(-1) broken by the end of the
// time, or taktilo_read every 10 ms. Counter: CPU seconds of the
// application's thread per idle minute. BENCH_BRLAPI=1 adds a BrlAPI client
// blocked in readKey against a brltty started here (Debian's brltty and
// python3-brlapi), measured over the same time.
//
// write_p99_us is the device's own share (its write call);
// bare_line_latency is the floor under every latency: one byte through a
// bare pseudo-terminal to a thread blocked in poll(), no library between.
#include "brltty.h"
#include "child.h"
#include "emulator.h"
#include "sandbox.h"
#include "taktilo.h"
#include "virtual_device.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int env_int(const char *name, int fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

struct VirtualDisplay {
    VirtualDisplay()
    {
        std::string error;
        device = std::make_unique<sim::VirtualDevice>(sim::make("ht", sim::Options{}, error));
        sandbox.display_config("braille-driver ht\nbraille-device " + device->path() + "\n");
    }
    testsupport::Sandbox sandbox;
    std::unique_ptr<sim::VirtualDevice> device;
};

enum Mode { waitMode, descriptorMode, poll1Mode, poll10Mode };

key_event next_key(Mode mode, int fd)
{
    switch (mode) {
    case waitMode: return taktilo_wait(-1);
    case descriptorMode:
        for (;;) {
            key_event k = taktilo_read();
            if (k.type != KEY_NONE) return k;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
        }
    case poll1Mode:
    case poll10Mode:
        for (;;) {
            key_event k = taktilo_read();
            if (k.type != KEY_NONE) return k;
            std::this_thread::sleep_for(std::chrono::milliseconds(mode == poll1Mode ? 1 : 10));
        }
    }
    return key_event{};
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The device's side of a latency run: `count` keys 3 to 23 ms apart at
// random (the same gaps every run), each sent by press(i) on a thread of
// its own.
class KeyRun {
public:
    KeyRun(int count, std::function<void(int)> press)
        : sent_(static_cast<std::size_t>(count)), done_(sent_.size())
    {
        thread_ = std::thread([this, count, press = std::move(press)] {
            std::mt19937 random(14);
            std::uniform_int_distribution<int> gap(3000, 23000);
            for (int i = 0; i < count; ++i) {
                const auto k = static_cast<std::size_t>(i);
                std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
                sent_[k] = Clock::now();
                stamped_.store(i + 1, std::memory_order_release);
                press(i);
                done_[k] = Clock::now();
            }
        });
    }
    ~KeyRun() { join(); }
    KeyRun(const KeyRun &) = delete;
    KeyRun &operator=(const KeyRun &) = delete;

    // Microseconds from just before key i went to `now` (waits until the
    // device has stamped it).
    double since_sent(int i, Clock::time_point now) const
    {
        while (stamped_.load(std::memory_order_acquire) <= i) {
        }
        return std::chrono::duration<double, std::micro>(now - sent_[static_cast<std::size_t>(i)]).count();
    }
    // Waits for the last key, then: how long the first `count` presses took
    // (the device's own share), in microseconds.
    std::vector<double> press_us(std::size_t count)
    {
        join();
        std::vector<double> us;
        for (std::size_t k = 0; k < count && k < sent_.size(); ++k)
            us.push_back(std::chrono::duration<double, std::micro>(done_[k] - sent_[k]).count());
        return us;
    }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<Clock::time_point> sent_, done_;
    std::atomic<int> stamped_{0};
    std::thread thread_;
};

void key_latency(benchmark::State &state)
{
    const Mode mode = static_cast<Mode>(state.range(0));
    const int keys = env_int("BENCH_KEYS", 1000);
    VirtualDisplay display;
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    const int fd = taktilo_descriptor();
    std::vector<double> latencies, writes;
    for (auto _ : state) {
        KeyRun run(keys, [&](int i) { display.device->routing(i % 40); });
        std::size_t taken = 0;
        for (int i = 0; i < keys; ++i) {
            const key_event k = next_key(mode, fd);
            const double us = run.since_sent(i, Clock::now());
            if (k.type != KEY_ROUTING || k.code != i % 40) {
                state.SkipWithError("a key was lost or changed");
                break;
            }
            latencies.push_back(us);
            ++taken;
        }
        const auto pressed = run.press_us(taken);
        writes.insert(writes.end(), pressed.begin(), pressed.end());
    }
    taktilo_close();
    if (latencies.empty()) return;
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
    state.counters["keys"] = static_cast<double>(latencies.size());
    state.counters["write_p99_us"] = percentile(writes, 0.99);
}

// The floor under every figure above: one byte through a bare
// pseudo-terminal to a thread blocked in poll(), no library in between.
void bare_line_latency(benchmark::State &state)
{
    const int keys = env_int("BENCH_KEYS", 1000);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    std::vector<double> latencies;
    for (auto _ : state) {
        KeyRun run(keys, [master](int) {
            const unsigned char byte = 0x45;
            (void)!::write(master, &byte, 1);
        });
        for (int i = 0; i < keys; ++i) {
            pollfd p{slave, POLLIN, 0};
            ::poll(&p, 1, -1);
            const auto now = Clock::now();
            unsigned char byte = 0;
            (void)!::read(slave, &byte, 1);
            latencies.push_back(run.since_sent(i, now));
        }
    }
    ::close(master);
    ::close(slave);
    state.counters["p50_us"] = percentile(latencies, 0.50);
    state.counters["p99_us"] = percentile(latencies, 0.99);
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The CPU time of every thread of a process, in seconds, from the
// scheduler's nanosecond counts.
double process_cpu_seconds(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) total += ns / 1e9;
    }
    return total;
}

void idle_cpu(benchmark::State &state)
{
    const bool wait = state.range(0) == 0;
    const int seconds = env_int("BENCH_IDLE_SECONDS", 5);
    VirtualDisplay display;
    if (!taktilo_init()) {
        state.SkipWithError(taktilo_geterror());
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        const double before = thread_cpu_seconds();
        while (Clock::now() < end) {
            if (wait) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
                taktilo_wait(static_cast<int>(std::max<long long>(left, 1)));
            } else {
                taktilo_read();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        cpu = thread_cpu_seconds() - before;
    }
    taktilo_close();
    state.counters["cpu_s_per_idle_min"] = cpu * 60.0 / seconds;
}

// A brltty without a display, its BrlAPI on a host number of its own, and a
// python3-brlapi client blocked in readKey: its CPU over the idle time.
void brlapi_idle_cpu(benchmark::State &state)
{
    using namespace std::chrono_literals;
    const int seconds = env_int("BENCH_IDLE_SECONDS", 5);
    testsupport::Sandbox sandbox;
    testsupport::Brltty::Options options;
    options.driver = "no";
    testsupport::Brltty server(options);
    if (!server.wait_api()) {
        state.SkipWithError("brltty did not take BrlAPI connections");
        return;
    }
    const std::string client =
        "import brlapi,sys\n"
        "c = brlapi.Connection(host=b'" + server.host() + "', auth=b'none')\n"
        "c.enterTtyModeWithPath([])\n"
        "print('ready', flush=True)\n"
        "c.readKey(True)\n";
    // Debian's interpreter, which python3-brlapi is installed for.
    testsupport::Child reader("/usr/bin/python3", {"-c", client}, sandbox.path() + "/client.out",
                              sandbox.path() + "/client.err");
    bool up = false;
    for (const auto end = Clock::now() + 10s; reader.started() && !up && Clock::now() < end;
         std::this_thread::sleep_for(10ms))
        up = testsupport::read_file(reader.out()).starts_with("ready");
    double cpu = 0;
    for (auto _ : state) {
        if (!up) break;
        const double before = process_cpu_seconds(reader.pid());
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        cpu = process_cpu_seconds(reader.pid()) - before;
    }
    reader.stop(200ms);
    if (!up) {
        state.SkipWithError("the BrlAPI client did not get into readKey");
        return;
    }
    state.counters["cpu_s_per_idle_min"] = cpu * 60.0 / seconds;
}

}  // namespace

BENCHMARK(key_latency)->ArgName("wait_descriptor_poll1ms_poll10ms")->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(bare_line_latency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idle_cpu)->ArgName("wait_poll10ms")->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (env_int("BENCH_BRLAPI", 0))
        benchmark::RegisterBenchmark("brlapi_idle_cpu", brlapi_idle_cpu)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

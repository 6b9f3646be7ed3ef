// End-to-end fixtures for the virtual devices: a sandbox whose
// configuration names the driver and the virtual device (with a watch on
// the host's end of the line where a test needs one), helpers that read
// keys and wait for what the virtual display shows, the device's byte log
// read back, and emulators fed directly for what no driver sends.
#pragma once

#include "cbec_line.h"
#include "emulator.h"
#include "sandbox.h"
#include "taktilo.h"
#include "virtual_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;
using Cells = std::vector<std::uint8_t>;

constexpr const char *BANNER = TAKTILO_VERSION_TEXT;

enum class Table {
    builtin,   // the library's own table
    identity,  // a table file mapping every character x to the dots byte x
};

inline std::unique_ptr<sim::Emulator> make_emulator(const std::string &family, const std::string &model = "")
{
    std::string error;
    auto emulator = sim::make(family, sim::Options{model}, error);
    if (!emulator) throw std::runtime_error(error);
    return emulator;
}

// With the identity table: the cells of `text` on a line of `width` cells,
// the rest spaces (0x20).
inline Cells line(const std::string &text, std::size_t width)
{
    Cells cells(width, 0x20);
    for (std::size_t i = 0; i < text.size() && i < width; ++i) cells[i] = static_cast<std::uint8_t>(text[i]);
    return cells;
}

// The sandbox first (it makes its directory current, so that a relative
// `logFile` lands in it), then the device.
struct SimDisplay {
    explicit SimDisplay(const std::string &family, const std::string &model = "", Table table = Table::identity,
                        const std::string &logFile = "", sim::Pace pace = sim::Pace::none)
        : device(make_emulator(family, model), logFile, pace)
    {
        std::string config = "braille-driver " + family + "\nbraille-device " + device.path() + "\n";
        if (table == Table::identity) {
            std::vector<std::uint8_t> identity(256);
            for (int x = 0; x < 256; ++x) identity[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x);
            sandbox.write("identity.tbl", identity);
            config += "dot-translation " + sandbox.path() + "/identity.tbl\n";
        }
        sandbox.display_config(config);
    }

    testsupport::Sandbox sandbox;
    sim::VirtualDevice device;
};

// A SimDisplay with a watch on the host's end of the line, opened before
// the driver takes the line, and user actions read back through the
// library one report at a time.
struct WatchedDisplay : SimDisplay {
    explicit WatchedDisplay(const std::string &family, const std::string &model = "", Table table = Table::identity,
                            const std::string &logFile = "")
        : SimDisplay(family, model, table, logFile), watch(device.path())
    {
    }

    // taktilo_init, the library's summary of the display, and the first
    // refresh (the library's banner) taken apart by the display, whose
    // cells show the banner where `bannerInCells`.
    ::testing::AssertionResult opens(const std::string &backend, int width, bool bannerInCells = true)
    {
        if (taktilo_init() != 1) return ::testing::AssertionFailure() << "taktilo_init: " << taktilo_geterror();
        const std::string summary =
            TAKTILO_VERSION_TEXT " with " + backend + " backend / 1 rows of " + std::to_string(width) + " cells";
        if (summary != taktilo_geterror()) return ::testing::AssertionFailure() << "summary: " << taktilo_geterror();
        if (taktilo_size() != width) return ::testing::AssertionFailure() << "width " << taktilo_size();
        if (!device.wait_refreshes(1)) return ::testing::AssertionFailure() << "the banner never arrived";
        if (bannerInCells && device.screen().cells != line(BANNER, static_cast<std::size_t>(width)))
            return ::testing::AssertionFailure() << "the display does not show the banner";
        return ::testing::AssertionSuccess();
    }

    // Runs what the application does and returns what the display shows
    // after its next refresh.
    sim::Screen after(const std::function<void()> &application)
    {
        const int before = device.screen().refreshes;
        application();
        EXPECT_TRUE(device.wait_refreshes(before + 1));
        return device.screen();
    }

    // Reads keys until the host has taken everything the display sent.
    void drain()
    {
        for (int tries = 0; watch.pending() > 0 && tries < 100; ++tries) taktilo_read();
        EXPECT_EQ(watch.pending(), 0);
    }

    // Does a user action that sends a report of `length` bytes; once all of
    // it waits on the line, one taktilo_read must take it whole.
    key_event press(const std::function<bool(sim::VirtualDevice &)> &action, int length)
    {
        EXPECT_TRUE(action(device));
        EXPECT_TRUE(watch.wait_pending(length));
        EXPECT_EQ(watch.pending(), length) << "the report is longer than expected";
        key_event key = taktilo_read();
        EXPECT_EQ(watch.pending(), 0) << "the driver left part of the report on the line";
        return key;
    }

    testsupport::LineWatch watch;
};

// Waits until the virtual display shows exactly `expected`.
inline ::testing::AssertionResult shows(const sim::VirtualDevice &device, const Cells &expected,
                                        std::chrono::milliseconds timeout = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    Cells now;
    do {
        now = device.screen().cells;
        if (now == expected) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
    std::string text = "the display shows";
    char hex[4];
    for (auto b : now) std::snprintf(hex, sizeof hex, " %02X", b), text += hex;
    return ::testing::AssertionFailure() << text;
}

// Calls `read` until it has given `count` events that `arrived` accepts,
// or `timeout` has passed.
template <class Read, class Arrived>
auto read_events(std::size_t count, std::chrono::milliseconds timeout, Read read, Arrived arrived)
{
    std::vector<decltype(read())> events;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (events.size() < count && std::chrono::steady_clock::now() < end) {
        auto e = read();
        if (arrived(e))
            events.push_back(e);
        else
            std::this_thread::sleep_for(1ms);
    }
    return events;
}

// Reads `count` keys (KEY_NONE skipped) within `timeout`.
inline std::vector<key_event> read_keys(std::size_t count, std::chrono::milliseconds timeout = 4000ms)
{
    return read_events(count, timeout, taktilo_read, [](const key_event &e) { return e.type != KEY_NONE; });
}

// Every key that arrives within `period`.
inline std::vector<key_event> keys_during(std::chrono::milliseconds period)
{
    std::vector<key_event> keys;
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        key_event e = taktilo_read();
        if (e.type != KEY_NONE) keys.push_back(e);
        std::this_thread::sleep_for(1ms);
    }
    return keys;
}

// What an application receives, for comparing events: type and code, and
// the dots where the type carries them.
struct Key {
    int type;
    int code;
    int dots = -1;
    bool operator==(const Key &) const = default;
};
inline std::ostream &operator<<(std::ostream &out, const Key &k)
{
    return out << "{type " << k.type << ", code " << k.code << ", dots " << k.dots << "}";
}
inline std::vector<Key> seen(const std::vector<key_event> &events)
{
    std::vector<Key> keys;
    for (const auto &e : events) keys.push_back({e.type, e.code, e.type == KEY_DOTS ? e.dots : -1});
    return keys;
}

// A host that writes `bytes` on the virtual line itself.
inline bool host_writes(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

// Every byte that went one way in the device's byte log ("host->device" or
// "device->host"), in order.
inline sim::Bytes logged_bytes(const std::string &logFile, const std::string &direction)
{
    std::ifstream in(logFile);
    sim::Bytes bytes;
    for (std::string entry; std::getline(in, entry);) {
        std::istringstream fields(entry);
        std::string time, way;
        fields >> time >> way;
        if (way != direction) continue;
        for (std::string hex; fields >> hex;) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    return bytes;
}

// Waits until the device has recorded `count` problems.
inline std::vector<std::string> problems(const sim::VirtualDevice &device, std::size_t count,
                                         std::chrono::milliseconds timeout = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    auto list = device.problems();
    while (list.size() < count && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(2ms);
        list = device.problems();
    }
    return list;
}

// Bytes from a host that has lost its mind: any byte, long runs of the
// bytes that start and escape frames among them.
inline std::vector<std::uint8_t> noise(unsigned seed, std::size_t count, std::vector<std::uint8_t> favourites)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto &b : bytes) {
        const unsigned r = random();
        b = (r & 3) == 0 && !favourites.empty() ? favourites[(r >> 2) % favourites.size()]
                                                : static_cast<std::uint8_t>(r >> 8);
    }
    return bytes;
}

// ---- Emulators fed directly ----------------------------------------------

// Feeds an emulator directly, for frames no driver would send.
inline sim::Bytes feed(sim::Emulator &e, const sim::Bytes &bytes)
{
    sim::Bytes reply;
    e.receive(bytes, reply);
    return reply;
}

// Feeds `bytes` in pieces of `piece` bytes, calling `between` after each.
inline void feed_in_pieces(sim::Emulator &e, std::span<const std::uint8_t> bytes, std::size_t piece,
                           sim::Bytes &reply, const std::function<void()> &between = {})
{
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        e.receive(bytes.subspan(at, std::min(piece, bytes.size() - at)), reply);
        if (between) between();
    }
}

// A key name and the report it sends.
struct KeyReport {
    const char *name;
    sim::Bytes bytes;
};

// Presses every key of `table` on a fresh reply: each must be known and
// send its report.
inline ::testing::AssertionResult reports_keys(sim::Emulator &e, const std::vector<KeyReport> &table)
{
    std::string wrong;
    for (const auto &row : table) {
        sim::Bytes reply;
        if (!e.key(row.name, reply))
            wrong += std::string("\n") + row.name + ": no such key";
        else if (reply != row.bytes)
            wrong += std::string("\n") + row.name + ": " + ::testing::PrintToString(reply) + ", expected " +
                     ::testing::PrintToString(row.bytes);
    }
    if (wrong.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong;
}

// The one user action of a key table row: a routing key when cell >= 0,
// else the named key.
inline std::function<bool(sim::VirtualDevice &)> action(const char *name, int cell)
{
    if (cell >= 0) return [cell](sim::VirtualDevice &d) { return d.routing(cell); };
    return [name](sim::VirtualDevice &d) { return d.key(name); };
}

// taktilo_write of `text`, taktilo_filter of each dot pattern over it and
// taktilo_render; returns what the cells must show with the identity table
// (a filter past the end changes nothing).
inline Cells write_filter_render(const std::string &text, std::size_t width,
                                 const std::vector<std::pair<int, std::uint8_t>> &patterns)
{
    taktilo_write(text.data(), static_cast<int>(text.size()));
    Cells expected = line(text, width);
    for (auto [cell, dots] : patterns) {
        taktilo_filter(dots, cell);
        if (cell >= 0 && static_cast<std::size_t>(cell) < width) expected[static_cast<std::size_t>(cell)] |= dots;
    }
    taktilo_render();
    return expected;
}

// Blank cells (the identity table's character 0) with the patterns.
inline Cells render_patterns(std::size_t width, const std::vector<std::pair<int, std::uint8_t>> &patterns)
{
    return write_filter_render(std::string(width, '\0'), width, patterns);
}

// Bytes no driver would send, what the display answers and what it reports.
struct BadInput {
    const char *what;
    sim::Bytes bytes;
    bool idle;  // then nothing for a second
    sim::Bytes reply;
    std::vector<std::string> problems;
    int shown = 0;  // frames taken apart all the same
};

// Feeds a bad input to a fresh emulator and checks the answer and the
// problems reported.
inline void expect_reported(sim::Emulator &e, const BadInput &c)
{
    sim::Bytes reply;
    e.tick(0, reply);
    e.receive(c.bytes, reply);
    e.tick(5, reply);
    if (c.idle) e.tick(1000, reply);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(e.problems(), c.problems);
    EXPECT_EQ(e.screen().refreshes, c.shown);
}

// A fresh emulator of `family` reports a bad input; then it takes a sound
// `frame` as usual, showing `cells` and `status`, and reports nothing more.
inline void expect_reported_then_shown(const std::string &family, const BadInput &c, const sim::Bytes &frame,
                                       const Cells &cells, const Cells &status)
{
    SCOPED_TRACE(c.what);
    auto e = make_emulator(family);
    expect_reported(*e, c);
    EXPECT_TRUE(feed(*e, frame).empty());
    EXPECT_EQ(e->screen().refreshes, c.shown + 1);
    EXPECT_EQ(e->screen().cells, cells);
    EXPECT_EQ(e->screen().status, status);
    EXPECT_EQ(e->problems().size(), c.problems.size());
}

}  // namespace simtest

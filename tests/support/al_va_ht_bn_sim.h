// End-to-end fixtures for the virtual Alva, Vario, Handy Tech and
// BrailleNote displays: a sandbox whose configuration names the driver and
// the virtual device, and helpers that read keys and wait for what the
// virtual display shows.
#pragma once

#include "emulator.h"
#include "sandbox.h"
#include "taktilo.h"
#include "virtual_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;
using Cells = std::vector<std::uint8_t>;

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

// The sandbox first (it makes its directory current), then the device.
struct SimDisplay {
    explicit SimDisplay(const std::string &family, const std::string &model = "", Table table = Table::identity,
                        const std::string &logFile = "")
        : device(make_emulator(family, model), logFile)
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

// With the identity table: the cells of `text` on a line of `width` cells,
// the rest spaces (0x20).
inline Cells line(const std::string &text, std::size_t width)
{
    Cells cells(width, 0x20);
    for (std::size_t i = 0; i < text.size() && i < width; ++i) cells[i] = static_cast<std::uint8_t>(text[i]);
    return cells;
}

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

// Reads `count` keys (KEY_NONE skipped) within `timeout`.
inline std::vector<key_event> read_keys(std::size_t count, std::chrono::milliseconds timeout = 3000ms)
{
    std::vector<key_event> keys;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (keys.size() < count && std::chrono::steady_clock::now() < end) {
        key_event e = taktilo_read();
        if (e.type != KEY_NONE)
            keys.push_back(e);
        else
            std::this_thread::sleep_for(1ms);
    }
    return keys;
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

}  // namespace simtest

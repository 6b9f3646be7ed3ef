// End-to-end fixture for the virtual CombiBraille, EcoBraille, Manager and
// Hermes displays: a sandbox whose configuration names the driver and the
// virtual device, a watch on the host's end of the line, and user actions
// read back through the library one report at a time.
#pragma once

#include "cbec_line.h"
#include "emulator.h"
#include "sandbox.h"
#include "taktilo.h"
#include "virtual_device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace cbsim {

using Cells = std::vector<std::uint8_t>;

inline std::unique_ptr<sim::Emulator> emulator(const std::string &family, const std::string &model = "")
{
    std::string error;
    auto made = sim::make(family, sim::Options{model}, error);
    if (!made) throw std::runtime_error(error);
    return made;
}

constexpr const char *BANNER = "libtaktilo 0.9.12";

// With the identity table: the cells of `text`, the rest of `width` spaces.
inline Cells line(const std::string &text, std::size_t width)
{
    Cells cells(width, ' ');
    for (std::size_t i = 0; i < text.size() && i < width; ++i) cells[i] = static_cast<std::uint8_t>(text[i]);
    return cells;
}

// With `identityTable` the configuration names a table that maps every
// character x to the dots byte x, so that a text's cells are its bytes.
struct VirtualDisplay {
    explicit VirtualDisplay(const std::string &family, const std::string &model = "", bool identityTable = true,
                            const std::string &logFile = "")
        : device(emulator(family, model), logFile), watch(device.path())
    {
        std::string config = "braille-driver " + family + "\nbraille-device " + device.path() + "\n";
        if (identityTable) {
            std::vector<std::uint8_t> table(256);
            for (std::size_t x = 0; x < table.size(); ++x) table[x] = static_cast<std::uint8_t>(x);
            sandbox.write("identity.tbl", table);
            config += "dot-translation " + sandbox.path() + "/identity.tbl\n";
        }
        sandbox.display_config(config);
    }

    // taktilo_init, the library's summary of the display, and the first
    // refresh (the library's banner) taken apart by the display, whose
    // cells show the banner where `bannerInCells`.
    ::testing::AssertionResult opens(const std::string &backend, int width, bool bannerInCells = true)
    {
        if (taktilo_init() != 1) return ::testing::AssertionFailure() << "taktilo_init: " << taktilo_geterror();
        const std::string summary =
            "libtaktilo 0.9.12 with " + backend + " backend / 1 rows of " + std::to_string(width) + " cells";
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

    testsupport::Sandbox sandbox;  // first: it makes its directory current
    sim::VirtualDevice device;
    testsupport::LineWatch watch;  // opened before the driver takes the line
};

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

// The one user action of a key table row: a routing key when cell >= 0,
// else the named key.
inline std::function<bool(sim::VirtualDevice &)> action(const char *name, int cell)
{
    if (cell >= 0) return [cell](sim::VirtualDevice &d) { return d.routing(cell); };
    return [name](sim::VirtualDevice &d) { return d.key(name); };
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

// Feeds an emulator directly, for frames no driver would send.
inline sim::Bytes feed(sim::Emulator &e, const sim::Bytes &bytes)
{
    sim::Bytes reply;
    e.receive(bytes, reply);
    return reply;
}

}  // namespace cbsim

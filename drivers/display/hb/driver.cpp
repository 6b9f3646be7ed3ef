// HID braille displays: the display describes its cells and keys in its
// report descriptor, read from the device when it is opened; a refresh
// writes the output reports whose cells changed, and input reports feed
// the key state. The device comes through the hidraw transport ("hid:",
// "hid:VVVV:PPPP", "/dev/hidrawN").
//
// A display of several rows is handed to the library as `columns` wide and
// `rows` high: the cells fill row after row, and a router's code counts
// row by row (row r, column c is r * columns + c).
#include "brl_driver.h"
#include "cells.h"
#include "line.h"
#include "protocol.h"
#include "support.h"

#include <optional>
#include <vector>

namespace hb {
namespace {

bool braille_device(const std::uint8_t *descriptor, std::size_t size)
{
    return is_braille_display(std::span<const std::uint8_t>(descriptor, size));
}

constexpr support::Line line{
    .accepts = support::Carries::Reports, .takesDevice = &braille_device, .deviceKind = "a HID braille display"};
// A device that never stops sending must not hold readbrl.
constexpr int readBudget = 64;

struct State {
    bool open = false;
    Display display;
    std::optional<KeyState> keys;
    support::Cells buffers;
    std::vector<std::uint8_t> shown;  // the cells each output report last carried
    std::vector<bool> sent;           // output reports written since the open
    std::vector<std::uint8_t> report;
};
State state;

// The output reports that carry cell i.
bool in_report(std::size_t cell, std::size_t output) { return state.display.cells[cell].output == output; }

}  // namespace
}  // namespace hb

using namespace hb;

BRL_EXPORT const char *identbrl(void) { return "HID braille display"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    if (!support::open_line(device, line)) return 0;
    state.open = true;
    const support::ReportDevice *hid = support::line_device();
    std::string error;
    std::optional<Descriptor> parsed;
    std::optional<Display> display;
    if (hid) parsed = parse(hid->descriptor, error);
    if (parsed) display = find_display(*parsed, find_quirk(hid->vendor, hid->product), error);
    if (!hid || !display) {
        support::seterror("Unusable HID braille display on %s: %s", device, hid ? error.c_str() : "no descriptor");
        closebrl(info);
        return 0;
    }
    state.display = std::move(*display);
    state.keys.emplace(state.display);
    if (state.display.quirk) support::log(5, "HID braille display %04X:%04X: %s", hid->vendor, hid->product, state.display.quirk);
    const auto cells = static_cast<std::size_t>(state.display.cellCount());
    if (!state.buffers.allocate(cells)) {
        closebrl(info);
        return 0;
    }
    state.shown.assign(cells, 0);
    state.sent.assign(state.display.outputs.size(), false);
    std::size_t largest = 0;
    for (std::size_t o = 0; o < state.display.outputs.size(); ++o)
        largest = std::max(largest, output_size(state.display, o));
    state.report.assign(largest, 0);
    state.buffers.hand_out(info, state.display.columns, state.display.rows);
    support::log(5, "HID braille display %s (%04X:%04X): %d rows of %d cells", hid->name.c_str(), hid->vendor,
                 hid->product, state.display.rows, state.display.columns);
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (state.open) {
        support::close_serial();
        state.open = false;
    }
    state.keys.reset();
    support::release_display(info, state.buffers, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !state.open || !state.keys) return;
    const auto count = static_cast<std::size_t>(state.display.cellCount());
    const std::span<const std::uint8_t> cells(info->dots, count);
    for (std::size_t o = 0; o < state.display.outputs.size(); ++o) {
        bool changed = !state.sent[o];
        for (std::size_t i = 0; i < count && !changed; ++i)
            if (in_report(i, o) && cells[i] != state.shown[i]) changed = true;
        if (!changed) continue;
        const std::size_t size = build_output(state.display, o, cells, state.report);
        if (size == 0) continue;
        if (support::safe_write(0, state.report.data(), static_cast<int>(size)) != static_cast<int>(size)) {
            support::seterror("Error writing to port");
            continue;
        }
        state.sent[o] = true;
        for (std::size_t i = 0; i < count; ++i)
            if (in_report(i, o)) state.shown[i] = cells[i];
    }
}

BRL_EXPORT key_event readbrl(void)
{
    if (!state.open || !state.keys) return key_event{};
    std::uint8_t buffer[maxReportBytes + 1];
    for (int i = 0; i < readBudget; ++i) {
        const int n = support::read_report(buffer, static_cast<int>(sizeof buffer));
        if (n <= 0) break;
        const Decoded decoded = state.keys->feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
        // The notes are the key state's own formats, each with one unsigned value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (decoded.note) support::log(6, decoded.note, decoded.noteValue);
#pragma GCC diagnostic pop
        if (decoded.event) return *decoded.event;
    }
    return key_event{};
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// HID braille displays: the displays that describe their cells and keys in
// a HID report descriptor (usage page 0x41, Braille Display) and are driven
// with plain HID reports, over USB, Bluetooth or Bluetooth LE alike. The
// pure halves of the driver live here: a report descriptor parser, the
// braille display found in what it parsed, the output reports that carry
// the cells, and the input report decoder with its key state. No I/O.
#pragma once

#include "taktilo.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hb {

// ---- Report descriptor items ---------------------------------------------

// A short item's prefix: bits 0-1 the data size code (0, 1, 2 or 4 bytes),
// bits 2-3 the type, bits 4-7 the tag. The prefix of a long item, which
// carries its own size and tag in the two bytes after it.
constexpr std::uint8_t LONG_ITEM = 0xFE;
constexpr std::uint8_t ITEM_SIZE_MASK = 0x03;
constexpr std::uint8_t ITEM_TAG_MASK = 0xFC;  // tag and type: the item without its size
constexpr std::uint8_t ITEM_TYPE_MASK = 0x0C;
constexpr std::uint8_t TYPE_MAIN = 0x00;
constexpr std::uint8_t TYPE_GLOBAL = 0x04;
constexpr std::uint8_t TYPE_LOCAL = 0x08;

// Main items.
constexpr std::uint8_t INPUT = 0x80;
constexpr std::uint8_t OUTPUT = 0x90;
constexpr std::uint8_t FEATURE = 0xB0;
constexpr std::uint8_t COLLECTION = 0xA0;
constexpr std::uint8_t END_COLLECTION = 0xC0;
// The data bits of Input, Output and Feature.
constexpr std::uint32_t FIELD_CONSTANT = 0x01;
constexpr std::uint32_t FIELD_VARIABLE = 0x02;  // else an array
constexpr std::uint32_t FIELD_RELATIVE = 0x04;
// Collection kinds.
constexpr std::uint32_t COLLECTION_PHYSICAL = 0;
constexpr std::uint32_t COLLECTION_APPLICATION = 1;
constexpr std::uint32_t COLLECTION_LOGICAL = 2;

// Global items.
constexpr std::uint8_t USAGE_PAGE = 0x04;
constexpr std::uint8_t LOGICAL_MINIMUM = 0x14;
constexpr std::uint8_t LOGICAL_MAXIMUM = 0x24;
constexpr std::uint8_t REPORT_SIZE = 0x74;
constexpr std::uint8_t REPORT_ID = 0x84;
constexpr std::uint8_t REPORT_COUNT = 0x94;
constexpr std::uint8_t PUSH = 0xA4;
constexpr std::uint8_t POP = 0xB4;

// Local items.
constexpr std::uint8_t USAGE = 0x08;
constexpr std::uint8_t USAGE_MINIMUM = 0x18;
constexpr std::uint8_t USAGE_MAXIMUM = 0x28;

// ---- The braille display usages (page 0x41) --------------------------------

constexpr std::uint16_t BRAILLE_PAGE = 0x41;
constexpr std::uint32_t braille(std::uint16_t id) { return std::uint32_t{BRAILLE_PAGE} << 16 | id; }

constexpr std::uint32_t BRAILLE_DISPLAY = braille(0x01);  // the application collection
constexpr std::uint32_t BRAILLE_ROW = braille(0x02);      // one row's cells
constexpr std::uint32_t CELL_8_DOT = braille(0x03);
constexpr std::uint32_t CELL_6_DOT = braille(0x04);
constexpr std::uint32_t NUMBER_OF_CELLS = braille(0x05);
constexpr std::uint32_t ROUTER_SET_1 = braille(0xFA);
constexpr std::uint32_t ROUTER_SET_2 = braille(0xFB);
constexpr std::uint32_t ROUTER_SET_3 = braille(0xFC);
constexpr std::uint32_t ROUTER_KEY = braille(0x100);
constexpr std::uint32_t ROW_ROUTER_KEY = braille(0x101);
constexpr std::uint32_t DOT_1 = braille(0x201);  // to DOT_8 = braille(0x208)
constexpr std::uint32_t DOT_8 = braille(0x208);
constexpr std::uint32_t SPACE = braille(0x209);
constexpr std::uint32_t LEFT_SPACE = braille(0x20A);
constexpr std::uint32_t RIGHT_SPACE = braille(0x20B);
constexpr std::uint32_t JOYSTICK_CENTER = braille(0x210);
constexpr std::uint32_t JOYSTICK_UP = braille(0x211);
constexpr std::uint32_t JOYSTICK_DOWN = braille(0x212);
constexpr std::uint32_t JOYSTICK_LEFT = braille(0x213);
constexpr std::uint32_t JOYSTICK_RIGHT = braille(0x214);
constexpr std::uint32_t DPAD_CENTER = braille(0x215);
constexpr std::uint32_t DPAD_UP = braille(0x216);
constexpr std::uint32_t DPAD_DOWN = braille(0x217);
constexpr std::uint32_t DPAD_LEFT = braille(0x218);
constexpr std::uint32_t DPAD_RIGHT = braille(0x219);
constexpr std::uint32_t PAN_LEFT = braille(0x21A);
constexpr std::uint32_t PAN_RIGHT = braille(0x21B);
constexpr std::uint32_t ROCKER_UP = braille(0x21C);
constexpr std::uint32_t ROCKER_DOWN = braille(0x21D);
constexpr std::uint32_t ROCKER_PRESS = braille(0x21E);

// The command of each control that is neither a braille key nor a router.
struct ControlCommand {
    std::uint32_t usage;
    int command;
};
constexpr std::array<ControlCommand, 15> controlCommands{{
    {PAN_LEFT, CMD_BACKWARD},
    {PAN_RIGHT, CMD_FORWARD},
    {JOYSTICK_CENTER, CMD_RETURN},
    {JOYSTICK_UP, CMD_UP},
    {JOYSTICK_DOWN, CMD_DOWN},
    {JOYSTICK_LEFT, CMD_BACKWARD},
    {JOYSTICK_RIGHT, CMD_FORWARD},
    {DPAD_CENTER, CMD_RETURN},
    {DPAD_UP, CMD_UP},
    {DPAD_DOWN, CMD_DOWN},
    {DPAD_LEFT, CMD_BACKWARD},
    {DPAD_RIGHT, CMD_FORWARD},
    {ROCKER_UP, CMD_UP},
    {ROCKER_DOWN, CMD_DOWN},
    {ROCKER_PRESS, CMD_RETURN},
}};

// ---- Bounds ------------------------------------------------------------------

// The kernel keeps descriptors of at most 4096 bytes; what a display may
// state inside one is bounded so that nothing it says can grow without end.
constexpr std::size_t maxDescriptorSize = 4096;
constexpr int maxCollectionDepth = 32;
constexpr int maxPushDepth = 16;
constexpr std::size_t maxUsages = 4096;      // local usages before one main item
constexpr std::size_t maxFields = 1024;      // Input, Output and Feature items
constexpr std::uint32_t maxReportCount = 4096;
constexpr std::uint32_t maxReportSize = 32;  // bits of one field
constexpr std::size_t maxReportBytes = 4096; // data bytes of one report
constexpr std::size_t maxCells = 1024;

// ---- The parsed descriptor -------------------------------------------------------

enum class ReportKind : std::uint8_t { input, output, feature };

struct Collection {
    std::uint32_t usage = 0;  // page in the upper 16 bits
    std::uint32_t kind = 0;   // COLLECTION_ kind
    int parent = -1;          // index into Descriptor::collections, -1 at the top
};

// One Input, Output or Feature item: `count` fields of `size` bits each,
// from `bitOffset` of the report's data (the bits after its ID byte).
struct Field {
    ReportKind kind = ReportKind::input;
    std::uint8_t reportId = 0;  // 0 when the descriptor numbers no reports
    std::uint32_t flags = 0;    // FIELD_ bits
    std::uint32_t bitOffset = 0;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    std::int32_t logicalMinimum = 0;
    std::int32_t logicalMaximum = 0;
    // The usages in the order given (page in the upper 16 bits). A variable
    // field n has usages[n], the last repeating for the rest; an array
    // field's value v names usages[v - logicalMinimum] (0 or out of range: none).
    std::vector<std::uint32_t> usages;
    int collection = -1;  // the innermost open collection
    bool variable() const { return flags & FIELD_VARIABLE; }
    bool constant() const { return flags & FIELD_CONSTANT; }
    // The usage of variable field n, or of array index n; 0 for none.
    std::uint32_t usage(std::size_t n) const;
};

struct Report {
    ReportKind kind = ReportKind::input;
    std::uint8_t id = 0;
    std::uint32_t bits = 0;  // of its data, after the ID byte
    std::size_t bytes() const { return (bits + 7) / 8; }
};

struct Descriptor {
    std::vector<Collection> collections;
    std::vector<Field> fields;
    std::vector<Report> reports;
    bool numbered = false;  // reports begin with their ID byte
    // The report of that kind and ID, or nullptr.
    const Report *report(ReportKind kind, std::uint8_t id) const;
    // Whether collection c is `usage` or lies within one that is; its index or -1.
    int within(int c, std::uint32_t usage) const;
};

// Parses a report descriptor. Returns nullopt with `error` set to a text
// naming the first fault (truncated items, a field wider than 32 bits,
// collections nested too deep or left open, a backwards usage range, more
// usages, fields or report bytes than the bounds above).
std::optional<Descriptor> parse(std::span<const std::uint8_t> bytes, std::string &error);

// ---- The braille display ---------------------------------------------------------

// Firmware that leaves something out of its descriptor, by vendor and
// product id.
struct Quirk {
    std::uint16_t vendor;
    std::uint16_t product;
    const char *what;  // for the log
    // The 8-bit fields of the display collection's output report without a
    // cell usage are its cells; `cells` of them (0: as many as there are).
    bool unnamedCells;
    int cells;
};
constexpr std::array<Quirk, 1> quirks{{
    // The quirk model of the virtual HID displays (an open test product id):
    // its descriptor names the output report's 40 bytes with no usage.
    {0x1209, 0x0005, "cells without a usage", true, 40},
}};
const Quirk *find_quirk(std::uint16_t vendor, std::uint16_t product);

// Where one cell goes: the output report (index into Display::outputs) and
// the bit of that report's data where its 8 bits begin.
struct CellPlace {
    std::size_t output = 0;
    std::uint32_t bit = 0;
};

// The report that carries cells: its ID (0 when unnumbered) and the bytes
// of its data.
struct OutputReport {
    std::uint8_t id = 0;
    std::size_t bytes = 0;
};

enum class Control : std::uint8_t { dot, space, router, rowRouter, command, other };

// One key the display reports: a bit of a variable field, or an index of
// an array field.
struct Key {
    std::uint32_t usage = 0;
    Control control = Control::other;
    int value = 0;  // the dot (0-7), the router's cell, the row, or the command
};

struct InputField {
    std::uint8_t reportId = 0;
    std::uint32_t bitOffset = 0;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    bool variable = true;
    std::int32_t logicalMinimum = 0;
    // Variable: keys[n] is field n. Array: keys[v - logicalMinimum] is the
    // key of value v.
    std::vector<Key> keys;
};

struct Display {
    int rows = 0;
    int columns = 0;
    bool sixDot = false;
    bool numbered = false;
    const char *quirk = nullptr;  // what was mended, or nullptr
    std::vector<OutputReport> outputs;
    std::vector<CellPlace> cells;  // row after row
    std::vector<InputField> inputs;
    std::vector<std::pair<std::uint8_t, std::size_t>> inputReports;  // ID and data bytes
    int cellCount() const { return rows * columns; }
};

// Finds the braille display in a parsed descriptor: the Braille Display
// collection, its cells (rows from its Braille Row collections) and its
// keys. Returns nullopt with `error` set when it has no cells or more than
// maxCells, cells of other than 8 bits, or rows of different lengths.
std::optional<Display> find_display(const Descriptor &descriptor, const Quirk *quirk, std::string &error);

// Whether a descriptor holds a Braille Display collection at all (a device
// that does not is no braille display).
bool is_braille_display(std::span<const std::uint8_t> descriptor);

// ---- Cells ---------------------------------------------------------------------------

// The bytes of output report `output` with `cells` (one dots byte per
// cell, bit n-1 = dot n, row after row): its ID first (0 when the display
// numbers no reports), then its data, cells at their places, everything
// else 0; 6-dot cells get dots 1-6 only. Returns the size written, or 0
// when `out` is too small or `cells` is not the display's cell count.
std::size_t build_output(const Display &display, std::size_t output, std::span<const std::uint8_t> cells,
                         std::span<std::uint8_t> out);
// The size build_output writes for that report.
std::size_t output_size(const Display &display, std::size_t output);

// ---- Keys ------------------------------------------------------------------------------

// What one input report changed: at most one event (a chord is complete
// when its last key comes up), and a note for the log.
struct Decoded {
    std::optional<key_event> event;
    const char *note = nullptr;  // printf format with one unsigned value, or nullptr
    std::uint32_t noteValue = 0;
};

// The keys held now, and those pressed since the last event, across the
// display's input reports. Dot keys and spaces held together and released
// form one chord: dots alone KEY_DOTS, space alone KEY_DOTS with no dots,
// space with dots KEY_DOTS_COMMAND. One router alone is KEY_ROUTING with
// its cell; a row router KEY_ROUTING of its row's first cell; one other
// control alone the command of controlCommands. Other combinations, and
// keys the display names but the table does not, are notes.
class KeyState {
public:
    // The display must outlive its key state.
    explicit KeyState(const Display &display);
    // One input report as read: its ID byte first when the display numbers
    // its reports. Reports of unknown IDs and reports shorter than described
    // are ignored with a note; bytes past the described length are ignored.
    Decoded feed(std::span<const std::uint8_t> report);
    // The usages pressed now (for logging and tests), in descriptor order.
    std::vector<std::uint32_t> held() const;

private:
    const Display *display_;
    // The keys each input report holds down now, by report ID.
    std::vector<std::uint8_t> heldIds_;
    std::vector<std::vector<Key>> heldKeys_;
    // Pressed since the last event.
    std::uint8_t dots_ = 0;
    bool space_ = false;
    std::vector<Key> pressed_;   // routers and controls
    std::uint32_t unknown_ = 0;  // the last key pressed that the table does not name
    bool any_ = false;
};

// The keys pressed in one report (for fuzzing and tests): the fields of
// report `id` read from `data`. Returns false when the report is unknown or
// shorter than described.
bool pressed_keys(const Display &display, std::span<const std::uint8_t> report, std::vector<Key> &keys);

}  // namespace hb

// Virtual HID braille displays: five models laid out as the braille usage
// page allows, each with its report descriptor written out byte for byte,
// the output report that carries its cells, and its keys as bits or array
// slots of its input reports. The device's logic only, no I/O: it takes the
// reports a host writes (or sets), answers the reports a host gets, and
// turns the user's actions into the input reports the display would send.
// uhid.h makes one a real device of the kernel.
//
// Written from the devices' layouts alone, sharing no code with the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::hb {

using Bytes = std::vector<std::uint8_t>;

// A key of a model: where it sits in an input report. A variable key is one
// bit; an array key is a value written into the first free slot of an array.
struct KeyPlace {
    std::uint32_t usage = 0;  // usage page 0x41 in the upper 16 bits
    std::uint8_t report = 0;  // report ID, 0 for an unnumbered report
    int bit = -1;             // variable: the bit of the report's data
    int arrayByte = -1;       // array: the first slot byte of the report's data
    int arraySlots = 0;
    std::uint8_t value = 0;   // array: the value that names it
    int cell = -1;            // a router: the cell it is over
};

struct Model {
    std::string name;
    std::string title;  // the device's name as the kernel shows it
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    Bytes descriptor;
    int rows = 0;
    int columns = 0;
    bool sixDot = false;
    bool numbered = false;
    std::uint8_t cellReport = 0;  // the output report of the cells
    int cellOffset = 0;           // its data byte of the first cell
    int outputBytes = 0;          // its data bytes
    struct Input {
        std::uint8_t id;
        int bytes;
    };
    std::vector<Input> inputs;
    std::vector<KeyPlace> keys;
    // A feature report the host may get: its ID and data.
    std::optional<std::pair<std::uint8_t, Bytes>> feature;
    int cells() const { return rows * columns; }
};

// The models, by name: "40", "20", "32x10", "6dot", "quirk".
const std::vector<Model> &models();
const Model *find_model(std::string_view name);

// The usages of the keys (page 0x41).
constexpr std::uint32_t braille(std::uint16_t id) { return 0x410000u | id; }

class Display {
public:
    explicit Display(const Model &model);
    const Model &model() const { return *model_; }

    // A report the host wrote: its ID first (0 for an unnumbered one), as
    // hidraw writes take it and uhid gives it. Returns false, keeping the
    // screen, for a report this display does not take.
    bool output(std::span<const std::uint8_t> report);
    // The host's SET_REPORT of an output or feature report (data after the ID).
    bool set_report(bool feature, std::uint8_t id, std::span<const std::uint8_t> data);
    // The host's GET_REPORT: the report with its ID first, or nullopt.
    std::optional<Bytes> get_report(bool feature, std::uint8_t id) const;

    // The user's actions as input reports, ID first when numbered, in the
    // order the display sends them (the keys go down together, then up).
    // Each returns no reports for a key the model does not have.
    std::vector<Bytes> chord(std::uint8_t dots, bool space);
    std::vector<Bytes> routing(int cell);
    std::vector<Bytes> row_routing(int row);
    std::vector<Bytes> press(std::span<const std::uint32_t> usages);
    // A report as a display sends it with these keys held.
    std::vector<Bytes> state(std::span<const KeyPlace *const> held) const;

    // The cells shown, one dots byte each, row after row, as received.
    const Bytes &cells() const { return cells_; }
    int refreshes() const { return refreshes_; }
    const std::vector<std::string> &problems() const { return problems_; }

private:
    const Model *model_;
    Bytes cells_;
    int refreshes_ = 0;
    std::vector<std::string> problems_;
    const KeyPlace *place(std::uint32_t usage, int cell = -1) const;
    void problem(std::string text);
};

}  // namespace sim::hb

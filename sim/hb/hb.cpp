#include "hb.h"

#include <algorithm>

namespace sim::hb {
namespace {

// The virtual displays use the open test vendor id 0x1209 and its test
// product ids, so that no real device is taken for one of them.
constexpr std::uint16_t testVendor = 0x1209;

constexpr std::uint32_t dot(int n) { return braille(static_cast<std::uint16_t>(0x200 + n)); }
constexpr std::uint32_t SPACE = braille(0x209);
constexpr std::uint32_t LEFT_SPACE = braille(0x20A);
constexpr std::uint32_t RIGHT_SPACE = braille(0x20B);
constexpr std::uint32_t ROUTER = braille(0x100);
constexpr std::uint32_t ROW_ROUTER = braille(0x101);

// Variable keys from `first` on, one bit each from `bit`.
void bits(Model &m, std::uint8_t report, int bit, std::uint32_t first, int count)
{
    for (int i = 0; i < count; ++i) {
        KeyPlace k;
        k.usage = first + static_cast<std::uint32_t>(i);
        k.report = report;
        k.bit = bit + i;
        m.keys.push_back(k);
    }
}

void routers(Model &m, std::uint8_t report, int bit, int count)
{
    for (int i = 0; i < count; ++i) {
        KeyPlace k;
        k.usage = ROUTER;
        k.report = report;
        k.bit = bit + i;
        k.cell = i;
        m.keys.push_back(k);
    }
}

// A 40-cell row: dots 1-8, space and the two panning keys, then a router
// over every cell, all in one unnumbered input report of 7 bytes; the 40
// cells in one unnumbered output report.
Model row40()
{
    Model m;
    m.name = "40";
    m.title = "Virtual HID Braille 40";
    m.vendor = testVendor;
    m.product = 0x0001;
    m.descriptor = {
        0x05, 0x41,        // Usage Page (Braille Display)
        0x09, 0x01,        // Usage (Braille Display)
        0xA1, 0x01,        // Collection (Application)
        0x1A, 0x01, 0x02,  //   Usage Minimum (Braille Keyboard Dot 1)
        0x2A, 0x09, 0x02,  //   Usage Maximum (Braille Keyboard Space)
        0x0A, 0x1A, 0x02,  //   Usage (Braille Pan Left)
        0x0A, 0x1B, 0x02,  //   Usage (Braille Pan Right)
        0x15, 0x00,        //   Logical Minimum (0)
        0x25, 0x01,        //   Logical Maximum (1)
        0x75, 0x01,        //   Report Size (1)
        0x95, 0x0B,        //   Report Count (11)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, 0x05,        //   Report Count (5)
        0x81, 0x03,        //   Input (Constant, Variable): padding
        0x09, 0xFA,        //   Usage (Router Set 1)
        0xA1, 0x02,        //   Collection (Logical)
        0x0A, 0x00, 0x01,  //     Usage (Router Key)
        0x95, 0x28,        //     Report Count (40)
        0x81, 0x02,        //     Input (Data, Variable, Absolute)
        0xC0,              //   End Collection
        0x09, 0x03,        //   Usage (8 Dot Braille Cell)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x28,        //   Report Count (40)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
    m.rows = 1;
    m.columns = 40;
    m.outputBytes = 40;
    m.inputs = {{0, 7}};
    bits(m, 0, 0, dot(1), 9);
    bits(m, 0, 9, braille(0x21A), 2);
    routers(m, 0, 16, 40);
    return m;
}

// A 20-cell display with numbered reports: report 1 holds the braille keys
// as an array of four slots (values 1 to 11: dots 1-8, space, left and
// right space) and the rocker; report 2 the routers; output report 3 the
// cells; feature report 4 the number of cells.
Model ids20()
{
    Model m;
    m.name = "20";
    m.title = "Virtual HID Braille 20";
    m.vendor = testVendor;
    m.product = 0x0002;
    m.descriptor = {
        0x05, 0x41,        // Usage Page (Braille Display)
        0x09, 0x01,        // Usage (Braille Display)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x01,        //   Report ID (1)
        0x0A, 0x00, 0x02,  //   Usage (Braille Buttons)
        0xA1, 0x02,        //   Collection (Logical)
        0x1A, 0x01, 0x02,  //     Usage Minimum (Braille Keyboard Dot 1)
        0x2A, 0x0B, 0x02,  //     Usage Maximum (Braille Keyboard Right Space)
        0x15, 0x01,        //     Logical Minimum (1)
        0x25, 0x0B,        //     Logical Maximum (11)
        0x75, 0x08,        //     Report Size (8)
        0x95, 0x04,        //     Report Count (4)
        0x81, 0x00,        //     Input (Data, Array, Absolute)
        0xC0,              //   End Collection
        0x0A, 0x1C, 0x02,  //   Usage (Braille Rocker Up)
        0x0A, 0x1D, 0x02,  //   Usage (Braille Rocker Down)
        0x15, 0x00,        //   Logical Minimum (0)
        0x25, 0x01,        //   Logical Maximum (1)
        0x75, 0x01,        //   Report Size (1)
        0x95, 0x02,        //   Report Count (2)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, 0x06,        //   Report Count (6)
        0x81, 0x03,        //   Input (Constant, Variable): padding
        0x85, 0x02,        //   Report ID (2)
        0x09, 0xFA,        //   Usage (Router Set 1)
        0xA1, 0x02,        //   Collection (Logical)
        0x0A, 0x00, 0x01,  //     Usage (Router Key)
        0x95, 0x14,        //     Report Count (20)
        0x81, 0x02,        //     Input (Data, Variable, Absolute)
        0x95, 0x04,        //     Report Count (4)
        0x81, 0x03,        //     Input (Constant, Variable): padding
        0xC0,              //   End Collection
        0x85, 0x03,        //   Report ID (3)
        0x09, 0x03,        //   Usage (8 Dot Braille Cell)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x14,        //   Report Count (20)
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0x85, 0x04,        //   Report ID (4)
        0x09, 0x05,        //   Usage (Number of Braille Cells)
        0x95, 0x01,        //   Report Count (1)
        0xB1, 0x03,        //   Feature (Constant, Variable, Absolute)
        0xC0,              // End Collection
    };
    m.rows = 1;
    m.columns = 20;
    m.numbered = true;
    m.cellReport = 3;
    m.outputBytes = 20;
    m.inputs = {{1, 5}, {2, 3}};
    for (int i = 0; i < 11; ++i) {
        KeyPlace k;
        k.usage = dot(1) + static_cast<std::uint32_t>(i);
        k.report = 1;
        k.arrayByte = 0;
        k.arraySlots = 4;
        k.value = static_cast<std::uint8_t>(i + 1);
        m.keys.push_back(k);
    }
    bits(m, 1, 32, braille(0x21C), 2);
    routers(m, 2, 0, 20);
    m.feature = std::make_pair(std::uint8_t{4}, Bytes{20});
    return m;
}

// Ten rows of 32 cells, each row a Braille Row collection, all in output
// report 1 (320 bytes). Input report 2: dots 1-8, space and the joystick,
// a row router per row, and the 320 routers named by one usage range, a
// bit each.
Model multi32x10()
{
    Model m;
    m.name = "32x10";
    m.title = "Virtual HID Braille 32x10";
    m.vendor = testVendor;
    m.product = 0x0003;
    m.descriptor = {
        0x05, 0x41,        // Usage Page (Braille Display)
        0x09, 0x01,        // Usage (Braille Display)
        0xA1, 0x01,        // Collection (Application)
        0x85, 0x01,        //   Report ID (1)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
    };
    for (int row = 0; row < 10; ++row) {
        const Bytes rowItems = {
            0x09, 0x02,  //   Usage (Braille Row)
            0xA1, 0x02,  //   Collection (Logical)
            0x09, 0x03,  //     Usage (8 Dot Braille Cell)
            0x95, 0x20,  //     Report Count (32)
            0x91, 0x02,  //     Output (Data, Variable, Absolute)
            0xC0,        //   End Collection
        };
        m.descriptor.insert(m.descriptor.end(), rowItems.begin(), rowItems.end());
    }
    const Bytes keys = {
        0x85, 0x02,              //   Report ID (2)
        0x25, 0x01,              //   Logical Maximum (1)
        0x75, 0x01,              //   Report Size (1)
        0x1A, 0x01, 0x02,        //   Usage Minimum (Braille Keyboard Dot 1)
        0x2A, 0x09, 0x02,        //   Usage Maximum (Braille Keyboard Space)
        0x1A, 0x10, 0x02,        //   Usage Minimum (Braille Joystick Center)
        0x2A, 0x14, 0x02,        //   Usage Maximum (Braille Joystick Right)
        0x95, 0x0E,              //   Report Count (14)
        0x81, 0x02,              //   Input (Data, Variable, Absolute)
        0x95, 0x02,              //   Report Count (2)
        0x81, 0x03,              //   Input (Constant, Variable): padding
        0x0A, 0x01, 0x01,        //   Usage (Row Router Key)
        0x95, 0x0A,              //   Report Count (10)
        0x81, 0x02,              //   Input (Data, Variable, Absolute)
        0x95, 0x06,              //   Report Count (6)
        0x81, 0x03,              //   Input (Constant, Variable): padding
        0x09, 0xFA,              //   Usage (Router Set 1)
        0xA1, 0x02,              //   Collection (Logical)
        0x1A, 0x00, 0x01,        //     Usage Minimum (Router Key)
        0x2A, 0x00, 0x01,        //     Usage Maximum (Router Key)
        0x96, 0x40, 0x01,        //     Report Count (320)
        0x81, 0x02,              //     Input (Data, Variable, Absolute)
        0xC0,                    //   End Collection
        0x85, 0x03,              //   Report ID (3)
        0x09, 0x05,              //   Usage (Number of Braille Cells)
        0x26, 0xFF, 0x00,        //   Logical Maximum (255)
        0x75, 0x08,              //   Report Size (8)
        0x95, 0x01,              //   Report Count (1)
        0xB1, 0x03,              //   Feature (Constant, Variable, Absolute)
        0xC0,                    // End Collection
    };
    m.descriptor.insert(m.descriptor.end(), keys.begin(), keys.end());
    m.rows = 10;
    m.columns = 32;
    m.numbered = true;
    m.cellReport = 1;
    m.outputBytes = 320;
    m.inputs = {{2, 44}};
    bits(m, 2, 0, dot(1), 9);
    bits(m, 2, 9, braille(0x210), 5);
    for (int row = 0; row < 10; ++row) {
        KeyPlace k;
        k.usage = ROW_ROUTER;
        k.report = 2;
        k.bit = 16 + row;
        k.cell = row;
        m.keys.push_back(k);
    }
    routers(m, 2, 32, 320);
    // The display states one row's cells.
    m.feature = std::make_pair(std::uint8_t{3}, Bytes{32});
    return m;
}

// A 6-dot display of 20 cells whose descriptor names everything with
// 4-byte usages (the page in the upper half) while the usage page item
// says Button, and saves its globals around the keys with Push and Pop.
Model sixDot()
{
    Model m;
    m.name = "6dot";
    m.title = "Virtual HID Braille 6-dot 20";
    m.vendor = testVendor;
    m.product = 0x0004;
    m.descriptor = {
        0x05, 0x09,                    // Usage Page (Button)
        0x0B, 0x01, 0x00, 0x41, 0x00,  // Usage (Braille Display: Braille Display)
        0xA1, 0x01,                    // Collection (Application)
        0xA4,                          //   Push
        0x1B, 0x01, 0x02, 0x41, 0x00,  //   Usage Minimum (Braille Display: Dot 1)
        0x2B, 0x06, 0x02, 0x41, 0x00,  //   Usage Maximum (Braille Display: Dot 6)
        0x0B, 0x09, 0x02, 0x41, 0x00,  //   Usage (Braille Display: Space)
        0x1B, 0x15, 0x02, 0x41, 0x00,  //   Usage Minimum (Braille Display: D-pad Center)
        0x2B, 0x19, 0x02, 0x41, 0x00,  //   Usage Maximum (Braille Display: D-pad Right)
        0x15, 0x00,                    //   Logical Minimum (0)
        0x25, 0x01,                    //   Logical Maximum (1)
        0x75, 0x01,                    //   Report Size (1)
        0x95, 0x0C,                    //   Report Count (12)
        0x81, 0x02,                    //   Input (Data, Variable, Absolute)
        0x95, 0x04,                    //   Report Count (4)
        0x81, 0x03,                    //   Input (Constant, Variable): padding
        0xB4,                          //   Pop
        0x0B, 0x04, 0x00, 0x41, 0x00,  //   Usage (Braille Display: 6 Dot Braille Cell)
        0x15, 0x00,                    //   Logical Minimum (0)
        0x25, 0x3F,                    //   Logical Maximum (63)
        0x75, 0x08,                    //   Report Size (8)
        0x95, 0x14,                    //   Report Count (20)
        0x91, 0x02,                    //   Output (Data, Variable, Absolute)
        0xC0,                          // End Collection
    };
    m.rows = 1;
    m.columns = 20;
    m.sixDot = true;
    m.outputBytes = 20;
    m.inputs = {{0, 2}};
    bits(m, 0, 0, dot(1), 6);
    bits(m, 0, 6, SPACE, 1);
    bits(m, 0, 7, braille(0x215), 5);
    return m;
}

// A 40-cell row whose firmware gives its output report's 40 bytes no
// usage at all: only a quirk of its vendor and product id tells a host that
// they are the cells.
Model quirk40()
{
    Model m;
    m.name = "quirk";
    m.title = "Virtual HID Braille 40 (cells unnamed)";
    m.vendor = testVendor;
    m.product = 0x0005;
    m.descriptor = {
        0x05, 0x41,        // Usage Page (Braille Display)
        0x09, 0x01,        // Usage (Braille Display)
        0xA1, 0x01,        // Collection (Application)
        0x1A, 0x01, 0x02,  //   Usage Minimum (Braille Keyboard Dot 1)
        0x2A, 0x09, 0x02,  //   Usage Maximum (Braille Keyboard Space)
        0x15, 0x00,        //   Logical Minimum (0)
        0x25, 0x01,        //   Logical Maximum (1)
        0x75, 0x01,        //   Report Size (1)
        0x95, 0x09,        //   Report Count (9)
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x95, 0x07,        //   Report Count (7)
        0x81, 0x03,        //   Input (Constant, Variable): padding
        0x09, 0xFA,        //   Usage (Router Set 1)
        0xA1, 0x02,        //   Collection (Logical)
        0x0A, 0x00, 0x01,  //     Usage (Router Key)
        0x95, 0x28,        //     Report Count (40)
        0x81, 0x02,        //     Input (Data, Variable, Absolute)
        0xC0,              //   End Collection
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x95, 0x28,        //   Report Count (40)
        0x91, 0x02,        //   Output (Data, Variable, Absolute): no usage
        0xC0,              // End Collection
    };
    m.rows = 1;
    m.columns = 40;
    m.outputBytes = 40;
    m.inputs = {{0, 7}};
    bits(m, 0, 0, dot(1), 9);
    routers(m, 0, 16, 40);
    return m;
}

}  // namespace

const std::vector<Model> &models()
{
    static const std::vector<Model> all{row40(), ids20(), multi32x10(), sixDot(), quirk40()};
    return all;
}

const Model *find_model(std::string_view name)
{
    for (const Model &m : models())
        if (m.name == name) return &m;
    return nullptr;
}

Display::Display(const Model &model) : model_(&model), cells_(static_cast<std::size_t>(model.cells()), 0) {}

void Display::problem(std::string text)
{
    if (problems_.size() < 1000) problems_.push_back(std::move(text));
}

bool Display::output(std::span<const std::uint8_t> report)
{
    if (report.empty()) {
        problem("an empty output report");
        return false;
    }
    return set_report(false, report[0], report.subspan(1));
}

bool Display::set_report(bool feature, std::uint8_t id, std::span<const std::uint8_t> data)
{
    const std::uint8_t expected = model_->numbered ? model_->cellReport : 0;
    if (feature || id != expected) {
        problem("report " + std::to_string(id) + " is not the cell report");
        return false;
    }
    if (data.size() < static_cast<std::size_t>(model_->outputBytes)) {
        problem("a cell report of " + std::to_string(data.size()) + " bytes");
        return false;
    }
    std::copy_n(data.begin() + model_->cellOffset, cells_.size(), cells_.begin());
    ++refreshes_;
    return true;
}

std::optional<Bytes> Display::get_report(bool feature, std::uint8_t id) const
{
    if (!feature || !model_->feature || model_->feature->first != id) return std::nullopt;
    Bytes out{id};
    out.insert(out.end(), model_->feature->second.begin(), model_->feature->second.end());
    return out;
}

const KeyPlace *Display::place(std::uint32_t usage, int cell) const
{
    for (const KeyPlace &k : model_->keys)
        if (k.usage == usage && (cell < 0 || k.cell == cell)) return &k;
    return nullptr;
}

std::vector<Bytes> Display::state(std::span<const KeyPlace *const> held) const
{
    // One report for each input report that holds one of the keys.
    std::vector<Bytes> out;
    for (const Model::Input &input : model_->inputs) {
        if (std::none_of(held.begin(), held.end(), [&input](const KeyPlace *k) { return k->report == input.id; })) continue;
        Bytes data(static_cast<std::size_t>(input.bytes), 0);
        for (const KeyPlace *k : held) {
            if (k->report != input.id) continue;
            if (k->bit >= 0) {
                data[static_cast<std::size_t>(k->bit / 8)] |= static_cast<std::uint8_t>(1u << (k->bit % 8));
            } else {
                for (int slot = 0; slot < k->arraySlots; ++slot) {
                    auto &byte = data[static_cast<std::size_t>(k->arrayByte + slot)];
                    if (byte == 0) {
                        byte = k->value;
                        break;
                    }
                }
            }
        }
        if (model_->numbered) data.insert(data.begin(), input.id);
        out.push_back(std::move(data));
    }
    return out;
}

namespace {
// The press, then the release: each report that went down again with no key.
std::vector<Bytes> down_and_up(const Display &display, const std::vector<const KeyPlace *> &held)
{
    if (held.empty()) return {};
    auto reports = display.state(held);
    const auto pressed = reports;
    for (const Bytes &r : pressed) {
        Bytes up(r.size(), 0);
        if (display.model().numbered) up[0] = r[0];
        reports.push_back(std::move(up));
    }
    return reports;
}
}  // namespace

std::vector<Bytes> Display::chord(std::uint8_t dots, bool space)
{
    std::vector<const KeyPlace *> held;
    for (int n = 1; n <= 8; ++n) {
        if (!(dots & (1u << (n - 1)))) continue;
        const KeyPlace *k = place(dot(n));
        if (!k) return {};
        held.push_back(k);
    }
    if (space) {
        const KeyPlace *k = place(SPACE);
        if (!k) k = place(LEFT_SPACE);
        if (!k) k = place(RIGHT_SPACE);
        if (!k) return {};
        held.push_back(k);
    }
    return down_and_up(*this, held);
}

std::vector<Bytes> Display::routing(int cell)
{
    const KeyPlace *k = place(ROUTER, cell);
    if (!k) return {};
    return down_and_up(*this, {k});
}

std::vector<Bytes> Display::row_routing(int row)
{
    const KeyPlace *k = place(ROW_ROUTER, row);
    if (!k) return {};
    return down_and_up(*this, {k});
}

std::vector<Bytes> Display::press(std::span<const std::uint32_t> usages)
{
    std::vector<const KeyPlace *> held;
    for (std::uint32_t usage : usages) {
        const KeyPlace *k = place(usage);
        if (!k) return {};
        held.push_back(k);
    }
    return down_and_up(*this, held);
}

}  // namespace sim::hb

/*
 * Turns a HID report descriptor into a map of a braille display's cells and keys, and uses that
 * map to pack cells into output reports and to read keys out of input reports. parse() makes one
 * pass over the descriptor bytes and yields collections, reports and fields with their bit
 * offsets; find_display() then picks the braille parts from them and settles rows, columns and key
 * numbers. build_output() and KeyState work from the resulting Display alone, so both steps must
 * succeed before the first refresh or key report. KeyState is the one part that carries state
 * between calls: it gathers keys while they are down and gives an event when the last one is
 * released.
 */
#include "protocol.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace hb {
namespace {

// Indexed by the size bits of an item's prefix: code 3 means four bytes, so the code cannot serve
// as the length itself.
constexpr std::array<std::size_t, 4> dataSizes{0, 1, 2, 4};

// The texts below are literals with one %lu each.
std::string text(const char *format, unsigned long value)
{
    char buffer[160];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buffer, sizeof buffer, format, value);
#pragma GCC diagnostic pop
    return buffer;
}

// The global items, kept until changed and saved by Push.
struct Globals {
    std::uint16_t usagePage = 0;
    std::int64_t logicalMinimum = 0;
    std::int64_t logicalMaximum = 0;
    // Remembered from the last Logical Minimum, because its sign decides how the bytes of a
    // maximum that follows are read.
    bool minimumNegative = false;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// A local usage as given: an extended (4-byte) one carries its page, the
// others take the usage page in effect at the main item.
struct LocalUsage {
    std::uint32_t value = 0;
    bool extended = false;
};

struct Locals {
    std::vector<LocalUsage> usages;
    // A Usage Minimum still waiting for its Usage Maximum.
    std::optional<LocalUsage> minimum;
    std::size_t expanded = 0;  // usages the list stands for, ranges counted in full
};

// The result has the page in the upper 16 bits and the usage in the lower: value 0x1F0 on page
// 0x41 gives 0x4101F0.
std::uint32_t full_usage(const LocalUsage &u, std::uint16_t page)
{
    return u.extended ? u.value : (std::uint32_t{page} << 16 | (u.value & 0xFFFF));
}

// Global items stay in g_ until changed, local items collect in l_ for the next main item, and
// main items turn both into collections and fields in out_. The first failure writes error_ and
// ends the parse. A Parser serves for one run, as run() moves its result out.
class Parser {
public:
    explicit Parser(std::string &error) : error_(error) {}

    std::optional<Descriptor> run(std::span<const std::uint8_t> bytes)
    {
        if (bytes.size() > maxDescriptorSize)
            return fail(text("a report descriptor of %lu bytes, more than 4096", bytes.size()));
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::uint8_t prefix = bytes[at];
            // Tested before the size bits are used, since a long item keeps its length in the byte
            // after the prefix.
            if (prefix == LONG_ITEM) {
                // A long item: its size, its tag, its data; nothing here uses one.
                if (bytes.size() - at < 3) return fail(text("a long item cut short at byte %lu", at));
                const std::size_t size = bytes[at + 1];
                // The check above leaves at least 3 bytes, so this unsigned subtraction cannot
                // wrap.
                if (bytes.size() - at - 3 < size) return fail(text("a long item cut short at byte %lu", at));
                at += 3 + size;
                continue;
            }
            const std::size_t size = dataSizes[prefix & ITEM_SIZE_MASK];
            if (bytes.size() - at - 1 < size) return fail(text("an item cut short at byte %lu", at));
            std::uint32_t data = 0;
            // Item data is little-endian: the bytes 2C 01 give 0x012C, which is 300.
            for (std::size_t i = 0; i < size; ++i) data |= std::uint32_t{bytes[at + 1 + i]} << (8 * i);
            // The tag keeps its type bits, which item() uses to choose a handler. A handler that
            // returns false has already set the error.
            if (!item(static_cast<std::uint8_t>(prefix & ITEM_TAG_MASK), data, size, at)) return std::nullopt;
            at += 1 + size;
        }
        if (!open_.empty()) return fail(text("a collection left open at the end (%lu open)", open_.size()));
        return std::move(out_);
    }

private:
    std::string &error_;
    Descriptor out_;
    Globals g_;
    Locals l_;
    std::vector<Globals> pushed_;
    // Indexes into out_.collections, innermost last; the last one is the parent of whatever comes
    // next.
    std::vector<int> open_;
    // Holds indexes, not pointers, because out_.reports may move as it grows. The kind is part of
    // the key: an input and an output report may share an ID, yet each counts its own bits.
    std::map<std::pair<ReportKind, std::uint8_t>, std::size_t> reportIndex_;

    std::optional<Descriptor> fail(std::string why)
    {
        error_ = std::move(why);
        return std::nullopt;
    }
    bool error(std::string why)
    {
        error_ = std::move(why);
        return false;
    }

    // Widens the data from its own size, so one byte 0xFF is -1 while two bytes FF 00 are 255. An
    // item without data counts as 0.
    static std::int64_t signed_data(std::uint32_t data, std::size_t size)
    {
        switch (size) {
        case 1: return static_cast<std::int8_t>(data);
        case 2: return static_cast<std::int16_t>(data);
        case 4: return static_cast<std::int32_t>(data);
        default: return 0;
        }
    }

    bool item(std::uint8_t tag, std::uint32_t data, std::size_t size, std::size_t at)
    {
        switch (tag & ITEM_TYPE_MASK) {
        case TYPE_MAIN: return main_item(tag, data, at);
        case TYPE_GLOBAL: return global_item(tag, data, size, at);
        case TYPE_LOCAL: return local_item(tag, data, size, at);
        default: return true;  // reserved type: skipped
        }
    }

    bool global_item(std::uint8_t tag, std::uint32_t data, std::size_t size, std::size_t at)
    {
        switch (tag) {
        case USAGE_PAGE: g_.usagePage = static_cast<std::uint16_t>(data); break;
        case LOGICAL_MINIMUM:
            g_.logicalMinimum = signed_data(data, size);
            g_.minimumNegative = g_.logicalMinimum < 0;
            break;
        case LOGICAL_MAXIMUM:
            // Unsigned unless the minimum is negative: firmware writes 255
            // as one byte 0xFF.
            g_.logicalMaximum = g_.minimumNegative ? signed_data(data, size) : std::int64_t{data};
            break;
        case REPORT_SIZE:
            // read_bits() gathers a value in 32 bits, so a wider one could not be held.
            if (data > maxReportSize) return error(text("a report size of %lu bits, more than 32", data));
            g_.reportSize = data;
            break;
        case REPORT_COUNT:
            if (data > maxReportCount) return error(text("a report count of %lu, more than 4096", data));
            g_.reportCount = data;
            break;
        case REPORT_ID:
            // 0 is kept for reports without an ID, the value g_.reportId starts with.
            if (data == 0 || data > 0xFF) return error(text("report ID %lu, not 1 to 255", data));
            g_.reportId = static_cast<std::uint8_t>(data);
            // Kept outside the globals, so a Pop that restores an earlier report ID does not undo
            // it.
            out_.numbered = true;
            break;
        case PUSH:
            if (pushed_.size() >= maxPushDepth) return error(text("Push nested deeper than %lu", maxPushDepth));
            pushed_.push_back(g_);
            break;
        case POP:
            if (pushed_.empty()) return error(text("a Pop without a Push at byte %lu", at));
            // Brings back the whole set, report ID and logical range included, not just the usage
            // page.
            g_ = pushed_.back();
            pushed_.pop_back();
            break;
        default: break;  // physical range, units: nothing here uses them
        }
        return true;
    }

    bool local_item(std::uint8_t tag, std::uint32_t data, std::size_t size, std::size_t at)
    {
        const LocalUsage usage{data, size == 4};
        switch (tag) {
        case USAGE:
            if (l_.expanded + 1 > maxUsages) return error(text("more than %lu usages for one item", maxUsages));
            l_.usages.push_back(usage);
            ++l_.expanded;
            break;
        case USAGE_MINIMUM: l_.minimum = usage; break;
        case USAGE_MAXIMUM: {
            // A range is added only here, when its maximum arrives, so the minimum must come
            // first.
            if (!l_.minimum) return error(text("a Usage Maximum without a Usage Minimum at byte %lu", at));
            // Both ends on the page of the minimum when it names one; else
            // on the usage page in effect at the main item.
            const bool extended = l_.minimum->extended;
            const std::uint32_t page = extended ? (l_.minimum->value & 0xFFFF0000u) : 0;
            const std::uint32_t first = extended ? l_.minimum->value : (l_.minimum->value & 0xFFFF);
            // Only the low 16 bits of the maximum count. With an extended minimum 0x00410201 and a
            // maximum 0x0208, last becomes 0x00410208 and the range holds 8 usages.
            const std::uint32_t last = page | (usage.value & 0xFFFF);
            if (last < first) return error(text("a usage range that runs backwards at byte %lu", at));
            const std::uint64_t n = std::uint64_t{last} - first + 1;
            // Checked before the loop, so that an oversized range is refused without filling the
            // list.
            if (l_.expanded + n > maxUsages) return error(text("more than %lu usages for one item", maxUsages));
            // The end test follows the push: with last at 0xFFFFFFFF, a condition u <= last would
            // hold for every u and the loop would not end.
            for (std::uint32_t u = first;; ++u) {
                l_.usages.push_back({u, extended});
                if (u == last) break;
            }
            l_.expanded += n;
            // Each maximum uses up its minimum; another range needs a new pair.
            l_.minimum.reset();
            break;
        }
        default: break;  // designators, strings, delimiters
        }
        return true;
    }

    bool main_item(std::uint8_t tag, std::uint32_t data, std::size_t at)
    {
        bool ok = true;
        switch (tag) {
        case INPUT: ok = field(ReportKind::input, data); break;
        case OUTPUT: ok = field(ReportKind::output, data); break;
        case FEATURE: ok = field(ReportKind::feature, data); break;
        case COLLECTION: {
            // Also bounds the parent chains that Descriptor::within() walks, which stops after a
            // number of steps based on the same limit.
            if (open_.size() >= maxCollectionDepth)
                return error(text("collections nested deeper than %lu", maxCollectionDepth));
            if (out_.collections.size() >= maxFields) return error(text("more than %lu collections", maxFields));
            Collection c;
            // Only the first usage names a collection; 0 stands for one without a usage.
            c.usage = l_.usages.empty() ? 0 : full_usage(l_.usages.front(), g_.usagePage);
            c.kind = data;
            c.parent = open_.empty() ? -1 : open_.back();
            out_.collections.push_back(c);
            open_.push_back(static_cast<int>(out_.collections.size() - 1));
            break;
        }
        case END_COLLECTION:
            if (open_.empty()) return error(text("an End Collection without a Collection at byte %lu", at));
            open_.pop_back();
            break;
        default: break;
        }
        // Local items apply to one main item only, so they are dropped after End Collection and
        // unknown main tags as well.
        l_ = Locals{};
        return ok;
    }

    // Appends one field at the current end of its report. Padding is recorded too, because its
    // bits move everything behind it: 40 values of 8 bits put the next field of that report at bit
    // 320.
    bool field(ReportKind kind, std::uint32_t flags)
    {
        if (out_.fields.size() >= maxFields) return error(text("more than %lu fields", maxFields));
        const auto key = std::make_pair(kind, g_.reportId);
        auto found = reportIndex_.find(key);
        if (found == reportIndex_.end()) {
            out_.reports.push_back(Report{kind, g_.reportId, 0});
            found = reportIndex_.emplace(key, out_.reports.size() - 1).first;
        }
        Report &report = out_.reports[found->second];
        const std::uint64_t bits = std::uint64_t{g_.reportSize} * g_.reportCount;
        if (report.bits + bits > maxReportBytes * 8)
            return error(text("report %lu longer than 4096 bytes", g_.reportId));
        Field f;
        f.kind = kind;
        f.reportId = g_.reportId;
        f.flags = flags;
        // Counted from the first data byte; the report ID byte is not included. report_data() and
        // build_output() both step over that byte to match.
        f.bitOffset = report.bits;
        f.size = g_.reportSize;
        f.count = g_.reportCount;
        f.logicalMinimum = static_cast<std::int32_t>(std::clamp<std::int64_t>(g_.logicalMinimum, INT32_MIN, INT32_MAX));
        // An unsigned four-byte maximum can reach 4294967295, which is cut to 2147483647 here to
        // fit the field.
        f.logicalMaximum = static_cast<std::int32_t>(std::clamp<std::int64_t>(g_.logicalMaximum, INT32_MIN, INT32_MAX));
        f.collection = open_.empty() ? -1 : open_.back();
        f.usages.reserve(l_.usages.size());
        // The page is joined only now, because a Usage Page item may follow the usages it applies
        // to.
        for (const LocalUsage &u : l_.usages) f.usages.push_back(full_usage(u, g_.usagePage));
        report.bits += static_cast<std::uint32_t>(bits);
        out_.fields.push_back(std::move(f));
        return true;
    }
};

bool is_cell(std::uint32_t usage) { return usage == CELL_8_DOT || usage == CELL_6_DOT; }

bool is_router_set(std::uint32_t usage)
{
    return usage == ROUTER_SET_1 || usage == ROUTER_SET_2 || usage == ROUTER_SET_3;
}

// 0 means "not in the table", and key_of tests the result as a condition, so an entry with command
// 0 would be treated as an unknown key.
int command_of(std::uint32_t usage)
{
    for (const ControlCommand &c : controlCommands)
        if (c.usage == usage) return c.command;
    return 0;
}

// Bits count from the lowest bit of the first byte, and a value may cross bytes: 4 bits from bit 6
// take bits 6-7 of byte 0 and bits 0-1 of byte 1. The caller has checked that they lie inside
// data.
std::uint32_t read_bits(std::span<const std::uint8_t> data, std::uint32_t bit, std::uint32_t size)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t at = bit + i;
        if (data[at / 8] & (1u << (at % 8))) value |= 1u << i;
    }
    return value;
}

// Sets or clears exactly 8 bits at any bit offset, as cells need not start on a byte boundary. The
// caller has checked the range.
void write_byte(std::span<std::uint8_t> data, std::uint32_t bit, std::uint8_t value)
{
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t at = bit + i;
        const auto mask = static_cast<std::uint8_t>(1u << (at % 8));
        if (value & (1u << i))
            data[at / 8] = static_cast<std::uint8_t>(data[at / 8] | mask);
        else
            data[at / 8] = static_cast<std::uint8_t>(data[at / 8] & ~mask);
    }
}

// Where one input report's data begins and how long the display says it is.
std::optional<std::span<const std::uint8_t>> report_data(const Display &display, std::span<const std::uint8_t> report,
                                                         std::uint8_t &id)
{
    // Matches the ID that the parser gives the reports of a display that does not number them.
    id = 0;
    if (display.numbered) {
        if (report.empty()) return std::nullopt;
        id = report[0];
        // Shortens only this function's own view; feed() can still read the ID from its report.
        report = report.subspan(1);
    }
    for (const auto &[reportId, bytes] : display.inputReports)
        if (reportId == id) {
            // A short report is refused whole, while extra bytes at the end are cut off by
            // first().
            if (report.size() < bytes) return std::nullopt;
            return report.first(bytes);
        }
    return std::nullopt;
}

}  // namespace

// In a variable field the last usage stands for all remaining values, so a field of 40 cells may
// name its usage once. In an array field n is a place in the list, and a place past its end gives
// 0.
std::uint32_t Field::usage(std::size_t n) const
{
    if (usages.empty()) return 0;
    if (variable()) return usages[std::min(n, usages.size() - 1)];
    return n < usages.size() ? usages[n] : 0;
}

const Report *Descriptor::report(ReportKind kind, std::uint8_t id) const
{
    for (const Report &r : reports)
        if (r.kind == kind && r.id == id) return &r;
    return nullptr;
}

// Returns the nearest collection with this usage, counting c itself, or -1. A field outside any
// collection passes -1 and gets -1 back.
int Descriptor::within(int c, std::uint32_t usage) const
{
    // Parents always come before their children, so the walk ends.
    for (int steps = 0; c >= 0 && c < static_cast<int>(collections.size()) && steps <= maxCollectionDepth; ++steps) {
        if (collections[static_cast<std::size_t>(c)].usage == usage) return c;
        c = collections[static_cast<std::size_t>(c)].parent;
    }
    return -1;
}

std::optional<Descriptor> parse(std::span<const std::uint8_t> bytes, std::string &error)
{
    return Parser(error).run(bytes);
}

const Quirk *find_quirk(std::uint16_t vendor, std::uint16_t product)
{
    for (const Quirk &q : quirks)
        if (q.vendor == vendor && q.product == product) return &q;
    return nullptr;
}

// The driver uses this to recognise a device, so a descriptor that does not parse simply means no,
// and the reason is dropped.
bool is_braille_display(std::span<const std::uint8_t> descriptor)
{
    std::string error;
    const auto parsed = parse(descriptor, error);
    if (!parsed) return false;
    return std::ranges::any_of(parsed->collections, [](const Collection &c) { return c.usage == BRAILLE_DISPLAY; });
}

// Works in stages that build on each other: collect the cells, arrange them in rows, assign them
// to output reports, then number the keys, which needs rows and columns to be known. On failure
// error says why and no partial Display is returned.
std::optional<Display> find_display(const Descriptor &d, const Quirk *quirk, std::string &error)
{
    Display display;
    display.numbered = d.numbered;
    const bool anyDisplay =
        std::ranges::any_of(d.collections, [](const Collection &c) { return c.usage == BRAILLE_DISPLAY; });
    if (!anyDisplay) {
        error = "no Braille Display collection";
        return std::nullopt;
    }

    // The cells, in descriptor order, each with its row collection.
    struct Found {
        int row;
        std::uint8_t id;
        std::uint32_t bit;
        bool sixDot;
    };
    std::vector<Found> found;
    int sixDot = 0, eightDot = 0;
    for (const Field &f : d.fields) {
        if (f.kind != ReportKind::output || d.within(f.collection, BRAILLE_DISPLAY) < 0) continue;
        // The quirk applies field by field, and only where a field names no cell at all; a field
        // with proper cell usages is read in the normal way.
        const bool unnamed = quirk && quirk->unnamedCells &&
                             std::ranges::none_of(f.usages, [](std::uint32_t u) { return is_cell(u); });
        for (std::uint32_t n = 0; n < f.count; ++n) {
            const std::uint32_t usage = f.usage(n);
            // Under the quirk, any 8-bit value that is not constant counts as a cell.
            if (!is_cell(usage) && !(unnamed && !f.constant() && f.size == 8)) continue;
            if (f.size != 8) {
                error = text("braille cells of %lu bits, not 8", f.size);
                return std::nullopt;
            }
            if (found.size() >= maxCells) {
                error = text("more than %lu braille cells", maxCells);
                return std::nullopt;
            }
            (usage == CELL_6_DOT ? sixDot : eightDot) += 1;
            // Value n starts n sizes after the field: in a field at bit 16, the fourth cell (n =
            // 3) is at bit 40. A row of -1 means the cell lies in no Braille Row.
            found.push_back({d.within(f.collection, BRAILLE_ROW), f.reportId, f.bitOffset + n * f.size, usage == CELL_6_DOT});
        }
    }
    // Unnamed 8-bit values may include more than cells, so only the first ones, up to the quirk's
    // count, are kept.
    if (quirk && quirk->unnamedCells && quirk->cells > 0 && found.size() > static_cast<std::size_t>(quirk->cells))
        found.resize(static_cast<std::size_t>(quirk->cells));
    if (found.empty()) {
        error = "a Braille Display collection without braille cells";
        return std::nullopt;
    }
    // build_output() applies one dot mask to the whole display, so the two kinds cannot be mixed.
    if (sixDot && eightDot) {
        error = "both 6-dot and 8-dot braille cells";
        return std::nullopt;
    }
    display.sixDot = sixDot > 0;
    display.quirk = quirk && quirk->unnamedCells ? quirk->what : nullptr;

    // Rows: the Braille Row collections in their order; cells outside any
    // row make a row of their own only when no row is named at all.
    std::vector<int> rowOrder;
    // A row takes its place from its first cell in the descriptor; a row collection without cells
    // does not appear.
    for (const Found &c : found)
        if (std::ranges::find(rowOrder, c.row) == rowOrder.end()) rowOrder.push_back(c.row);
    if (rowOrder.size() > 1 && std::ranges::find(rowOrder, -1) != rowOrder.end()) {
        error = "braille cells both inside and outside Braille Row collections";
        return std::nullopt;
    }
    std::size_t columns = 0;
    for (int row : rowOrder) {
        const auto n = static_cast<std::size_t>(std::ranges::count_if(found, [row](const Found &c) { return c.row == row; }));
        // Every row listed has at least one cell, so 0 columns can only mean that no row has been
        // counted yet.
        if (columns && n != columns) {
            error = text("braille rows of different lengths (one of %lu cells)", n);
            return std::nullopt;
        }
        columns = n;
    }
    display.rows = static_cast<int>(rowOrder.size());
    display.columns = static_cast<int>(columns);
    // Goes row by row, not in descriptor order, so that cell r * columns + c of a refresh lands in
    // row r, column c even when the descriptor interleaves the rows.
    for (int row : rowOrder)
        for (const Found &c : found) {
            if (c.row != row) continue;
            auto out = std::ranges::find_if(display.outputs, [&c](const OutputReport &r) { return r.id == c.id; });
            if (out == display.outputs.end()) {
                const Report *r = d.report(ReportKind::output, c.id);
                display.outputs.push_back({c.id, r ? r->bytes() : 0});
                // push_back may move the reports, so the iterator is taken afresh.
                out = display.outputs.end() - 1;
            }
            display.cells.push_back({static_cast<std::size_t>(out - display.outputs.begin()), c.bit});
        }

    // The keys: every input field with a usage of the braille page, routers
    // numbered within their router set (row after row where the set lies
    // in a row), row routers by their order.
    std::map<int, int> routersInSet;  // router set collection -> routers so far
    int rowRouters = 0;
    // Each call for a router or row router advances a counter, so it must run exactly once per
    // key, in descriptor order.
    auto key_of = [&](std::uint32_t usage, int collection) {
        Key k{usage, Control::other, 0};
        if (usage >= DOT_1 && usage <= DOT_8) {
            k.control = Control::dot;
            // Dot 1 becomes 0, the bit number that KeyState::feed() shifts by.
            k.value = static_cast<int>(usage - DOT_1);
        } else if (usage == SPACE || usage == LEFT_SPACE || usage == RIGHT_SPACE) {
            k.control = Control::space;
        } else if (usage == ROUTER_KEY) {
            int set = -1;
            // Climbs to the nearest router set; routers outside any set share the count kept under
            // -1.
            for (int c = collection; c >= 0 && set < 0; c = d.collections[static_cast<std::size_t>(c)].parent)
                if (is_router_set(d.collections[static_cast<std::size_t>(c)].usage)) set = c;
            const int index = routersInSet[set]++;
            const int row = set >= 0 ? d.within(set, BRAILLE_ROW) : -1;
            const auto place = std::ranges::find(rowOrder, row);
            // A set outside any row starts at row 0 and counts on: on two rows of 40, its 80
            // routers get 0 to 79. A set inside the second row starts at 40, so its sixth router
            // gets 45.
            const int rowIndex = (row >= 0 && place != rowOrder.end()) ? static_cast<int>(place - rowOrder.begin()) : 0;
            k.control = Control::router;
            k.value = rowIndex * display.columns + index;
        } else if (usage == ROW_ROUTER_KEY) {
            k.control = Control::rowRouter;
            // Holds the row number, not a cell; feed() multiplies it by the columns.
            k.value = rowRouters++;
        } else if (const int command = command_of(usage)) {
            k.control = Control::command;
            k.value = command;
        }
        return k;
    };
    for (const Field &f : d.fields) {
        if (f.kind != ReportKind::input || f.constant() || f.usages.empty()) continue;
        // One braille usage is enough to keep the whole field; usages in it that no case of key_of
        // knows become Control::other.
        if (std::ranges::none_of(f.usages, [](std::uint32_t u) { return (u >> 16) == BRAILLE_PAGE; })) continue;
        InputField in;
        in.reportId = f.reportId;
        in.bitOffset = f.bitOffset;
        in.size = f.size;
        in.count = f.count;
        in.variable = f.variable();
        in.logicalMinimum = f.logicalMinimum;
        if (in.variable) {
            for (std::uint32_t n = 0; n < f.count; ++n) in.keys.push_back(key_of(f.usage(n), f.collection));
        } else {
            // The values from the minimum name the usages in order; a value
            // past the maximum or the list names none.
            const std::int64_t values = std::int64_t{f.logicalMaximum} - f.logicalMinimum + 1;
            const std::size_t n =
                values > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(values, static_cast<std::int64_t>(f.usages.size()))) : 0;
            for (std::size_t i = 0; i < n; ++i) in.keys.push_back(key_of(f.usage(i), f.collection));
        }
        if (in.size == 0 || in.count == 0) continue;
        display.inputs.push_back(std::move(in));
    }
    // Lists input reports without braille keys as well, so that report_data() accepts them as
    // reports with nothing pressed.
    for (const Report &r : d.reports)
        if (r.kind == ReportKind::input) display.inputReports.emplace_back(r.id, r.bytes());
    return display;
}

// The first byte is for the report ID and is counted even when the display has none; it is then 0.
// A size of 0 means there is no such output.
std::size_t output_size(const Display &display, std::size_t output)
{
    if (output >= display.outputs.size()) return 0;
    return 1 + display.outputs[output].bytes;
}

// Starts from an all-zero report, so bits that belong to no cell go out as 0. cells must cover the
// entire display, not just the part in this report; a mismatch or a short out gives 0.
std::size_t build_output(const Display &display, std::size_t output, std::span<const std::uint8_t> cells,
                         std::span<std::uint8_t> out)
{
    const std::size_t size = output_size(display, output);
    if (size == 0 || out.size() < size || cells.size() != display.cells.size()) return 0;
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size), std::uint8_t{0});
    out[0] = display.outputs[output].id;
    const auto data = out.subspan(1, size - 1);
    // A 6-dot display gets only dots 1 to 6: 0xC1 goes out as 0x01.
    const std::uint8_t mask = display.sixDot ? 0x3F : 0xFF;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const CellPlace &place = display.cells[i];
        if (place.output != output || place.bit + 8 > data.size() * 8) continue;
        write_byte(data, place.bit, static_cast<std::uint8_t>(cells[i] & mask));
    }
    return size;
}

// Adds to keys without clearing it, and returns false when the report is unknown or too short,
// which differs from true with no key pressed.
bool pressed_keys(const Display &display, std::span<const std::uint8_t> report, std::vector<Key> &keys)
{
    std::uint8_t id = 0;
    const auto data = report_data(display, report, id);
    if (!data) return false;
    for (const InputField &f : display.inputs) {
        if (f.reportId != id) continue;
        for (std::uint32_t n = 0; n < f.count; ++n) {
            const std::uint32_t bit = f.bitOffset + n * f.size;
            // Later values of the field lie further on still, so none of them can fit either.
            if (bit + f.size > data->size() * 8) break;
            const std::uint32_t value = read_bits(*data, bit, f.size);
            if (f.variable) {
                // In a variable field the position names the key and any nonzero value means
                // pressed.
                if (value != 0 && n < f.keys.size()) keys.push_back(f.keys[n]);
            } else if (value != 0) {
                // Values are signed where the minimum is.
                std::int64_t v = value;
                // Example: with a negative minimum, the 8-bit value 0xFF is 255 - 256 = -1. A full
                // 32-bit value takes the cast below instead.
                if (f.logicalMinimum < 0 && f.size < 32 && (value & (1u << (f.size - 1)))) v -= std::int64_t{1} << f.size;
                else if (f.logicalMinimum < 0 && f.size == 32) v = static_cast<std::int32_t>(value);
                // In an array field the value itself names the key: with a minimum of 1, value 3
                // is index 2, the third key. A value of 0 has already been passed over as no key.
                const std::int64_t index = v - f.logicalMinimum;
                if (index >= 0 && static_cast<std::uint64_t>(index) < f.keys.size())
                    keys.push_back(f.keys[static_cast<std::size_t>(index)]);
            }
        }
    }
    return true;
}

// Keeps a pointer, so the Display must stay in place, unchanged, for as long as the KeyState is
// used.
KeyState::KeyState(const Display &display) : display_(&display) {}

std::vector<std::uint32_t> KeyState::held() const
{
    std::vector<std::uint32_t> usages;
    for (const auto &keys : heldKeys_)
        for (const Key &k : keys) usages.push_back(k.usage);
    return usages;
}

// Compares each report with the previous one of the same ID, gathers the newly pressed keys, and
// decides only when all are up. Pressing dot 1, then dot 2, then releasing both therefore gives
// one event with dots 0x03. A report that cannot be read leaves the gathered state as it was.
Decoded KeyState::feed(std::span<const std::uint8_t> report)
{
    Decoded result;
    std::uint8_t id = 0;
    std::vector<Key> keys;
    if (!pressed_keys(*display_, report, keys)) {
        result.note = display_->numbered && !report.empty() ? "HID input report %u unknown or short: ignored"
                                                            : "HID input report of %u bytes unknown or short: ignored";
        result.noteValue = display_->numbered && !report.empty() ? report[0] : static_cast<std::uint32_t>(report.size());
        return result;
    }
    // A numbered report is not empty here, as pressed_keys() has refused that case.
    if (display_->numbered) id = report[0];
    // The keys held in this report replace those the last one held.
    auto slot = std::ranges::find(heldIds_, id);
    // heldIds_ and heldKeys_ run in parallel. Keys are kept apart by report, so that a report with
    // another ID does not seem to release them.
    if (slot == heldIds_.end()) {
        heldIds_.push_back(id);
        heldKeys_.emplace_back();
        slot = heldIds_.end() - 1;
    }
    auto &held = heldKeys_[static_cast<std::size_t>(slot - heldIds_.begin())];
    for (const Key &k : keys) {
        // All routers share one usage and differ only in value, so both are compared.
        const bool wasHeld =
            std::ranges::any_of(held, [&k](const Key &h) { return h.usage == k.usage && h.value == k.value; });
        if (wasHeld) continue;
        switch (k.control) {
        case Control::dot: dots_ = static_cast<std::uint8_t>(dots_ | (1u << k.value)); break;
        case Control::space: space_ = true; break;
        case Control::other:
            // One unknown key spoils the whole combination: the release then gives a note and no
            // event.
            unknown_ = k.usage;
            pressed_.push_back(k);
            break;
        default:
            // A key let go and pressed again while another stays down counts once.
            if (std::ranges::none_of(pressed_, [&k](const Key &p) { return p.usage == k.usage && p.value == k.value; }))
                pressed_.push_back(k);
            break;
        }
        any_ = true;
    }
    // Replaced only after the loop, which still needs the earlier keys for comparison.
    held = std::move(keys);
    // Looks at every report, since keys pressed together may arrive under different IDs.
    const bool stillDown = std::ranges::any_of(heldKeys_, [](const std::vector<Key> &h) { return !h.empty(); });
    if (stillDown || !any_) return result;

    // All keys are up: what was pressed together makes one event.
    key_event event{};
    // Unknown keys also sit in pressed_ but are not commands.
    const auto commands = std::ranges::count_if(pressed_, [](const Key &k) { return k.control != Control::other; });
    const bool braille = dots_ != 0 || space_;
    if (unknown_ != 0) {
        result.note = "HID braille key 0x%X not in the key table";
        result.noteValue = unknown_;
    } else if (braille && commands == 0) {
        event.dots = dots_;
        // Space with dots is a command chord, while dots alone are typed. Space alone is KEY_DOTS
        // with no dots and the code ' '.
        event.type = (space_ && dots_ != 0) ? KEY_DOTS_COMMAND : KEY_DOTS;
        if (dots_ == 0) event.code = ' ';
        result.event = event;
    } else if (!braille && commands == 1) {
        const Key &k = pressed_.front();
        if (k.control == Control::router) {
            event.type = KEY_ROUTING;
            event.code = k.value;
        } else if (k.control == Control::rowRouter) {
            event.type = KEY_ROUTING;
            // Gives the first cell of the row: row router 1 on a display 40 wide routes to 40.
            event.code = k.value * display_->columns;
        } else {
            event.type = KEY_COMMAND;
            event.code = k.value;
        }
        result.event = event;
    } else {
        result.note = "HID braille keys pressed together that name no key (%u of them)";
        // Dots and space together count as one, so a chord pressed with one router reports 2.
        result.noteValue = static_cast<std::uint32_t>(commands + (braille ? 1 : 0));
    }
    // Cleared after a note as well as after an event, so that the next press starts a new
    // combination.
    dots_ = 0;
    space_ = false;
    pressed_.clear();
    unknown_ = 0;
    any_ = false;
    return result;
}

}  // namespace hb

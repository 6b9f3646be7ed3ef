// Handy Tech: displays of this family, and displays that emulate them, on a
// serial line at 19200 baud with odd parity. At open the display is reset
// and answers with its identity; an identity the model table knows selects
// that model, any other leaves the record of htdevs at the index devnr. A
// display that does not answer is not there. Every refresh sends the whole
// line; keys arrive one byte at a time (protocol.h).
#include "brl_driver.h"
#include "handytech.h"
#include "protocol.h"
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static_assert(sizeof(ht_model) == 100, "model records follow each other without gaps");

extern "C" {

ht_model htdevs[HT_MODEL_COUNT] = {
    {"ht40", "Handy-Tech 40", 4, 40},
    {"ht80", "Handy-Tech 80", 4, 80},
    {"brlwave", "Handy-Tech Braille-Wave", 0, 40},
    {"vario40", "Baum Vario40 via handy-tech emu", 4, 40},
};

int32_t devnr = 2;

}  // extern "C"

namespace {

constexpr int dataBits = 8;
constexpr signed char parityOdd = 2;
constexpr signed char stopBits = 1;
constexpr int lineSpeed = 19200;
constexpr int settleMs = 500;  // after the open, before the display is used
constexpr int identityWaitMs = 1000;  // for the answer to the reset
constexpr int pollMs = 10;
constexpr int rows = 1;

constexpr int logInfo = 6;

struct Driver {
    int port = 0;  // what open_serial returned; non-zero while the port is open
    std::array<std::uint8_t, ht::statusPatternCount> status = ht::statusAtLoad;
    std::uint32_t keyMask = 0;  // keys pressed since the last chord was reported
    // The model initbrl opened: every refresh keeps to it, whatever an
    // application stores in devnr or htdevs meanwhile.
    int statusCells = 0;
    int cells = 0;
    std::uint8_t *frame = nullptr;  // one refresh, built in place
    std::size_t frameSize = 0;
};
Driver driver;

// A record the driver can drive: its status cells come from the four
// status patterns, and a display has at least one cell.
bool drivable(const ht_model &model)
{
    return model.status_cells >= 0 && model.status_cells <= static_cast<int>(ht::statusPatternCount) &&
           model.cells >= 1;
}

// Resets the display and waits for its answer, FE and the identity byte.
// Bytes before FE are dropped. False when no answer came within the wait.
bool read_identity(int port, std::uint8_t &identity)
{
    if (support::safe_write(port, &ht::resetDisplay, 1) != 1) return false;
    bool answered = false;
    for (int waited = 0; waited <= identityWaitMs;) {
        std::uint8_t byte = 0;
        if (support::safe_read(port, &byte, 1) != 1) {
            support::delay(pollMs);
            waited += pollMs;
            continue;
        }
        if (answered) {
            identity = byte;
            return true;
        }
        answered = byte == ht::resetAnswer;
    }
    return false;
}

// The index in htdevs of the model with this identity, or -1.
int model_of_identity(std::uint8_t identity)
{
    for (const auto &known : ht::identities)
        if (known.identity == identity) {
            for (int i = 0; i < HT_MODEL_COUNT; ++i)
                if (std::strcmp(htdevs[i].id, known.model) == 0) return i;
        }
    return -1;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "HandyTech"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    driver.port = support::open_serial(device, dataBits, parityOdd, stopBits, lineSpeed);
    if (!driver.port) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::delay(settleMs);

    std::uint8_t identity = 0;
    if (!read_identity(driver.port, identity)) {
        support::seterror("No answer from the Handy Tech display on %s", device);
        closebrl(info);
        return 0;
    }
    std::int32_t model = devnr;
    if (const int known = model_of_identity(identity); known >= 0) {
        model = known;
        support::log(logInfo, "Handy Tech display identified itself as %s (0x%02x)", htdevs[model].name,
                     static_cast<unsigned>(identity));
    } else {
        support::log(logInfo, "Handy Tech display with unknown identity 0x%02x: driving model %d",
                     static_cast<unsigned>(identity), static_cast<int>(model));
    }
    if (model < 0 || model >= HT_MODEL_COUNT) {
        support::seterror("Unknown Handy Tech model %d: devnr must be 0 to %d", static_cast<int>(model),
                          HT_MODEL_COUNT - 1);
        closebrl(info);
        return 0;
    }
    const ht_model &record = htdevs[model];
    if (!drivable(record)) {
        support::seterror("Handy Tech model %d unusable: %d status cells, %d cells", static_cast<int>(model),
                          static_cast<int>(record.status_cells), static_cast<int>(record.cells));
        closebrl(info);
        return 0;
    }

    info->width = record.cells;
    info->height = rows;
    const auto cellCount = static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height);
    info->dots = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(info->width)));
    info->text = static_cast<char *>(std::malloc(cellCount));
    const std::size_t frameSize = ht::refresh_size(static_cast<std::size_t>(record.status_cells), cellCount);
    driver.frame = static_cast<std::uint8_t *>(std::malloc(frameSize));
    if (!info->dots || !info->text || !driver.frame) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    driver.frameSize = frameSize;
    driver.statusCells = record.status_cells;
    driver.cells = record.cells;
    driver.keyMask = 0;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (info) {
        std::free(info->dots);
        info->dots = nullptr;
        std::free(info->text);
        info->text = nullptr;
    }
    std::free(driver.frame);
    driver.frame = nullptr;
    driver.frameSize = 0;
    driver.statusCells = 0;
    driver.cells = 0;
    if (driver.port) {
        support::close_serial();
        driver.port = 0;
    }
}

// The header, the status patterns and the cells, each in its own write.
BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !driver.frame) return;
    const auto statusCount = static_cast<std::size_t>(driver.statusCells);
    const auto cellCount = static_cast<std::size_t>(driver.cells);
    const std::size_t size = ht::build_refresh(std::span(driver.frame, driver.frameSize),
                                               std::span(driver.status.data(), statusCount),
                                               std::span<const std::uint8_t>(info->dots, cellCount));
    if (size == 0) return;
    support::safe_write(driver.port, driver.frame, 1);
    if (statusCount > 0) support::safe_write(driver.port, driver.frame + 1, static_cast<int>(statusCount));
    support::safe_write(driver.port, driver.frame + 1 + statusCount, static_cast<int>(cellCount));
}

// One byte per call, so that a display sending without pause cannot keep
// the application waiting.
BRL_EXPORT key_event readbrl(void)
{
    std::uint8_t byte = 0;
    if (support::safe_read(driver.port, &byte, 1) != 1) {
        key_event none{};
        none.type = KEY_NONE;
        return none;
    }
    const ht::Decoded decoded = ht::decode(byte, driver.keyMask);
    switch (decoded.note) {
    case ht::Note::none: break;
    case ht::Note::cursorKey: support::log(logInfo, "cursor key"); break;
    case ht::Note::unknownCombination: support::log(6, "unknown key combinaison"); break;
    case ht::Note::unknownFunctionKey: support::log(logInfo, "unknown function key"); break;
    case ht::Note::unknownByte: support::log(logInfo, "unknown key pressed 0x%x", static_cast<unsigned>(byte)); break;
    }
    return decoded.event;
}

// Nothing is sent: the next refresh shows the patterns, on models that
// have status cells.
BRL_EXPORT void setbrlstat(const unsigned char *status) { ht::store_status(driver.status, status); }

BRL_EXPORT int handyreset(void)
{
    if (driver.port <= 0) return -1;
    return support::safe_write(driver.port, &ht::resetDisplay, 1) == 1 ? 0 : 1;
}

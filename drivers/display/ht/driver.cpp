// Handy Tech: displays of this family, and displays that emulate them, on a
// serial line at 19200 baud with odd parity. At open the display is reset
// and answers with its identity; an identity the model table knows selects
// that model, any other leaves the record of htdevs at the index devnr. A
// display that does not answer is not there. Every refresh sends the whole
// line; keys arrive one byte at a time (protocol.h).
#include "brl_driver.h"
#include "cells.h"
#include "handytech.h"
#include "line.h"
#include "probe.h"
#include "protocol.h"
#include "receive.h"
#include "sender.h"
#include "support.h"

#include <algorithm>
#include <array>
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

namespace ht {
namespace {

constexpr support::Line line{.speed = 19200, .parity = support::Parity::Odd, .stopBits = 1};
// The reset goes out as soon as the line is open: the display needs no
// pause before it, and answers it within milliseconds. A display that has
// not answered within this wait is not there.
constexpr int identityWaitMs = 1000;
constexpr int rows = 1;
// Bytes one readbrl takes at most: every key byte that has come, so that a
// chord comes out in one call, but never so many that a display sending
// without pause could keep the application waiting.
constexpr int readBudget = 256;
// Bytes the open reads at most while it looks for the answer to the reset.
constexpr std::size_t backlogRoom = 256;

struct Driver {
    int port = 0;  // what the open returned; non-zero while the port is open
    std::array<std::uint8_t, statusPatternCount> status = statusAtLoad;
    Decoder decoder;  // holds the keys pressed since the last chord was reported
    // The model initbrl opened: every refresh keeps to it, whatever an
    // application stores in devnr or htdevs meanwhile.
    int statusCells = 0;
    int cells = 0;
    support::Cells buffers;
    support::Bytes frame;  // one refresh, built in place
    support::Sender sender;
    // Key bytes that came in with the answer to the reset, fed to the
    // decoder before the line's.
    std::array<std::uint8_t, backlogRoom> backlog{};
    std::size_t backlogSize = 0;
    std::size_t backlogAt = 0;
};
Driver driver;

// A record the driver can drive: its status cells come from the four
// status patterns, and a display has at least one cell.
bool drivable(const ht_model &model)
{
    return model.status_cells >= 0 && model.status_cells <= static_cast<int>(statusPatternCount) && model.cells >= 1;
}

// Resets the display and takes its answer, FE and the identity byte, as
// soon as both have come. Key bytes that came with the answer, before or
// after it, are kept for readbrl. False when no answer came within the
// wait, or a whole answer's room of bytes came without one.
bool read_identity(std::uint8_t &identity)
{
    const support::Probe reset{
        .request = std::span<const std::uint8_t>(&resetDisplay, 1),
        .answerMs = identityWaitMs,
        .answerBytes = backlogRoom,
    };
    std::array<std::uint8_t, backlogRoom> answer{};
    std::size_t got = 0;
    std::size_t at = 0;  // where FE is
    const auto result = support::probe(reset, answer, got, [&at](std::span<const std::uint8_t> bytes, bool) {
        const auto fe = std::find(bytes.begin(), bytes.end(), resetAnswer);
        if (fe != bytes.end() && fe + 1 != bytes.end()) {
            at = static_cast<std::size_t>(fe - bytes.begin());
            return support::Verdict::Accept;
        }
        return bytes.size() < backlogRoom ? support::Verdict::Incomplete : support::Verdict::Fail;
    });
    if (result != support::ProbeResult::Accepted) return false;
    identity = answer[at + 1];
    auto end = std::copy_n(answer.begin(), at, driver.backlog.begin());
    end = std::copy(answer.begin() + static_cast<std::ptrdiff_t>(at + 2),
                    answer.begin() + static_cast<std::ptrdiff_t>(got), end);
    driver.backlogSize = static_cast<std::size_t>(end - driver.backlog.begin());
    driver.backlogAt = 0;
    return true;
}

// The index in htdevs of the model with this identity, or -1.
int model_of_identity(std::uint8_t identity)
{
    for (const auto &known : identities)
        if (known.identity == identity) {
            for (int i = 0; i < HT_MODEL_COUNT; ++i)
                if (std::strcmp(htdevs[i].id, known.model) == 0) return i;
        }
    return -1;
}

}  // namespace
}  // namespace ht

using namespace ht;

BRL_EXPORT const char *identbrl(void) { return "HandyTech"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    driver.port = support::open_line(device, line);
    if (!driver.port) return 0;

    driver.decoder.reset();
    std::uint8_t identity = 0;
    if (!read_identity(identity)) {
        support::seterror("No answer from the Handy Tech display on %s", device);
        closebrl(info);
        return 0;
    }
    std::int32_t model = devnr;
    if (const int known = model_of_identity(identity); known >= 0) {
        model = known;
        support::log(6, "Handy Tech display identified itself as %s (0x%02x)", htdevs[model].name,
                     static_cast<unsigned>(identity));
    } else {
        support::log(6, "Handy Tech display with unknown identity 0x%02x: driving model %d",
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

    const auto cellCount = static_cast<std::size_t>(record.cells) * rows;
    if (!driver.buffers.allocate(cellCount) ||
        !driver.frame.allocate(refresh_size(static_cast<std::size_t>(record.status_cells), cellCount))) {
        closebrl(info);
        return 0;
    }
    driver.buffers.hand_out(info, record.cells, rows);
    driver.statusCells = record.status_cells;
    driver.cells = record.cells;
    driver.sender.reset();
    return 1;
}

// The width stays as it was: this family's close leaves the record's size.
BRL_EXPORT void closebrl(display_info *info)
{
    support::release_display(info, driver.buffers, support::WidthAfterClose::Kept);
    driver.frame.release();
    driver.sender.reset();
    driver.backlogSize = driver.backlogAt = 0;
    driver.statusCells = 0;
    driver.cells = 0;
    if (driver.port) {
        support::close_serial();
        driver.port = 0;
    }
}

// The header, the status patterns and the cells. A refresh that shows what
// the display already has sends nothing; one that finds the line still
// busy waits at most about its own wire time and otherwise goes out with
// the next call (the newest frame only).
BRL_EXPORT void writebrl(display_info *info)
{
    if (!info || !info->dots || !driver.frame) return;
    const auto statusCount = static_cast<std::size_t>(driver.statusCells);
    const auto cellCount = static_cast<std::size_t>(driver.cells);
    const std::size_t size =
        build_refresh(std::span(driver.frame.data, driver.frame.size), std::span(driver.status.data(), statusCount),
                      std::span<const std::uint8_t>(info->dots, cellCount));
    if (size == 0) return;
    driver.sender.send(std::span<const std::uint8_t>(driver.frame.data, size));
}

// The next key: every byte that has come is fed to the decoder until it
// completes one (a chord comes out in one call), at most readBudget bytes.
BRL_EXPORT key_event readbrl(void)
{
    driver.sender.flush();
    if (!driver.port) return key_event{};
    while (driver.backlogAt < driver.backlogSize) {
        const auto fed = driver.decoder.feed(driver.backlog[driver.backlogAt++]);
        support::log_note(fed.note);
        if (fed.event) return *fed.event;
    }
    return support::pump(driver.decoder, readBudget).value_or(key_event{});
}

// Nothing is sent: the next refresh shows the patterns, on models that
// have status cells.
BRL_EXPORT void setbrlstat(const unsigned char *status) { store_status(driver.status, status); }

BRL_EXPORT int handyreset(void)
{
    if (driver.port <= 0) return -1;
    return support::safe_write(driver.port, &resetDisplay, 1) == 1 ? 0 : 1;
}

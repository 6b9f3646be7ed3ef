// Tieman CombiBraille displays on a serial line at 38400 baud.
//
// The model byte gives the number of cells. Some displays send it on their
// own once the line is opened; the others are asked with the query and
// answer ESC '?' and the model byte. Every refresh asks the display with
// the query and waits for its answer (two bytes, or three on displays that
// repeat ESC '?') before the frame goes out; key reports that arrive in
// the meantime are kept for readbrl. A display that fails to take the query
// or to answer it is given up: the port is closed and stays closed until
// the display is opened again.
#include "brl_driver.h"
#include "protocol.h"
#include "support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int dataBits = 8;
constexpr signed char parity = 0;
constexpr signed char stopBits = 1;
constexpr int speed = 38400;
constexpr int rows = 1;

// A model byte sent unasked comes soon after the line opens; without one
// by then the display is asked, and its answer is awaited for about a
// second more. Waits go in short steps.
constexpr int unaskedWaitMs = 500;
constexpr int modelWaitMs = 1000;
constexpr int pollMs = 10;

// The display needs this long to answer the query; an answer that has
// begun is given a little longer to complete.
constexpr int answerDelayMs = 20;
constexpr int answerCompleteMs = 200;

// Bytes that arrived during a refresh's query but belong to key reports;
// readbrl takes them before it reads the line.
struct Inbox {
    std::array<std::uint8_t, 64> bytes{};
    std::size_t head = 0;
    std::size_t size = 0;
    bool take(std::uint8_t &byte)
    {
        if (head == size) return false;
        byte = bytes[head++];
        if (head == size) head = size = 0;
        return true;
    }
    void put(const std::uint8_t *from, std::size_t count)
    {
        if (head > 0) {
            std::memmove(bytes.data(), bytes.data() + head, size - head);
            size -= head;
            head = 0;
        }
        const std::size_t room = bytes.size() - size;
        if (count > room) count = room;
        std::memcpy(bytes.data() + size, from, count);
        size += count;
    }
};

struct State {
    unsigned char *dots = nullptr;
    char *text = nullptr;
    std::size_t cells = 0;      // cells of the buffers allocated by initbrl
    std::size_t frameSize = 0;  // bytes of the frame buffer
    std::size_t frameLength = 0;
    std::array<std::uint8_t, cb::statusCells> status{};  // always blank
    Inbox inbox;
};
State state;

// Reads one byte, waiting for it up to `ms` in short steps.
bool read_within(int port, std::uint8_t &byte, int ms)
{
    for (int waited = 0;; waited += pollMs) {
        if (support::safe_read(port, &byte, 1) == 1) return true;
        if (waited >= ms) return false;
        support::delay(pollMs);
    }
}

// The model byte: the one the display sends unasked, or else the one in
// its answer to the query: ESC '?' m, or a lone model byte. Two bytes that
// are not ESC '?' answer a display that sends its model byte unasked, which
// may still come: they are dropped and the wait goes on.
bool wait_for_model(int port, std::uint8_t &model)
{
    if (read_within(port, model, unaskedWaitMs)) {
        std::uint8_t next = 0;
        // ESC names no model: it begins the answer ESC '?' m, or else it is
        // taken for the model byte that it is.
        if (model != cb::ESC || !read_within(port, next, answerCompleteMs) || next != cb::QUERY) return true;
        return read_within(port, model, answerCompleteMs);
    }
    if (support::safe_write(port, cb::query.data(), static_cast<int>(cb::query.size())) <
        static_cast<int>(cb::query.size()))
        return false;
    for (int waited = 0; waited < modelWaitMs;) {
        if (support::safe_read(port, &model, 1) != 1) {
            support::delay(pollMs);
            waited += pollMs;
            continue;
        }
        std::uint8_t next = 0;
        const bool more = read_within(port, next, 3 * pollMs);
        waited += 3 * pollMs;
        if (!more) return true;
        if (model == cb::ESC && next == cb::QUERY) return read_within(port, model, answerCompleteMs);
    }
    return false;
}

// Takes the answer to the query from the line: two bytes, or ESC '?' and
// the model byte. Whole key reports that come first are kept in the inbox,
// and so is whatever follows the answer. False when no answer came.
bool take_answer(int port)
{
    std::array<std::uint8_t, 32> got{};
    std::size_t n = 0;
    int waited = 0;
    auto more = [&]() {
        while (n < got.size()) {
            const int r = support::safe_read(port, got.data() + n, static_cast<int>(got.size() - n));
            if (r <= 0) break;
            n += static_cast<std::size_t>(r);
        }
    };
    more();
    std::size_t at = 0;
    for (;;) {
        // Bytes needed, from `at`, to tell what comes next: a key report to
        // keep (its length), the three-byte answer, or a two-byte answer.
        std::size_t need = 2;
        bool report = false;
        if (n - at >= 2 && got[at] == cb::ESC) {
            if (got[at + 1] == cb::KEY) {
                report = true;
                need = n - at >= 3 && got[at + 2] == 0 ? 4 : 3;
            } else if (got[at + 1] == cb::ROUTING) {
                report = true;
                need = 3;
            } else if (got[at + 1] == cb::QUERY) {
                need = 3;
            }
        }
        if (n - at >= need) {
            if (report) {
                // Kept; its room on the line side is free again.
                state.inbox.put(got.data() + at, need);
                at += need;
                std::memmove(got.data(), got.data() + at, n - at);
                n -= at;
                at = 0;
                continue;
            }
            at += need;
            state.inbox.put(got.data() + at, n - at);
            return true;
        }
        if (waited >= answerCompleteMs) {
            // An ESC '?' whose model byte never came is the two-byte answer.
            if (need == 3 && !report && n - at == 2) return true;
            return false;
        }
        support::delay(pollMs);
        waited += pollMs;
        more();
    }
}

}  // namespace

extern "C" {
// 1 while the port is open, 0 otherwise.
__attribute__((visibility("default"))) int devfd = 0;
// The frame buffer, null while the display is not open.
__attribute__((visibility("default"))) unsigned char *rawdata = nullptr;
}

BRL_EXPORT const char *identbrl(void) { return "Tieman B.V. CombiBraille"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    devfd = support::open_serial(device, dataBits, parity, stopBits, speed);
    if (devfd == 0) {
        // The open has set the text: the device and why it cannot be used.
        return 0;
    }
    support::log(6, "CombiBraille detected");

    std::uint8_t model = 0;
    if (!wait_for_model(devfd, model)) {
        support::seterror("Error detecting model");
        closebrl(info);
        return 0;
    }
    info->height = rows;
    const int cells = cb::model_cells(model);
    if (cells == 0) {
        support::seterror("Unknwown model: %d", static_cast<int>(model));
        closebrl(info);
        return 0;
    }
    info->width = cells;

    const std::size_t count = static_cast<std::size_t>(cells) * rows;
    state.dots = static_cast<unsigned char *>(std::calloc(count, 1));
    state.text = static_cast<char *>(std::calloc(count, 1));
    state.frameSize = cb::frame_buffer_size(count);
    rawdata = static_cast<unsigned char *>(std::calloc(state.frameSize, 1));
    info->dots = state.dots;
    info->text = state.text;
    if (!state.dots || !state.text || !rawdata) {
        support::seterror("%s", std::strerror(errno));
        closebrl(info);
        return 0;
    }
    state.cells = count;
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    if (devfd != 0) {
        support::close_serial();
        devfd = 0;
    }
    std::free(state.dots);
    std::free(state.text);
    std::free(rawdata);
    state.dots = nullptr;
    state.text = nullptr;
    rawdata = nullptr;
    state.cells = 0;
    state.frameSize = 0;
    state.frameLength = 0;
    state.inbox = Inbox{};
    info->dots = nullptr;
    info->text = nullptr;
    info->width = -1;
}

BRL_EXPORT void writebrl(display_info *info)
{
    bool ok = false;
    if (support::safe_write(devfd, cb::query.data(), static_cast<int>(cb::query.size())) <
        static_cast<int>(cb::query.size())) {
        support::seterror("Error writing to port");
    } else {
        support::delay(answerDelayMs);
        if (!take_answer(devfd)) {
            support::seterror("Error reading from display");
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // The display is given up until it is opened again; the buffers stay
        // for the library, which goes on using them until closebrl.
        if (devfd != 0) {
            support::close_serial();
            devfd = 0;
        }
        return;
    }

    // Never more cells than initbrl allocated, whatever the record says.
    std::size_t count = 0;
    if (info->dots && info->width > 0 && info->height > 0)
        count = static_cast<std::size_t>(info->width) * static_cast<std::size_t>(info->height);
    if (count > state.cells) count = state.cells;
    state.frameLength = cb::build_frame(state.status, std::span<const std::uint8_t>(info->dots, count),
                                        std::span<std::uint8_t>(rawdata, rawdata ? state.frameSize : 0));
    const int length = static_cast<int>(state.frameLength);
    if (support::safe_write(devfd, rawdata, length) < length) support::log(3, "Error writing data");
}

BRL_EXPORT key_event readbrl(void)
{
    // A report ends within four bytes; a byte that has not arrived yet ends
    // the call, and what was taken of the report is lost. Reports kept
    // during the last refresh come first.
    cb::KeyDecoder decoder;
    for (;;) {
        std::uint8_t byte = 0;
        if (!state.inbox.take(byte) && support::safe_read(devfd, &byte, 1) != 1) return key_event{};
        const auto step = decoder.feed(byte);
        if (!step.done) continue;
        switch (step.note) {
        case cb::Note::key: support::log(6, "key : %d", step.value); break;
        case cb::Note::unknownThumb: support::log(6, "unknown thumb key : %d", step.value); break;
        case cb::Note::unknownType: support::log(6, "Unknown key type"); break;
        case cb::Note::none: break;
        }
        return step.event;
    }
}

// The status cells stay blank.
BRL_EXPORT void setbrlstat(const unsigned char *) {}

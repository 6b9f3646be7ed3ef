// What a device family does, as every test layer needs to know it: the
// line it speaks on, who talks first, how it is asked who it is and what it
// answers, what it wants before a refresh, one key report. Each emulator
// states its family's description once, beside its emulator, and registers
// both (emulator.h); the fault tests, the end-to-end tests, the benchmarks'
// far ends and the fuzz seeds iterate the registered descriptions, so that a
// family is covered by all of them as soon as its emulator registers.
//
// Like the emulators, the descriptions come from the devices' protocols,
// never from the drivers' code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

// What a device's key report stands for.
enum class ReportKind {
    dots,     // braille keys
    routing,  // a routing key over a cell
    other,    // a key the host may take or leave (command keys, key states)
};

struct Description;
void PrintTo(const Description &d, std::ostream *out);

struct Description {
    std::string code{};  // the driver code, as the driver's plug-in is named
    std::string name{};  // the family's name, for people
    int speed = 0;     // line speed, bits per second
    int stopBits = 1;
    bool parityBit = false;  // a parity bit follows the 8 data bits
    // The host's identity request (empty: the family has none) and the
    // default model's answer to it.
    std::vector<std::uint8_t> request{};
    std::vector<std::uint8_t> answer{};
    // What the device sends by itself once the line is open.
    std::vector<std::uint8_t> speaksFirst{};
    // What the host asks before every refresh, and the device's answer.
    std::vector<std::uint8_t> refreshQuery{};
    std::vector<std::uint8_t> refreshAnswer{};
    // One key report and what it stands for; `routingCell` is the cell of a
    // routing report.
    std::vector<std::uint8_t> report{};
    ReportKind reportKind = ReportKind::other;
    int routingCell = -1;
    // The default model: its text cells and status cells.
    int cells = 0;
    int statusCells = 0;
};

// The time one byte takes on the family's line: a start bit, 8 data bits,
// the parity bit where there is one, the stop bits.
inline double byte_seconds(const Description &d)
{
    return d.speed > 0 ? (1.0 + 8.0 + (d.parityBit ? 1.0 : 0.0) + d.stopBits) / d.speed : 0.0;
}

// A description shows as its code in test names and messages.
inline void PrintTo(const Description &d, std::ostream *out) { *out << d.code; }

}  // namespace sim

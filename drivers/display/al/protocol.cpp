#include "protocol.h"

#include <algorithm>
#include <cstdio>

namespace alva {
namespace {

constexpr std::uint8_t lowByte(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

bool within(std::uint8_t value, std::uint8_t low, std::uint8_t high) { return value >= low && value <= high; }

void say(Report &report, const char *line)
{
    std::snprintf(report.line.data(), report.line.size(), "%s", line);
}

void say_key(Report &report, const char *prefix, std::uint8_t key)
{
    std::snprintf(report.line.data(), report.line.size(), "%s%x\n", prefix, static_cast<unsigned>(key));
}

}  // namespace

const Model *find_model(int id)
{
    for (const Model &model : models) {
        if (!model.name) break;
        if (model.id == id) return &model;
    }
    return nullptr;
}

std::optional<int> identity_byte(std::span<const std::uint8_t> reply)
{
    if (reply.size() != identityLength) return std::nullopt;
    if (!std::equal(identityPrefix.begin(), identityPrefix.end(), reply.begin())) return std::nullopt;
    return reply[identityPrefix.size()];
}

std::size_t write_frame(int start, std::span<const std::uint8_t> patterns, std::span<std::uint8_t> out)
{
    const std::size_t size = frameOverhead + patterns.size();
    if (patterns.size() > static_cast<std::size_t>(maxFrameCells) || size > out.size()) return 0;
    auto at = std::copy(writeHeader.begin(), writeHeader.end(), out.begin());
    *at++ = lowByte(start);
    *at++ = lowByte(static_cast<int>(patterns.size()));
    at = std::copy(patterns.begin(), patterns.end(), at);
    *at = writeTrailer;
    return size;
}

std::optional<Run> changed_run(std::span<const std::uint8_t> now, std::span<const std::uint8_t> before)
{
    const std::size_t cells = std::min(now.size(), before.size());
    std::size_t first = 0;
    while (first < cells && now[first] == before[first]) ++first;
    if (first == cells) return std::nullopt;
    std::size_t last = cells - 1;
    while (now[last] == before[last]) --last;
    return Run{static_cast<int>(first), static_cast<int>(last)};
}

bool has_second_byte(std::uint8_t lead)
{
    return lead == routingKey || lead == routingKeyAlt || lead == frontKeys || lead == sideKeys;
}

Report interpret(std::uint8_t lead, std::optional<std::uint8_t> second)
{
    Report report{};
    report.key.type = KEY_NONE;
    if (lead == reportCR) return report;
    if (!has_second_byte(lead)) {
        say_key(report, "unknow key: ", lead);
        return report;
    }
    if (!second) return report;  // the second byte has not come: the report is lost
    const std::uint8_t k = *second;

    if (lead == routingKey || lead == routingKeyAlt) {
        if (k >= routingBase) {
            report.key.type = KEY_ROUTING;
            report.key.code = k - routingBase;
        }
    } else if (lead == frontKeys) {
        if (within(k, 0x01, 0x06)) {
            // known key without a meaning here: no event, no line
        } else if (within(k, 0x81, 0x86)) {
            say(report, "to be implemented\n");
        } else {
            say_key(report, "(71) unknown key: ", k);
        }
    } else {
        if (k <= 0x05 || within(k, 0x20, 0x25)) {
            // known key without a meaning here: no event, no line
        } else if (within(k, 0x80, 0x85)) {
            say(report, "left to be implemented\n");
        } else if (within(k, 0xA0, 0xA5)) {
            say(report, "right to be implemented\n");
        } else {
            say_key(report, "(77) unknown key: 0x", k);
        }
    }
    return report;
}

}  // namespace alva

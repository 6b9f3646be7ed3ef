// The serial display families as their devices behave on a good day, for
// the fault tests: what the driver asks at start-up and what the display
// answers, what a display sends by itself once the line is open, one key
// report of each, and the error text a driver sets when its display is gone.
// The devices' part comes from the emulators' descriptions (sim/family.h),
// so that every registered family is tested here; only what a driver does
// differently from the rest is written below.
#pragma once

#include "clocked_driver.h"
#include "display_driver.h"
#include "emulator.h"
#include "port_probe.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace faults {

using testsupport::Bytes;

struct Family {
    std::string code;
    Bytes request;         // what the driver sends to ask the display who it is
    Bytes answer;          // the display's answer to it
    Bytes speaksFirst;     // what the display sends by itself once the line is open
    Bytes refreshQuery;    // asked before every refresh ...
    Bytes refreshAnswer;   // ... and the display's answer
    Bytes report;          // one key report
    int reportType;        // the key event it gives, KEY_NONE where the driver gives none
    const char *writeError;  // the driver's text after a refresh that finds the display gone
    int cycles = 50;       // init/close cycles through the library
};

inline std::ostream &operator<<(std::ostream &out, const Family &f) { return out << f.code; }
inline std::string family_name(const ::testing::TestParamInfo<Family> &p) { return p.param.code; }

// What the drivers do where they differ: the text after a refresh that
// finds the display gone (the others keep the text they had), fewer cycles
// where an open costs seconds of pauses, and a display of another size
// where the family's key report needs one.
struct DriverSide {
    const char *writeError = nullptr;
    int cycles = 50;
    Bytes answer{};  // in place of the description's, where not empty
    Bytes report{};  // likewise
};
inline const std::map<std::string, DriverSide> &driver_sides()
{
    static const std::map<std::string, DriverSide> sides{
        {"cb", {"Error writing to port"}},
        {"he", {"Error writing to port"}},
        // The BrailleNote driver reads reports two bytes at a time: 0x85
        // 0x85 is a routing key however the reads fall on the stream, of
        // cell 133, so the display answers with 144 cells. Four seconds of
        // pauses per open: fewer cycles.
        {"bn", {nullptr, 25, {0x86, 0x00, 0x90}, {0x85, 0x85}}},
    };
    return sides;
}

// The key event a driver gives for a report: braille keys and routing keys
// are events everywhere; what else a display reports, the fault tests only
// send (some drivers give no event for it).
inline int report_type(sim::ReportKind kind)
{
    switch (kind) {
    case sim::ReportKind::dots: return KEY_DOTS;
    case sim::ReportKind::routing: return KEY_ROUTING;
    case sim::ReportKind::other: break;
    }
    return KEY_NONE;
}

inline const std::vector<Family> &serial_families()
{
    static const std::vector<Family> families = [] {
        std::vector<Family> list;
        for (const sim::Description &d : sim::descriptions()) {
            DriverSide side;
            if (auto it = driver_sides().find(d.code); it != driver_sides().end()) side = it->second;
            list.push_back({d.code, d.request, side.answer.empty() ? d.answer : side.answer, d.speaksFirst,
                            d.refreshQuery, d.refreshAnswer, side.report.empty() ? d.report : side.report,
                            report_type(d.reportKind), side.writeError, side.cycles});
        }
        return list;
    }();
    return families;
}

inline const Family &family(const std::string &code)
{
    for (const Family &f : serial_families())
        if (f.code == code) return f;
    throw std::invalid_argument(code);
}

inline bool contains(std::span<const std::uint8_t> bytes, const Bytes &part)
{
    return !part.empty() && std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

inline std::size_t occurrences(const Bytes &bytes, const Bytes &part)
{
    std::size_t n = 0;
    for (auto at = bytes.begin(); !part.empty();) {
        at = std::search(at, bytes.end(), part.begin(), part.end());
        if (at == bytes.end()) break;
        ++n;
        at += static_cast<std::ptrdiff_t>(part.size());
    }
    return n;
}

// The display: answers every request with `answer`, and every refresh query.
inline testsupport::PtyDevice::Responder responder(const Family &f, Bytes answer)
{
    return [f, answer](std::span<const std::uint8_t> chunk, const Bytes &) {
        Bytes reply;
        // A family whose refresh query is its identity request answers it once.
        if (contains(chunk, f.request))
            reply.insert(reply.end(), answer.begin(), answer.end());
        else if (contains(chunk, f.refreshQuery))
            reply.insert(reply.end(), f.refreshAnswer.begin(), f.refreshAnswer.end());
        return reply;
    };
}
inline testsupport::PtyDevice::Responder responder(const Family &f) { return responder(f, f.answer); }

// A plug-in loaded directly, and the line of its display; `clocked` puts
// it on its virtual clock, whose pauses pass without sleeping.
struct DirectLine {
    explicit DirectLine(const std::string &code, bool clocked = false) : driver("libtaktilo" + code)
    {
        if (clocked) (void)testsupport::virtual_clock(driver.plugin);
    }
    testsupport::PtyDevice device;
    testsupport::LineWatch watch{device.path()};
    testsupport::PortProbe probe{device.path()};
    testsupport::DisplayDriver driver;
    display_info info{};

    // The plug-in's virtual clock (switched on when it was not).
    testsupport::DriverClock clock() const { return testsupport::virtual_clock(driver.plugin); }

    // initbrl on a zeroed record, with `first` sent unasked after the open.
    char open(const Bytes &first)
    {
        testsupport::Announcement hello(watch, device, first);
        info = display_info{};
        return driver.initbrl(&info, device.path().c_str());
    }
};

// A display on a line, named to the library by the configuration of a
// sandbox (whose plug-ins run on their virtual clock where `plugins` says so).
struct LibraryLine {
    explicit LibraryLine(const Family &f, testsupport::Plugins plugins = testsupport::Plugins::built) : sandbox(plugins)
    {
        device.set_responder(responder(f));
        sandbox.display_config("braille-driver " + f.code + "\nbraille-device " + device.path() + "\n");
    }
    testsupport::Sandbox sandbox;  // first: it makes its directory current
    testsupport::PtyDevice device;
    testsupport::LineWatch watch{device.path()};
};

// The driver's own error text, from the plug-in that the library loaded.
inline std::string loaded_driver_error(const std::string &code)
{
    const std::string file = "libtaktilo" + code + "-7.so";
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return "(" + file + " not loaded)";
    auto geterror = reinterpret_cast<const char *(*)()>(dlsym(handle, "taktiloi_geterror"));
    std::string text = geterror ? geterror() : "(no taktiloi_geterror)";
    dlclose(handle);
    return text;
}

}  // namespace faults

// The serial display families as their devices behave on a good day, for
// the fault tests: what the driver asks at start-up and what the display
// answers, what a display sends by itself once the line is open, one key
// report of each, and the error text a driver sets when its display is gone.
// Written from the devices' protocols; the frames come from the shared test
// helpers, not from the drivers.
#pragma once

#include "al_frames.h"
#include "cbec_line.h"
#include "display_driver.h"
#include "eu/eu_device.h"
#include "port_probe.h"
#include "pty_device.h"
#include "sandbox.h"
#include "taktilo.h"
#include "va_frames.h"

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>
#include <gtest/gtest.h>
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

inline const std::vector<Family> &serial_families()
{
    using namespace testsupport;
    static const std::vector<Family> families{
        // The identity request with its mode request; the answer names 40 cells.
        {"eu", eutest::identity_request(), eutest::frame(eutest::identity_answer('4'), 0x80), {}, {}, {},
         eutest::frame({0x04, 'K', 'B', 0x03, 0x00}, 0x81), KEY_DOTS, nullptr},
        // An ABT340 announces itself; asked, it answers the same.
        {"al", alva_frames::identityRequest, alva_frames::identity(1), alva_frames::identity(1), {}, {},
         {'r', 0x85}, KEY_ROUTING, nullptr},
        {"va", vario_frames::identityQuery, vario_frames::identity_answer('4'), {}, {}, {},
         {0x1B, '$', 0x01}, KEY_NONE, nullptr},
        // The reset, answered with the Braille Wave's identity.
        {"ht", {0xFF}, {0xFE, 0x05}, {}, {}, {}, {0x45}, KEY_ROUTING, nullptr},
        // The model byte (40 cells) comes unasked; every refresh is preceded
        // by a query answered with two bytes.
        {"cb", {}, {}, {0x01}, {0x1B, 0x3F}, {0x00, 0x00}, {0x1B, 0x43, 0x07}, KEY_ROUTING,
         "Error writing to port"},
        // The key report padded to nine bytes: each read of 18 takes a whole one.
        {"ec", {0x10, 0x02, 0xF1, 0x57, 0x57, 0x57, 0x10, 0x03}, {0x10, 0x02, 0x2E, 'E', 'C', 'O', '2', '0', 0x00},
         {}, {}, {}, {0x10, 0x02, 0x88, 0x85, 0x00, 0x00, 0x00, 0x00, 0x00}, KEY_ROUTING, nullptr},
        // 144 cells, no status cells. The report 0x85 0x85 is a routing key
        // of a cell the display has (133) however the two-byte reads fall on
        // the stream. Four seconds of pauses per open: fewer cycles.
        {"bn", {0x1B, 0x3F}, {0x86, 0x00, 0x90}, {}, {}, {}, {0x85, 0x85}, KEY_ROUTING, nullptr, 25},
        // No handshake, and the line is never read.
        {"mn", {}, {}, {}, {}, {}, {0x00}, KEY_NONE, nullptr},
        {"he", {0x1B, 0x4A}, {0x1B, 0x23, 0x41, 0x31}, {}, {}, {}, {0x1B, 0x21, 0xDF}, KEY_NONE,
         "Error writing to port"},
    };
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
        if (contains(chunk, f.request)) reply.insert(reply.end(), answer.begin(), answer.end());
        if (contains(chunk, f.refreshQuery)) reply.insert(reply.end(), f.refreshAnswer.begin(), f.refreshAnswer.end());
        return reply;
    };
}
inline testsupport::PtyDevice::Responder responder(const Family &f) { return responder(f, f.answer); }

// A plug-in loaded directly, and the line of its display.
struct DirectLine {
    explicit DirectLine(const std::string &code) : driver("libtaktilo" + code) {}
    testsupport::PtyDevice device;
    testsupport::LineWatch watch{device.path()};
    testsupport::PortProbe probe{device.path()};
    testsupport::DisplayDriver driver;
    display_info info{};

    // initbrl on a zeroed record, with `first` sent unasked after the open.
    char open(const Bytes &first)
    {
        testsupport::Announcement hello(watch, device, first);
        info = display_info{};
        return driver.initbrl(&info, device.path().c_str());
    }
};

// A display on a line, named to the library by the configuration of a
// sandbox.
struct LibraryLine {
    explicit LibraryLine(const Family &f)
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

// BrlAPI: what the server's key codes become, and which display sizes the
// plug-in takes. Pure functions, no connection.
#pragma once

#include "taktilo.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ba {

// The device setting that stands for "nothing configured": the library hands
// it to every driver when the configuration names no device. The plug-in
// then lets BrlAPI choose its server (BRLAPI_HOST first, then its default).
constexpr const char *unconfiguredDevice = "/dev/ttyS0";

// The BrlAPI host for a device setting: empty for BrlAPI's own default (no
// device configured, or an empty setting), ":N" for the socket N in BrlAPI's
// socket directory, the setting itself for a host in BrlAPI's notation
// (":1", "localhost:1", "host:port"). A path outside that directory cannot
// be reached through BrlAPI: nullopt.
std::optional<std::string> server_host(const char *device);

// Beyond this many cells (width x height) a reported size is taken for a
// fault: the largest displays BRLTTY drives have a few hundred.
constexpr unsigned maxCells = 4096;

enum class Size { ok, empty, tooLarge };
Size check_size(unsigned width, unsigned height);

// The dots of a character in the translation table in force.
using DotsOf = unsigned char (*)(unsigned char);

// One key code from the server as one event for the library:
//   commands: pass dots -> KEY_DOTS (with the chord flag KEY_DOTS_COMMAND),
//     route n -> KEY_ROUTING n when n < cells, line up/down -> CMD_UP/DOWN,
//     window backward/forward -> CMD_BACKWARD/FORWARD, top (left) -> CMD_HOME,
//     bottom (left) -> CMD_END, help -> CMD_HELP;
//   key symbols: Return, Escape, Up, Down, Home, End -> the matching CMD_;
//     a printable Latin-1 character, alone or with Shift -> KEY_DOTS with the
//     character's dots from dotsOf.
// Anything else gives KEY_NONE: the caller consumes it.
key_event translate(std::uint64_t code, int cells, DotsOf dotsOf);

}  // namespace ba

// libklavo-1: the process-wide state of the keyboard library and its
// exported functions.
#include "klavo.h"

#include "config.h"
#include "error_text.h"
#include "loader.h"
#include "waiting.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char *versionText = "libklavo 0.9.7";
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./board";
constexpr const char *localConfig = "./board/libklavo.conf";
constexpr const char *configFile = TAKTILO_CONFDIR "/libklavo.conf";

using IdentFn = const char *(*)();
using InitFn = char (*)(klavo_info *, const char *);
using CloseFn = void (*)(klavo_info *);
using ReadFn = int (*)();

constexpr std::array<const char *, 4> entryNames{"identbrd", "initbrd", "closebrd", "readbrd"};

struct Library {
    std::optional<std::string> device;
    std::optional<std::string> driver;
    lt_dlhandle module = nullptr;
    std::array<void *, entryNames.size()> entry{};
    klavo_info board{};
    taktilo::ErrorText error;

    IdentFn identbrd() const { return reinterpret_cast<IdentFn>(entry[0]); }
    InitFn initbrd() const { return reinterpret_cast<InitFn>(entry[1]); }
    CloseFn closebrd() const { return reinterpret_cast<CloseFn>(entry[2]); }
    ReadFn readbrd() const { return reinterpret_cast<ReadFn>(entry[3]); }
};
Library lib;

// ---- configuration ----

int set_device(config::Reader &r, const char *d) { return config::config_set_string(r, lib.device, d); }
int set_driver(config::Reader &r, const char *d) { return config::config_set_string(r, lib.driver, d); }

constexpr config::config_item items[] = {
    {"board-device", set_device},
    {"board-driver", set_driver},
    {nullptr, nullptr},
};

// Every diagnostic of the configuration goes into the error text, where an
// application sees it; a later one replaces an earlier one.
void diagnostic(const char *message) { lib.error.set("%s", message); }

void read_configuration()
{
    config::Reader reader{items, diagnostic, diagnostic};
    config::config_process_file(reader, configFile);
    config::config_process_file(reader, localConfig);
}

constexpr loader::Scheme scheme{
    "libklavo??", KLAVO_DRIVERDIR, localDirectory, "Cannot open board driver library %s : %s", false,
};

// ---- the keyboard's line: waiting for keys, noticing a keyboard that went ----

using LineFn = int (*)();

// The optional entries of a plug-in, found by name (older plug-ins lack
// them), the descriptor set the application and the wait poll, and whether
// the line went down. Set up by a successful init, taken down by the close.
struct Line {
    bool open = false;          // between a successful init and the close
    LineFn pollbrd = nullptr;   // the port's descriptor, -1 for none
    LineFn checkbrd = nullptr;  // 0 once the line hung up or failed, errno the reason
    waiting::Readiness ready;
    bool gone = false;
};
Line line;

void bind_line_entries()
{
    line.pollbrd = reinterpret_cast<LineFn>(lt_dlsym(lib.module, "pollbrd"));
    line.checkbrd = reinterpret_cast<LineFn>(lt_dlsym(lib.module, "checkbrd"));
    line.gone = false;
    line.open = true;
    line.ready.open(line.pollbrd ? line.pollbrd() : -1);
}

void unbind_line_entries()
{
    line.ready.close();
    line.pollbrd = line.checkbrd = nullptr;
    line.gone = line.open = false;
}

void went_down(int reason)
{
    line.gone = true;
    line.ready.drop_port();
    lib.error.set("Board gone: %s", std::strerror(reason));
    taktilo::log(3, "%s", lib.error.get());
}

void check_line()
{
    if (line.checkbrd && !line.checkbrd()) went_down(errno);
}

}  // namespace

extern "C" {

KLAVO_API int klavo_init(void)
{
    read_configuration();
    taktilo::log(6, "%s", versionText);

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No board device specified");
        return 0;
    }
    taktilo::log(6, "Board device: %s", lib.device->c_str());

    if (!lib.driver) {
        lib.error.set("No driver specified");
        return 0;
    }
    if (!loader::load(scheme, *lib.driver, lib.module, entryNames, lib.entry, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.identbrd()());

    lib.board = klavo_info{};
    char ok = lib.initbrd()(&lib.board, lib.device->c_str());
    if (!ok || lib.board.width == 0 || lib.board.height == 0) {
        lib.error.set("Board driver initialization failed: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Board display: %d rows of %d cells.", lib.board.height, lib.board.width);

    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.identbrd()(), lib.board.height,
                  lib.board.width);
    bind_line_entries();
    return 1;
}

KLAVO_API int klavo_close(void)
{
    // After a close the entry points are cleared: a second close reaches no
    // driver and fails at the unload below.
    if (lib.closebrd()) lib.closebrd()(&lib.board);
    unbind_line_entries();
    if (lt_dlclose(lib.module) != 0) {
        lib.error.set("Cannot unload board driver");
        return 0;
    }
    lib.module = nullptr;
    lib.entry = {};
    lt_dlexit();
    taktilo::log(6, "Closed libklavo");
    return 1;
}

KLAVO_API int klavo_read(void)
{
    // Before the first load and after a close no driver is bound.
    if (!lib.readbrd() || line.gone) return KLAVO_NO_KEY;
    const int key = lib.readbrd()();
    if (key == KLAVO_NO_KEY) check_line();
    return key;
}

KLAVO_API int klavo_wait(int timeout_ms)
{
    if (!line.open) return KLAVO_NO_KEY;
    if (line.gone) {
        // Nothing can arrive: sleep out the time without spinning.
        for (waiting::Deadline deadline(timeout_ms); deadline.left() != 0;) line.ready.wait(deadline.left());
        return KLAVO_NO_KEY;
    }
    int key = KLAVO_NO_KEY;
    int reason = EIO;  // a port that polls hung up before the plug-in noticed
    const auto outcome = waiting::wait_for_key(
        line.ready, timeout_ms,
        [&] {
            key = lib.readbrd()();
            return key != KLAVO_NO_KEY;
        },
        [&] {
            if (!line.checkbrd || line.checkbrd()) return true;
            reason = errno;
            return false;
        });
    if (outcome == waiting::Outcome::key) return key;
    if (outcome == waiting::Outcome::lineDown) went_down(reason);
    return KLAVO_NO_KEY;
}

KLAVO_API int klavo_descriptor(void) { return line.open ? line.ready.descriptor() : -1; }

KLAVO_API int klavo_size(void) { return lib.board.width; }

KLAVO_API const char *klavo_geterror(void) { return lib.error.get(); }

// libltdl 2.4 no longer declares its allocator hooks; they are kept here,
// set to the C library's allocator, for callers that still refer to them.
KLAVO_API void *(*lt_dlmalloc)(size_t) = std::malloc;
KLAVO_API void *(*lt_dlrealloc)(void *, size_t) = std::realloc;
KLAVO_API void (*lt_dlfree)(void *) = std::free;

}  // extern "C"

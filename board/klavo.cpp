// libklavo-1: the process-wide state of the keyboard library and its
// exported functions.
#include "klavo.h"

#include "brd_driver.h"
#include "config.h"
#include "environment.h"
#include "error_text.h"
#include "loader.h"

#include <array>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

namespace {

constexpr const char *versionText = "libklavo " KLAVO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./board";
constexpr const char *localConfig = "./board/libklavo.conf";
constexpr const char *configFile = TAKTILO_CONFDIR "/libklavo.conf";
constexpr const char *noLocalSwitch = "KLAVO_NO_LOCAL";

struct Library {
    std::optional<std::string> device;
    std::optional<std::string> driver;
    lt_dlhandle module = nullptr;
    BoardEntries driver_entries{};  // all null while no plug-in is loaded
    klavo_info board{};
    taktilo::ErrorText error;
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
bool configUnreadable = false;  // a configuration file could not be opened
void open_diagnostic(const char *message)
{
    diagnostic(message);
    configUnreadable = true;
}

// What the files said, for the log when they name no driver.
std::string read_configuration()
{
    configUnreadable = false;
    config::Reader reader{items, diagnostic, open_diagnostic};
    const bool local = taktilo::environment::local_directory(noLocalSwitch);
    return config::config_read_files(reader, configFile, local ? localConfig : nullptr, "KLAVO_CONFIG");
}

// The plug-in's own error text, read through its support layer; cleared
// before its initbrd so that only a reason it gives now is taken.
void clear_driver_error()
{
    if (auto seterror = reinterpret_cast<int (*)(const char *, ...)>(lt_dlsym(lib.module, "klavoi_seterror")))
        seterror("%s", "");
}

const char *driver_error()
{
    auto geterror = reinterpret_cast<const char *(*)()>(lt_dlsym(lib.module, "klavoi_geterror"));
    const char *text = geterror ? geterror() : nullptr;
    return text && *text ? text : nullptr;
}

const struct LogIdentity {
    LogIdentity() { taktilo::logging::set_identity("KLAVO_LOG", "libklavo"); }
} logIdentity;

constexpr loader::Scheme scheme{
    "libklavo??", KLAVO_DRIVERDIR, localDirectory, "Cannot open board driver library %s : %s", false,
    noLocalSwitch,
};

// Undoes a failed init: the driver closed if it was opened, unloaded, and
// the record cleared, so that nothing is open afterwards.
void undo_open(bool driverOpened)
{
    if (driverOpened && lib.driver_entries.closebrd) lib.driver_entries.closebrd(&lib.board);
    lib.board = klavo_info{};
    loader::discard(lib.module);
    lib.driver_entries = {};
}

}  // namespace

extern "C" {

KLAVO_API int klavo_init(void)
try {
    // A keyboard still open is closed first: its port is released before
    // the configuration is read again.
    if (lib.module && !klavo_close()) return 0;
    // The texts of this init only: an earlier failure's text is not taken
    // into this one's.
    lib.error.set("%s", "");
    const std::string filesRead = read_configuration();
    taktilo::log(6, "%s", versionText);

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No board device specified");
        return 0;
    }
    taktilo::log(6, "Board device: %s", lib.device->c_str());

    if (!lib.driver) {
        // A configuration file that could not be read is the likelier
        // cause: its text stays.
        if (!configUnreadable) lib.error.set("No driver specified");
        taktilo::log(3, "No driver specified (board-driver): %s", filesRead.c_str());
        return 0;
    }
    if (!loader::load(scheme, *lib.driver, lib.module, lib.driver_entries, boardEntries, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrd());

    lib.board = klavo_info{};
    clear_driver_error();
    char ok = lib.driver_entries.initbrd(&lib.board, lib.device->c_str());
    if (!ok || lib.board.width <= 0 || lib.board.height <= 0) {
        const char *reason = driver_error();
        lib.error.set("Board driver initialization failed: %s", reason ? reason : lib.error.get());
        taktilo::log(3, "%s", lib.error.get());
        undo_open(true);
        return 0;
    }
    taktilo::log(6, "Board display: %d rows of %d cells.", lib.board.height, lib.board.width);

    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrd(), lib.board.height,
                  lib.board.width);
    return 1;
} catch (const std::bad_alloc &) {
    if (lib.module) undo_open(true);
    lib.error.set("out of memory");
    return 0;
}

KLAVO_API int klavo_close(void)
{
    // After a close the entry points are cleared: a second close reaches no
    // driver and fails at the unload below.
    if (lib.driver_entries.closebrd) lib.driver_entries.closebrd(&lib.board);
    lib.board = klavo_info{};  // the size of no keyboard: 0
    const bool unloaded = loader::unload(lib.module, "Cannot unload board driver", nullptr, lib.error);
    if (!lib.module) lib.driver_entries = {};
    if (!unloaded) return 0;
    taktilo::log(6, "Closed libklavo");
    return 1;
}

KLAVO_API int klavo_read(void)
{
    // Before the first load and after a close no driver is bound.
    if (!lib.driver_entries.readbrd) return KLAVO_NO_KEY;
    return lib.driver_entries.readbrd();
}

KLAVO_API int klavo_size(void) { return lib.board.width; }

KLAVO_API const char *klavo_geterror(void) { return lib.error.get(); }

// libltdl 2.4 no longer declares its allocator hooks; they are kept here,
// set to the C library's allocator, for callers that still refer to them.
KLAVO_API void *(*lt_dlmalloc)(size_t) = std::malloc;
KLAVO_API void *(*lt_dlrealloc)(void *, size_t) = std::realloc;
KLAVO_API void (*lt_dlfree)(void *) = std::free;

}  // extern "C"

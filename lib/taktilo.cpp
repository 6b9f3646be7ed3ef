// libtaktilo-7: the process-wide state of the display library and its
// exported functions.
#include "taktilo.h"

#include "brl_driver.h"
#include "config.h"
#include "environment.h"
#include "error_text.h"
#include "loader.h"
#include "louis.h"
#include "table.h"
#include "utf8.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *versionText = "libtaktilo " TAKTILO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./braille";
constexpr const char *localConfig = "./braille/libtaktilo.conf";
constexpr const char *configFile = TAKTILO_CONFDIR "/libtaktilo.conf";
constexpr const char *noLocalSwitch = "TAKTILO_NO_LOCAL";

struct Library {
    std::optional<std::string> device;
    std::optional<std::string> driver;
    std::optional<std::string> table;
    std::optional<std::string> textTable;  // a liblouis table list
    lt_dlhandle module = nullptr;
    DisplayEntries driver_entries{};  // all null while no plug-in is loaded
    display_info display{};
    bool open = false;  // between a successful init and the close
    taktilo::ErrorText error;
    bool configUnreadable = false;  // a configuration file could not be opened
};
Library lib;

// ---- configuration ----

int set_device(config::Reader &r, const char *d) { return config::config_set_string(r, lib.device, d); }
int set_driver(config::Reader &r, const char *d) { return config::config_set_string(r, lib.driver, d); }
int set_table(config::Reader &r, const char *d) { return config::config_set_string(r, lib.table, d); }
int set_text_table(config::Reader &r, const char *d) { return config::config_set_string(r, lib.textTable, d); }

constexpr config::config_item items[] = {
    {"braille-device", set_device},
    {"braille-driver", set_driver},
    {"dot-translation", set_table},
    {"text-table", set_text_table},
    {nullptr, nullptr},
};

// Faulty lines are logged only (by the reader); a file that cannot be
// opened sets the text.
void open_diagnostic(const char *message)
{
    lib.error.set("%s", message);
    lib.configUnreadable = true;
}

// What the files said, for the log when they name no driver.
std::string read_configuration()
{
    lib.configUnreadable = false;
    config::Reader reader{items, nullptr, open_diagnostic};
    const bool local = taktilo::environment::local_directory(noLocalSwitch);
    return config::config_read_files(reader, configFile, local ? localConfig : nullptr, "TAKTILO_CONFIG");
}

constexpr loader::Scheme scheme{
    "libtaktilo??", TAKTILO_DRIVERDIR, localDirectory, "Cannot open braille driver library %s : %s", true,
    noLocalSwitch,
};

// Undoes a failed init: the driver closed if it was opened, unloaded, and
// the record cleared, so that nothing is open afterwards.
void undo_open(bool driverOpened)
{
    if (driverOpened && lib.driver_entries.closebrl) lib.driver_entries.closebrl(&lib.display);
    lib.display = display_info{};
    lib.open = false;
    loader::discard(lib.module);
    lib.driver_entries = {};
}

// The table named by the configuration, or the built-in one. A relative
// name is taken in the data directory, or in ./braille when the data
// directory does not exist; the name is joined to the directory, so the
// process's current directory is never changed. Returns false with the
// error text set when a relative name has no directory to be found in.
bool load_table()
{
    if (!lib.table || lib.table->empty() || lib.table->front() == '/') {
        taktilo_usetable(lib.table ? lib.table->c_str() : nullptr);
        return true;
    }
    const char *directory = TAKTILO_DATADIR;
    struct stat info {};
    if (::stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) {
        // ./braille stands in for a missing data directory only where the
        // local directory may be read.
        if (errno != ENOENT || !taktilo::environment::local_directory(noLocalSwitch)) {
            lib.error.set("Cannot move to data directory %s", directory);
            return false;
        }
        directory = localDirectory;
        if (::stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) {
            lib.error.set("Cannot move to data directory %s", directory);
            return false;
        }
    }
    taktilo::log(6, "Using data directory '%s'", directory);
    const std::string path = std::string(directory) + "/" + *lib.table;
    taktilo_usetable(path.c_str());
    return true;
}

// The plug-in's own error text, read through its support layer.
using DriverGetErrorFn = const char *(*)();
using DriverSetErrorFn = int (*)(const char *, ...);

void clear_driver_error()
{
    if (auto seterror = reinterpret_cast<DriverSetErrorFn>(lt_dlsym(lib.module, "taktiloi_seterror")))
        seterror("%s", "");
}

const char *driver_error()
{
    auto geterror = reinterpret_cast<DriverGetErrorFn>(lt_dlsym(lib.module, "taktiloi_geterror"));
    const char *text = geterror ? geterror() : nullptr;
    return text && *text ? text : nullptr;
}

// Logged once the library is loaded: lines name it as their module.
const struct LogIdentity {
    LogIdentity() { taktilo::logging::set_identity("TAKTILO_LOG", "libtaktilo"); }
} logIdentity;

}  // namespace

display_info *taktilo::open_display() { return lib.open ? &lib.display : nullptr; }

extern "C" {

TAKTILO_API int taktilo_init(void)
try {
    // A display still open is closed first: its port is released before
    // the configuration is read again.
    if (lib.module && !taktilo_close()) return 0;
    lib.open = false;
    const std::string filesRead = read_configuration();
    taktilo::log(6, "%s", versionText);

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No braille device specified");
        return 0;
    }
    taktilo::log(6, "Braille device: %s", lib.device->c_str());

    if (!lib.driver) {
        // A configuration file that could not be read is the likelier
        // cause: its text stays.
        if (!lib.configUnreadable) lib.error.set("No driver specified");
        taktilo::log(3, "No driver specified (braille-driver): %s", filesRead.c_str());
        return 0;
    }
    if (!loader::load(scheme, *lib.driver, lib.module, lib.driver_entries, displayEntries, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrl());

    if (!load_table() || !taktilo::louis::configure(lib.textTable ? lib.textTable->c_str() : nullptr, lib.error)) {
        undo_open(false);
        return 0;
    }

    lib.display = display_info{};
    if (lib.driver_entries.tablebrl) lib.driver_entries.tablebrl(taktilo::table::translation.data());
    clear_driver_error();
    char ok = lib.driver_entries.initbrl(&lib.display, lib.device->c_str());
    if (!ok || lib.display.width <= 0 || lib.display.height <= 0 || !lib.display.dots || !lib.display.text) {
        // The driver's own reason, where it gave one.
        const char *reason = driver_error();
        lib.error.set("Braille driver initialization failed: %s", reason ? reason : lib.error.get());
        taktilo::log(3, "%s", lib.error.get());
        undo_open(true);
        return 0;
    }
    taktilo::log(6, "Braille display: %d rows of %d cells.", lib.display.height, lib.display.width);

    lib.open = true;
    taktilo_display(versionText);
    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrl(), lib.display.height,
                  lib.display.width);
    return 1;
} catch (const std::bad_alloc &) {
    if (lib.module) undo_open(lib.display.dots || lib.display.text);
    lib.error.set("out of memory");
    return 0;
}

TAKTILO_API int taktilo_close(void)
{
    if (lib.driver_entries.closebrl) lib.driver_entries.closebrl(&lib.display);
    lib.open = false;
    lib.display = display_info{};  // the size of no display: 0
    const bool unloaded = loader::unload(lib.module, "Cannot unload Braille driver", "Cannot exit libltdl", lib.error);
    // The plug-in is gone: its entry points must not be reached again.
    if (!lib.module) lib.driver_entries = {};
    if (!unloaded) return 0;
    taktilo::log(6, "Closed libtaktilo");
    return 1;
}

TAKTILO_API key_event taktilo_read(void)
{
    if (!lib.open) return key_event{};
    key_event key = lib.driver_entries.readbrl();
    // A routing key is over a cell of the line; a report of any other cell
    // is a fault of the line or the display, and the application never sees it.
    if (key.type == KEY_ROUTING && (key.code < 0 || key.code >= lib.display.width)) {
        taktilo::log(4, "Routing key %d outside the %d cells dropped", key.code, lib.display.width);
        return key_event{};
    }
    if (key.type == KEY_DOTS) {
        key.code = taktilo::table::reverse[key.dots];
    } else if (key.type == KEY_DOTS_COMMAND) {
        key.type = KEY_COMMAND;
        key.code = CMD_CHORD_BASE + taktilo::table::reverse[key.dots];
    }
    return key;
}

TAKTILO_API void taktilo_write(const char *text, int length)
{
    if (!lib.open) return;
    const int cells = lib.display.width * lib.display.height;
    std::memset(lib.display.text, ' ', static_cast<std::size_t>(cells));
    if (length > 0 && text) {
        std::memcpy(lib.display.text, text, static_cast<std::size_t>(length < cells ? length : cells));
    }
    const auto &t = taktilo::table::translation;
    for (int i = 0; i < cells; ++i) lib.display.dots[i] = t[static_cast<unsigned char>(lib.display.text[i])];
}

TAKTILO_API void taktilo_filter(unsigned char dots, int position)
{
    if (!lib.open) return;
    if (position >= 0 && position < lib.display.width * lib.display.height) lib.display.dots[position] |= dots;
}

TAKTILO_API void taktilo_render(void)
{
    if (lib.open) lib.driver_entries.writebrl(&lib.display);
}

TAKTILO_API void taktilo_display(const char *text)
{
    taktilo_write(text, text ? static_cast<int>(std::strlen(text)) : 0);
    taktilo_render();
}

TAKTILO_API int taktilo_size(void) { return lib.display.width; }

TAKTILO_API const char *taktilo_geterror(void) { return lib.error.get(); }

// libltdl 2.4 no longer declares its allocator hooks; they are kept here,
// set to the C library's allocator, for callers that still refer to them.
TAKTILO_API void *(*lt_dlmalloc)(size_t) = std::malloc;
TAKTILO_API void *(*lt_dlrealloc)(void *, size_t) = std::realloc;
TAKTILO_API void (*lt_dlfree)(void *) = std::free;

}  // extern "C"

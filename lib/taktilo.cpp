// libtaktilo-7: the process-wide state of the display library and its
// exported functions.
#include "taktilo.h"

#include "brl_driver.h"
#include "config.h"
#include "error_text.h"
#include "loader.h"
#include "louis.h"
#include "table.h"
#include "utf8.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *versionText = "libtaktilo " TAKTILO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./braille";
constexpr const char *localConfig = "./braille/libtaktilo.conf";
constexpr const char *configFile = TAKTILO_CONFDIR "/libtaktilo.conf";
constexpr int pathBufferSize = 100;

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

// Faulty lines are logged only; a file that cannot be opened sets the text.
void line_diagnostic(const char *message) { taktilo::log(3, "%s", message); }
void open_diagnostic(const char *message) { lib.error.set("%s", message); }

void read_configuration()
{
    config::Reader reader{items, line_diagnostic, open_diagnostic};
    config::config_process_file(reader, configFile);
    config::config_process_file(reader, localConfig);
}

constexpr loader::Scheme scheme{
    "libtaktilo??", TAKTILO_DRIVERDIR, localDirectory, "Cannot open braille driver library %s : %s", true,
};

// The data directory is current while the table loads, so that a relative
// table name is found there. Returns false with the error text set.
bool load_table_in_data_directory()
{
    char saved[pathBufferSize];
    if (!getcwd(saved, sizeof saved)) {
        lib.error.set("Cannot save old path");
        return false;
    }
    char directory[pathBufferSize];
    int n = std::snprintf(directory, sizeof directory, "%s", TAKTILO_DATADIR);
    if (n < 0 || n >= pathBufferSize) {
        lib.error.set("Cannot move to data directory %s", directory);
        return false;
    }
    if (chdir(directory) != 0) {
        if (errno != ENOENT) {
            lib.error.set("Cannot move to data directory %s", directory);
            return false;
        }
        std::snprintf(directory, sizeof directory, "%s", localDirectory);
        if (chdir(directory) != 0) {
            lib.error.set("Cannot move to data directory %s", directory);
            return false;
        }
    }
    taktilo::log(6, "Using data directory '%s'", directory);
    taktilo_usetable(lib.table ? lib.table->c_str() : nullptr);
    if (chdir(saved) != 0) {
        // Nothing to be done: the table is loaded either way.
    }
    return true;
}

}  // namespace

display_info *taktilo::open_display() { return lib.open ? &lib.display : nullptr; }

extern "C" {

TAKTILO_API int taktilo_init(void)
{
    lib.open = false;
    read_configuration();
    taktilo::log(6, "%s", versionText);

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No braille device specified");
        return 0;
    }
    taktilo::log(6, "Braille device: %s", lib.device->c_str());

    if (!lib.driver) {
        lib.error.set("No driver specified");
        return 0;
    }
    if (!loader::load(scheme, *lib.driver, lib.module, lib.driver_entries, displayEntries, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrl());

    if (!load_table_in_data_directory()) return 0;
    if (!taktilo::louis::configure(lib.textTable ? lib.textTable->c_str() : nullptr, lib.error)) return 0;

    lib.display = display_info{};
    char ok = lib.driver_entries.initbrl(&lib.display, lib.device->c_str());
    if (!ok || lib.display.width == 0 || lib.display.height == 0 || !lib.display.dots || !lib.display.text) {
        lib.error.set("Braille driver initialization failed: %s", lib.error.get());
        return 0;
    }
    taktilo::log(6, "Braille display: %d rows of %d cells.", lib.display.height, lib.display.width);

    lib.open = true;
    taktilo_display(versionText);
    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrl(), lib.display.height,
                  lib.display.width);
    return 1;
}

TAKTILO_API int taktilo_close(void)
{
    if (lib.driver_entries.closebrl) lib.driver_entries.closebrl(&lib.display);
    lib.open = false;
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

// libklavo-1: the process-wide state of the keyboard library and its
// exported functions.
#include "klavo.h"

#include "brd_driver.h"
#include "config.h"
#include "environment.h"
#include "error_text.h"
#include "install_path.h"
#include "loader.h"
#include "reconnect.h"
#include "waiting.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <strings.h>

namespace {

constexpr const char *versionText = "libklavo " KLAVO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./board";
constexpr const char *localConfig = "./board/libklavo.conf";
const taktilo::install::Path configFile{TAKTILO_CONFDIR "/libklavo.conf"};
const taktilo::install::Path driverDirectory{KLAVO_DRIVERDIR};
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
int set_reconnect(config::Reader &r, const char *d);

constexpr config::config_item items[] = {
    {"board-device", set_device},
    {"board-driver", set_driver},
    {"board-reconnect", set_reconnect},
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

void forget_settings();

// What the files said, for the log when they name no driver. Every init
// starts from the defaults: only what its own files say is in force.
std::string read_configuration()
{
    forget_settings();
    configUnreadable = false;
    config::Reader reader{items, diagnostic, open_diagnostic};
    const bool local = taktilo::environment::local_directory(noLocalSwitch);
    return config::config_read_files(reader, configFile.c_str(), local ? localConfig : nullptr, "KLAVO_CONFIG");
}

// The plug-in's own error text, found when it is loaded; cleared before its
// initbrd so that only a reason it gives now is taken.
loader::DriverText driverText;

const struct LogIdentity {
    LogIdentity() { taktilo::logging::set_identity("KLAVO_LOG", "libklavo"); }
} logIdentity;

const loader::Scheme scheme{
    "libklavo??", driverDirectory.c_str(), localDirectory, "Cannot open board driver library %s : %s", false,
    noLocalSwitch,
};

// ---- the keyboard's line: waiting for keys, a keyboard that goes and comes back ----

// The keyboard's line (descriptor set, reconnection).
struct Line : reconnect::Line<klavo_info> {
    bool open = false;  // between a successful init and the close
};
Line line;

int set_reconnect(config::Reader &r, const char *d) { return reconnect::set_switch(r, line.setting, d); }

void forget_settings()
{
    lib.device.reset();
    lib.driver.reset();
    line.setting.reset();
}

// Closes the plug-in's keyboard, whichever record holds it now, and takes
// the line down. The worker, if any, ends first (after an attempt under way).
void close_board()
{
    line.worker.stop();
    klavo_info *record = line.open_record(lib.board);
    if (lib.driver_entries.closebrd && record) lib.driver_entries.closebrd(record);
    line.end();
    driverText.forget();
    line.open = false;
}

// One attempt of the worker (on its thread, owning the plug-in): the lost
// keyboard closed and the driver's open run again.
bool reopen_board()
{
    line.close_lost(lib.driver_entries.closebrd);
    klavo_info board{};
    const char ok = lib.driver_entries.initbrd(&board, lib.device->c_str());
    if (!ok || board.width <= 0 || board.height <= 0) {
        line.worker.note("Board gone: ", driverText.text());
        lib.driver_entries.closebrd(&board);
        return false;
    }
    line.keep_found(board);
    return true;
}

int line_failure() { return reconnect::line_failure(lib.driver_entries.checkbrd); }

void went_down(int reason)
{
    lib.error.set("Board gone: %s", reconnect::gone_reason(reason, driverText.get));
    taktilo::log(3, "%s", lib.error.get());
    if (!line.lose(lib.board, reopen_board)) taktilo::log(3, "Board gone: cannot start reconnecting");
}

void check_line()
{
    if (const int reason = line_failure()) went_down(reason);
}

// At the start of the application's calls while the keyboard is gone: the
// worker's news into the error text, and the keyboard taken back once the
// worker has it open again.
void settle()
{
    if (!line.gone) return;
    char note[reconnect::Worker::noteSize];
    if (line.worker.take_note(note)) lib.error.set("%s", note);
    if (!line.take_back(lib.board, lib.driver_entries.pollbrd)) return;
    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrd(), lib.board.height,
                  lib.board.width);
    taktilo::log(5, "Board back: %d cells", lib.board.width);
}

// Undoes a failed init: the driver closed if it was opened, unloaded, and
// the record cleared, so that nothing is open afterwards.
void undo_open(bool driverOpened)
{
    if (driverOpened && lib.driver_entries.closebrd) lib.driver_entries.closebrd(&lib.board);
    lib.board = klavo_info{};
    loader::discard(lib.module);
    lib.driver_entries = {};
    driverText.forget();
}

}  // namespace

extern "C" {

KLAVO_API int klavo_init(void)
try {
    line.worker.stop();  // a reconnection under way must not run beside a new open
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
    driverText.find(lib.module, "klavoi");
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrd());

    lib.board = klavo_info{};
    driverText.clear();
    char ok = lib.driver_entries.initbrd(&lib.board, lib.device->c_str());
    if (!ok || lib.board.width <= 0 || lib.board.height <= 0) {
        const char *reason = driverText.reason();
        lib.error.set("Board driver initialization failed: %s", reason ? reason : lib.error.get());
        taktilo::log(3, "%s", lib.error.get());
        undo_open(true);
        return 0;
    }
    taktilo::log(6, "Board display: %d rows of %d cells.", lib.board.height, lib.board.width);

    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrd(), lib.board.height,
                  lib.board.width);
    line.begin(lib.driver_entries.pollbrd);
    line.open = true;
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
    if (line.open)
        close_board();
    else if (lib.driver_entries.closebrd)
        lib.driver_entries.closebrd(&lib.board);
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
    settle();
    if (line.gone) return KLAVO_NO_KEY;
    const int key = lib.driver_entries.readbrd();
    if (key == KLAVO_NO_KEY) check_line();
    return key;
}

KLAVO_API int klavo_wait(int timeout_ms)
{
    if (!line.open) return KLAVO_NO_KEY;
    settle();
    if (line.gone) {
        line.wait_gone(timeout_ms, settle);
        return KLAVO_NO_KEY;
    }
    int key = KLAVO_NO_KEY;
    int reason = 0;
    const auto outcome = waiting::wait_for_key(
        line.ready, timeout_ms,
        [&] {
            key = lib.driver_entries.readbrd();
            return key != KLAVO_NO_KEY;
        },
        line_failure, reason);
    if (outcome == waiting::Outcome::key) return key;
    if (outcome == waiting::Outcome::lineDown) went_down(reason);
    return KLAVO_NO_KEY;
}

KLAVO_API int klavo_descriptor(void) { return line.open ? line.ready.descriptor() : -1; }

KLAVO_API int klavo_size(void)
{
    if (line.open) settle();
    return lib.board.width;
}

KLAVO_API const char *klavo_geterror(void)
{
    if (line.open) settle();
    return lib.error.get();
}

KLAVO_API int klavo_state(void)
{
    if (!line.open) return KLAVO_CLOSED;
    settle();
    if (!line.gone) return KLAVO_CONNECTED;
    return line.worker.attempting() ? KLAVO_RECONNECTING : KLAVO_GONE;
}

// libltdl 2.4 no longer declares its allocator hooks; they are kept here,
// set to the C library's allocator, for callers that still refer to them.
KLAVO_API void *(*lt_dlmalloc)(size_t) = std::malloc;
KLAVO_API void *(*lt_dlrealloc)(void *, size_t) = std::realloc;
KLAVO_API void (*lt_dlfree)(void *) = std::free;

}  // extern "C"

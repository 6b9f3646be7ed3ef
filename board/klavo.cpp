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

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr const char *versionText = "libklavo " KLAVO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./board";
constexpr const char *localConfig = "./board/libklavo.conf";
const taktilo::install::Path configFile{TAKTILO_CONFDIR "/libklavo.conf"};
const taktilo::install::Path driverDirectory{KLAVO_DRIVERDIR};
constexpr const char *noLocalSwitch = "KLAVO_NO_LOCAL";
// A failed driver open; the shorter words where the whole would cut the
// driver's reason.
constexpr const char *initFailed = "Board driver initialization failed: ";
constexpr const char *initFailedShort = "Board driver init failed: ";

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

// Where the items put what they read: the library's own settings for an
// init, others for klavo_checkconfig, which leaves an open keyboard's
// settings alone.
struct Settings {
    std::optional<std::string> *device, *driver, *reconnect;
};
Settings reading{};

int set_device(config::Reader &r, const char *d) { return config::config_set_string(r, *reading.device, d); }
int set_driver(config::Reader &r, const char *d) { return config::config_set_string(r, *reading.driver, d); }
int set_reconnect(config::Reader &r, const char *d);

constexpr config::config_item items[] = {
    {"board-device", set_device},
    {"board-driver", set_driver},
    {"board-reconnect", set_reconnect},
    {nullptr, nullptr},
};

// A file that cannot be opened sets the text.
bool configUnreadable = false;  // a configuration file could not be opened
void open_diagnostic(const char *usual, const char *brief)
{
    lib.error.set_fitted("%1$s", "%2$s", usual, brief);
    configUnreadable = true;
}

// What the last init's files held amiss, in order.
std::vector<std::string> problems;

void forget_settings();

// What klavo_configure set, for every init until it is cleared.
config::FromCode fromCode;

// Reads the files, then what was set from code, into `settings`, their
// problems into `found`. Returns what was read, for the log when they name
// no driver; `extraUnread` tells
// whether the file KLAVO_CONFIG names could not be read. Only an init's
// reading sets the error text.
std::string read_into(const Settings &settings, std::vector<std::string> &found, bool &extraUnread, bool init)
{
    reading = settings;
    config::Reader reader{items, nullptr, nullptr};
    reader.problems = &found;
    if (init) reader.reportOpenFitted = open_diagnostic;
    const bool local = taktilo::environment::local_directory(noLocalSwitch);
    std::string summary = config::config_read_files(reader, configFile.c_str(), local ? localConfig : nullptr, "KLAVO_CONFIG");
    extraUnread = reader.extraUnread;
    if (const std::string set = fromCode.apply(reader); !set.empty()) summary += "; " + set;
    return summary;
}

// The plug-in's own error text, found when it is loaded; cleared before its
// initbrd so that only a reason it gives now is taken.
loader::DriverText driverText;

const struct LogIdentity {
    LogIdentity() { taktilo::logging::set_identity("KLAVO_LOG", "libklavo"); }
} logIdentity;

const loader::Scheme scheme{
    "libklavo??", driverDirectory.c_str(), localDirectory, "Cannot open board driver library %1$s : %2$s",
    "Cannot open board driver library (%2$s) %1$s", false,
    noLocalSwitch,
};

// ---- the keyboard's line: waiting for keys, a keyboard that goes and comes back ----

// The keyboard's line (descriptor set, reconnection).
struct Line : reconnect::Line<klavo_info> {
    bool open = false;  // between a successful init and the close
};
Line line;

int set_reconnect(config::Reader &r, const char *d) { return reconnect::set_switch(r, *reading.reconnect, d); }

void forget_settings()
{
    lib.device.reset();
    lib.driver.reset();
    line.setting.reset();
    problems.clear();
}

// What an init's files held amiss added to its text, failure or success:
// the first problem to the 99 characters as far as they have room, every
// one to the whole text; nothing where the text holds the first problem.
void note_problems()
{
    if (problems.empty()) return;
    const std::string &first = problems.front();
    if (std::string_view(lib.error.full()).find(first) == std::string_view::npos) lib.error.add_note(first);
    for (std::size_t i = 1; i < problems.size(); ++i) lib.error.add_detail("; " + problems[i]);
}

// A failed init after the files were read: their problems noted.
int init_failed()
{
    note_problems();
    return 0;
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
    taktilo::log(3, "%s", lib.error.full());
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
    forget_settings();
    configUnreadable = false;
    bool extraUnread = false;
    const std::string filesRead = read_into(Settings{&lib.device, &lib.driver, &line.setting}, problems, extraUnread, true);
    taktilo::log(6, "%s", versionText);
    // A file named on purpose that cannot be read: its text says why.
    if (extraUnread) return init_failed();
    // The configuration's first problem stands in the text, where an
    // application sees it, until a later step sets its own.
    if (!problems.empty() && !configUnreadable) lib.error.set("%s", problems.front().c_str());

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No board device specified");
        return init_failed();
    }
    taktilo::log(6, "Board device: %s", lib.device->c_str());

    if (!lib.driver) {
        // A configuration file that could not be read is the likelier
        // cause: its text stays.
        if (!configUnreadable) {
            lib.error.set("No driver specified");
            lib.error.add_detail(" (board-driver): " + filesRead);
        }
        taktilo::log(3, "No driver specified (board-driver): %s", filesRead.c_str());
        return init_failed();
    }
    if (!loader::load(scheme, *lib.driver, lib.module, lib.driver_entries, boardEntries, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.full());
        return init_failed();
    }
    driverText.find(lib.module, "klavoi");
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrd());

    lib.board = klavo_info{};
    driverText.clear();
    char ok = lib.driver_entries.initbrd(&lib.board, lib.device->c_str());
    if (!ok || lib.board.width <= 0 || lib.board.height <= 0) {
        // The driver's own reason, where it gave one, whole: the library's
        // words are shortened before the reason is cut.
        if (driverText.reason()) {
            const std::string whole = driverText.whole(), brief = driverText.brief();
            lib.error.set_prefixed(initFailed, initFailedShort, whole, brief);
        } else {
            const std::string whole = lib.error.full(), brief = lib.error.get();
            lib.error.set_prefixed(initFailed, initFailedShort, whole, brief);
        }
        taktilo::log(3, "%s", lib.error.full());
        undo_open(true);
        return init_failed();
    }
    taktilo::log(6, "Board display: %d rows of %d cells.", lib.board.height, lib.board.width);

    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrd(), lib.board.height,
                  lib.board.width);
    // Open, but what the files held amiss is not hidden.
    note_problems();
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

KLAVO_API const char *klavo_geterrorfull(void)
{
    if (line.open) settle();
    return lib.error.full();
}

KLAVO_API int klavo_checkconfig(char *buffer, int size)
try {
    std::optional<std::string> device, driver, reconnectSetting;
    std::vector<std::string> found;
    bool extraUnread = false;
    read_into(Settings{&device, &driver, &reconnectSetting}, found, extraUnread, false);
    return config::config_write_problems(found, buffer, size);
} catch (const std::bad_alloc &) {
    return config::config_out_of_memory(buffer, size);
}

KLAVO_API int klavo_configure(const char *item, const char *operand)
try {
    if (!item) {
        fromCode.clear();
        return 1;
    }
    // Checked by the items themselves, into settings that are thrown away.
    std::optional<std::string> device, driver, reconnectSetting;
    reading = Settings{&device, &driver, &reconnectSetting};
    config::Reader reader{items, nullptr, nullptr};
    std::string problem;
    if (!fromCode.set(reader, item, operand, problem)) {
        lib.error.set("%s", problem.c_str());
        return 0;
    }
    return 1;
} catch (const std::bad_alloc &) {
    lib.error.set("out of memory");
    return 0;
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

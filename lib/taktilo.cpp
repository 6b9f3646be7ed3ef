// libtaktilo-7: the process-wide state of the display library and its
// exported functions.
#include "taktilo.h"

#include "brl_driver.h"
#include "config.h"
#include "environment.h"
#include "error_text.h"
#include "install_path.h"
#include "literary.h"
#include "loader.h"
#include "louis.h"
#include "reconnect.h"
#include "table.h"
#include "utf8.h"
#include "waiting.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <mutex>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *versionText = "libtaktilo " TAKTILO_VERSION;
constexpr const char *defaultDevice = "/dev/ttyS0";
constexpr const char *localDirectory = "./braille";
constexpr const char *localConfig = "./braille/libtaktilo.conf";
const taktilo::install::Path configFile{TAKTILO_CONFDIR "/libtaktilo.conf"};
const taktilo::install::Path driverDirectory{TAKTILO_DRIVERDIR};
const taktilo::install::Path dataDirectory{TAKTILO_DATADIR};
constexpr const char *noLocalSwitch = "TAKTILO_NO_LOCAL";
// A failed driver open; the shorter words where the whole would cut the
// driver's reason.
constexpr const char *initFailed = "Braille driver initialization failed: ";
constexpr const char *initFailedShort = "Braille driver init failed: ";

struct Library {
    std::optional<std::string> device;
    std::optional<std::string> driver;
    std::optional<std::string> table;
    std::optional<std::string> textTable;  // a liblouis table list
    std::optional<std::string> literaryTable;  // a liblouis table list for contracted braille
    std::optional<std::string> textDisplay;  // "dots" or "unicode", for drivers that draw the cells
    lt_dlhandle module = nullptr;
    DisplayEntries driver_entries{};  // all null while no plug-in is loaded
    display_info display{};
    bool open = false;  // between a successful init and the close
    taktilo::ErrorText error;
    bool configUnreadable = false;  // a configuration file could not be opened
    // What the last init's files held amiss, in order, and where its
    // tables were named.
    std::vector<std::string> problems;
    std::string tablePlace, textTablePlace, literaryTablePlace;
};
Library lib;

// ---- configuration ----

// Where the items put what they read: the library's own settings for an
// init, others for taktilo_checkconfig, which leaves an open display's
// settings alone.
struct Settings {
    std::optional<std::string> *device, *driver, *table, *textTable, *reconnect;
    std::string *tablePlace, *textTablePlace;  // "FILE:LINE" of the table items
    std::optional<std::string> *literaryTable, *textDisplay;
    std::string *literaryTablePlace;
};
Settings reading{};

int set_device(config::Reader &r, const char *d) { return config::config_set_string(r, *reading.device, d); }
int set_driver(config::Reader &r, const char *d) { return config::config_set_string(r, *reading.driver, d); }
int set_table(config::Reader &r, const char *d)
{
    const int result = config::config_set_string(r, *reading.table, d);
    if (result == 0) *reading.tablePlace = config::config_place(r);
    return result;
}
int set_text_table(config::Reader &r, const char *d)
{
    const int result = config::config_set_string(r, *reading.textTable, d);
    if (result == 0) *reading.textTablePlace = config::config_place(r);
    return result;
}
int set_literary_table(config::Reader &r, const char *d)
{
    const int result = config::config_set_string(r, *reading.literaryTable, d);
    if (result == 0) *reading.literaryTablePlace = config::config_place(r);
    return result;
}
int set_reconnect(config::Reader &r, const char *d);

int set_text_display(config::Reader &r, const char *d)
{
    std::optional<std::string> &setting = *reading.textDisplay;
    std::optional<std::string> earlier = setting;  // a faulty line leaves it
    const int result = config::config_set_string(r, setting, d);
    if (result != 0) return result;
    if (strcasecmp(setting->c_str(), "dots") == 0 || strcasecmp(setting->c_str(), "unicode") == 0) return 0;
    setting = std::move(earlier);
    return 2;
}

constexpr config::config_item items[] = {
    {"braille-device", set_device},
    {"braille-driver", set_driver},
    {"dot-translation", set_table},
    {"text-table", set_text_table},
    {"literary-table", set_literary_table},
    {"braille-reconnect", set_reconnect},
    {"text-display", set_text_display},
    {nullptr, nullptr},
};

// Faulty lines are logged (by the reader) and kept as problems; a file that
// cannot be opened sets the text.
void open_diagnostic(const char *usual, const char *brief)
{
    lib.error.set_fitted("%1$s", "%2$s", usual, brief);
    lib.configUnreadable = true;
}

void forget_settings();

// What taktilo_configure set, for every init until it is cleared.
config::FromCode fromCode;

// Reads the files, then what was set from code, into `settings`, their
// problems into `problems`. Returns what was read, for the log when they
// name no driver; `extraUnread` tells whether the file TAKTILO_CONFIG
// names could not be read. Only an init's reading sets the error text.
std::string read_into(const Settings &settings, std::vector<std::string> &problems, bool &extraUnread, bool init)
{
    reading = settings;
    config::Reader reader{items, nullptr, nullptr};
    reader.problems = &problems;
    if (init) reader.reportOpenFitted = open_diagnostic;
    const bool local = taktilo::environment::local_directory(noLocalSwitch);
    std::string summary = config::config_read_files(reader, configFile.c_str(), local ? localConfig : nullptr, "TAKTILO_CONFIG");
    extraUnread = reader.extraUnread;
    if (const std::string set = fromCode.apply(reader); !set.empty()) summary += "; " + set;
    return summary;
}

const loader::Scheme scheme{
    "libtaktilo??", driverDirectory.c_str(), localDirectory, "Cannot open braille driver library %1$s : %2$s",
    "Cannot open braille driver library (%2$s) %1$s", true,
    noLocalSwitch,
};

// The plug-in's own error text, found when it is loaded.
loader::DriverText driverText;

// Undoes a failed init: the driver closed if it was opened, unloaded, and
// the record cleared, so that nothing is open afterwards.
void undo_open(bool driverOpened)
{
    if (driverOpened && lib.driver_entries.closebrl) lib.driver_entries.closebrl(&lib.display);
    lib.display = display_info{};
    lib.open = false;
    loader::discard(lib.module);
    lib.driver_entries = {};
    driverText.forget();
}

// The table named by the configuration, or the built-in one. A relative
// name is taken in the data directory, or in ./braille when the data
// directory does not exist; the name is joined to the directory, so the
// process's current directory is never changed. Returns false with the
// error text set when a relative name has no directory to be found in.
bool table_path(const std::string &name, std::string &path, std::string &failure)
{
    if (name.empty() || name.front() == '/') {
        path = name;
        return true;
    }
    const char *directory = dataDirectory.c_str();
    struct stat info {};
    const int missing = ::stat(directory, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (missing != 0) {
        // ./braille stands in for a missing data directory only where the
        // local directory may be read.
        if (missing != ENOENT || !taktilo::environment::local_directory(noLocalSwitch)) {
            failure = std::string("Cannot move to data directory ") + directory;
            return false;
        }
        directory = localDirectory;
        if (::stat(directory, &info) != 0 || !S_ISDIR(info.st_mode)) {
            failure = std::string("Cannot move to data directory ") + directory;
            return false;
        }
    }
    taktilo::log(6, "Using data directory '%s'", directory);
    path = std::string(directory) + "/" + name;
    return true;
}

// Why the table file cannot be used ("" when it can): it cannot be opened,
// is not a regular file, or is shorter than a table.
std::string table_fault(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) return "not a regular file";
    if (info.st_size < 256) return std::to_string(info.st_size) + " bytes, not 256";
    return {};
}

constexpr const char *tableFailure = "Cannot read dot translation table '%1$s': %2$s";
constexpr const char *tableFailureBrief = "Cannot read dot translation table (%2$s) '%1$s'";

// The table named by the configuration, or the built-in one. A relative
// name is taken in the data directory, or in ./braille when the data
// directory does not exist; the name is joined to the directory, so the
// process's current directory is never changed. A table that cannot be
// read fails the init, as a text table that does not compile does.
// Returns false with the error text set.
bool load_table()
{
    taktilo::table::use_builtin();  // what a table that does not load leaves in force
    if (!lib.table) {
        taktilo_usetable(nullptr);
        return true;
    }
    std::string path, failure;
    if (!table_path(*lib.table, path, failure)) {
        lib.error.set("%s", failure.c_str());
        return false;
    }
    if (const std::string fault = table_fault(path); !fault.empty()) {
        lib.error.set_fitted(tableFailure, tableFailureBrief, path.c_str(), fault.c_str());
        taktilo::log(3, "%s", lib.error.full());
        taktilo_usetable(nullptr);  // the log says which table is in force
        return false;
    }
    taktilo_usetable(path.c_str());
    return true;
}

// Logged once the library is loaded: lines name it as their module.
const struct LogIdentity {
    LogIdentity() { taktilo::logging::set_identity("TAKTILO_LOG", "libtaktilo"); }
} logIdentity;

// ---- the display's line: waiting for keys, a display that goes and comes back ----

// The cells while the display is gone (its buffers belong to the worker
// then). The application's calls write `text` and `dots` alone; at the
// start of its next call they are copied to `shared`, which the worker
// reads, under the mutex, to show them when the display is back.
struct Kept {
    std::vector<char> text;
    std::vector<unsigned char> dots;
    bool changed = false;  // since the last copy to `shared`
    std::mutex mutex;
    std::vector<char> sharedText;
    std::vector<unsigned char> sharedDots;
};

// The display's line (descriptor set, reconnection), with the cells a
// gone display keeps.
struct Line : reconnect::Line<display_info> {
    display_info keptView{};  // the kept cells as a record, for the text functions
    // While gone, for the worker: the cells the first refresh of the
    // display it opened showed.
    std::vector<char> foundText;
    std::vector<unsigned char> foundDots;
    unsigned char blank = 0;  // the dots of a space, for cells a larger display adds
    Kept kept;
};
Line line;

int set_reconnect(config::Reader &r, const char *d) { return reconnect::set_switch(r, *reading.reconnect, d); }

void forget_settings()
{
    lib.device.reset();
    lib.driver.reset();
    lib.table.reset();
    lib.textTable.reset();
    lib.literaryTable.reset();
    lib.textDisplay.reset();
    line.setting.reset();
    lib.tablePlace.clear();
    lib.textTablePlace.clear();
    lib.literaryTablePlace.clear();
    lib.problems.clear();
}

// The library's own settings, as an init reads them.
Settings own_settings()
{
    return Settings{&lib.device,        &lib.driver,      &lib.table,          &lib.textTable,
                    &line.setting,      &lib.tablePlace,  &lib.textTablePlace, &lib.literaryTable,
                    &lib.textDisplay,   &lib.literaryTablePlace};
}

// What an init's files held amiss added to its text, failure or success:
// the first problem to the 99 characters as far as they have room, every
// one to the whole text; nothing where the text is the first problem.
void note_problems()
{
    if (lib.problems.empty()) return;
    const std::string &first = lib.problems.front();
    if (std::string_view(lib.error.full()).find(first) == std::string_view::npos) lib.error.add_note(first);
    for (std::size_t i = 1; i < lib.problems.size(); ++i) lib.error.add_detail("; " + lib.problems[i]);
}

// A failed init after the files were read: their problems noted.
int init_failed()
{
    note_problems();
    return 0;
}

// Closes the plug-in's display, whichever record holds it now, and takes
// the line down. The worker, if any, ends first (after an attempt under way).
void close_display()
{
    line.worker.stop();
    display_info *record = line.open_record(lib.display);
    if (line.gone) {
        lib.display.dots = nullptr;  // freed with the lost display
        lib.display.text = nullptr;
    }
    if (lib.driver_entries.closebrl && record) lib.driver_entries.closebrl(record);
    line.end();
    driverText.forget();
    // The cells kept for a gone display go with it.
    line.keptView = display_info{};
    line.kept.text = std::vector<char>();
    line.kept.dots = std::vector<unsigned char>();
    line.kept.sharedText = std::vector<char>();
    line.kept.sharedDots = std::vector<unsigned char>();
    line.kept.changed = false;
    line.foundText = std::vector<char>();
    line.foundDots = std::vector<unsigned char>();
}

// Puts the first `length` bytes of text into `cells` cells, spaces after
// them, and translates them.
void fill(char *text, unsigned char *dots, int cells, const char *from, int length)
{
    if (cells <= 0) return;  // a gone display whose cells could not be kept
    std::memset(text, ' ', static_cast<std::size_t>(cells));
    if (length > 0 && from) std::memcpy(text, from, static_cast<std::size_t>(length < cells ? length : cells));
    const auto &t = taktilo::table::translation;
    for (int i = 0; i < cells; ++i) dots[i] = t[static_cast<unsigned char>(text[i])];
}

// Cells into a display's buffers, cut or filled with spaces to its size.
void show_cells(display_info &d, const std::vector<char> &text, const std::vector<unsigned char> &dots)
{
    const std::size_t cells = static_cast<std::size_t>(d.width * d.height);
    for (std::size_t i = 0; i < cells; ++i) {
        const bool kept = i < text.size();
        d.text[i] = kept ? text[i] : ' ';
        d.dots[i] = kept ? dots[i] : line.blank;
    }
}

int line_failure() { return reconnect::line_failure(lib.driver_entries.checkbrl); }

// One attempt of the worker (on its thread, owning the plug-in): the lost
// display closed, the driver's open run again, the kept cells shown.
bool reopen_display()
{
    const DisplayEntries &driver = lib.driver_entries;
    line.close_lost(driver.closebrl);
    display_info d{};
    const char ok = driver.initbrl(&d, lib.device->c_str());
    if (!ok || d.width <= 0 || d.height <= 0 || !d.dots || !d.text) {
        line.worker.note("Braille display gone: ", driverText.text());
        driver.closebrl(&d);
        return false;
    }
    try {
        std::lock_guard lock(line.kept.mutex);
        line.foundText = line.kept.sharedText;
        line.foundDots = line.kept.sharedDots;
    } catch (const std::bad_alloc &) {
        // The next attempt, with memory to spare, shows them.
        line.worker.note("Braille display gone: ", std::strerror(ENOMEM));
        driver.closebrl(&d);
        return false;
    }
    show_cells(d, line.foundText, line.foundDots);
    driver.writebrl(&d);
    if (const int reason = line_failure()) {
        line.worker.note("Braille display gone: ", reason > 0 ? std::strerror(reason) : driverText.text());
        driver.closebrl(&d);
        return false;
    }
    line.keep_found(d);
    return true;
}

// The kept cells to where the worker reads them. Without the memory for
// the copy they stay changed, and a later call copies them.
void share_kept()
{
    if (!line.kept.changed) return;
    std::lock_guard lock(line.kept.mutex);
    try {
        line.kept.sharedText = line.kept.text;
        line.kept.sharedDots = line.kept.dots;
        line.kept.changed = false;
    } catch (const std::bad_alloc &) {
    }
}

void went_down(int reason)
{
    lib.error.set("Braille display gone: %s", reconnect::gone_reason(reason, driverText.get));
    taktilo::log(3, "%s", lib.error.full());
    const std::size_t cells = static_cast<std::size_t>(lib.display.width * lib.display.height);
    try {
        line.kept.text.assign(lib.display.text, lib.display.text + cells);
        line.kept.dots.assign(lib.display.dots, lib.display.dots + cells);
        line.keptView = display_info{line.kept.dots.data(), line.kept.text.data(), lib.display.width, lib.display.height};
    } catch (const std::bad_alloc &) {
        // No cells to keep: what is written while gone is dropped, and the
        // display shows spaces when it is back.
        line.kept.text.clear();
        line.kept.dots.clear();
        line.keptView = display_info{};
        taktilo::log(3, "Braille display gone: %s: its cells are not kept", std::strerror(ENOMEM));
    }
    line.kept.changed = true;
    share_kept();
    line.blank = taktilo::table::translation[' '];
    if (!line.lose(lib.display, reopen_display)) taktilo::log(3, "Braille display gone: cannot start reconnecting");
}

// After the plug-in had nothing to read or finished a refresh: has its line
// gone down meanwhile?
void check_line()
{
    if (const int reason = line_failure()) went_down(reason);
}

// At the start of the application's calls while the display is gone: the
// kept cells shared, the worker's news into the error text, and the display
// taken back once the worker has it open again (then shown again if the
// cells changed since the worker showed them).
void settle()
{
    if (!line.gone) return;
    share_kept();
    char note[reconnect::Worker::noteSize];
    if (line.worker.take_note(note)) lib.error.set("%s", note);
    if (!line.take_back(lib.display, lib.driver_entries.pollbrl)) return;
    const bool changed = line.kept.text != line.foundText || line.kept.dots != line.foundDots;
    if (changed) show_cells(lib.display, line.kept.text, line.kept.dots);
    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrl(),
                  lib.display.height, lib.display.width);
    taktilo::log(5, "Braille display back: %d cells", lib.display.width);
    if (changed) {
        lib.driver_entries.writebrl(&lib.display);
        check_line();
    }
}

// The record the application's writes go to: the plug-in's while the
// display is connected, the kept cells while it is gone.
display_info *current_record()
{
    settle();
    if (!line.gone) return &lib.display;
    line.kept.changed = true;  // the caller is about to write
    return &line.keptView;
}

// A routing key is over a cell of the line; a report of any other cell is
// a fault of the line or the display, and the application never sees it.
bool outside_the_line(const key_event &key)
{
    if (key.type != KEY_ROUTING || (key.code >= 0 && key.code < lib.display.width)) return false;
    taktilo::log(4, "Routing key %d outside the %d cells dropped", key.code, lib.display.width);
    return true;
}

key_event translated(key_event key)
{
    if (outside_the_line(key)) return key_event{};
    if (key.type == KEY_DOTS) {
        key.code = taktilo::table::reverse[key.dots];
    } else if (key.type == KEY_DOTS_COMMAND) {
        key.type = KEY_COMMAND;
        key.code = CMD_CHORD_BASE + taktilo::table::reverse[key.dots];
    }
    taktilo::literary::typing(key);
    return key;
}

}  // namespace

display_info *taktilo::open_display() { return lib.open ? current_record() : nullptr; }
taktilo::ErrorText &taktilo::error_text() { return lib.error; }

extern "C" {

TAKTILO_API int taktilo_init(void)
try {
    line.worker.stop();  // a reconnection under way must not run beside a new open
    // A display still open is closed first: its port is released before
    // the configuration is read again.
    if (lib.module && !taktilo_close()) return 0;
    lib.open = false;
    forget_settings();
    lib.configUnreadable = false;
    bool extraUnread = false;
    const std::string filesRead = read_into(own_settings(), lib.problems, extraUnread, true);
    taktilo::log(6, "%s", versionText);
    // A file named on purpose that cannot be read: its text says why.
    if (extraUnread) return init_failed();

    if (!lib.device) lib.device = defaultDevice;
    if (lib.device->empty()) {
        lib.error.set("No braille device specified");
        return init_failed();
    }
    taktilo::log(6, "Braille device: %s", lib.device->c_str());

    if (!lib.driver) {
        // A configuration file that could not be read is the likelier
        // cause: its text stays.
        if (!lib.configUnreadable) {
            lib.error.set("No driver specified");
            lib.error.add_detail(" (braille-driver): " + filesRead);
        }
        taktilo::log(3, "No driver specified (braille-driver): %s", filesRead.c_str());
        return init_failed();
    }
    if (!loader::load(scheme, *lib.driver, lib.module, lib.driver_entries, displayEntries, lib.error)) {
        taktilo::log(3, "Error loading driver: %s", lib.error.full());
        return init_failed();
    }
    driverText.find(lib.module, "taktiloi");
    taktilo::log(6, "Braille driver: %s (%s)", lib.driver->c_str(), lib.driver_entries.identbrl());

    if (!load_table() || !taktilo::louis::configure(lib.textTable ? lib.textTable->c_str() : nullptr, lib.error) ||
        !taktilo::literary::configure(lib.literaryTable ? lib.literaryTable->c_str() : nullptr, lib.error)) {
        undo_open(false);
        return init_failed();
    }

    lib.display = display_info{};
    if (lib.driver_entries.tablebrl) lib.driver_entries.tablebrl(taktilo::table::translation.data());
    if (lib.driver_entries.unicodebrl)
        lib.driver_entries.unicodebrl(lib.textDisplay && strcasecmp(lib.textDisplay->c_str(), "unicode") == 0);
    driverText.clear();
    char ok = lib.driver_entries.initbrl(&lib.display, lib.device->c_str());
    if (!ok || lib.display.width <= 0 || lib.display.height <= 0 || !lib.display.dots || !lib.display.text) {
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
    taktilo::log(6, "Braille display: %d rows of %d cells.", lib.display.height, lib.display.width);

    lib.open = true;
    line.begin(lib.driver_entries.pollbrl);
    taktilo_display(versionText);
    lib.error.set("%s with %s backend / %d rows of %d cells", versionText, lib.driver_entries.identbrl(), lib.display.height,
                  lib.display.width);
    // Open, but what the files held amiss is not hidden.
    note_problems();
    return 1;
} catch (const std::bad_alloc &) {
    if (lib.module) undo_open(lib.display.dots || lib.display.text);
    lib.error.set("out of memory");
    return 0;
}

TAKTILO_API int taktilo_close(void)
{
    close_display();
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
    settle();
    if (line.gone) return key_event{};
    key_event key = lib.driver_entries.readbrl();
    if (key.type == KEY_NONE) check_line();
    return translated(key);
}

TAKTILO_API void taktilo_write(const char *text, int length)
{
    if (!lib.open) return;
    display_info *d = current_record();
    fill(d->text, d->dots, d->width * d->height, text, length);
}

TAKTILO_API void taktilo_filter(unsigned char dots, int position)
{
    if (!lib.open) return;
    display_info *d = current_record();
    if (position >= 0 && position < d->width * d->height) d->dots[position] |= dots;
}

TAKTILO_API void taktilo_render(void)
{
    if (!lib.open) return;
    settle();
    if (line.gone) return;  // the cells are shown when the display is back
    lib.driver_entries.writebrl(&lib.display);
    check_line();
}

TAKTILO_API void taktilo_display(const char *text)
{
    taktilo_write(text, text ? static_cast<int>(std::strlen(text)) : 0);
    taktilo_render();
}

TAKTILO_API int taktilo_size(void)
{
    if (lib.open) settle();
    return lib.display.width;
}

TAKTILO_API const char *taktilo_geterror(void)
{
    if (lib.open) settle();
    return lib.error.get();
}

TAKTILO_API const char *taktilo_geterrorfull(void)
{
    if (lib.open) settle();
    return lib.error.full();
}

TAKTILO_API int taktilo_checkconfig(char *buffer, int size)
try {
    std::optional<std::string> device, driver, table, textTable, reconnectSetting, literaryTable, textDisplay;
    std::string tablePlace, textTablePlace, literaryTablePlace;
    std::vector<std::string> problems;
    bool extraUnread = false;
    read_into(Settings{&device, &driver, &table, &textTable, &reconnectSetting, &tablePlace, &textTablePlace,
                       &literaryTable, &textDisplay, &literaryTablePlace},
              problems, extraUnread, false);
    // The tables as an init would load them.
    auto at = [](const std::string &place, const std::string &text) { return place.empty() ? text : place + ": " + text; };
    if (table) {
        std::string path, failure;
        if (!table_path(*table, path, failure)) {
            problems.push_back(at(tablePlace, failure));
        } else if (const std::string fault = table_fault(path); !fault.empty()) {
            problems.push_back(at(tablePlace, "Cannot read dot translation table '" + path + "': " + fault));
        }
    }
    if (textTable) {
        if (const std::string failure = taktilo::louis::compile_failure(textTable->c_str(), "text"); !failure.empty())
            problems.push_back(at(textTablePlace, failure));
    }
    if (literaryTable) {
        if (const std::string failure = taktilo::louis::compile_failure(literaryTable->c_str(), "literary");
            !failure.empty())
            problems.push_back(at(literaryTablePlace, failure));
    }
    return config::config_write_problems(problems, buffer, size);
} catch (const std::bad_alloc &) {
    return config::config_out_of_memory(buffer, size);
}

TAKTILO_API int taktilo_configure(const char *item, const char *operand)
try {
    if (!item) {
        fromCode.clear();
        return 1;
    }
    // Checked by the items themselves, into settings that are thrown away.
    std::optional<std::string> device, driver, table, textTable, reconnectSetting, literaryTable, textDisplay;
    std::string tablePlace, textTablePlace, literaryTablePlace;
    reading = Settings{&device, &driver, &table, &textTable, &reconnectSetting, &tablePlace, &textTablePlace,
                       &literaryTable, &textDisplay, &literaryTablePlace};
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

// Keys a wait reads past in one round (routing keys outside the line),
// so that a display sending nothing else cannot hold it past its time.
constexpr int droppedKeysPerRead = 64;

TAKTILO_API key_event taktilo_wait(int timeout_ms)
{
    if (!lib.open) return key_event{};
    settle();
    if (line.gone) {
        line.wait_gone(timeout_ms, settle);
        return key_event{};
    }
    key_event key{};
    int reason = 0;
    const auto outcome = waiting::wait_for_key(
        line.ready, timeout_ms,
        [&] {
            // A dropped key is read past: the driver may hold more behind it.
            for (int i = 0; i < droppedKeysPerRead; ++i) {
                key = lib.driver_entries.readbrl();
                if (key.type == KEY_NONE) return false;
                if (!outside_the_line(key)) return true;
            }
            key = key_event{};
            return false;
        },
        line_failure, reason);
    if (outcome == waiting::Outcome::key) return translated(key);
    if (outcome == waiting::Outcome::lineDown) went_down(reason);
    return key_event{};
}

TAKTILO_API int taktilo_descriptor(void) { return lib.open ? line.ready.descriptor() : -1; }

TAKTILO_API int taktilo_state(void)
{
    if (!lib.open) return TAKTILO_CLOSED;
    settle();
    if (!line.gone) return TAKTILO_CONNECTED;
    return line.worker.attempting() ? TAKTILO_RECONNECTING : TAKTILO_GONE;
}

// libltdl 2.4 no longer declares its allocator hooks; they are kept here,
// set to the C library's allocator, for callers that still refer to them.
TAKTILO_API void *(*lt_dlmalloc)(size_t) = std::malloc;
TAKTILO_API void *(*lt_dlrealloc)(void *, size_t) = std::realloc;
TAKTILO_API void (*lt_dlfree)(void *) = std::free;

}  // extern "C"

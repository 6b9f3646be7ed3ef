// taktilo-sim: a virtual braille device on a pseudo-terminal, for trying
// applications and drivers without the hardware.
//
//   taktilo-sim FAMILY [--model M] [--link PATH] [--script FILE] [--log FILE] [--pace]
//   taktilo-sim --list
//
// It prints the device path (a driver's "braille-device"), shows what the
// display shows as Unicode braille with its text line, and turns keys typed
// on the terminal, or the actions of a script, into the device's reports.
#include "tool/keymap.h"
#include "tool/render.h"
#include "tool/script.h"
#include "virtual_device.h"

#include <taktilo.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using sim::tool::Command;

// The signal handler does nothing but set this flag. The waiting loops poll it and the script
// player receives it, so a signal ends the run through the normal path, which restores the
// terminal and removes the link.
std::atomic<bool> stopRequested{false};

void on_signal(int) { stopRequested.store(true); }

// The stream is the caller's choice: standard output when help was asked for, standard error when
// the arguments were wrong.
void usage(std::FILE *out)
{
    std::fputs("usage: taktilo-sim FAMILY [--model M] [--link PATH] [--script FILE] [--log FILE] [--pace]\n"
               "       taktilo-sim --list\n"
               "Creates a virtual device of the family FAMILY (eu, al, ..., cp) on a pseudo-terminal,\n"
               "prints its path and shows what the display shows: the cells as Unicode braille and\n"
               "the text line where the device has one.\n"
               "  --model M      a model of the family (--list shows them)\n"
               "  --link PATH    a symbolic link to the device at PATH while it runs, so that a\n"
               "                 configuration file can name a fixed device\n"
               "  --script FILE  plays the actions of FILE, then exits\n"
               "  --log FILE     records every byte in both directions with its time\n"
               "  --pace         bytes take their time on the family's serial line (its speed,\n"
               "                 parity and stop bits), in both directions\n"
               "  --list         the families with their models and keys\n"
               "  --help, --version  this text, the version\n"
               "Keys typed on the terminal (interactive mode):\n",
               out);
    std::fputs(sim::tool::KEYMAP_HELP, out);
    std::fputs("Script lines (one action each; # starts a comment):\n"
               "  wait MS                          pause\n"
               "  chord DOTS                       a chord: 1-2-5, or hex 0x13 (bit n-1 = dot n)\n"
               "  type TEXT                        each character as its chord (built-in table)\n"
               "  routing N                        the routing key over cell N, from 0\n"
               "  key NAME                         a command or function key\n"
               "  byte N                           a raw byte, 0 to 255 (keyboards)\n"
               "  expect-refreshes N [TIMEOUT_MS]  wait until the display has taken N refreshes\n"
               "                                   in all (default 5000 ms), else fail\n"
               "The device goes away when the script ends: end it with a wait long enough for\n"
               "the host to read the last reports.\n"
               "Exit status: 0; 1 on errors; 2 for a malformed script line.\n",
               out);
}

void list_families(std::FILE *out)
{
    for (const auto &[code, info] : sim::families()) {
        std::fprintf(out, "%-4s%s\n", code.c_str(), info.name.c_str());
        std::string error;
        // Models and keys are asked of an emulator, so one of the default model is made for each
        // family; where that fails, the family keeps just its name line.
        auto emulator = sim::make(code, {}, error);
        if (!emulator) continue;
        std::string models, keys;
        // The first entry brings a space and the later ones a comma, which gives " ht40, ht80" to
        // follow "models:" directly.
        for (const auto &m : emulator->models()) models += (models.empty() ? " " : ", ") + m;
        for (const auto &k : emulator->keys()) keys += " " + k.first;
        std::string real;
        for (const auto &m : emulator->real_models()) real += (real.empty() ? " " : ", ") + m;
        if (!models.empty()) std::fprintf(out, "    models:%s\n", models.c_str());
        if (!real.empty()) std::fprintf(out, "    real devices:%s\n", real.c_str());
        if (!keys.empty()) std::fprintf(out, "    keys:%s\n", keys.c_str());
    }
}

// The terminal in raw mode while the tool reads keys, restored on every exit.
class RawTerminal {
public:
    bool enter()
    {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return false;
        termios raw = saved_;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | ISTRIP);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
        return active_;
    }
    void restore()
    {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        active_ = false;
    }
    bool active() const { return active_; }
    ~RawTerminal() { restore(); }

private:
    termios saved_{};
    bool active_ = false;
};

// Standard output: lines that stay, and below them, on a terminal whose
// foreground the tool has, the display (and the interactive prompt) redrawn
// in place. Elsewhere (a file, a pipe, a terminal that the tool shares with
// the shell from the background) every change is a line of its own, ended
// with a newline.
class Output {
public:
    Output(std::string prefix, bool tty) : prefix_(std::move(prefix)), tty_(tty) {}

    void line(const std::string &text)
    {
        std::lock_guard lock(mutex_);
        if (!in_place()) {
            plain(text);
            return;
        }
        erase();
        std::fputs((prefix_ + text + "\n").c_str(), stdout);
        draw();
    }

    void screen(const std::string &text)
    {
        std::lock_guard lock(mutex_);
        screen_ = text;
        if (!in_place()) {
            plain(text);
            return;
        }
        erase();
        draw();
    }

    void prompt(const std::string &text)
    {
        std::lock_guard lock(mutex_);
        prompt_ = text;
        if (!in_place()) return;
        erase();
        draw();
    }

    // Leaves what is shown in place and ends its line.
    void finish()
    {
        std::lock_guard lock(mutex_);
        if (tty_ && rows_ > 0) std::fputs("\n", stdout);
        // With no rows on record, a later erase() leaves the finished block alone.
        rows_ = 0;
        std::fflush(stdout);
    }

private:
    // Whether the display is redrawn in place: on a terminal, while the
    // tool's process group is its foreground (the shell's lines do not
    // come between).
    bool in_place() const { return tty_ && ::tcgetpgrp(STDOUT_FILENO) == ::getpgrp(); }

    // A line that stays, after ending the one drawn in place before the
    // tool left the foreground.
    void plain(const std::string &text)
    {
        if (rows_ > 0) std::fputs("\n", stdout);
        rows_ = 0;
        std::fputs((prefix_ + text + "\n").c_str(), stdout);
        std::fflush(stdout);
    }

    // The width in columns, 80 where the terminal does not tell. It is never 0, which draw()
    // relies on when it divides by it.
    int terminal_columns() const
    {
        winsize size{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
        return 80;
    }

    // Expects the lock to be held and the cursor on the last row of the block. With rows_ at 3 it
    // returns to column one, goes up 2 rows and clears from there to the end of the screen.
    void erase()
    {
        if (!tty_ || rows_ == 0) return;
        std::fputs("\r", stdout);
        // Skipped for a single row, because terminals take a count of 0 in this sequence as 1 and
        // would climb into the lines that stay.
        if (rows_ > 1) std::fprintf(stdout, "\x1b[%dA", rows_ - 1);
        std::fputs("\x1b[J", stdout);
        rows_ = 0;
    }

    // Expects the lock to be held and erase() to have run, since rows_ is added to from 0. No
    // newline follows the last line, so the cursor stays inside the block for the next erase().
    void draw()
    {
        if (!tty_ || (screen_.empty() && prompt_.empty())) {
            std::fflush(stdout);
            return;
        }
        std::vector<std::string> lines{prefix_ + screen_};
        if (!prompt_.empty()) lines.push_back(prefix_ + prompt_);
        const std::size_t width = static_cast<std::size_t>(terminal_columns());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) std::fputs("\n", stdout);
            std::fputs(lines[i].c_str(), stdout);
            std::size_t cols = sim::tool::columns(lines[i]);
            // Rows the line takes once the terminal wraps it, rounded up: at width 80, 80 columns
            // give 1 row and 81 give (81 + 79) / 80 = 2. An empty line still takes one.
            rows_ += static_cast<int>(cols == 0 ? 1 : (cols + width - 1) / width);
        }
        std::fflush(stdout);
    }

    std::mutex mutex_;
    std::string prefix_;
    bool tty_;
    std::string screen_;
    std::string prompt_;
    int rows_ = 0;
};

// Frames the device dropped, shown as they happen.
class ProblemWatch {
public:
    // Polls from a thread of its own until destroyed, so the device and the output must both
    // outlive this object.
    ProblemWatch(const sim::VirtualDevice &device, Output &out)
        : thread_([this, &device, &out] {
              std::size_t shown = 0;
              for (bool last = false; !last;) {
                  // Read before the problems are fetched: once the flag is seen set, one more full
                  // pass follows, so problems recorded before the destructor ran are still
                  // printed.
                  last = done_.load();
                  auto problems = device.problems();
                  // shown persists between passes, so each pass prints just the entries added
                  // since the one before.
                  for (; shown < problems.size(); ++shown) out.line("! dropped: " + problems[shown]);
                  if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    // May block for the rest of a 100 ms sleep, then for the last pass.
    ~ProblemWatch()
    {
        done_.store(true);
        thread_.join();
    }

private:
    // Must stay declared before thread_: members are initialized in this order, and the thread
    // reads the flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// An empty string means that the option was not given, so an empty value on the command line
// counts as none.
struct Arguments {
    std::string family, model, link, script, log;
    bool list = false, help = false, version = false, pace = false;
};

// Returns false on an unknown option, a missing value, an empty argument or a second family name.
// When an option is repeated, the last value wins.
bool parse_arguments(int argc, char **argv, Arguments &args)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument whatever it looks like and steps i past it: in "--model --list",
        // "--list" is the model.
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (a == "--model") {
            if (!value(args.model)) return false;
        } else if (a == "--link") {
            if (!value(args.link)) return false;
        } else if (a == "--script") {
            if (!value(args.script)) return false;
        } else if (a == "--log") {
            if (!value(args.log)) return false;
        } else if (a == "--pace") {
            args.pace = true;
        } else if (a == "--list") {
            args.list = true;
        } else if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--version") {
            args.version = true;
        } else if (!a.empty() && a[0] != '-' && args.family.empty()) {
            args.family = a;
        } else {
            return false;
        }
    }
    return true;
}

// The link a configuration names; an existing link is replaced, anything else is kept.
bool make_link(const std::string &link, const std::string &target)
{
    struct stat st{};
    // lstat() looks at the link itself, so a link whose target is gone, as after a run that was
    // killed, is found and replaced too.
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::fprintf(stderr, "taktilo-sim: %s exists and is not a symbolic link\n", link.c_str());
            return false;
        }
        ::unlink(link.c_str());
    }
    // symlink() refuses an existing name, which is why an old link is removed first.
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        std::fprintf(stderr, "taktilo-sim: cannot make the link %s: %s\n", link.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// Does nothing when the path is gone or is no longer a link, since readlink() then fails.
void remove_link(const std::string &link, const std::string &target)
{
    char buffer[4096];
    // readlink() adds no terminator; one byte is held back for the zero written below.
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return;
    buffer[n] = '\0';
    if (target == buffer) ::unlink(link.c_str());  // only our own link, not one a later run made
}

void install_signal_handlers()
{
    struct sigaction action{};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a wait for input returns at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
    // Writing to a closed pipe then fails with an error instead of killing the process before its
    // cleanup.
    std::signal(SIGPIPE, SIG_IGN);
}

// Whether the tool's process group has the terminal: started with `&` (or
// put there by the shell's bg) it has not, and a read from the terminal or
// a change of its modes would stop it.
bool in_foreground()
{
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Keys typed on the terminal until Ctrl-D, Ctrl-C or a signal. The terminal
// is read, and in raw mode, only while the tool is in the foreground; in
// the background the device goes on and the terminal stays the shell's.
void interactive(sim::VirtualDevice &device, Output &out)
{
    // Leaving raw mode from the background must not stop the tool.
    std::signal(SIGTTOU, SIG_IGN);
    RawTerminal terminal;
    sim::tool::Keymap keymap;
    const std::string hint = "keys: type for chords, /N routing, :NAME keys (:help), =DOTS, #N bytes, Ctrl-D quits";
    const std::string family(device.emulator().family());
    while (!stopRequested.load()) {
        if (!in_foreground()) {
            if (terminal.active()) {
                terminal.restore();
                out.prompt("");
            }
            ::poll(nullptr, 0, 100);
            continue;
        }
        if (!terminal.active()) {
            terminal.enter();
            out.prompt(keymap.pending().empty() ? hint : "> " + keymap.pending());
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        std::uint8_t buffer[64];
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || (errno == EIO && !in_foreground()))) continue;
        if (n <= 0) return;  // the terminal went away
        for (ssize_t i = 0; i < n; ++i) {
            auto command = keymap.feed(buffer[i]);
            if (!command) continue;
            std::string done, failed;
            switch (command->kind) {
            case Command::Kind::Quit: return;
            case Command::Kind::Character: {
                auto c = static_cast<unsigned char>(command->value);
                std::uint8_t dots = taktilo_ascii2braille(c);
                if (device.chord(dots))
                    done = sim::tool::describe_chord(dots, c);
                else if (device.byte(c))
                    done = "byte " + std::to_string(c);
                else
                    failed = "the " + family + " device takes neither chords nor bytes";
                break;
            }
            case Command::Kind::Chord:
                if (device.chord(static_cast<std::uint8_t>(command->value)))
                    done = sim::tool::describe_chord(static_cast<std::uint8_t>(command->value));
                else
                    failed = "the " + family + " device has no braille keys";
                break;
            case Command::Kind::Routing:
                if (device.routing(command->value))
                    done = "routing " + std::to_string(command->value);
                else
                    failed = "the " + family + " device has no routing key " + std::to_string(command->value);
                break;
            case Command::Kind::Key:
                if (device.key(command->text))
                    done = "key " + command->text;
                else
                    failed = "the " + family + " device has no key '" + command->text + "' (:help lists them)";
                break;
            case Command::Kind::Byte:
                if (device.byte(static_cast<std::uint8_t>(command->value)))
                    done = "byte " + std::to_string(command->value);
                else
                    failed = "the " + family + " device takes no raw bytes";
                break;
            case Command::Kind::Help: {
                auto keys = device.emulator().keys();
                if (keys.empty()) out.line("the " + family + " device has no named keys");
                for (const auto &[name, description] : keys) {
                    std::string padded = name;
                    padded.resize(std::max<std::size_t>(padded.size() + 1, 12), ' ');
                    out.line(":" + padded + description);
                }
                break;
            }
            case Command::Kind::Error: failed = command->text; break;
            }
            if (!done.empty()) out.line("> " + done);
            if (!failed.empty()) out.line("! " + failed);
        }
        out.prompt(keymap.pending().empty() ? hint : "> " + keymap.pending());
    }
}

int run(const Arguments &args)
{
    std::vector<sim::tool::Action> actions;
    if (!args.script.empty()) {
        std::ifstream in(args.script, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "taktilo-sim: cannot read the script %s\n", args.script.c_str());
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        try {
            actions = sim::tool::parse_script(text.str());
        } catch (const sim::tool::ScriptError &e) {
            std::fprintf(stderr, "taktilo-sim: %s: %s\n", args.script.c_str(), e.what());
            return 2;
        }
    }

    std::string error;
    auto emulator = sim::make(args.family, sim::Options{args.model}, error);
    if (!emulator) {
        std::fprintf(stderr, "taktilo-sim: %s\n", error.c_str());
        if (!sim::families().count(args.family)) {
            std::fputs("families:\n", stderr);
            list_families(stderr);
        }
        return 1;
    }
    const std::string name = sim::families().at(args.family).name;

    Output out("[virtual " + args.family + "] ", ::isatty(STDOUT_FILENO) == 1);
    std::unique_ptr<sim::VirtualDevice> device;
    try {
        device = std::make_unique<sim::VirtualDevice>(std::move(emulator), args.log,
                                                      args.pace ? sim::Pace::line : sim::Pace::none);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "taktilo-sim: %s\n", e.what());
        return 1;
    }
    install_signal_handlers();
    sim::VirtualDevice *d = device.get();
    device->on_change([&out, d] { out.screen(sim::tool::screen_line(d->screen())); });

    out.line(name + " on " + device->path());
    if (!args.log.empty()) out.line("log " + args.log);
    // The link last: a host that finds it finds the device ready.
    if (!args.link.empty()) {
        if (!make_link(args.link, device->path())) {
            device->on_change(nullptr);
            return 1;
        }
        out.line("link " + args.link + " -> " + device->path());
    }
    if (::isatty(STDOUT_FILENO) == 1) out.screen(sim::tool::screen_line(device->screen()));

    int status = 0;
    auto watch = std::make_unique<ProblemWatch>(*device, out);
    if (!args.script.empty()) {
        sim::tool::PlayHooks hooks{[](unsigned char c) { return taktilo_ascii2braille(c); },
                                   [&out](const std::string &text) { out.line("> " + text); }};
        std::string failure = sim::tool::play(actions, *device, hooks, stopRequested);
        if (!failure.empty()) {
            std::fprintf(stderr, "taktilo-sim: %s: %s\n", args.script.c_str(), failure.c_str());
            status = 1;
        }
    } else if (::isatty(STDIN_FILENO) == 1) {
        interactive(*device, out);
    } else {
        while (!stopRequested.load()) ::poll(nullptr, 0, 100);
    }

    watch.reset();  // shows the last ones
    device->on_change(nullptr);
    out.prompt("");
    out.finish();
    if (!args.link.empty()) remove_link(args.link, device->path());
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    Arguments args;
    if (!parse_arguments(argc, argv, args)) {
        usage(stderr);
        return 1;
    }
    // Help wins over the version, the version over the list, and all three over a family given
    // beside them.
    if (args.help) {
        usage(stdout);
        return 0;
    }
    if (args.version) {
        std::printf("taktilo-sim (libtaktilo) %s\n", TAKTILO_SIM_VERSION);
        return 0;
    }
    if (args.list) {
        list_families(stdout);
        return 0;
    }
    // Reached when no argument asked for anything, for instance with an empty command line; it
    // counts as an error, hence standard error and status 1.
    if (args.family.empty()) {
        usage(stderr);
        return 1;
    }
    return run(args);
}

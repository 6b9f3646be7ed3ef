// BrlAPI: the display that a BRLTTY server drives, shared with the screen
// reader, on this machine or across the network. The device setting names the
// server in BrlAPI's notation; the cells go out as dots, and the server's
// commands and key symbols come back as our key events.
//
// A connection that breaks never ends or blocks the application: our own
// exception handler replaces BrlAPI's (which aborts), a server that stops
// answering is given up after a bound (2 s in the open, 500 ms in a refresh
// or a read), and from then on reads give KEY_NONE, refreshes do nothing and
// checkbrl() reports 0.
#include "brl_driver.h"
#include "cells.h"
#include "log_sink.h"
#include "protocol.h"
#include "support.h"

#include <brlapi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

BRL_EXPORT int pollbrl(void);
BRL_EXPORT int checkbrl(void);
BRL_EXPORT void tablebrl(const unsigned char *translation);

namespace {

// BrlAPI writes to its socket with plain send(): to a server that has gone
// away that raises SIGPIPE, which by default ends the process. Every entry
// point holds SIGPIPE blocked while it calls BrlAPI and takes back a SIGPIPE
// that its own calls raised, so that the application never sees one; a
// SIGPIPE that was pending before stays pending.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        pendingBefore_ = pending();
    }
    ~NoSigpipe()
    {
        if (!pendingBefore_ && pending()) {
            const timespec now{0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    NoSigpipe(const NoSigpipe &) = delete;
    NoSigpipe &operator=(const NoSigpipe &) = delete;

private:
    static bool pending()
    {
        sigset_t set;
        sigemptyset(&set);
        return sigpending(&set) == 0 && sigismember(&set, SIGPIPE) == 1;
    }
    sigset_t pipe_{};
    sigset_t previous_{};
    bool pendingBefore_ = false;
};

// libbrlapi waits for its server without a bound: before each packet it
// reads it polls the socket with no timeout, it reads whole packets with
// blocking reads, and brlapi__openConnection makes its socket itself, out of
// our reach until it returns. A socket timeout does not help (the poll comes
// first), and interrupting it with a signal would take a handler of the
// application's process. So a watchdog thread of ours guards each call that
// waits for the server: when the call has not returned by its deadline, the
// watchdog shuts the connection's socket down (shutdown(), never close():
// the descriptor stays libbrlapi's, which closes it). libbrlapi's poll and
// reads then meet the end of the stream and the call returns with an error;
// a TCP connect under way is given up as well. The socket is the handle's
// (brlapi__getFileDescriptor), which an open under way gives from the moment
// it has made the socket (-1 before and after a failed open), and it is
// checked to be a socket before it is shut down. Only a name lookup (a host
// name in the device setting) stays outside the watchdog's reach.
class Watchdog {
public:
    // Starts the thread, with every signal blocked in it: 0, or the
    // system's reason why no thread could be made.
    int start()
    {
        if (running_) return 0;
        stopping_ = false;
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        const int error = pthread_create(&thread_, nullptr, &Watchdog::run, this);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        running_ = error == 0;
        return error;
    }
    void stop()
    {
        if (!running_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        pthread_join(thread_, nullptr);
        running_ = false;
    }

    // Guards `handle`'s connection for `ms` milliseconds, until the guard
    // ends; end() tells whether the watchdog shut it down.
    class Guard {
    public:
        Guard(Watchdog &watchdog, brlapi_handle_t *handle, int ms) : watchdog_(watchdog)
        {
            {
                std::lock_guard<std::mutex> lock(watchdog_.mutex_);
                watchdog_.handle_ = handle;
                watchdog_.deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                watchdog_.fired_ = false;
            }
            watchdog_.wake_.notify_one();
        }
        ~Guard() { end(); }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        // Ends the guard; true when the deadline passed and the socket was
        // shut down.
        bool end()
        {
            std::lock_guard<std::mutex> lock(watchdog_.mutex_);
            watchdog_.handle_ = nullptr;
            return watchdog_.fired_;
        }

    private:
        Watchdog &watchdog_;
    };

private:
    static void *run(void *self)
    {
        static_cast<Watchdog *>(self)->watch();
        return nullptr;
    }
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            if (!handle_ || fired_) {
                wake_.wait(lock);
                continue;
            }
            const auto deadline = deadline_;
            if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && handle_ && !fired_ &&
                deadline_ == deadline) {
                const int fd = brlapi__getFileDescriptor(handle_);
                struct stat st {};
                if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) ::shutdown(fd, SHUT_RDWR);
                fired_ = true;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    pthread_t thread_{};
    bool running_ = false;
    bool stopping_ = false;
    brlapi_handle_t *handle_ = nullptr;  // guarded while set
    std::chrono::steady_clock::time_point deadline_;
    bool fired_ = false;
};

// How long the server may take to answer: in the open, for each exchange
// (its first answer, the display's size, the terminal); and in a refresh or
// a read, for the whole call.
constexpr int openAnswerMs = 2000;
constexpr int callAnswerMs = 500;

struct State {
    Watchdog watchdog;
    brlapi_handle_t *handle = nullptr;
    bool opened = false;     // brlapi__openConnection succeeded; closeConnection due
    bool connected = false;  // until the connection breaks
    int descriptor = -1;
    char host[100] = "";  // the server as the messages show it
    support::Cells buffers;
    support::Bytes patterns;  // the cells as UTF-8 braille patterns, for the refresh
};
State state;

// The library's translation table, handed over by tablebrl; without it (a
// caller that does not hand one over) typed characters give no dots.
const unsigned char *ba_translation = nullptr;

unsigned char dots_of_character(unsigned char c) { return ba_translation ? ba_translation[c] : 0; }

constexpr int ignoredPerRead = 64;  // key codes without a meaning for us, per readbrl

// A cell goes to the server as the Unicode braille pattern U+2800 + dots
// (bit n-1 = dot n there as here), three bytes in UTF-8.
constexpr unsigned braillePatterns = 0x2800;
constexpr int patternBytes = 3;

const char *reason() { return brlapi_strerror(&brlapi_error); }

// BrlAPI's reason for a failed lookup or system call, without the name of
// the call ("connect: ", "resolve: ").
const char *bare_reason()
{
    if (brlapi_errno == BRLAPI_ERROR_GAIERR && brlapi_error.gaierrno != EAI_SYSTEM)
        return gai_strerror(brlapi_error.gaierrno);
    if (brlapi_errno == BRLAPI_ERROR_LIBCERR || brlapi_errno == BRLAPI_ERROR_GAIERR)
        return std::strerror(brlapi_libcerrno);
    return reason();
}

// The open failed before anything answered: the host is unknown, or nothing
// takes connections there.
bool no_server()
{
    return brlapi_errno == BRLAPI_ERROR_GAIERR ||
           (brlapi_errno == BRLAPI_ERROR_LIBCERR && brlapi_error.errfun && std::strcmp(brlapi_error.errfun, "connect") == 0);
}

// The server of a process that may not take BrlAPI's default from its
// environment: the local one, as BrlAPI's default is without BRLAPI_HOST.
constexpr const char *localServer = ":0";

// The server closed the connection, or a call on it failed for good.
void lost(const char *what)
{
    if (state.connected) support::log(3, "BrlAPI connection to %s lost (%s): %s", state.host, what, reason());
    state.connected = false;
}

// A call of a refresh or a read that the watchdog ended: the server has
// stopped answering, and the connection is given up.
void unanswered(const char *what)
{
    if (state.connected) {
        support::log(3, "BrlAPI connection to %s lost (%s): no answer within %d ms", state.host, what, callAnswerMs);
        support::seterror("No BrlAPI answer from %s within %d ms", state.host, callAnswerMs);
    }
    state.connected = false;
}

// An error packet from the server, reported in a later call. The connection
// is no longer usable; the call that met it returns an error of its own.
void BRLAPI_STDCALL on_exception(brlapi_handle_t *handle, int error, brlapi_packetType_t type, const void *packet,
                                 size_t size)
{
    char text[100];
    brlapi__strexception(handle, text, sizeof text, error, type, packet, size);
    support::log(3, "BrlAPI exception: %s", text);
    state.connected = false;
}

// A failed call that does not mean the connection is gone: a signal or a
// parameter notification interrupted it.
bool interrupted() { return brlapi_errno == BRLAPI_ERROR_LIBCERR && brlapi_libcerrno == EINTR; }

void release()
{
    // Closing sends the server nothing that it must answer: no guard.
    if (state.opened) brlapi__closeConnection(state.handle);
    state.watchdog.stop();
    state.opened = false;
    state.connected = false;
    state.descriptor = -1;
    std::free(state.handle);
    state.handle = nullptr;
    state.buffers.release();
    state.patterns.release();
}

char fail(display_info *info)
{
    closebrl(info);
    return 0;
}

}  // namespace

BRL_EXPORT const char *identbrl(void) { return "BrlAPI"; }

BRL_EXPORT char initbrl(display_info *info, const char *device)
{
    NoSigpipe guard;
    release();
    const std::optional<std::string> server = ba::server_host(device);
    if (!server) {
        support::seterror("BrlAPI's sockets are %s/N, not %s", BRLAPI_SOCKETPATH, device);
        return 0;
    }
    const bool configured = !server->empty();
    state.handle = static_cast<brlapi_handle_t *>(std::malloc(brlapi_getHandleSize()));
    if (!state.handle) {
        support::seterror("%s", std::strerror(errno));
        return 0;
    }
    // The watchdog reads the handle's descriptor while the open makes it: -1
    // until then.
    std::memset(static_cast<void *>(state.handle), 0xFF, brlapi_getHandleSize());
    if (const int error = state.watchdog.start()) {
        support::seterror("Cannot start the BrlAPI watchdog: %s", std::strerror(error));
        return fail(info);
    }

    // A process with elevated privileges has its caller's environment, from
    // which BrlAPI's own defaults take the server (BRLAPI_HOST) and the key
    // (BRLAPI_AUTH): the caller could have a key file that only the
    // privileges can read sent to a server of the caller's choosing. Such a
    // process names both: the configured server, else the local one, and
    // BrlAPI's default key file.
    const bool elevated = !taktilo::logging::switches_allowed();
    brlapi_connectionSettings_t wanted{elevated ? BRLAPI_DEFAUTH : nullptr,
                                       configured ? server->c_str() : elevated ? localServer : nullptr};
    brlapi_connectionSettings_t actual{nullptr, nullptr};
    bool unanswered = false;
    {
        Watchdog::Guard bound(state.watchdog, state.handle, openAnswerMs);
        state.descriptor = brlapi__openConnection(state.handle, &wanted, &actual);
        unanswered = bound.end();
    }
    std::snprintf(state.host, sizeof state.host, "%s",
                  configured ? device : actual.host ? actual.host : "its default");
    // An open that the watchdog ended as it was done has a socket that is
    // shut down: it is given up as well.
    state.opened = state.descriptor >= 0;
    if (unanswered) {
        support::seterror("No BrlAPI answer from %s within %d ms", state.host, openAnswerMs);
        return fail(info);
    }
    if (state.descriptor < 0) {
        state.descriptor = -1;
        if (no_server())
            support::seterror_fitted("No BrlAPI server answers at %1$s: %2$s", "No BrlAPI server answers (%2$s) at %1$s", state.host,
                                     bare_reason());
        else
            support::seterror_fitted("Cannot connect to BrlAPI at %1$s: %2$s", "Cannot connect to BrlAPI (%2$s) at %1$s", state.host,
                                     reason());
        return fail(info);
    }
    state.connected = true;
    brlapi__setExceptionHandler(state.handle, on_exception);

    unsigned width = 0, height = 0;
    int got = 0;
    {
        Watchdog::Guard bound(state.watchdog, state.handle, openAnswerMs);
        got = brlapi__getDisplaySize(state.handle, &width, &height);
        unanswered = bound.end();
    }
    if (unanswered) {
        support::seterror("No BrlAPI answer from %s within %d ms", state.host, openAnswerMs);
        return fail(info);
    }
    if (got < 0) {
        support::seterror_fitted("Cannot get the display size from BrlAPI at %1$s: %2$s",
                                 "Cannot get the display size from BrlAPI (%2$s) at %1$s", state.host, reason());
        return fail(info);
    }
    switch (ba::check_size(width, height)) {
    case ba::Size::ok: break;
    case ba::Size::empty:
        support::seterror("BrlAPI at %s has no display (%ux%u cells)", state.host, width, height);
        return fail(info);
    case ba::Size::tooLarge:
        support::seterror("BrlAPI at %s reports %ux%u cells, more than %u", state.host, width, height,
                          ba::maxCells);
        return fail(info);
    }

    // The terminal as BrlAPI finds it (WINDOWID, CONTROLVT, the controlling
    // terminal), with BRLTTY's commands rather than the driver's own keys.
    int tty = 0;
    {
        Watchdog::Guard bound(state.watchdog, state.handle, openAnswerMs);
        tty = brlapi__enterTtyMode(state.handle, BRLAPI_TTY_DEFAULT, nullptr);
        unanswered = bound.end();
    }
    if (unanswered) {
        support::seterror("No BrlAPI answer from %s within %d ms", state.host, openAnswerMs);
        return fail(info);
    }
    if (tty < 0) {
        if (brlapi_errno == BRLAPI_ERROR_UNKNOWNTTY)
            support::seterror("No terminal for BrlAPI at %s: set CONTROLVT=N", state.host);
        else
            support::seterror_fitted("Cannot take a terminal at BrlAPI %1$s: %2$s", "Cannot take a terminal (%2$s) at BrlAPI %1$s",
                                     state.host, reason());
        return fail(info);
    }

    // Chords typed on the display are asked for as dots, for our table to
    // give them meaning. A server may still send them as characters of its own
    // table (BRLTTY does with its Virtual driver); those take the path of
    // typed characters.
    const brlapi_param_retainDots_t retain = 1;
    char driver[64] = "";
    {
        Watchdog::Guard bound(state.watchdog, state.handle, openAnswerMs);
        if (brlapi__setParameter(state.handle, BRLAPI_PARAM_RETAIN_DOTS, 0, BRLAPI_PARAMF_LOCAL, &retain,
                                 sizeof retain) < 0)
            support::log(5, "BrlAPI at %s keeps typed dots as characters: %s", state.host, reason());
        if (brlapi__getDriverName(state.handle, driver, sizeof driver) < 0) driver[0] = '\0';
        unanswered = bound.end();
    }
    if (unanswered) {
        support::seterror("No BrlAPI answer from %s within %d ms", state.host, openAnswerMs);
        return fail(info);
    }

    const std::size_t cells = std::size_t{width} * height;
    if (!state.buffers.allocate(cells) || !state.patterns.allocate(cells * patternBytes)) return fail(info);
    support::log(6, "BrlAPI at %s: %s, %ux%u cells, terminal %d", state.host, driver, width, height, tty);

    state.buffers.hand_out(info, static_cast<int>(width), static_cast<int>(height));
    return 1;
}

BRL_EXPORT void closebrl(display_info *info)
{
    NoSigpipe guard;
    // Closing the connection gives the terminal back; nothing here waits for
    // an answer from a server that may have stopped answering.
    release();
    support::release_display(info, state.buffers, support::WidthAfterClose::Cleared);
}

BRL_EXPORT void writebrl(display_info *info)
{
    if (!state.connected || !info || info->dots != state.buffers.dots) return;
    NoSigpipe guard;
    // The display may have changed its size since the open (BRLTTY takes
    // another display, or the display reports a new size); the server refuses
    // a region beyond the display and drops the connection for it. So the
    // refresh covers our cells as far as the display has room for them now.
    // On a display that grew, the cells beyond ours stay as the server has
    // them: BRLTTY 6.5 ends when a client fills a display that grew. The size
    // is asked of the server each time: libbrlapi's getDisplaySize keeps the
    // size of the open.
    // The server answers within callAnswerMs, or the connection is given up.
    Watchdog::Guard bound(state.watchdog, state.handle, callAnswerMs);
    unsigned width = 0, height = 0;
    brlapi_param_displaySize_t size{};
    if (brlapi__getParameter(state.handle, BRLAPI_PARAM_DISPLAY_SIZE, 0, BRLAPI_PARAMF_GLOBAL, &size, sizeof size) < 0) {
        if (bound.end()) unanswered("refresh");
        else if (!interrupted()) lost("refresh");
        return;
    }
    width = size.columns;
    height = size.rows;
    if (ba::check_size(width, height) != ba::Size::ok) {
        support::log(5, "BrlAPI at %s: display of %ux%u cells, refresh left out", state.host, width, height);
        return;
    }
    const int shown = static_cast<int>(std::min(state.buffers.count, std::size_t{width} * height));
    char *const patterns = reinterpret_cast<char *>(state.patterns.data);
    char *out = patterns;
    for (int i = 0; i < shown; ++i) {
        const unsigned cp = braillePatterns + state.buffers.dots[i];
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    brlapi_writeArguments_t arguments = BRLAPI_WRITEARGUMENTS_INITIALIZER;
    arguments.regionBegin = 1;
    arguments.regionSize = shown;
    arguments.text = patterns;
    arguments.textSize = shown * patternBytes;
    arguments.charset = "UTF-8";
    if (brlapi__write(state.handle, &arguments) < 0) {
        if (bound.end()) unanswered("refresh");
        else if (!interrupted()) lost("refresh");
    }
}

BRL_EXPORT key_event readbrl(void)
{
    if (!state.connected) return key_event{};
    NoSigpipe guard;
    // One event per call; codes that mean nothing to us are consumed here, so
    // that they do not stand in front of the next key. Bounded, so that a
    // server that sends nothing but such codes cannot hold the call; and a
    // packet that comes only in part holds it no longer than callAnswerMs.
    Watchdog::Guard bound(state.watchdog, state.handle, callAnswerMs);
    for (int i = 0; i < ignoredPerRead; ++i) {
        brlapi_keyCode_t code = 0;
        const int got = brlapi__readKeyWithTimeout(state.handle, 0, &code);
        if (got < 0) {
            if (bound.end()) unanswered("read");
            else if (!interrupted()) lost("read");
            return key_event{};
        }
        if (got == 0) return key_event{};
        key_event key = ba::translate(code, static_cast<int>(state.buffers.count), dots_of_character);
        if (key.type != KEY_NONE) return key;
        support::log(6, "BrlAPI key %016" PRIx64 " ignored", static_cast<std::uint64_t>(code));
    }
    return key_event{};
}

BRL_EXPORT void setbrlstat(const unsigned char *) {}

// Typed characters become the dots that the library's table in force gives
// them, so that the library's reverse table turns them back into the same
// characters.
BRL_EXPORT void tablebrl(const unsigned char *translation) { ba_translation = translation; }

// The connection's socket. Keys that came in while a refresh waited for the
// server's answer are held inside libbrlapi, not in the socket: read until
// KEY_NONE before waiting on it.
BRL_EXPORT int pollbrl(void) { return state.connected ? state.descriptor : -1; }

BRL_EXPORT int checkbrl(void) { return state.connected ? 1 : 0; }

// Taking a device back after its line went down, shared by the display and
// keyboard libraries.
//
// A small worker thread owns the plug-in from the moment the line is found
// down until the device is back: it closes the plug-in and runs its open
// again, about once a second, while the application's calls see the
// device as gone (or reconnecting while an open runs) and never call into
// the plug-in. When an open succeeds the worker raises the descriptor
// set's event and ends; the application's next call takes the plug-in back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "waiting.h"

namespace config {
struct Reader;
}

namespace reconnect {

// Between the end of one attempt and the start of the next, and between
// the loss and the first attempt.
inline constexpr int periodMs = 1000;

class Worker {
public:
    static constexpr int noteSize = 100;

    Worker() = default;
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the thread: `attempt` runs there a period after the start and
    // a period after every attempt that returned false, until one returns
    // true (then `ready`'s event is raised) or stop() is called. False when
    // the system gives no thread (a process limit, no memory): the device
    // then stays gone. At the process's exit the thread is stopped before
    // the libraries' and plug-ins' static objects go, which its attempts use.
    bool start(std::function<bool()> attempt, const waiting::Readiness &ready) noexcept;

    // Asks the thread to end and joins it; an attempt under way ends first.
    void stop();

    bool running() const { return thread_.joinable(); }
    // An attempt is under way.
    bool attempting() const { return attempting_.load(); }
    // The last attempt succeeded and the thread has ended: it is joined
    // here, and the plug-in belongs to the caller again.
    bool back();

    // A message of the worker for the library's error text (`what` and
    // `detail` joined, cut to the text's size), taken once into `text`.
    void note(const char *what, const char *detail) noexcept;
    bool take_note(char (&text)[noteSize]) noexcept;

    // After the close: a later start (with the plug-in loaded again, its
    // objects made anew) arranges the stop at the exit again.
    void forget_exit() { exitArranged_ = false; }

private:
    void run(const std::function<bool()> &attempt, const waiting::Readiness &ready);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> attempting_{false};
    std::atomic<bool> back_{false};
    char note_[noteSize] = {};
    bool noted_ = false;
    bool exitArranged_ = false;
};

// The reconnect item of a configuration ("braille-reconnect",
// "board-reconnect"): yes/on/true/1 or no/off/false/0, any case. Stores
// the operand in `setting`, or refuses another one as a faulty line
// (result 2, the setting left unset).
int set_switch(config::Reader &reader, std::optional<std::string> &setting, const char *operand);
// True when the setting turns reconnecting off; unset means on.
bool switched_off(const std::optional<std::string> &setting);

// What a plug-in's optional line check says: 0 while the line is up (or
// the plug-in cannot tell, `check` null); else the system's reason it left
// in errno, or -1 when it gave none.
int line_failure(int (*check)(void));

// The text for a line that went down: the system's reason, else the
// driver's own error text, else the system's text for EIO.
const char *gone_reason(int reason, const char *(*driverError)(void));

// A device's line as both libraries keep it, for the plug-in's record type
// (display_info, klavo_info): the descriptor set, the reconnect switch, and
// while the device is gone, the worker with the lost device's record (until
// its first attempt closes it) and the record of the device it opened.
// Set up by a successful init, taken down by the close.
template <class Record>
struct Line {
    std::optional<std::string> setting;  // the reconnect item, read again by every init
    bool reconnect = true;
    waiting::Readiness ready;
    bool gone = false;
    Worker worker;
    Record lost{};
    bool lostOpen = false;
    Record found{};
    bool foundOpen = false;

    // After a successful open, with the plug-in's optional entry that
    // gives its port.
    void begin(int (*poll)(void))
    {
        reconnect = !switched_off(setting);
        gone = false;
        ready.open(poll ? poll() : -1);
    }

    // The line went down under `current`: its port leaves the set, the
    // record is kept for the worker, which starts unless switched off.
    // False when reconnecting is on but no worker could be started: the
    // device stays gone until the next init.
    bool lose(const Record &current, std::function<bool()> attempt) noexcept
    {
        gone = true;
        ready.drop_port();
        lost = current;
        lostOpen = true;
        return !reconnect || worker.start(std::move(attempt), ready);
    }

    // On the worker: the lost device closed, once.
    template <class Close>
    void close_lost(Close close)
    {
        if (!lostOpen) return;
        close(&lost);
        lostOpen = false;
    }

    // On the worker: the device it opened.
    void keep_found(const Record &record)
    {
        found = record;
        foundOpen = true;
    }

    // In the application's call while gone: true once the worker has the
    // device open again; `current` then takes its record, the event goes
    // down, and the plug-in's new port (from `poll`, as in begin) joins the
    // set. The plug-in is not reached before the worker has ended.
    bool take_back(Record &current, int (*poll)(void))
    {
        if (!worker.back()) return false;
        current = found;
        found = Record{};
        foundOpen = false;
        gone = false;
        ready.calm();
        ready.take_port(poll ? poll() : -1);
        return true;
    }

    // The record the plug-in's device is open in: `current` while the line
    // is up; while gone the worker's found one, else the lost one until it
    // is closed, else none.
    Record *open_record(Record &current)
    {
        if (!gone) return &current;
        return foundOpen ? &found : lostOpen ? &lost : nullptr;
    }

    // The close, after the worker stopped and the device closed.
    void end()
    {
        found = lost = Record{};
        foundOpen = lostOpen = false;
        ready.close();
        gone = false;
        worker.forget_exit();
    }

    // While gone no key can come: sleeps out the time, or until the worker
    // has the device back (it raises the set's event). `settle` takes the
    // device back when it is.
    template <class Settle>
    void wait_gone(int timeoutMs, Settle settle)
    {
        for (waiting::Deadline deadline(timeoutMs); deadline.left() != 0;) {
            ready.wait(deadline.left());
            settle();
            if (!gone) break;
        }
    }
};

}  // namespace reconnect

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

namespace config {
struct Reader;
}

namespace waiting {
class Readiness;
}

namespace reconnect {

// Between the end of one attempt and the start of the next, and between
// the loss and the first attempt.
inline constexpr int periodMs = 1000;

class Worker {
public:
    Worker() = default;
    ~Worker() { stop(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Starts the thread: `attempt` runs there a period after the start and
    // a period after every attempt that returned false, until one returns
    // true (then `ready`'s event is raised) or stop() is called.
    void start(std::function<bool()> attempt, const waiting::Readiness &ready);

    // Asks the thread to end and joins it; an attempt under way ends first.
    void stop();

    bool running() const { return thread_.joinable(); }
    // An attempt is under way.
    bool attempting() const { return attempting_.load(); }
    // The last attempt succeeded and the thread has ended: it is joined
    // here, and the plug-in belongs to the caller again.
    bool back();

    // A message of the worker for the library's error text, taken once.
    void note(const std::string &text);
    bool take_note(std::string &text);

private:
    void run(const std::function<bool()> &attempt, const waiting::Readiness &ready);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::atomic<bool> attempting_{false};
    std::atomic<bool> back_{false};
    std::string note_;
    bool noted_ = false;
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

}  // namespace reconnect

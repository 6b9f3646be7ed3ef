#include "reconnect.h"

#include "config.h"
#include "waiting.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <chrono>

namespace reconnect {

namespace {

// The worker stopped at the exit. Each library has one, with a copy of this
// file of its own.
std::atomic<Worker *> exitWorker{nullptr};

// Run by exit() before the static objects registered earlier are destroyed:
// those of the library and of the plug-in (loaded, and its objects made,
// before the registration), which an attempt under way still uses.
void stop_at_exit()
{
    if (Worker *worker = exitWorker.load()) try {
            worker->stop();
        } catch (...) {
            // A thread that cannot be joined is left to the exit.
        }
}

}  // namespace

bool Worker::start(std::function<bool()> attempt, const waiting::Readiness &ready) noexcept
{
    try {
        stop();
        stop_ = false;
        back_ = false;
        thread_ = std::thread([this, attempt = std::move(attempt), &ready] { run(attempt, ready); });
    } catch (...) {
        // std::system_error (no thread: EAGAIN) or std::bad_alloc.
        return false;
    }
    exitWorker = this;
    // Registered once per load of the plug-in: its static objects were made
    // before this, so the stop comes before they are destroyed.
    if (!exitArranged_) exitArranged_ = std::atexit(stop_at_exit) == 0;
    return true;
}

Worker::~Worker()
{
    stop();
    Worker *self = this;
    exitWorker.compare_exchange_strong(self, nullptr);
}

void Worker::run(const std::function<bool()> &attempt, const waiting::Readiness &ready)
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stopped_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) return;
        }
        attempting_ = true;
        bool ok = false;
        try {
            ok = attempt();
        } catch (...) {
            // An attempt that ran out of memory failed; the next one may not.
        }
        attempting_ = false;
        if (ok) {
            back_ = true;
            ready.wake();
            return;
        }
    }
}

void Worker::stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // Changed under the mutex so that the notification cannot fall between the worker's check
        // of stop_ and its sleep.
        stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
}

bool Worker::back()
{
    if (!back_.load() || !thread_.joinable()) return false;
    thread_.join();
    back_ = false;
    return true;
}

void Worker::note(const char *what, const char *detail) noexcept
{
    std::lock_guard lock(mutex_);
    std::snprintf(note_, sizeof note_, "%s%s", what, detail ? detail : "");
    noted_ = true;
}

bool Worker::take_note(char (&text)[noteSize]) noexcept
{
    std::lock_guard lock(mutex_);
    if (!noted_) return false;
    std::memcpy(text, note_, sizeof note_);
    noted_ = false;
    return true;
}

bool switched_off(const std::optional<std::string> &setting)
{
    if (!setting) return false;
    for (const char *off : {"no", "off", "false", "0"})
        if (strcasecmp(setting->c_str(), off) == 0) return true;
    return false;
}

int set_switch(config::Reader &reader, std::optional<std::string> &setting, const char *operand)
{
    // A faulty line leaves the earlier value, as it does for every item.
    std::optional<std::string> earlier = setting;
    const int result = config::config_set_string(reader, setting, operand);
    if (result != 0 || !setting) return result;
    for (const char *valid : {"yes", "on", "true", "1", "no", "off", "false", "0"})
        if (strcasecmp(setting->c_str(), valid) == 0) return 0;
    setting = std::move(earlier);
    return 2;
}

int line_failure(int (*check)(void))
{
    if (!check) return 0;
    // Cleared so that an errno left by an earlier call is not reported as the reason.
    errno = 0;
    if (check()) return 0;
    return errno != 0 ? errno : -1;
}

const char *gone_reason(int reason, const char *(*driverError)(void))
{
    // A reason of -1 or 0 goes to the driver's text; a null or empty text ends as EIO's.
    const char *why = reason > 0 ? std::strerror(reason) : driverError ? driverError() : "";
    return why && *why ? why : std::strerror(EIO);
}

}  // namespace reconnect

/*
 * Retries a lost device on a background thread and turns switch settings and line checks into
 * results. Worker::start launches run, which alternates a timed wait with one attempt until an
 * attempt succeeds or stop ends it. Success is passed on through back_ and the readiness event,
 * and back() then joins the thread. mutex_ guards stop_ and the note, while the two progress flags
 * are atomic.
 */
#include "reconnect.h"

#include "config.h"
#include "waiting.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <chrono>

namespace reconnect {

void Worker::start(std::function<bool()> attempt, const waiting::Readiness &ready)
{
    // Assigning over a joinable std::thread would terminate the process, and with no thread
    // running the flags can be reset without the lock.
    stop();
    stop_ = false;
    back_ = false;
    thread_ = std::thread([this, attempt = std::move(attempt), &ready] { run(attempt, ready); });
}

void Worker::run(const std::function<bool()> &attempt, const waiting::Readiness &ready)
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The lock ends with this block, because an attempt may call note(), which takes the
            // same mutex.
            if (stopped_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) return;
        }
        attempting_ = true;
        const bool ok = attempt();
        attempting_ = false;
        if (ok) {
            // Set before the wake, so a caller roused by the event finds it true.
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

void Worker::note(const std::string &text)
{
    std::lock_guard lock(mutex_);
    note_ = text;
    noted_ = true;
}

bool Worker::take_note(std::string &text)
{
    std::lock_guard lock(mutex_);
    if (!noted_) return false;
    text = note_;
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

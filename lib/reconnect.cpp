#include "reconnect.h"

#include "waiting.h"

#include <chrono>

namespace reconnect {

void Worker::start(std::function<bool()> attempt, const waiting::Readiness &ready)
{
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
            if (stopped_.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return stop_; })) return;
        }
        attempting_ = true;
        const bool ok = attempt();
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

}  // namespace reconnect

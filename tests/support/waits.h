// Bounded waits of the tests: the time since a start, and reading keys
// through a read function (a plug-in's readbrl or the library's
// taktilo_read) until they come or the time is up.
#pragma once

#include "taktilo.h"

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace testsupport {

// Milliseconds since `start`.
inline long long ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Calls `read` until it gives a key other than KEY_NONE or the time is up;
// returns the last key read.
template <class Read>
key_event next_key(Read read, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        key_event key = read();
        if (key.type != KEY_NONE || std::chrono::steady_clock::now() >= end) return key;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Collects `count` keys from `read`, skipping KEY_NONE, within `timeout`.
template <class Read>
std::vector<key_event> read_keys(Read read, std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000))
{
    std::vector<key_event> keys;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (keys.size() < count && std::chrono::steady_clock::now() < end) {
        key_event e = read();
        if (e.type != KEY_NONE)
            keys.push_back(e);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return keys;
}

}  // namespace testsupport

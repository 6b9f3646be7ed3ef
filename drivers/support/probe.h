// The handshake of a display: send a request, listen for the answer,
// judge the bytes as they come, and try again a bounded number of times.
// The driver supplies the request, the wait and a judge that speaks its
// own texts; the loop and its bounds live here.
#pragma once

#include "support.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace support {

// A judge's verdict on the bytes of one answer.
enum class Verdict {
    Incomplete,  // too few bytes yet: keep listening while the wait lasts
    Accept,      // the answer the driver wanted: the probe ends with success
    Retry,       // not it: the next attempt, if there is one
    Fail,        // the driver gives up: the probe ends at once
};

// The judge sees the bytes of an answer as they arrive, and the probe goes
// on as soon as it gives a verdict other than Incomplete: a display that
// answers at once costs no more than its answer's time on the line.
struct Probe {
    std::span<const std::uint8_t> request;  // sent at each attempt; empty: only listen
    const char *attemptNote = nullptr;      // logged at priority 7 before each attempt
    int attempts = 1;
    int answerMs = 0;             // the described wait for an answer after each request
    std::size_t answerBytes = 0;  // the most bytes one answer is read up to
    // Error text set when a request write falls short, and what that means.
    const char *shortWriteText = nullptr;
    Verdict onShortWrite = Verdict::Fail;
};

enum class ProbeResult { Accepted, Failed, Exhausted };

// Runs the probe. `judge(bytes, final)` is called with the bytes of one
// answer so far; `final` is true once the wait is over, when Incomplete
// counts as Retry. `answer` must hold at least answerBytes bytes; on
// Accepted it holds the answer and `length` its size.
template <class Judge>
ProbeResult probe(const Probe &p, std::span<std::uint8_t> answer, std::size_t &length, Judge &&judge)
{
    length = 0;
    const std::size_t capacity = p.answerBytes < answer.size() ? p.answerBytes : answer.size();
    for (int attempt = 1; attempt <= p.attempts; ++attempt) {
        Verdict verdict = Verdict::Retry;
        if (p.attemptNote) log(7, "%s", p.attemptNote);
        const int size = static_cast<int>(p.request.size());
        if (size > 0 && safe_write(1, p.request.data(), size) < size) {
            if (p.shortWriteText) seterror("%s", p.shortWriteText);
            verdict = p.onShortWrite;
        } else {
            length = 0;
            const long long deadline = now_ms() + p.answerMs;
            for (bool woken = false;; woken = true) {
                const int got = safe_read(1, answer.data() + length, static_cast<int>(capacity - length));
                length += static_cast<std::size_t>(got);
                // Woken with nothing to read: the line hung up, or the
                // answer's room is full. Either way no more bytes will come
                // into it, and waiting on would only spin.
                const bool ended = woken && got == 0;
                const long long left = ended ? 0 : deadline - now_ms();
                verdict = judge(std::span<const std::uint8_t>(answer.data(), length), left <= 0);
                if (verdict != Verdict::Incomplete) break;
                if (left <= 0) {
                    verdict = Verdict::Retry;
                    break;
                }
                // A wait that ends without bytes is the end of the answer's
                // wait: the judge has the last word on what came.
                if (!wait_readable(static_cast<int>(left))) {
                    verdict = judge(std::span<const std::uint8_t>(answer.data(), length), true);
                    if (verdict == Verdict::Incomplete) verdict = Verdict::Retry;
                    break;
                }
            }
        }
        if (verdict == Verdict::Accept) return ProbeResult::Accepted;
        if (verdict == Verdict::Fail) return ProbeResult::Failed;
    }
    return ProbeResult::Exhausted;
}

}  // namespace support

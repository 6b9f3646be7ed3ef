// The error text and the log of a library. Each library (display and
// keyboard) holds one ErrorText of its own.
//
// The text an application reads with the library's geterror call holds at
// most 99 characters; the whole text, uncut, is kept beside it for the
// geterrorfull call. Where a text would be cut, the 99 characters are
// chosen so that the reason survives: a text with a subject of any length
// (a device, a file) has a second, brief form with the reason before the
// subject, and a prefix of the library's own words has a shorter form.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "log_sink.h"

namespace taktilo {

class ErrorText {
public:
    static constexpr int size = 100;  // at most 99 characters and the NUL
    static constexpr std::size_t room = size - 1;

    // Replaces the text with the formatted message; the 99-character text
    // is its start. The message is formatted aside first, so that the old
    // text may be one of its values ("... failed: %s" with the text itself).
    __attribute__((format(printf, 2, 0))) void vset(const char *format, va_list args)
    {
        std::string whole;
        const bool formatted = format_into(whole, format, args);
        char aside[size];
        if (!formatted) {
            // No memory for the whole text: the 99 characters alone.
            va_list again;
            va_copy(again, args);
            if (std::vsnprintf(aside, sizeof aside, format, again) < 0) aside[0] = '\0';
            va_end(again);
            keep(aside, aside);
            return;
        }
        keep(whole, whole);
    }

    __attribute__((format(printf, 2, 3))) void set(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        vset(format, args);
        va_end(args);
    }

    // A text with a subject of any length: `usual` is the text (the whole
    // one always); where it does not fit in 99 characters, `brief` (the
    // same values, the reason before the subject) gives the 99 characters.
    // Both formats take their values by position ("%1$s", "%2$s").
    void set_fitted(const char *usual, const char *brief, ...)
    {
        va_list args;
        va_start(args, brief);
        std::string whole, shorter;
        va_list second;
        va_copy(second, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const bool formatted = format_into(whole, usual, args) && format_into(shorter, brief, second);
#pragma GCC diagnostic pop
        va_end(second);
        va_end(args);
        if (!formatted) return keep("out of memory", "out of memory");
        keep(whole, whole.size() <= room ? whole : shorter);
    }

    // The library's words before a reason that comes from elsewhere (the
    // driver): `prefix` + `reason` where it fits in 99 characters, else the
    // shorter prefix with the reason, else the shorter prefix with the
    // reason's brief form (which is cut). The whole text is `prefix` +
    // `reason`.
    void set_prefixed(const char *prefix, const char *shortPrefix, std::string_view reason, std::string_view brief)
    try {
        std::string whole = std::string(prefix) + std::string(reason);
        std::string shorter;
        if (whole.size() <= room)
            shorter = whole;
        else if (std::strlen(shortPrefix) + reason.size() <= room)
            shorter = std::string(shortPrefix) + std::string(reason);
        else
            shorter = std::string(shortPrefix) + std::string(brief);
        keep(whole, shorter);
    } catch (const std::bad_alloc &) {
        keep("out of memory", "out of memory");
    }

    // Adds "; " and a note (a configuration fault) to the text: to the
    // whole one, and to the 99 characters as far as there is room.
    void add_note(std::string_view note)
    try {
        std::string whole = full() + std::string("; ") + std::string(note);
        std::string shorter = text_ + std::string("; ") + std::string(note);
        keep(whole, shorter);
    } catch (const std::bad_alloc &) {
    }

    // Adds a detail (the files that were read, the codes that are known)
    // to the whole text only: the 99 characters stay as they are.
    void add_detail(std::string_view detail)
    try {
        std::string whole = full() + std::string(detail);
        std::string shorter = text_;
        keep(whole, shorter);
    } catch (const std::bad_alloc &) {
    }

    // The 99 characters.
    const char *get() const { return text_; }
    // The whole text; the 99 characters where there was no memory for it.
    const char *full() const { return wholeKept_ ? whole_.c_str() : text_; }

private:
    __attribute__((format(printf, 2, 0))) static bool format_into(std::string &out, const char *format, va_list args)
    try {
        va_list measure;
        va_copy(measure, args);
        const int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length < 0) {
            out.clear();
            return true;
        }
        out.assign(static_cast<std::size_t>(length) + 1, '\0');
        va_list fill;
        va_copy(fill, args);
        std::vsnprintf(out.data(), out.size(), format, fill);
        va_end(fill);
        out.resize(static_cast<std::size_t>(length));
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }

    // Both texts at once (either may be one of the old texts' copies).
    void keep(std::string_view whole, std::string_view shorter)
    {
        const std::size_t n = shorter.size() < room ? shorter.size() : room;
        char aside[size];
        std::memcpy(aside, shorter.data(), n);
        aside[n] = '\0';
        try {
            std::string copy(whole);
            whole_.swap(copy);
            wholeKept_ = true;
        } catch (const std::bad_alloc &) {
            whole_.clear();
            wholeKept_ = false;
        }
        std::memcpy(text_, aside, n + 1);
    }

    char text_[size] = {};
    std::string whole_;
    bool wholeKept_ = false;
};

// The log takes a syslog priority (3 error, 5 notice, 6 information,
// 7 debugging) and a message. It is silent unless its switch is set
// (TAKTILO_LOG or KLAVO_LOG, log_sink.h).
__attribute__((format(printf, 2, 3))) inline void log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    logging::vlog(priority, format, args);
    va_end(args);
}

}  // namespace taktilo

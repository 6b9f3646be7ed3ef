#include "config.h"

#include "error_text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace config {
namespace {

constexpr const char *delimiterSet = " \t";

// A faulty line: logged (3) with the file name and line number where there
// is a file, and the hint if one is given, then handed to the library's own
// place for line diagnostics, as it stands.
void report_line(const Reader &reader, const char *hint, const char *format, ...) __attribute__((format(printf, 3, 4)));
void report_line(const Reader &reader, const char *hint, const char *format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    va_end(args);
    if (reader.file)
        taktilo::log(3, "%s:%d: %s%s", reader.file, reader.line, message, hint);
    else
        taktilo::log(3, "%s%s", message, hint);
    if (reader.problems) {
        const std::string place = config_place(reader);
        reader.problems->push_back((place.empty() ? "" : place + ": ") + message + hint);
    }
    if (reader.reportLine) reader.reportLine(message);
}

// A file that cannot be read: the usual text and its brief form, to the
// library and to the problems.
void report_open(Reader &reader, const char *filename, const char *reason)
{
    char usual[512], brief[512];
    std::snprintf(usual, sizeof usual, "Cannot open configuration file '%s': %s", filename, reason);
    std::snprintf(brief, sizeof brief, "Cannot open configuration file (%s) '%s'", reason, filename);
    if (reader.problems) reader.problems->push_back(usual);
    if (reader.reportOpenFitted)
        reader.reportOpenFitted(usual, brief);
    else if (reader.reportOpen)
        reader.reportOpen(usual);
}

// Edit distance (insertions, deletions, substitutions, swaps of two
// neighbours), letters compared without case; stops counting above `limit`.
std::size_t distance(const char *a, const char *b, std::size_t limit)
{
    const std::size_t n = std::strlen(a), m = std::strlen(b);
    if (n > m + limit || m > n + limit || n > 63 || m > 63) return limit + 1;
    std::size_t d[64][64];
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    auto same = [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    };
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            std::size_t best = d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1);
            best = std::min(best, d[i - 1][j] + 1);
            best = std::min(best, d[i][j - 1] + 1);
            if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1]))
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    }
    return d[n][m];
}

// The item an unknown name most likely meant: the closest one within two
// edits, or nullptr.
const char *closest_item(const config_item *items, const char *name)
{
    constexpr std::size_t limit = 2;
    const char *best = nullptr;
    std::size_t bestDistance = limit + 1;
    for (const config_item *item = items; item->name; ++item) {
        std::size_t d = distance(name, item->name, limit);
        if (d < bestDistance) {
            bestDistance = d;
            best = item->name;
        }
    }
    return best;
}

void process_line_thunk(char *line, void *context)
{
    auto &reader = *static_cast<Reader *>(context);
    ++reader.line;
    config_process_line(reader, line);
}

void too_long_thunk(void *context)
{
    auto &reader = *static_cast<Reader *>(context);
    ++reader.line;
    report_line(reader, "", "Configuration line longer than %zu bytes: skipped.", maxLineLength);
}

constexpr const char *notRegular = "not a regular file";

// Reads one file: 0 when it was read, else why not (an errno, or -1 for a
// file that is not a regular one). A missing file is reported only when
// it is required.
int process_file(Reader &reader, const char *filename, bool required)
{
    // Opened without waiting, so that a FIFO without a writer does not hold
    // the caller; only a regular file is read (a FIFO or a device never ends).
    const int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        // A missing file, or a name through something that is not a
        // directory (./braille a file), is no file at all.
        if ((why != ENOENT && why != ENOTDIR) || required) report_open(reader, filename, std::strerror(why));
        return why;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        report_open(reader, filename, notRegular);
        return -1;
    }
    std::FILE *file = ::fdopen(fd, "r");
    if (!file) {
        const int why = errno;
        report_open(reader, filename, std::strerror(why));
        ::close(fd);
        return why;
    }
    taktilo::log(6, "Processing file: %s", filename);
    reader.file = filename;
    reader.line = 0;
    const bool read = config_read_lines(file, process_line_thunk, &reader, too_long_thunk);
    reader.file = nullptr;
    std::fclose(file);
    // Without room for its lines the file is as good as unreadable: said
    // as such, not passed over as if it held nothing.
    if (!read) {
        report_open(reader, filename, std::strerror(ENOMEM));
        return ENOMEM;
    }
    return 0;
}

}  // namespace

std::string config_place(const Reader &reader)
{
    if (!reader.file) return {};
    return std::string(reader.file) + ":" + std::to_string(reader.line);
}

bool config_process_file(Reader &reader, const char *filename, bool required)
{
    return process_file(reader, filename, required) == 0;
}

std::string config_read_files(Reader &reader, const char *systemFile, const char *localFile, const char *extraSwitch)
{
    std::string read, missing;
    auto add = [](std::string &list, const char *name) { list += (list.empty() ? "" : ", ") + std::string(name); };
    for (const char *name : {systemFile, localFile})
        if (name) add(config_process_file(reader, name) ? read : missing, name);
    reader.extraUnread = false;
    if (const char *extra = taktilo::logging::switch_value(extraSwitch)) {
        // Named on purpose: a file that is not there is as much a fault
        // as one that cannot be read.
        if (const int why = process_file(reader, extra, true); why == 0) {
            add(read, extra);
        } else {
            add(missing, extra);
            reader.extraUnread = true;
            taktilo::log(3, "%s names %s, which cannot be read: %s", extraSwitch, extra,
                         why > 0 ? std::strerror(why) : notRegular);
        }
    }
    std::string summary = "read " + (read.empty() ? std::string("none") : read);
    if (!missing.empty()) summary += "; not read: " + missing;
    return summary;
}

bool config_read_lines(std::FILE *file, void (*handler)(char *line, void *context), void *context,
                       void (*tooLong)(void *context))
{
    // Room for the longest line, the CR of a CR LF ending and the NUL.
    char *buffer = static_cast<char *>(std::malloc(maxLineLength + 2));
    if (!buffer) return false;

    // Byte by byte, so that the length read is known exactly even when a
    // line holds NUL bytes. A line longer than the bound is read to its end
    // and dropped.
    for (;;) {
        std::size_t length = 0;
        bool dropped = false, newline = false;
        int c = EOF;
        while ((c = std::getc(file)) != EOF) {
            if (c == '\n') {
                newline = true;
                break;
            }
            if (length < maxLineLength + 1)
                buffer[length++] = static_cast<char>(c);
            else
                dropped = true;
        }
        if (!newline && length == 0 && !dropped) break;
        // The line ending goes, a carriage return before the line feed with
        // it, so that files written with CR LF line ends read the same.
        if (newline && length > 0 && buffer[length - 1] == '\r') --length;
        if (dropped || length > maxLineLength) {
            if (tooLong) tooLong(context);
        } else {
            buffer[length] = '\0';
            handler(buffer, context);
        }
        if (!newline) break;
    }
    std::free(buffer);
    return true;
}

char *config_next_token(Reader &reader, const char *delimiters)
{
    return strtok_r(nullptr, delimiters, &reader.tokenState);
}

namespace {

// The item `name` given its operands, which the reader's tokeniser holds:
// taken with `delimiters` between them. Returns true when the item took them.
bool process_item(Reader &reader, const char *name, const char *delimiters)
{
    const config_item *item = reader.items;
    while (item->name && strcasecmp(item->name, name) != 0) ++item;
    if (!item->name) {
        char hint[80] = "";
        if (const char *meant = closest_item(reader.items, name))
            std::snprintf(hint, sizeof hint, " Did you mean %s?", meant);
        report_line(reader, hint, "Unknown configuration item: '%s'.", name);
        return false;
    }

    switch (int code = item->handler(reader, delimiters)) {
    case 0: return true;
    case 1: report_line(reader, "", "Operand not supplied for configuration item '%s'.", name); break;
    case 2: report_line(reader, "", "Invalid operand specified for configuration item '%s'.", name); break;
    case 3: report_line(reader, "", "Too many operands supplied for configuration item '%s'.", name); break;
    default: report_line(reader, "", "Internal error: unsupported configuration file error code: %d", code); break;
    }
    return false;
}

}  // namespace

void config_process_line(Reader &reader, char *line)
{
    if (char *comment = std::strchr(line, '#')) *comment = '\0';

    char *name = strtok_r(line, delimiterSet, &reader.tokenState);
    if (!name) return;
    process_item(reader, name, delimiterSet);
}

int config_write_problems(const std::vector<std::string> &problems, char *buffer, int size)
{
    std::string list;
    for (const auto &problem : problems) list += problem + "\n";
    if (buffer && size > 0) {
        const std::size_t n = std::min(list.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(buffer, list.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int>(problems.size());
}

int config_out_of_memory(char *buffer, int size)
{
    if (buffer && size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%s", "out of memory\n");
    return -1;
}

bool config_apply(Reader &reader, const char *item, const char *operand)
{
    // With no delimiters the tokeniser gives the rest of the operand as one
    // token, then none: the operand is taken whole.
    std::string whole = operand ? operand : "";
    reader.tokenState = whole.data();
    const bool taken = process_item(reader, item, "");
    reader.tokenState = nullptr;
    return taken;
}

bool FromCode::set(Reader &scratch, const char *item, const char *operand, std::string &problem)
{
    std::vector<std::string> problems;
    std::vector<std::string> *earlier = scratch.problems;
    scratch.problems = &problems;
    const bool taken = config_apply(scratch, item, operand);
    scratch.problems = earlier;
    if (!taken) {
        problem = problems.empty() ? std::string() : problems.front();
        return false;
    }
    const std::string value = operand;
    for (Setting &setting : settings_) {
        if (strcasecmp(setting.item.c_str(), item) == 0) {
            setting.operand = value;
            return true;
        }
    }
    settings_.push_back(Setting{item, value});
    return true;
}

std::string FromCode::apply(Reader &reader) const
{
    std::string items;
    for (const Setting &setting : settings_) {
        config_apply(reader, setting.item.c_str(), setting.operand.c_str());
        items += (items.empty() ? "set from code: " : ", ") + setting.item;
    }
    return items;
}

int config_set_string(Reader &reader, std::optional<std::string> &setting, const char *delimiters)
{
    char *operand = config_next_token(reader, delimiters);
    if (!operand) return 1;
    if (config_next_token(reader, delimiters)) return 3;
    setting = operand;
    return 0;
}

}  // namespace config

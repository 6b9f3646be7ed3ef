#include "config.h"

#include "error_text.h"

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

void report(void (*sink)(const char *), const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(void (*sink)(const char *), const char *format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(message, sizeof message, format, args) < 0) message[0] = '\0';
    va_end(args);
    if (sink) sink(message);
}

void process_line_thunk(char *line, void *context)
{
    config_process_line(*static_cast<Reader *>(context), line);
}

void too_long_thunk(void *context)
{
    report(static_cast<Reader *>(context)->reportLine, "Configuration line longer than %zu bytes: skipped.",
           maxLineLength);
}

}  // namespace

void config_process_file(Reader &reader, const char *filename)
{
    // Opened without waiting, so that a FIFO without a writer does not hold
    // the caller; only a regular file is read (a FIFO or a device never ends).
    const int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            report(reader.reportOpen, "Cannot open configuration file '%s': %s", filename, std::strerror(errno));
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        report(reader.reportOpen, "Cannot open configuration file '%s': not a regular file", filename);
        return;
    }
    std::FILE *file = ::fdopen(fd, "r");
    if (!file) {
        report(reader.reportOpen, "Cannot open configuration file '%s': %s", filename, std::strerror(errno));
        ::close(fd);
        return;
    }
    taktilo::log(6, "Processing file: %s", filename);
    config_read_lines(file, process_line_thunk, &reader, too_long_thunk);
    std::fclose(file);
}

void config_read_lines(std::FILE *file, void (*handler)(char *line, void *context), void *context,
                       void (*tooLong)(void *context))
{
    // Room for the longest line, the CR of a CR LF ending and the NUL.
    char *buffer = static_cast<char *>(std::malloc(maxLineLength + 2));
    if (!buffer) return;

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
}

char *config_next_token(Reader &reader, const char *delimiters)
{
    return strtok_r(nullptr, delimiters, &reader.tokenState);
}

void config_process_line(Reader &reader, char *line)
{
    if (char *comment = std::strchr(line, '#')) *comment = '\0';

    char *name = strtok_r(line, delimiterSet, &reader.tokenState);
    if (!name) return;

    const config_item *item = reader.items;
    while (item->name && strcasecmp(item->name, name) != 0) ++item;
    if (!item->name) {
        report(reader.reportLine, "Unknown configuration item: '%s'.", name);
        return;
    }

    switch (int code = item->handler(reader, delimiterSet)) {
    case 0: break;
    case 1: report(reader.reportLine, "Operand not supplied for configuration item '%s'.", name); break;
    case 2: report(reader.reportLine, "Invalid operand specified for configuration item '%s'.", name); break;
    case 3: report(reader.reportLine, "Too many operands supplied for configuration item '%s'.", name); break;
    default: report(reader.reportLine, "Internal error: unsupported configuration file error code: %d", code); break;
    }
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

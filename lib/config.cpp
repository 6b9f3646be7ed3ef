#include "config.h"

#include "error_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace config {
namespace {

constexpr const char *delimiterSet = " \t";
constexpr std::size_t initialLineSize = 128;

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

}  // namespace

void config_process_file(Reader &reader, const char *filename)
{
    std::FILE *file = std::fopen(filename, "r");
    if (!file) {
        if (errno != ENOENT)
            report(reader.reportOpen, "Cannot open configuration file '%s': %s", filename, std::strerror(errno));
        return;
    }
    taktilo::log(6, "Processing file: %s", filename);
    config_read_lines(file, process_line_thunk, &reader);
    std::fclose(file);
}

void config_read_lines(std::FILE *file, void (*handler)(char *line, void *context), void *context)
{
    std::size_t size = initialLineSize;
    char *buffer = static_cast<char *>(std::malloc(size));
    if (!buffer) return;

    // Byte by byte, so that the length read is known exactly even when a
    // line holds NUL bytes; the buffer doubles whenever a line does not fit
    // and keeps its size for the rest of the file.
    for (;;) {
        std::size_t length = 0;
        int c = EOF;
        while ((c = std::getc(file)) != EOF) {
            if (length + 1 >= size) {
                char *bigger = static_cast<char *>(std::realloc(buffer, size * 2));
                if (!bigger) {
                    std::free(buffer);
                    return;
                }
                buffer = bigger;
                size *= 2;
            }
            buffer[length++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (length == 0 && c == EOF) break;
        buffer[length] = '\0';
        // The line ending goes, a carriage return before the line feed with
        // it, so that files written with CR LF line ends read the same.
        if (length > 0 && buffer[length - 1] == '\n') {
            buffer[--length] = '\0';
            if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
        }
        handler(buffer, context);
        if (c == EOF) break;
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

// The configuration reader shared by the display and keyboard libraries.
//
// A file is read line by line; each line loses its '#' comment, is split
// into tokens at spaces and tabs, and its first token names an item of the
// library's item table (case ignored). The item's handler takes the rest of
// the line's tokens. Diagnostics go where the library says (log or error
// text), through the Reader's callbacks.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace config {

struct Reader;

// An item handler: takes its operands with config_next_token and returns
// 0 success, 1 operand missing, 2 operand not valid, 3 too many operands.
using Handler = int (*)(Reader &reader, const char *delimiters);

struct config_item {
    const char *name;  // nullptr ends the table
    Handler handler;
};

struct Reader {
    const config_item *items;
    void (*reportLine)(const char *message);  // diagnostics of faulty lines (may be null: logged only)
    void (*reportOpen)(const char *message);  // a file that exists but cannot be opened
    char *tokenState = nullptr;               // the reader's own tokeniser position
    const char *file = nullptr;               // the file being read, for the log
    int line = 0;                             // its line being processed, from 1
    // Where given: every problem met, in the order met, as the log gives
    // it ("FILE:LINE: message", the item meant where one is near; a file
    // that cannot be read by its own text).
    std::vector<std::string> *problems = nullptr;
    // Where given, takes a file that cannot be read in place of
    // reportOpen: the usual text and its brief form (the reason before
    // the file's name, for a text that has to be cut).
    void (*reportOpenFitted)(const char *usual, const char *brief) = nullptr;
    // Set by config_read_files: the file named by the environment switch
    // could not be read (it is missing, not a regular file, or unreadable).
    bool extraUnread = false;
};

// "FILE:LINE" of the line being processed ("" outside a file).
std::string config_place(const Reader &reader);

// Reads one configuration file; a missing file is skipped silently unless
// it is `required`, when it is reported as a file that cannot be opened.
// Faulty lines are logged (3) with the file name and line number, an
// unknown item with the known one it is closest to, and handed to
// reportLine as the plain message. Returns true when the file was read.
bool config_process_file(Reader &reader, const char *filename, bool required = false);

// Reads a library's files in order: the build-time file, the local file,
// then the file named by the environment switch `extraSwitch`, if set,
// which must exist (extraUnread is set when it cannot be read).
// Returns what was read, for the log: "read A, B; not read: C".
std::string config_read_files(Reader &reader, const char *systemFile, const char *localFile, const char *extraSwitch);

// The longest line taken, line ending not counted.
inline constexpr std::size_t maxLineLength = 4096;

// Reads only a regular file, opened without waiting; a missing file is
// skipped silently, any other that cannot be read is reported as an open
// failure.
//
// Calls handler(line, context) for every line of the file, line ending
// removed; a line longer than maxLineLength is skipped whole, with
// tooLong(context) called in its place (when given). Returns false, having
// read nothing, when there is no memory for a line.
bool config_read_lines(std::FILE *file, void (*handler)(char *line, void *context), void *context,
                       void (*tooLong)(void *context) = nullptr);

// Processes one line (cut up in place).
void config_process_line(Reader &reader, char *line);

// The next token of the line being processed, or nullptr.
char *config_next_token(Reader &reader, const char *delimiters);

// Processes one item with one operand as a file's line would, through the
// same handlers and diagnostics, except that the operand is taken whole:
// spaces, tabs and '#' are part of it (NULL or "" is a missing operand).
// Returns true when the item took it.
bool config_apply(Reader &reader, const char *item, const char *operand);

// The list a configuration check returns: one problem a line, cut to fit
// `size` bytes with its NUL (nothing written without a buffer). Returns the
// number of problems.
int config_write_problems(const std::vector<std::string> &problems, char *buffer, int size);
// What a check that ran out of memory returns: -1, the buffer saying so.
int config_out_of_memory(char *buffer, int size);

// The items an application sets before an init, in the order set, one
// operand each (a later setting of an item replaces its earlier one). They
// are read after every file, so they take precedence over all of them.
class FromCode {
public:
    // Checks the setting with the reader (whose items write into settings
    // of no consequence) and keeps it; false, keeping nothing, when the
    // item is unknown or its operand faulty, with the reader's message in
    // `problem`.
    bool set(Reader &scratch, const char *item, const char *operand, std::string &problem);
    void clear() { settings_.clear(); }
    // Applies every setting kept to the reader's settings. Returns the
    // items, for the log: "set from code: A, B" ("" when none is kept).
    std::string apply(Reader &reader) const;

private:
    struct Setting {
        std::string item, operand;
    };
    std::vector<Setting> settings_;
};

// Takes exactly one operand and stores a copy of it in the setting.
int config_set_string(Reader &reader, std::optional<std::string> &setting, const char *delimiters);

}  // namespace config

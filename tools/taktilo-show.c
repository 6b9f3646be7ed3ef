/*
 * taktilo-show - show a line on the configured braille display and print
 * the keys pressed on it, through the public interface of libtaktilo-7.
 *
 *   taktilo-show [-d DEVICE] [-b DRIVER] [--keys SECONDS] TEXT...
 *   taktilo-show [-d DEVICE] [-b DRIVER] [--keys SECONDS] --dots HEX...
 *
 * In a UTF-8 locale (LC_CTYPE) the text is taken as UTF-8, one cell per
 * character, and chords print their Unicode character; otherwise the text
 * is bytes of the 8-bit table.
 */
#define _POSIX_C_SOURCE 200809L
#include <taktilo.h>

#include <langinfo.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <time.h>
#include <unistd.h>

#ifndef TAKTILO_SHOW_VERSION
/* Used when the build defines no version of its own; --version prints it. */
#define TAKTILO_SHOW_VERSION "0"
#endif

static void usage(FILE *out)
{
    fputs("usage: taktilo-show [-d DEVICE] [-b DRIVER] [--keys SECONDS] [--] TEXT...\n"
          "       taktilo-show [-d DEVICE] [-b DRIVER] [--keys SECONDS] --dots HEX...\n"
          "       taktilo-show --check\n"
          "       taktilo-show --help | --version\n"
          "Shows TEXT (or raw cells given as hexadecimal dots bytes, bit n-1 = dot n)\n"
          "on the display that the configuration names: libtaktilo.conf in the system's\n"
          "configuration directory, ./braille/libtaktilo.conf, then the file named by\n"
          "TAKTILO_CONFIG; -d and -b take precedence over them (not in a set-user-ID or\n"
          "set-group-ID run). With --keys, prints every key pressed for SECONDS seconds.\n"
          "  -d, --device DEVICE   the display's serial device (braille-device)\n"
          "  -b, --driver DRIVER   the driver code or module name (braille-driver)\n"
          "  --keys SECONDS        print the keys pressed for SECONDS seconds\n"
          "  --dots                the arguments are dots bytes, not text\n"
          "  --check               list every problem of the configuration files, opening\n"
          "                        nothing: FILE:LINE: message, one a line\n"
          "  -h, --help            this text;  --version  the version\n"
          "TAKTILO_LOG=LEVEL[:FILE] sends the library's log to standard error or FILE.\n"
          "Exit status: 0; 1 when the display cannot be opened or closed, or --check\n"
          "found a problem; 2 on usage errors.\n",
          out);
}

/* A choice is one word, as a configuration file would hold it: no spaces,
 * tabs or '#'. */
static int is_word(const char *value)
{
    /* The value is later printed as it stands into a line of a configuration file, where a newline
       would begin a line of its own. An empty value is refused too. */
    return *value != '\0' && strpbrk(value, " \t#\n") == NULL;
}

/* Gives a constant string, not to be freed, or NULL for a code without a name; print_key relies on
   that NULL to go on to the chord range. */
static const char *command_name(int code)
{
    switch (code) {
    case CMD_RETURN: return "RETURN";
    case CMD_ESCAPE: return "ESCAPE";
    case CMD_UP: return "UP";
    case CMD_DOWN: return "DOWN";
    case CMD_HOME: return "HOME";
    case CMD_END: return "END";
    case CMD_HELP: return "HELP";
    case CMD_FORWARD: return "FORWARD";
    case CMD_BACKWARD: return "BACKWARD";
    case CMD_AUX_1: return "AUX_1";
    case CMD_AUX_2: return "AUX_2";
    default: return NULL;
    }
}

/* "1-2-5" for dots 1, 2 and 5; "none" for an empty chord. */
static void dot_list(unsigned char dots, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (int dot = 1; dot <= 8; ++dot) {
        /* Bit n-1 stands for dot n: 0x13 has bits 0, 1 and 4 set and gives "1-2-5". As used is
           still 0 at the first dot found, that one gets no dash before it. */
        if (dots & (1u << (dot - 1))) {
            int n = snprintf(out + used, size - used, used ? "-%d" : "%d", dot);
            if (n < 0 || (size_t)n >= size - used) break;
            used += (size_t)n;
        }
    }
    if (used == 0) snprintf(out, size, "none");
}

/* Set once at the start of main, before anything reads it. It decides both how the text is sent
   and how chords are printed. */
static int utf8Locale;

/* The UTF-8 bytes of a code point (at most 4 and a NUL). */
static void utf8_of(int c, char out[5])
{
    if (c < 0x80) {
        out[0] = (char)c;
        out[1] = '\0';
    } else if (c < 0x800) {
        /* Two bytes, five bits and then six: U+00E9 gives 0xC3 0xA9. */
        out[0] = (char)(0xC0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3F));
        out[2] = '\0';
    } else if (c < 0x10000) {
        /* Three bytes, four bits and then six and six: U+2813 gives 0xE2 0xA0 0x93. */
        out[0] = (char)(0xE0 | c >> 12);
        out[1] = (char)(0x80 | (c >> 6 & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        out[3] = '\0';
    } else {
        out[0] = (char)(0xF0 | c >> 18);
        out[1] = (char)(0x80 | (c >> 12 & 0x3F));
        out[2] = (char)(0x80 | (c >> 6 & 0x3F));
        out[3] = (char)(0x80 | (c & 0x3F));
        out[4] = '\0';
    }
}

static void print_key(key_event key)
{
    /* The longest list, "1-2-3-4-5-6-7-8", takes 15 characters and a NUL. */
    char list[24];
    switch (key.type) {
    case KEY_DOTS:
        dot_list(key.dots, list, sizeof list);
        if (utf8Locale) {
            /* Printable characters only: no space, no C0 or C1 controls. */
            int c = taktilo_keychar(key);
            char text[5];
            /* The bytes are built before c is checked. Whatever c is, they fit in text, and they
               are printed only if the range test below accepts c. */
            utf8_of(c, text);
            if (c > 32 && !(c >= 0x7F && c < 0xA0) && c <= 0x10FFFF)
                printf("DOTS dots %s code %d char %s\n", list, key.code, text);
            else
                printf("DOTS dots %s code %d\n", list, key.code);
        } else if (key.code > 32 && key.code < 127)
            printf("DOTS dots %s code %d char %c\n", list, key.code, key.code);
        else
            printf("DOTS dots %s code %d\n", list, key.code);
        break;
    case KEY_ROUTING: printf("ROUTING code %d\n", key.code); break;
    case KEY_COMMAND: {
        const char *name = command_name(key.code);
        /* Names come first, then the 256 codes from CMD_CHORD_BASE on, printed as their offset:
           CMD_CHORD_BASE + 5 shows as chord 5. Other codes appear as a bare number. */
        if (name)
            printf("COMMAND code %d %s\n", key.code, name);
        else if (key.code >= CMD_CHORD_BASE && key.code < CMD_CHORD_BASE + 256)
            printf("COMMAND code %d chord %d\n", key.code, key.code - CMD_CHORD_BASE);
        else
            printf("COMMAND code %d\n", key.code);
        break;
    }
    default: printf("TYPE %d code %d\n", key.type, key.code); break;
    }
    /* Without this, a reader at the other end of a pipe would see the keys only once the buffer
       filled or the program ended. */
    fflush(stdout);
}

/* The monotonic clock has an arbitrary start, so only differences between two readings mean
   anything, but setting the system's time does not disturb them. */
static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* --check: every problem of the configuration files on standard output,
 * one a line; status 1 when there is any. */
static int check_configuration(void)
{
    int size = 4096;
    for (;;) {
        char *list = malloc((size_t)size);
        if (!list) {
            fputs("taktilo-show: out of memory\n", stderr);
            return 1;
        }
        const int problems = taktilo_checkconfig(list, size);
        if (problems < 0) {
            free(list);
            fputs("taktilo-show: out of memory\n", stderr);
            return 1;
        }
        /* A list that filled the buffer may have been cut: again with more room. */
        if ((int)strlen(list) == size - 1 && size < (1 << 24)) {
            free(list);
            size *= 4;
            continue;
        }
        fputs(list, stdout);
        free(list);
        return problems > 0 ? 1 : 0;
    }
}

int main(int argc, char **argv)
{
    setlocale(LC_CTYPE, "");
    utf8Locale = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    double keySeconds = 0;
    int rawDots = 0;
    const char *device = NULL, *driver = NULL;
    int first = 1;
    while (first < argc && argv[first][0] == '-' && argv[first][1] != '\0') {
        const char *a = argv[first];
        if ((strcmp(a, "-d") == 0 || strcmp(a, "--device") == 0 || strcmp(a, "-b") == 0 ||
             strcmp(a, "--driver") == 0) && first + 1 < argc) {
            const char *value = argv[first + 1];
            if (!is_word(value)) {
                fprintf(stderr, "taktilo-show: %s needs one word without spaces or '#', not '%s'\n", a, value);
                return 2;
            }
            /* A privileged run (set-group-ID, say) opens only what the
             * system's configuration names: a device or a driver file of
             * its caller's choosing would be opened with the program's
             * rights. */
            if (getauxval(AT_SECURE)) {
                fprintf(stderr, "taktilo-show: %s is not taken in a privileged run: the system's configuration names the display\n", a);
                return 2;
            }
            if (a[1] == 'd' || strcmp(a, "--device") == 0)
                device = value;
            else
                driver = value;
            first += 2;
        } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(a, "--check") == 0 && argc == 2) {
            return check_configuration();
        } else if (strcmp(a, "--version") == 0) {
            printf("taktilo-show (libtaktilo) %s\n", TAKTILO_SHOW_VERSION);
            return 0;
        } else if (strcmp(argv[first], "--keys") == 0 && first + 1 < argc) {
            char *end;
            keySeconds = strtod(argv[first + 1], &end);
            if (*end != '\0' || keySeconds < 0) {
                fprintf(stderr, "taktilo-show: --keys needs a number of seconds, not '%s'\n", argv[first + 1]);
                return 2;
            }
            first += 2;
        } else if (strcmp(argv[first], "--dots") == 0) {
            rawDots = 1;
            first += 1;
        } else if (strcmp(argv[first], "--") == 0) {
            first += 1;
            break;
        } else {
            usage(stderr);
            return 2;
        }
    }

    unsigned char cells[256];
    int cellCount = 0;
    if (rawDots) {
        for (int i = first; i < argc; ++i) {
            char *end;
            long value = strtol(argv[i], &end, 16);
            if (*argv[i] == '\0' || *end != '\0' || value < 0 || value > 255) {
                fprintf(stderr, "taktilo-show: '%s' is not a dots byte (00 to FF)\n", argv[i]);
                return 2;
            }
            if (cellCount < (int)sizeof cells) cells[cellCount++] = (unsigned char)value;
        }
    }

    /* The choices go to the library as its items, read after every
     * configuration file. */
    if ((device && !taktilo_configure("braille-device", device)) ||
        (driver && !taktilo_configure("braille-driver", driver))) {
        fprintf(stderr, "taktilo-show: %s\n", taktilo_geterror());
        return 2;
    }
    if (!taktilo_init()) {
        fprintf(stderr, "taktilo-show: cannot open the braille display: %s\n", taktilo_geterror());
        return 1;
    }
    printf("%s\n", taktilo_geterror());

    if (rawDots) {
        taktilo_write("", 0);
        for (int i = 0; i < cellCount; ++i) taktilo_filter(cells[i], i);
        taktilo_render();
    } else {
        char line[1024];
        size_t used = 0;
        line[0] = '\0';
        for (int i = first; i < argc; ++i) {
            int n = snprintf(line + used, sizeof line - used, i > first ? " %s" : "%s", argv[i]);
            if (n < 0 || (size_t)n >= sizeof line - used) break;
            used += (size_t)n;
        }
        if (utf8Locale)
            taktilo_displayutf8(line);
        else
            taktilo_display(line);
    }
    fflush(stdout);

    if (keySeconds > 0) {
        /* Each key as it comes; the wait sleeps while none does. */
        const double end = now_seconds() + keySeconds;
        for (double left; (left = end - now_seconds()) > 0;) {
            key_event key = taktilo_wait((int)(left * 1000.0) + 1);
            if (key.type != KEY_NONE) print_key(key);
        }
    }

    if (!taktilo_close()) {
        fprintf(stderr, "taktilo-show: %s\n", taktilo_geterror());
        return 1;
    }
    return 0;
}

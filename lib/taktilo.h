/*
 * taktilo.h - drive a refreshable braille display.
 *
 * libtaktilo-7 holds one open display per process. taktilo_init reads the
 * configuration (libtaktilo.conf in the configuration directory, then
 * ./braille/libtaktilo.conf), loads the driver plug-in it names and opens
 * the display; from then on text or raw dots can be shown and keys read.
 * Nothing here takes a handle, and every call but taktilo_wait returns
 * without waiting for the user. Call the library from one thread at a time:
 * its state has no locks, and calls from two threads at once are undefined.
 */
#ifndef TAKTILO_H
#define TAKTILO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TAKTILO_API __attribute__((visibility("default")))
#else
#define TAKTILO_API
#endif

/* ---- Records shared with the driver plug-ins ---------------------------- */

/*
 * The display: a dots buffer and a text buffer of width * height cells each,
 * row after row. In a dots byte bit n-1 is dot n (bit 0 dot 1 ... bit 7 dot 8).
 * The driver allocates both buffers in initbrl and frees them in closebrl.
 */
typedef struct display_info {
    unsigned char *dots;
    char *text;
    int width;  /* cells per row */
    int height; /* rows */
} display_info;

/* Key types of key_event.type. */
enum {
    KEY_NONE = 0,        /* no key was pending */
    KEY_DOTS = 1,        /* a braille chord: dots, and code = its character */
    KEY_ROUTING = 2,     /* a cursor routing key: code = cell index from 0 */
    KEY_COMMAND = 3,     /* a command key: code = one of the CMD_ codes */
    KEY_DOTS_COMMAND = 4 /* driver to library only: becomes KEY_COMMAND */
};

/* Command codes of KEY_COMMAND events. */
enum {
    CMD_RETURN = 13,
    CMD_ESCAPE = 27,
    CMD_UP = 273,
    CMD_DOWN = 274,
    CMD_HOME = 278,
    CMD_END = 279,
    CMD_CHORD_BASE = 314, /* chord commands: 314 + character, 314 to 569 */
    CMD_HELP = 315,
    CMD_FORWARD = 401,
    CMD_BACKWARD = 402,
    CMD_AUX_1 = 403,
    CMD_AUX_2 = 404
};

/* One key report, returned by value. */
typedef struct key_event {
    int type;            /* KEY_ type */
    unsigned char dots;  /* the chord, for KEY_DOTS */
    int code;            /* character, cell index or command code */
    int spare;           /* no meaning; passed on unchanged */
} key_event;

/* ---- Opening and closing ------------------------------------------------- */

/*
 * Reads the configuration, loads the driver plug-in, loads the translation
 * table and opens the display, which then shows the library's version.
 * Every init starts from the defaults: only what its configuration files
 * say now and what taktilo_configure set is used (no device, driver,
 * tables or reconnect switch of an earlier init's files), and without
 * "dot-translation", or with a table that does not load, the built-in
 * table is in force.
 * Returns 1 on success (the error text then holds a summary of the display)
 * or 0 with the reason in taktilo_geterror(). A display still open is
 * closed first (as by taktilo_close; if that fails, so does this call).
 * A failed init undoes its own work: the driver is closed and unloaded,
 * nothing is open, and no taktilo_close is needed (one would return 0).
 * ./braille (configuration and plug-ins) is not read in a process with
 * elevated privileges, nor when TAKTILO_NO_LOCAL=1 is set.
 */
TAKTILO_API int taktilo_init(void);

/*
 * Sets a configuration item from code, as a line "item operand" of a
 * configuration file would (item names as in libtaktilo.conf, case
 * ignored), for example taktilo_configure("braille-driver", "eu") or
 * taktilo_configure("braille-device", "/dev/ttyUSB0"). The operand is taken
 * whole: spaces and '#' are part of it. The settings are read after every
 * configuration file, so they take precedence over all of them; a later
 * setting of the same item replaces the earlier one. They stay in force for
 * every later taktilo_init and taktilo_checkconfig until
 * taktilo_configure(NULL, NULL) forgets them all (a NULL item does that
 * whatever the operand); a display already open keeps what it was opened
 * with. Returns 1, or 0 with the configuration reader's message in the
 * error text ("Unknown configuration item: 'x'.", "Operand not supplied for
 * configuration item 'x'.", "Invalid operand specified for configuration
 * item 'x'.") and nothing set. A table named this way is loaded, and may
 * fail, at the init, as one named in a file.
 */
TAKTILO_API int taktilo_configure(const char *item, const char *operand);

/*
 * Closes the display, unloads the driver and shuts the module loader down.
 * Returns 1, or 0 with the error text set. The tables in force are kept.
 */
TAKTILO_API int taktilo_close(void);

/* ---- Showing ----------------------------------------------------------- */

/* Shows a NUL-terminated text: taktilo_write of the whole text, then render. */
TAKTILO_API void taktilo_display(const char *text);

/*
 * Puts the first `length` bytes of text (NUL bytes included) into the cells,
 * fills the rest with spaces and translates every cell into dots.
 * Sends nothing; a length of 0 or less leaves the line blank.
 */
TAKTILO_API void taktilo_write(const char *text, int length);

/* Adds dots to the cell at position (from 0); outside the display: nothing. */
TAKTILO_API void taktilo_filter(unsigned char dots, int position);

/* Sends the dots buffer to the display. */
TAKTILO_API void taktilo_render(void);

/* The width of the display in cells; 0 while no display is open. */
TAKTILO_API int taktilo_size(void);

/* ---- UTF-8 text ----------------------------------------------------------- */

/*
 * The UTF-8 functions give every character one cell:
 *  - U+2800 to U+28FF (the Unicode braille patterns) are their own dots;
 *  - U+0000 to U+00FF go through the translation table in force, as in
 *    taktilo_write;
 *  - any other character goes through the liblouis table list named by the
 *    configuration item "text-table" (the cell that table defines for the
 *    character: computer braille, never contracted).
 * A character that no table knows, and every ill-formed UTF-8 sequence
 * (stray or missing continuation bytes, overlong forms, surrogates, values
 * above U+10FFFF, a sequence cut short by the end of the text), shows the
 * cell TAKTILO_UNKNOWN_DOTS; the log counts them. The text buffer holds the
 * character for U+0000 to U+00FF and '?' for every other cell.
 */
enum { TAKTILO_UNKNOWN_DOTS = 0xFF /* dots 1-2-3-4-5-6-7-8 */ };

/*
 * Shows a NUL-terminated UTF-8 text: taktilo_writeutf8 of the whole text,
 * then render. Returns what taktilo_writeutf8 returns.
 */
TAKTILO_API int taktilo_displayutf8(const char *text);

/*
 * Puts the characters of the first `length` bytes of a UTF-8 text (a NUL
 * byte is a character like any other) into the cells, fills the rest with
 * spaces and sends nothing. Returns the number of cells the whole text
 * takes, one per character, also those past the last cell, which are not
 * shown; 0 when no display is open. Nothing past `length` bytes is read.
 */
TAKTILO_API int taktilo_writeutf8(const char *text, int length);

/*
 * The Unicode character that the chord of a KEY_DOTS event stands for: the
 * character of the translation table whose cell it is (U+0000 to U+00FF),
 * else a character of the text table with that cell, else the braille
 * pattern U+2800 + dots. Returns -1 for every other kind of event.
 */
TAKTILO_API int taktilo_keychar(key_event key);

/* ---- Contracted braille -------------------------------------------------- */

/*
 * The configuration item "literary-table" names a liblouis table list for
 * literary braille (en-ueb-g2.ctb, de-g2.ctb, ...); a list that does not
 * compile makes taktilo_init fail with "Cannot compile literary table: "
 * and liblouis's reason. Offsets and cursors count characters of the UTF-8
 * text from 0; an ill-formed UTF-8 sequence is one character, shown as one
 * cell TAKTILO_UNKNOWN_DOTS.
 */
enum { TAKTILO_CURSOR_DOTS = 0xC0 /* dots 7-8: the cursor's cell */ };

/*
 * Shows a NUL-terminated UTF-8 line through the literary table, or without
 * one in computer braille as taktilo_displayutf8 does, with the cell of the
 * character at offset `cursor` marked with dots 7-8 (-1 or any negative
 * value: no cursor; past the text: after its last character). A line wider
 * than the display shows the window that holds the cursor (the first one
 * without a cursor); windows are as wide as the display but end before the
 * cells of a character or contraction they would cut, unless those cells
 * alone are wider. Returns the number of cells of the whole line, or -1
 * with the error text set: no display open, more than 65536 characters,
 * liblouis failed. Showing the same line again translates nothing.
 */
TAKTILO_API int taktilo_showtext(const char *utf8, int cursor);

/*
 * Moves the line last shown by taktilo_showtext one window forward
 * (direction > 0) or back (direction < 0) and shows it. Returns 1 if the
 * window moved, 0 if there is none that way, no line, or no display.
 */
TAKTILO_API int taktilo_pan(int direction);

/*
 * The offset of the character that a cell of the window now shown stands
 * for (the first character of a contraction), for a routing key's cell;
 * the first cell after the line gives the text's length (its end). -1 for
 * any other cell, or when no line is shown. The window is the one of the
 * last taktilo_showtext or taktilo_pan, whatever was written since.
 */
TAKTILO_API int taktilo_textoffset(int cell);

/*
 * Chords read by taktilo_read or taktilo_wait (which still return them)
 * are also typed text. With a literary table they are back-translated word
 * by word: a word ends with the space bar (no dots, itself a space) or any
 * other key (a command, a routing key); until then its cells are pending,
 * and the chord of dot 7 alone (TAKTILO_BACKSPACE_DOTS) takes the last one
 * back, or, with none pending, is the character U+0008. A cell the table
 * cannot translate is its braille pattern (U+2800 + dots). Without a
 * literary table each chord is at once the character taktilo_keychar gives.
 *
 * Copies the text typed since the last call, whole characters, into buffer
 * (at most size - 1 bytes, then a NUL) and returns the bytes copied; text
 * that did not fit waits for the next call. With a NULL buffer or a size of
 * 0 or less nothing is taken: returns the bytes waiting. At most 65536
 * bytes wait; beyond that the oldest go.
 */
enum { TAKTILO_BACKSPACE_DOTS = 0x40 /* dot 7 */ };
TAKTILO_API int taktilo_typed(char *buffer, int size);

/* ---- Keys ---------------------------------------------------------------- */

/*
 * Returns one pending key, or KEY_NONE at once when there is none.
 * A chord arrives as KEY_DOTS with code = the character it stands for in the
 * current table; a chord command as KEY_COMMAND with code 314 + character.
 * A routing report of a cell outside 0 to width-1 is dropped (KEY_NONE).
 */
TAKTILO_API key_event taktilo_read(void);

/*
 * Waits for the next key: returns it as taktilo_read does, or KEY_NONE once
 * timeout_ms milliseconds have passed without one. A timeout of 0 does not
 * wait (taktilo_read); a negative one waits until a key comes. Returns
 * KEY_NONE at once when the display is not open, and as soon as it is
 * found gone (taktilo_geterror() then says why); while it stays gone the
 * wait sleeps out its time, or returns KEY_NONE when the display is back
 * (see taktilo_state). A display that floods bytes does not hold the
 * wait past its timeout. The driver is asked first, so a key it has already
 * taken off the line comes out without waiting.
 */
TAKTILO_API key_event taktilo_wait(int timeout_ms);

/*
 * A file descriptor that becomes readable when a key may be waiting, for
 * applications with an event loop of their own (poll, select, epoll, GLib,
 * asyncio), or -1 when the driver gives none (None, Text, older drivers) or
 * the display is not open. It stays the same until taktilo_close, also
 * while the display is gone and when it is back (it polls readable then). Poll it
 * for reading, then call taktilo_read until it returns KEY_NONE: drivers
 * return KEY_NONE only when no complete key report is left with them, so a
 * key never waits unseen behind a descriptor that does not poll readable.
 * Only read from it through the library. Same thread rule as every call.
 */
TAKTILO_API int taktilo_descriptor(void);

/* ---- A display that goes and comes back --------------------------------- */

/* States of taktilo_state. */
enum {
    TAKTILO_CLOSED = 0,       /* not open */
    TAKTILO_CONNECTED = 1,    /* open, its line up */
    TAKTILO_GONE = 2,         /* its line hung up or failed; waiting to reopen it */
    TAKTILO_RECONNECTING = 3  /* the driver's open is running again */
};

/*
 * The display's state. When its line hangs up or fails (the device was
 * unplugged, switched off, its node removed), the next read, wait or
 * render finds it: the state becomes TAKTILO_GONE and taktilo_geterror()
 * says "Braille display gone: " and why. About once a second the library
 * then closes the driver and runs its open again on the same device, on a
 * thread of its own (TAKTILO_RECONNECTING meanwhile); calls in between never
 * reach the driver and take no longer than usual: writes and filters go
 * into the cells kept aside, renders wait for the display's return, reads
 * and waits give KEY_NONE. A device that does not open (another display
 * at the path) keeps the state TAKTILO_GONE with the driver's reason.
 * When the display is back the state is TAKTILO_CONNECTED again, the last
 * cells written are shown at once, and keys come again; a display with
 * another cell count changes taktilo_size(), so ask it after every change of
 * state. The configuration item "braille-reconnect no" keeps a gone display
 * gone. taktilo_close during an open under way waits for that open to end.
 */
TAKTILO_API int taktilo_state(void);

/* ---- Translation tables -------------------------------------------------- */

/*
 * Loads a 256-byte table file (byte x = dots of character x), or with NULL
 * keeps the table in force; rebuilds the reverse table either way. A file
 * that cannot be read or is shorter than 256 bytes leaves the table as it is.
 * The log says which table is in force afterwards.
 */
TAKTILO_API void taktilo_usetable(const char *filename);

/* The dots of character c in the translation table. */
TAKTILO_API unsigned char taktilo_ascii2braille(unsigned char c);

/* The character of a dots byte in the reverse table (0 before any load). */
TAKTILO_API unsigned char taktilo_braille2ascii(unsigned char dots);

/* ---- Errors ------------------------------------------------------------- */

/*
 * The library's last message (at most 99 characters); never NULL. Where the
 * whole message is longer, these are chosen so that its reason is kept: a
 * reason comes before a long device or file name, and the library shortens
 * its own words before a driver's reason ("Braille driver init failed: ").
 */
TAKTILO_API const char *taktilo_geterror(void);

/*
 * The same message whole, of any length; never NULL. It also holds what
 * the 99 characters leave out: the configuration files read when no driver
 * is named, the known driver codes after an unknown one, and every note of
 * a faulty configuration line. Valid until the next call into the library.
 */
TAKTILO_API const char *taktilo_geterrorfull(void);

/*
 * Reads the configuration files and what taktilo_configure set as
 * taktilo_init would, without opening anything or changing the settings of
 * an open display, and checks them:
 * every faulty line (an unknown item, a missing, faulty or extra operand,
 * a dot-translation table that cannot be read, a text table that does not
 * compile), a file that exists but cannot be read, and a file named by
 * TAKTILO_CONFIG that does not exist. Writes one problem a line,
 * "FILE:LINE: message" (a file that cannot be read without a line, and a
 * setting from code with neither: "message"), into
 * buffer, cut to size bytes with its NUL (buffer may be NULL when size is
 * 0). Returns the number of problems: 0 when the configuration is sound
 * (-1 when there is no memory for the check).
 */
TAKTILO_API int taktilo_checkconfig(char *buffer, int size);

/* libltdl's allocator hooks, kept for callers that still set them. */
TAKTILO_API extern void *(*lt_dlmalloc)(size_t size);
TAKTILO_API extern void *(*lt_dlrealloc)(void *ptr, size_t size);
TAKTILO_API extern void (*lt_dlfree)(void *ptr);

#ifdef __cplusplus
}
#endif

#endif /* TAKTILO_H */

/*
 * klavo.h - read a braille keyboard (a "board").
 *
 * libklavo-1 holds one open keyboard per process. klavo_init reads the
 * configuration (libklavo.conf in the configuration directory, then
 * ./board/libklavo.conf), loads the keyboard driver plug-in it names and
 * opens the keyboard; from then on klavo_read returns the bytes the keyboard
 * sends, one per call, unchanged. Nothing here takes a handle, and every
 * call but klavo_wait returns without waiting for the user. Call the
 * library from one thread at a time (its state has no locks). The keyboard library and the display library
 * (taktilo.h) may be used side by side; each keeps its own state.
 *
 * The library also carries its own copy of libltdl and exports libltdl's
 * whole interface, declared by <ltdl.h> (included here), together with the
 * older names that libltdl 2.4 no longer provides (declared below). In this
 * copy lt_dlhandle_map visits each module once (libltdl 2.4.7's own calls
 * back on the first module without end).
 */
#ifndef KLAVO_H
#define KLAVO_H

#include <stddef.h>
#include <ltdl.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KLAVO_API __attribute__((visibility("default")))
#else
#define KLAVO_API
#endif

/* ---- The record shared with the keyboard driver plug-ins ----------------- */

/*
 * The keyboard: the library zeroes it and hands it to the driver's initbrd,
 * which sets both fields to non-zero values, and to its closebrd.
 */
typedef struct klavo_info {
    int width;  /* cells per row; klavo_size reports it */
    int height; /* rows */
} klavo_info;

/* klavo_read's result when no key is pending. */
enum { KLAVO_NO_KEY = -1 };

/* ---- Opening and closing ------------------------------------------------- */

/*
 * Reads the configuration, loads the driver plug-in and opens the keyboard.
 * Returns 1 on success (the error text then holds a summary of the keyboard:
 * "libklavo <version> with <driver> backend / <rows> rows of <cells> cells") or
 * 0 with the reason in klavo_geterror(). A keyboard still open is closed
 * first (as by klavo_close; if that fails, so does this call). A failed
 * init undoes its own work: the driver is closed and unloaded, nothing is
 * open, and no klavo_close is needed (one would return 0). ./board
 * (configuration and plug-ins) is not read in a process with elevated
 * privileges, nor when KLAVO_NO_LOCAL=1 is set.
 */
KLAVO_API int klavo_init(void);

/*
 * Sets a configuration item from code, as a line "item operand" of a
 * configuration file would (item names as in libklavo.conf, case ignored),
 * for example klavo_configure("board-driver", "cp") or
 * klavo_configure("board-device", "/dev/ttyUSB1"). The operand is taken
 * whole: spaces and '#' are part of it. The settings are read after every
 * configuration file, so they take precedence over all of them; a later
 * setting of the same item replaces the earlier one. They stay in force for
 * every later klavo_init and klavo_checkconfig until
 * klavo_configure(NULL, NULL) forgets them all (a NULL item does that
 * whatever the operand); a keyboard already open keeps what it was opened
 * with. Returns 1, or 0 with the configuration reader's message in the
 * error text ("Unknown configuration item: 'x'.", "Operand not supplied for
 * configuration item 'x'.", "Invalid operand specified for configuration
 * item 'x'.") and nothing set.
 */
KLAVO_API int klavo_configure(const char *item, const char *operand);

/*
 * Closes the keyboard, unloads the driver and shuts the module loader down.
 * Returns 1, or 0 with "Cannot unload board driver" in the error text.
 * The next klavo_init reads the configuration afresh: settings of this
 * one's files are not kept (those of klavo_configure are).
 */
KLAVO_API int klavo_close(void);

/* ---- Keys and size ----------------------------------------------------- */

/*
 * Returns the next byte the keyboard sent, 0 to 255, exactly as the driver
 * received it, or KLAVO_NO_KEY (-1) at once when none is pending (and when
 * no driver is loaded).
 */
KLAVO_API int klavo_read(void);

/*
 * Waits for the next byte: returns it as klavo_read does, or KLAVO_NO_KEY
 * once timeout_ms milliseconds have passed without one. A timeout of 0 does
 * not wait (klavo_read); a negative one waits until a byte comes. Returns
 * KLAVO_NO_KEY at once when the keyboard is not open, and as soon as it is
 * found gone (klavo_geterror() then says why); while it stays gone the wait
 * sleeps out its time, or returns KLAVO_NO_KEY when the keyboard is back. A keyboard that floods bytes does not hold the wait
 * past its timeout.
 */
KLAVO_API int klavo_wait(int timeout_ms);

/*
 * A file descriptor that becomes readable when a byte may be waiting, for
 * applications with an event loop of their own, or -1 when the driver gives
 * none (None, older drivers) or the keyboard is not open. It stays the same
 * until klavo_close. Poll it for reading, then call klavo_read until it
 * returns KLAVO_NO_KEY; only read from it through the library. Same thread
 * rule as every call.
 */
KLAVO_API int klavo_descriptor(void);

/* The width of the keyboard in cells, as the driver reported it; 0 while
 * no keyboard is open. */
KLAVO_API int klavo_size(void);

/* ---- A keyboard that goes and comes back -------------------------------- */

/* States of klavo_state. */
enum {
    KLAVO_CLOSED = 0,       /* not open */
    KLAVO_CONNECTED = 1,    /* open, its line up */
    KLAVO_GONE = 2,         /* its line hung up or failed; waiting to reopen it */
    KLAVO_RECONNECTING = 3  /* the driver's open is running again */
};

/*
 * The keyboard's state. When its line hangs up or fails, the next read or
 * wait finds it: the state becomes KLAVO_GONE and klavo_geterror() says
 * "Board gone: " and why. About once a second the library then closes the
 * driver and runs its open again on the same device, on a thread of its
 * own (KLAVO_RECONNECTING meanwhile); reads and waits in between give
 * KLAVO_NO_KEY without reaching the driver. A device that does not open
 * keeps KLAVO_GONE with the driver's reason; once it opens the state is
 * KLAVO_CONNECTED again and bytes come again (klavo_size() may change). The
 * configuration item "board-reconnect no" keeps a gone keyboard gone.
 */
KLAVO_API int klavo_state(void);

/* ---- Errors ------------------------------------------------------------- */

/*
 * The library's last message (at most 99 characters); never NULL. Where the
 * whole message is longer, these are chosen so that its reason is kept: a
 * reason comes before a long device or file name, and the library shortens
 * its own words before a driver's reason ("Board driver init failed: ").
 */
KLAVO_API const char *klavo_geterror(void);

/*
 * The same message whole, of any length; never NULL. It also holds what
 * the 99 characters leave out: the configuration files read when no driver
 * is named, the known driver codes after an unknown one, and every note of
 * a faulty configuration line. Valid until the next call into the library.
 */
KLAVO_API const char *klavo_geterrorfull(void);

/*
 * Reads the configuration files and what klavo_configure set as klavo_init
 * would, without opening anything or changing the settings of an open
 * keyboard, and checks them:
 * every faulty line, a file that exists but cannot be read, and a file
 * named by KLAVO_CONFIG that does not exist. Writes one problem a line,
 * "FILE:LINE: message", into buffer, cut to size bytes with its NUL (buffer
 * may be NULL when size is 0). Returns the number of problems: 0 when the
 * configuration is sound (-1 when there is no memory for the check).
 */
KLAVO_API int klavo_checkconfig(char *buffer, int size);

/* ---- libltdl: allocator hooks and names kept from libltdl 1.5 ------------- */

/* libltdl's allocator hooks, kept for callers that still set them. */
KLAVO_API extern void *(*lt_dlmalloc)(size_t size);
KLAVO_API extern void *(*lt_dlrealloc)(void *ptr, size_t size);
KLAVO_API extern void (*lt_dlfree)(void *ptr);

/*
 * A new key for lt_dlcaller_set_data and lt_dlcaller_get_data, released with
 * lt_dlinterface_free; NULL when no memory is left.
 */
KLAVO_API lt_dlinterface_id lt_dlcaller_register(void);

/*
 * Calls func(handle, data) for every loaded module in turn (func may close
 * the module it is given); returns 1 as soon as func returns non-zero, else 0.
 */
KLAVO_API int lt_dlforeach(int (*func)(lt_dlhandle handle, void *data), void *data);

/* The loaded module after place, the first one for NULL; NULL at the end. */
KLAVO_API lt_dlhandle lt_dlhandle_next(lt_dlhandle place);

/*
 * The user data of a module loader (lt_dlloader_next yields the loaders), or
 * NULL with an "invalid loader" error for a NULL or unknown loader. The data
 * is read-only: libltdl takes it only when a loader is added.
 */
KLAVO_API lt_user_data const *lt_dlloader_data(lt_dlloader place);

/* The name of a module loader, or NULL with an "invalid loader" error. */
KLAVO_API const char *lt_dlloader_name(lt_dlloader place);

/* Lock and error callbacks that libltdl 1.5 accepted for use from threads. */
typedef void lt_dlmutex_lock(void);
typedef void lt_dlmutex_unlock(void);
typedef void lt_dlmutex_seterror(const char *error);
typedef const char *lt_dlmutex_geterror(void);

/*
 * Accepts all four callbacks or none and returns 0; any other combination
 * returns 1 with an error set. libltdl no longer takes a lock, so the
 * callbacks are never called: serialise the calls into libltdl yourself.
 */
KLAVO_API int lt_dlmutex_register(lt_dlmutex_lock *lock, lt_dlmutex_unlock *unlock,
                                  lt_dlmutex_seterror *seterror, lt_dlmutex_geterror *geterror);

#ifdef __cplusplus
}
#endif

#endif /* KLAVO_H */

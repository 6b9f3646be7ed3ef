/*
 * handytech.h - what libtaktiloht-7 exports besides the six driver entry
 * points: the model table, the index of the model to drive, and the reset.
 *
 * initbrl resets the display and takes the model from the identity it
 * answers with, when that names a model of htdevs (Braille-Wave, Handy-Tech
 * 40 or 80). For any other identity it opens the model whose index an
 * application stored in devnr before taktilo_init (the Braille-Wave unless
 * changed). Every refresh keeps to the model opened until the display is
 * closed. Usable from C and C++.
 */
#ifndef TAKTILO_HANDYTECH_H
#define TAKTILO_HANDYTECH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HT_API __attribute__((visibility("default")))
#else
#define HT_API
#endif

/*
 * One model record. The records of htdevs follow each other without gaps:
 * id at offset 0, name at 10, status_cells at 92, cells at 96, 100 bytes in
 * all.
 */
typedef struct ht_model {
    char id[10];          /* short name, NUL-terminated: "ht40" */
    char name[82];        /* display name, NUL-terminated: "Handy-Tech 40" */
    int32_t status_cells; /* status cells sent with each refresh */
    int32_t cells;        /* text cells */
} ht_model;

/* Number of records in htdevs. */
#define HT_MODEL_COUNT 4

/* The models: ht40, ht80, brlwave, vario40. */
HT_API extern ht_model htdevs[HT_MODEL_COUNT];

/* Index into htdevs of the model driven when the display's identity names
 * none; 2 (brlwave) when the plug-in is loaded. Read by initbrl; the driver
 * never changes it. */
HT_API extern int32_t devnr;

/*
 * Sends the reset byte to the display. Returns -1 when no port is open,
 * 0 when the byte went out, 1 when it did not.
 */
HT_API int handyreset(void);

#ifdef __cplusplus
}
#endif

#endif /* TAKTILO_HANDYTECH_H */

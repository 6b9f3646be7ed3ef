/*
 * Describes the exported model table in two independent ways: sizes and offsets computed by the C
 * compiler from the header, and one record copied out at fixed byte offsets.
 */
#include "ht_layout.h"

#include "ht/handytech.h"

#include <string.h>

struct ht_c_layout ht_c_layout_of_header(void)
{
    struct ht_c_layout l;
    l.record = sizeof(ht_model);
    l.table = sizeof htdevs;
    l.id = offsetof(ht_model, id);
    l.id_size = sizeof(((ht_model *)0)->id);
    l.name = offsetof(ht_model, name);
    l.name_size = sizeof(((ht_model *)0)->name);
    l.status_cells = offsetof(ht_model, status_cells);
    l.status_cells_size = sizeof(((ht_model *)0)->status_cells);
    l.cells = offsetof(ht_model, cells);
    l.cells_size = sizeof(((ht_model *)0)->cells);
    return l;
}

struct ht_c_record ht_c_read_record(const void *table, int index)
{
    /* Index 2 starts at byte 200; the caller must keep the index inside the table. */
    const unsigned char *record = (const unsigned char *)table + 100 * index;
    struct ht_c_record r;
    /* The copies leave the last byte of id and name untouched, so this zero terminates both. */
    memset(&r, 0, sizeof r);
    memcpy(r.id, record + 0, 10);
    memcpy(r.name, record + 10, 82);
    memcpy(&r.status_cells, record + 92, 4);
    memcpy(&r.cells, record + 96, 4);
    return r;
}

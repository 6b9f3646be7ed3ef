// The model table as a C program sees it: the compiler's layout of the
// exported record, and a reader that takes the fields at their byte
// offsets without the record type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ht_c_layout {
    size_t record;  // sizeof(ht_model)
    size_t table;   // sizeof(htdevs)
    size_t id, id_size;
    size_t name, name_size;
    size_t status_cells, status_cells_size;
    size_t cells, cells_size;
};
struct ht_c_layout ht_c_layout_of_header(void);

struct ht_c_record {
    char id[11];
    char name[83];
    int32_t status_cells;
    int32_t cells;
};
// Record `index` of the table at `table`, taken from the bytes: 100 bytes
// per record; id at 0 (10 bytes), name at 10 (82), status cells at 92 and
// cells at 96 (four bytes each, in the machine's byte order).
struct ht_c_record ht_c_read_record(const void *table, int index);

#ifdef __cplusplus
}
#endif

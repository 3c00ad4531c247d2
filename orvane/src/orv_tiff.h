/* One TIFF image file directory read from a byte stream in memory, with
   bounds-checked typed entries. No pixels, no directory chain. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_TIFF_ENTRY {
    uint16_t tag;
    uint16_t type;   /* 1..12, TIFF 6.0 field types */
    uint32_t count;  /* never 0 */
    uint64_t offset; /* position of the first value in `data` */
} ORV_TIFF_ENTRY;

typedef struct ORV_TIFF {
    const uint8_t *data; /* caller's stream, not owned; must outlive the record */
    uint64_t size;
    int big_endian;
    uint16_t magic;
    ORV_TIFF_ENTRY *entries;
    uint64_t nb_entries;
} ORV_TIFF;

ORV_TIFF *orv_tiff_parse(const uint8_t *data, size_t size);
ORV_TIFF *orv_tiff_parse_ifd(const uint8_t *data, size_t size, uint64_t ifd_offset);
void orv_tiff_free(ORV_TIFF **tiff);
const ORV_TIFF_ENTRY *orv_tiff_find(const ORV_TIFF *tiff, uint16_t tag);
uint32_t orv_tiff_count(const ORV_TIFF *tiff, uint16_t tag);
size_t orv_tiff_get_doubles(const ORV_TIFF *tiff, uint16_t tag, double *out, size_t capacity);
int orv_tiff_get_ascii(const ORV_TIFF *tiff, uint16_t tag, char *out, size_t out_size);

#ifdef __cplusplus
}
#endif

/* Reader of single members of ZIP archives (classic 32-bit form): stored and
   deflated members, sizes and CRC-32 checked. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_ZIP_ENTRY {
    uint32_t method; /* 0 stored, 8 deflated */
    uint64_t comp_size;
    uint64_t size;
    uint32_t crc;
    uint64_t offset; /* of the local header */
} ORV_ZIP_ENTRY;

/* 0 when a member is named exactly `name` (entry may be null), else -1. */
int orv_zip_find(const char *zip_path, const char *name, ORV_ZIP_ENTRY *entry);
/* 0 when a member's name ends with `ending`; its whole name goes to name_out. */
int orv_zip_find_ending(const char *zip_path, const char *ending, char *name_out, size_t name_out_len);
/* 0 when the member was written to out_path and verified. On failure no
   partial file is left and an earlier file at out_path is kept. */
int orv_zip_extract(const char *zip_path, const char *name, const char *out_path);
/* 0 with a new NUL-terminated block of the member's size + 1 bytes. */
int orv_zip_read(const char *zip_path, const char *name, size_t max_len, void **data, size_t *len);

#ifdef __cplusplus
}
#endif

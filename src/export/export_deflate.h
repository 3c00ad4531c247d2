/* One zlib stream compressed on every core: the rows are cut into blocks of
   about a megabyte, each block deflated on its own and ended with a full
   flush, and the blocks joined in order under one header and one Adler-32.
   The bytes depend only on the rows and the level, never on the thread
   count. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    EXPORT_DEFLATE_OK = 0,
    EXPORT_DEFLATE_ESTART = 1, /* a deflate stream did not start */
    EXPORT_DEFLATE_EWRITE = 2, /* a stream error, or the sink refused a piece */
    EXPORT_DEFLATE_ENOMEM = 3
};

/* The `row_bytes` bytes of row `y`, made in `scratch` or pointing elsewhere.
   `fresh` marks the first row of a block: nothing of the row before is in
   `scratch`. Called from several threads at once, each with its own scratch. */
typedef const unsigned char *(*EXPORT_DEFLATE_ROW)(void *user, uint32_t y, int fresh, unsigned char *scratch);
/* Takes the next piece of the stream, in order; 0 to stop. */
typedef int (*EXPORT_DEFLATE_SINK)(void *user, const unsigned char *bytes, size_t n);

typedef struct EXPORT_DEFLATE {
    uint32_t rows;
    size_t row_bytes;
    size_t scratch_bytes;
    int level;    /* a zlib level, Z_DEFAULT_COMPRESSION included */
    int strategy; /* a zlib strategy */
    EXPORT_DEFLATE_ROW row;
    EXPORT_DEFLATE_SINK sink;
    void *user;
} EXPORT_DEFLATE;

/* Compresses every row into one zlib stream given to the sink; an
   EXPORT_DEFLATE_* code. */
int export_deflate_rows(const EXPORT_DEFLATE *job);

#ifdef __cplusplus
}
#endif

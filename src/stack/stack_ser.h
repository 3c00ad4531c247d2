/* SER files (planetary camera bursts) as frame sources: the file's own
   178-byte header, frames read straight from the file by seeking, colour
   filter frames demosaiced like a RAW. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_SER_HEADER_BYTES 178

/* The header as the reader takes it; texts cleaned, time in Unix seconds
   (0: none). */
typedef struct STACK_SER_HEADER {
    int32_t colour;
    int32_t little_endian; /* the file's flag as written */
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t frames;
    char observer[41];
    char camera[41];
    char telescope[41];
    int64_t capture_time;
} STACK_SER_HEADER;

/* 1 when `size` bytes hold a header with the SER file ID, filling `out`;
   0 otherwise. The layout is not judged here. */
int stack_ser_parse_header(const unsigned char *bytes, size_t size, STACK_SER_HEADER *out);
/* 1 for a colour, size, depth and count the reader takes. */
int stack_ser_layout_ok(const STACK_SER_HEADER *header);
/* The 32-bit filter word of Bayer colour IDs 8-11; 0 for any other. */
uint32_t stack_ser_filters(int colour);

/* `demosaic` 0-2 (other values: 1); code: 0, 1, 2, 5 or 9. */
STACK_SOURCE *stack_source_ser(const char *path, int demosaic, int *code);

#ifdef __cplusplus
}
#endif

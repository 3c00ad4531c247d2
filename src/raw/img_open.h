/* The one door from a picture file to pixels: RAWs go to the RAW decoder and
   the base develop, every other picture is read here into linear float RGB
   with sRGB primaries, converted from its embedded ICC profile when it has
   one. Also the program's own strip TIFF reader behind it. */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Picture-open codes, texts from img_strerror. */
enum {
    IMG_OK = 0,
    IMG_ERR_ARGS = 1,
    IMG_ERR_READ = 2,
    IMG_ERR_FORMAT = 3,
    IMG_ERR_UNSUPPORTED = 4,
    IMG_ERR_MEMORY = 5,
};

/* What is said of a picture whose file ends before it does (RAW_IMAGE's
   incomplete): it opens, with the missing part filled in. */
#define IMG_INCOMPLETE_TEXT "the file ends early: the picture is incomplete"

/* Rendering intent 0-3 (Little CMS numbering; anything else becomes 0) and
   black-point compensation for embedded profiles; process-wide. */
void img_open_set_icc(int intent, int black_point_compensation);
const char *img_strerror(int code);
/* Code; the size is written only on success. */
int img_read_size(const char *path, uint32_t *width, uint32_t *height);
/* Non-RAW pictures only. *image is written only on success; code may be NULL. */
RAW_IMAGE *img_open(const char *path, PIPE_IMAGE **image, int *code);
/* Any picture; on failure "name: reason" goes to msg when given. */
RAW_IMAGE *img_open_any(const char *path, PIPE_IMAGE **image, char *msg, size_t msg_size);
/* RAWs developed binned to about max_side; other pictures at full size. */
RAW_IMAGE *img_open_small(const char *path, uint32_t max_side, PIPE_IMAGE **image, char *msg,
                          size_t msg_size);

/* sRGB transfer decoding of one encoded value through the shared table. */
float img_srgb_decode(float encoded);

/* ---- Strip TIFF reader, used by img_open and img_read_size ---- */

typedef struct TIFF_INFO {
    uint32_t width;
    uint32_t height;
    uint32_t bits;
    uint32_t sample_format;
    uint32_t samples;
    uint32_t compression;
    uint32_t predictor;
    uint32_t photometric;
    uint32_t rows_per_strip;
    uint64_t *strip_offset; /* owned */
    uint64_t *strip_bytes;  /* owned */
    uint32_t strips;        /* values of StripOffsets */
    int planar;
    uint32_t strip_byte_counts; /* values of StripByteCounts */
} TIFF_INFO;

/* Reads the first directory: 0, or 2 (I/O), 3 (not a TIFF or required field
   missing), 5 (memory). The caller frees the arrays with tiff_info_free, also
   after a failure. little_endian may be NULL. */
int tiff_read_directory(FILE *file, TIFF_INFO *info, int *little_endian);
void tiff_info_free(TIFF_INFO *info);
/* TIFF LZW (MSB-first codes, early change): 1 when exactly `expected` bytes
   were produced into out. */
int tiff_lzw(const uint8_t *in, size_t in_len, uint8_t *out, size_t expected);
/* The whole first picture; none with code 2-5. *float_samples (may be NULL)
   is set to 1 when the pixels hold the file's own float values. */
PIPE_IMAGE *read_tiff(FILE *file, const char *path, int *code, int *float_samples);

#ifdef __cplusplus
}
#endif

/* Writing a finished image to a file: the output colour spaces, the row
   encoders and the writers of every output format. A file appears under its
   final name only when it was written in full: each writer fills a private
   temporary beside the target, which is synced and then renamed. */
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "export/export_meta.h"
#include "export/export_settings.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EXPORT_ENCODING {
    int gamut;          /* the effective output colour space, 0 to 3 */
    float matrix[9];    /* linear working RGB to linear RGB of the gamut */
    void *icc;          /* owned; null for sRGB */
    size_t icc_size;
} EXPORT_ENCODING;

int export_gamut_available(int gamut);
int export_effective_gamut(const EXPORT_SETTINGS *settings);

/* Writes `path` from the image; an export result code. `meta` may be null.
   With `overwrite` an existing file is replaced whole; without it an
   existing name is never replaced (code 4). */
int export_write_image(const PIPE_IMAGE *image, const char *path, const EXPORT_SETTINGS *settings,
                       const EXPORT_META *meta);
/* As export_write_image, named by the path builder: the name it gives, or
   its next name when another writer took that one while this file was
   written. The name used goes to `path`. */
int export_write_image_named(const PIPE_IMAGE *image, const EXPORT_SETTINGS *settings, const EXPORT_META *meta,
                             const EXPORT_NAME_INFO *info, char *path, size_t size);

/* Row `row` as 3 x width samples of the output colour space. */
void encode_row_8(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, int row, unsigned char *out);
void encode_row_16(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, int row, unsigned short *out);

/* The TIFF writer, into an open file; `path` names it in messages. The
   caller syncs, closes and names the file. An export result code. */
int write_tiff(const PIPE_IMAGE *image, FILE *file, const char *path, int bits, int deflate, int predictor,
               const EXPORT_META *meta, const EXPORT_ENCODING *encoding);

#ifdef __cplusplus
}
#endif

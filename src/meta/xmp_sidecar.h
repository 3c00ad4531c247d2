/* XMP beside and inside photographs: writing and merging the ".xmp" sidecar
   that other programs read, reading an embedded packet, and listing one. */
#pragma once

#include <stddef.h>

#include "meta/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XMP_OK 0
#define XMP_EARG 1
#define XMP_ENOLIB 2
#define XMP_ENOTXMP 3
#define XMP_EWRITE 4
#define XMP_ENOMEM 5

typedef struct XMP_SIDECAR_FIELDS {
    const METADATA *metadata; /* none: only rating and label */
    int rating;               /* 1..5 written (above 5 as 5) */
    int label;                /* 1 Red .. 5 Purple */
} XMP_SIDECAR_FIELDS;

typedef void (*XMP_ROW_FN)(const char *name, const char *value, void *user);

int xmp_sidecar_available(void);
int xmp_sidecar_path(const char *photo_path, char *buf, size_t size);
const char *xmp_sidecar_strerror(int code);
/* Writes or merges photo_path + ".xmp". A file there that is not XMP, or that
   cannot be read, is left as it is. */
int xmp_sidecar_write(const char *photo_path, const XMP_SIDECAR_FIELDS *fields);
/* Merges into existing bytes (or a new packet); on 0 *out is a new
   NUL-terminated text the caller frees. */
int xmp_sidecar_merge(const char *existing, size_t len, const XMP_SIDECAR_FIELDS *fields, char **out,
                      size_t *out_len);
/* Fills empty fields of the record from a packet; rating -1 / label 0 when none. */
int xmp_parse(const char *packet, size_t len, METADATA *m, int *rating, int *label);
int xmp_list(const char *packet, size_t len, XMP_ROW_FN row, void *user);

#ifdef __cplusplus
}
#endif

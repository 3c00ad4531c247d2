/* The metadata an exported file carries: the record callers fill, and the
   two blocks built from it in memory (an EXIF block for an APP1 marker and a
   one-line XMP packet). Pure functions of the record. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "meta/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EXPORT_META_TEXT_SIZE 128

typedef struct EXPORT_META {
    METADATA metadata;
    char make[EXPORT_META_TEXT_SIZE];
    char model[EXPORT_META_TEXT_SIZE];
    char lens[EXPORT_META_TEXT_SIZE];
    double iso;          /* 0: none */
    double aperture;     /* f-number; 0: none */
    double exposure;     /* seconds; 0: none */
    double focal;        /* millimetres; 0: none */
    int64_t capture_time; /* 0: none */
    int has_gps;
    double latitude;     /* degrees, north positive */
    double longitude;    /* degrees, east positive */
    double altitude;     /* metres, below sea level negative */
} EXPORT_META;

void export_meta_defaults(EXPORT_META *meta);
/* "Exif\0\0" and a little-endian TIFF structure. 0 with the length in
   `size`, or -1 (null argument, no room; nothing written then). */
int export_meta_exif(const EXPORT_META *meta, void *buffer, size_t capacity, size_t *size);
/* As export_meta_exif for pixels in output colour space `gamut` (0 sRGB, 1
   to 3 the wide ones): only sRGB is said to be sRGB, the rest uncalibrated,
   so that a reader goes by the embedded profile. */
int export_meta_exif_gamut(const EXPORT_META *meta, int gamut, void *buffer, size_t capacity, size_t *size);
/* The XMP packet, without a terminator. 0 with the length in `size`, or -1
   (null argument, capacity 0, a piece that does not fit). */
int export_meta_xmp(const EXPORT_META *meta, char *buffer, size_t capacity, size_t *size);

/* "%Y:%m:%d %H:%M:%S" in local time into 20 bytes; 0, or -1 when the time
   is 0 or does not convert. Shared with the TIFF writer. */
int export_meta_exif_time(int64_t t, char out[20]);
/* "Vantrel <version>". */
const char *export_meta_software(void);

#ifdef __cplusplus
}
#endif

/* FITS primary arrays: grey or RGB pictures, undemosaiced colour-filter
   mosaics, single float planes with their header cards, and the float files
   the program writes for stacks and calibration masters. Extensions are
   neither read nor written.

   Reader codes are the picture opener's: 0 no error, 1 bad arguments, 2 the
   file could not be read, 3 not a picture this program opens, 4 that kind of
   file is not supported yet, 5 out of memory. Writers answer 0, 1, 2 or 5. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FITS_BLOCK 2880
#define FITS_CARD 80

/* What one header pass gathers. */
typedef struct FITS_HEADER {
    int32_t bitpix; /* 0 until seen */
    int32_t naxis;
    int64_t naxis1; /* width */
    int64_t naxis2; /* height */
    int64_t naxis3; /* planes; 1 when NAXIS is 2 */
    double bzero;
    double bscale;
    int32_t top_down;    /* ROWORDER 'TOP-DOWN' */
    int64_t data_offset; /* header blocks x 2880 */
} FITS_HEADER;

/* One float plane and the header it came with; owned by the caller and
   emptied by img_fits_plane_free. */
typedef struct FITS_PLANE {
    int32_t width;
    int32_t height;
    float *v;           /* width x height, top row first, BSCALE and BZERO applied */
    int32_t bottom_up;  /* the file's rows ran bottom to top */
    char *cards;        /* every header block as read, END included */
    uint64_t card_count; /* cards up to and including END */
} FITS_PLANE;

/* Optional facts written by img_fits_write. */
typedef struct FITS_INFO {
    double exposure_time; /* seconds of one frame; written when above 0 */
    int64_t time;         /* observation, seconds since the epoch; written when not 0 */
    char camera[64];      /* written when not empty */
    int32_t frame_count;  /* written when above 0 */
} FITS_INFO;

/* Grey or RGB picture as linear float RGB; *code is always set. */
PIPE_IMAGE *img_fits_read(const char *path, int *code);
/* Size from the header alone; either output may be null. */
int img_fits_size(const char *path, uint32_t *width, uint32_t *height);

/* 1 for a one-plane file whose BAYERPAT is RGGB, GRBG, GBRG or BGGR. */
int img_fits_is_mosaic(const char *path);
/* The mosaic as 16-bit sensor data in a RAW_IMAGE; *code is always set. */
RAW_IMAGE *img_fits_read_mosaic(const char *path, int *code);

int img_fits_read_plane(const char *path, FITS_PLANE *plane);
/* img_fits_read_plane without the samples. */
int img_fits_read_header(const char *path, FITS_PLANE *plane);
/* 1 and the value text of the first card with that keyword and a value;
   0 and an empty buffer otherwise. */
int img_fits_plane_key(const FITS_PLANE *plane, const char *keyword, char *buf, size_t size);
void img_fits_plane_free(FITS_PLANE *plane);

/* Three-plane 32-bit float RGB file; info may be null. */
int img_fits_write(const PIPE_IMAGE *image, const char *path, const FITS_INFO *info);
/* One-plane 32-bit float file with extra 80-column cards; null entries are skipped. */
int img_fits_write_plane(const float *v, uint32_t width, uint32_t height, const char *path,
                         const char *const *cards, size_t card_count);

/* Card builders; `buf` holds 81 bytes. */
void img_fits_card_number(char *buf, const char *keyword, double value, const char *comment);
void img_fits_card_string(char *buf, const char *keyword, const char *value, const char *comment);

#ifdef __cplusplus
}
#endif

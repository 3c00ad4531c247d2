/* Adjustment regions: masked local corrections (graduated, radial, brush and
   learned subject, sky and background masks), and the per-pixel adjustment
   they share with the global Contrast slider (contrast curve around
   mid-grey, then a highlight shoulder). */
#pragma once

#include <stdint.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* Where learned masks come from: width x height values in 0..1 (1 = the
   subject or the sky), row-major, allocated with malloc; the stage frees
   them. Kinds 3 and 5 ask for the subject, 4 for the sky. Null or a zero
   size: no mask yet. Called from develop threads, several at once. */
typedef float *(*ST_REGION_MASK_SOURCE)(const char *key, int kind, uint32_t *width, uint32_t *height,
                                        void *user);

/* Installs (or with null removes) the mask source. Safe while develops run:
   a develop sees either the old pair or the new one, never a mix. */
void st_region_set_mask_source(ST_REGION_MASK_SOURCE source, void *user);

/* The edit's regions on the image in place, one after another. `key` names
   the photograph to the mask source (null: learned regions are skipped);
   `scale` is the image's size relative to the full-resolution photograph
   (0 or less counts as 1). 0, or -1 for missing arguments or memory. */
int st_region_apply_keyed(PIPE_IMAGE *image, const EDIT_PARAMS *edit, const char *key, float scale);
int st_region_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale);

/* The geometric mask of `rows` rows from `first_row` of a width x height
   image into mask (rows x width), inversion included; learned kinds give 0
   (1 inverted). -1 for null arguments, empty sizes or rows past the end. */
int st_region_mask(const EDIT_REGION *region, uint32_t width, uint32_t height, uint32_t first_row,
                   uint32_t rows, float *mask);

/* Oklab L, a, b of a linear sRGB-primaries triple; no clamping. */
void st_region_oklab(const float *rgb, float *lab);

/* The region's sliders on one pixel at full strength: no mask, gates or
   detail. `in` and `out` may be the same. */
void st_region_adjust_pixel(const EDIT_REGION *region, const float *in, float *out);

/* 1 for a null edit, or when no region shows its mask and each is the
   identity. */
int st_region_is_identity(const EDIT_PARAMS *edit);

/* The edit's global contrast (-100..100) on every pixel of the image (or
   band) in place; 0 changes nothing. -1 for a null image or null pixels. */
int st_contrast_apply(PIPE_IMAGE *image, float contrast);

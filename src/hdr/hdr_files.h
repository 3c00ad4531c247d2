/* The entry of the HDR merge: two to nine bracketed RAW files into one
   tone-mapped 16-bit TIFF beside the first, developed with parts of the
   reference's edit; and a small preview merged from frames the caller
   developed at a reduced size. Run on a background worker; keep no state. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "edit/edit_params.h"
#include "hdr/hdr_options.h"
#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An HDR code. `cancel` (may be null) is read between frames and after the
   tone mapping; `results` (may be null) gets one record per path in the
   caller's order; the written path goes to `out_path`, cut to fit. */
int hdr_merge_files_with(const char *const *paths, int count, const HDR_OPTIONS *options, const int *cancel,
                         HDR_FRAME_RESULT *results, char *out_path, size_t out_size);
int hdr_merge_files(const char *const *paths, int count, int demosaic, const int *cancel,
                    HDR_FRAME_RESULT *results, char *out_path, size_t out_size);
/* A new developed image or null, with the code in `*status`. The frames are
   developed images of one size; `ghost_out` (may be null) receives a new
   buffer of the crop's size when ghosts are looked for. */
PIPE_IMAGE *hdr_merge_preview(const RAW_IMAGE *reference_raw, const PIPE_IMAGE *const *frames, const float *exposures,
                              const char *const *names, int count, const HDR_OPTIONS *options,
                              HDR_FRAME_RESULT *results, uint8_t **ghost_out, int *status);
/* The reference a merge of these frames takes; 0 for a bad argument. */
int hdr_reference_of(const float *exposures, const char *const *names, int count, int wanted);
/* log2(t x ISO / N^2) from the file facts; NaN when unknown. Bigger is brighter. */
float hdr_recorded_exposure(const RAW_INFO *info);
/* The reference's own edit as the merge uses it, lens profile resolved. */
void hdr_reference_edit(const RAW_IMAGE *raw, int lens_auto, EDIT_PARAMS *edit);
/* Banding, vignetting, noise reduction and lens geometry of `edit` on the
   image in `*image` (which the geometry may replace); 0 or -1. */
int hdr_correct_frame(const RAW_IMAGE *raw, PIPE_IMAGE **image, const EDIT_PARAMS *edit);

#ifdef __cplusplus
}
#endif

/* Row and column offsets of the sensor readout: measured once on the raw
   mosaic, subtracted from developed images when the edit asks. */
#pragma once

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* New tables of height row offsets and width column offsets (sensor units),
   owned by the caller; both set to NULL first. */
int st_banding_measure(const RAW_IMAGE *image, float **rows, float **cols);
/* Subtracts amount (0..1) of the offsets from an image developed from `image`. */
int st_banding_apply(const RAW_IMAGE *image, PIPE_IMAGE *developed, float amount);
float st_signal_margin(const RAW_IMAGE *image);

#ifdef __cplusplus
}
#endif

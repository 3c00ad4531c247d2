/* Straight edges of a photograph: long, thin runs of pixels whose
   brightness gradients point the same way, found on a reduced luminance
   copy so the cost does not grow with the sensor. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"

/* End points as fractions of the analysed image's width and height (0 =
   left, top). `vertical`: 0 to be made horizontal, else vertical; the
   detector writes 0, the fitters set it. */
typedef struct LINE_SEGMENT {
    float x0, y0;
    float x1, y1;
    int32_t vertical;
} LINE_SEGMENT;

/* At most `max_lines` segments of a linear RGB image, longest first; the
   number written, or -1. Calling thread only. */
int st_geometry_detect_lines(const PIPE_IMAGE *image, LINE_SEGMENT *lines, int max_lines);

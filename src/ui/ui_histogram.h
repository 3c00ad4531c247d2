/* The histogram of the picture the develop view shows, in the sRGB encoding,
   with the clipped counts per channel. GUI thread only. */
#pragma once

#include <stdint.h>

#include "pipe/pipe_image.h"

typedef struct APP_STATE APP_STATE;

#ifdef __cplusplus
extern "C" {
#endif

/* Clears the record; with values (774 counts laid out as PIPE_HISTOGRAM:
   768 bins channel after channel, three black counts, three white counts)
   copies them and works out the peak. */
void ui_histogram_set(const uint64_t *values);
/* The histogram of an image; cleared for a null image or a failure. */
void ui_histogram_update(const PIPE_IMAGE *image);
void ui_histogram_clear(APP_STATE *app);
/* 0 for a channel outside 0..2 or an index outside 0..255. */
uint64_t ui_histogram_bin(int channel, int index);
/* Nothing for a channel outside 0..2; null outputs are skipped. */
void ui_histogram_clipped(int channel, uint64_t *black, uint64_t *white);
/* Largest count of bins 1 to 254 over the three channels; 0 when empty. */
uint64_t ui_histogram_peak(void);
int ui_histogram_valid(void);
/* Draws onto the current target; nothing without a histogram, a peak or room. */
void ui_histogram_draw(float x, float y, float w, float h, float alpha);

#ifdef __cplusplus
}
#endif

/* Checks made on every RAW beyond what the decoder reports: whether the
   decoder's camera list names the body, and the black level measured from
   the sensor's masked border. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when an entry of the decoder's camera list names this camera. */
int raw_probe_model_known(const char *make, const char *model);
/* 1 with the mean black level per colour index in out, else 0 (out untouched).
   Coordinates are raw-frame ones; `filters` is the decoder's layout word. */
int raw_probe_estimate_black(const uint16_t *raw, size_t row_len, uint32_t raw_width,
                             uint32_t raw_height, uint32_t left_margin, uint32_t top_margin,
                             uint32_t visible_width, uint32_t visible_height, uint32_t filters,
                             float out[4]);

#ifdef __cplusplus
}
#endif

/* Takes the embedded ICC profile out of a JPEG, PNG, WebP or TIFF file as a
   plain byte copy, after checking that it looks like a profile. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the bytes hold an ICC header whose size fits them, else 0. */
int orv_icc_is_profile(const uint8_t *data, size_t len);
/* 1 profile handed out (caller frees *icc), 0 none, -1 error. */
int orv_icc_from_buffer(const uint8_t *data, size_t len, uint8_t **icc, size_t *icc_len);
int orv_icc_from_file(const char *path, uint8_t **icc, size_t *icc_len);

#ifdef __cplusplus
}
#endif

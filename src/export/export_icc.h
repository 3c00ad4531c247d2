/* ICC profiles of the output colour spaces, made in memory. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A matrix-shaper profile of gamut 0 to 3 in a new buffer the caller frees;
   0, or -1. */
int export_gamut_icc(int gamut, void **bytes, size_t *size);

#ifdef __cplusplus
}
#endif

/* Learned region masks (subject, sky) as the develop and the export ask for
   them. This version has no mask models: no mask is ever cached, and asking
   for one answers why not, so that callers take their no-mask path. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mask model a region kind needs: 0 the subject model (subject and
   background), 1 the sky model, -1 none. */
int model_mask_role_of(int region_kind);
/* 1 when a cached mask of that model for the photograph can be read. */
int model_mask_ready(const char *path, int role);
/* 0 with the mask cached, or -1 with the reason in `message`. */
int model_mask_compute(const char *path, int role, char *message, size_t size);

#ifdef __cplusplus
}
#endif

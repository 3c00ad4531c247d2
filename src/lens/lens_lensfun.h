/* Lens corrections from the lensfun database: the fallback when no own lens
   profile fits. The database is created and loaded on the first lookup that
   has a lens name and a focal length, once even when several threads ask at
   the same time, and kept until the program ends. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Extra database folder (null or empty: none) and exact matching; called once
   at start-up, before any lookup. */
void lens_lensfun_configure(const char *extra_dir, int strict);
/* 1: the support is always built in. */
int lens_lensfun_available(void);
/* The linked lensfun's version as "major.minor.micro". */
const char *lens_lensfun_version(void);
/* 0 when at least one calibration was found, 1 for a null output, 2 when
   nothing was found (the output then stays the identity). */
int lens_lensfun_find(const char *make, const char *model, const char *lens, EDIT_LENS *out, char *name,
                      size_t name_size, float focal, float aperture);

#ifdef __cplusplus
}
#endif

/* Defringing: purple and green fringes along bright, high-contrast edges
   take the colour of the clean pixels around them; an optional core pass
   fills the inside of wide fringes from their brighter neighbours. */
#pragma once

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* purple, green: 0..1 (more is taken as 1); core: 0..1. 0 when done or when
   both amounts are 0 or less; -1 for a missing image or no memory for the
   band buffers, the image then as it was. */
int st_defringe_apply(PIPE_IMAGE *image, float purple, float green, float core);

#ifdef __cplusplus
}
#endif

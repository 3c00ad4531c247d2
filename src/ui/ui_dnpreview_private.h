/* The noise reduction preview's caption and drawing geometry, apart from the
   window, for its tests. */
#pragma once

#include <stddef.h>

/* The caption for a piece of w x h that took `seconds` on `device` (empty
   or "processor" for the processor). */
void ui_dnpreview_caption(char *out, size_t size, double seconds, unsigned w, unsigned h, const char *device);
/* The scale both pictures (each at most bw x bh) are drawn at in a canvas of
   cw x ch, never above 1, and where the right half starts from the left. */
float ui_dnpreview_scale(float cw, float ch, float bw, float bh, float *right);

/* The lens model's radial terms: vignetting (brightness by distance from the
   centre, from a profile's falloff polynomial and the manual slider) and the
   per-channel magnification that the geometry stage samples distortion and
   lateral chromatic aberration with. */
#pragma once

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* Vignetting correction in place. -1 for a missing image, pixels or edit; 0
   otherwise, also when nothing applies. */
int st_lens_vignetting(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* The profile's falloff alone on one float plane of width x height. -1 for a
   missing plane or lens. */
int st_lens_falloff_plane(float *plane, int width, int height, const EDIT_LENS *lens);
/* Red, green and blue magnification at normalised radius r (0 at the
   centre); 1, 1, 1 for a missing edit. */
void st_lens_radial_scale(const EDIT_PARAMS *edit, float *scales, float r);
/* 1 when distortion and chromatic aberration do nothing (or no edit);
   vignetting is not looked at. */
int st_lens_is_identity(const EDIT_PARAMS *edit);
/* The manual sliders as an equivalent lens-profile record. */
void st_lens_sliders_to_profile(const EDIT_PARAMS *edit, EDIT_LENS *lens);

/* The two scalar tone maps of the edit's exposure and highlight sliders; the
   develop composes them into its tone table. */
#pragma once

#include "edit/edit_params.h"

float st_exposure_map(const EDIT_PARAMS *edit, float x);
float st_highlights_map(const EDIT_PARAMS *edit, float x);

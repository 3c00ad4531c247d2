/* The channel mixer, folded into the camera matrix, and the colour balance
   pass: saturation, vibrance and three-way grading. */
#pragma once

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* out = mixer x in (camera layout, 3 rows of 4); a copy for a null edit or
   a neutral mixer. `in` and `out` may be the same matrix. */
void st_color_mixer_matrix(const EDIT_PARAMS *edit, const float in[3][4], float out[3][4]);

/* In place on a band of linear sRGB-primaries pixels. 0, or -1 for a
   missing band or pixels; 0 at once for a null edit. */
int st_color_balance(PIPE_IMAGE *band, const EDIT_PARAMS *edit);

/* Local repairs painted as circular layers: spot (source found by the stage),
   heal (user's source, colour matched), clone (user's source as it is) and
   red eye. Layers flagged `hidden` in a render copy are drawn as tinted discs
   instead of applied, so the user sees where they are. */
#pragma once

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* The edit's layers on the image in place, in order. -1 for missing
   arguments or a patch that cannot be allocated; 0 otherwise. */
int st_local_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

/* 1 when the edit is missing or no layer is enabled with radius and opacity
   above 0. */
int st_local_is_identity(const EDIT_PARAMS *edit);

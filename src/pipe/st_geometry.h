/* The geometry of an edit for one source size: quarter turns, mirror and
   flip, lens distortion and lateral chromatic aberration, perspective,
   straighten with its inner rectangle and fit zoom, then the crop, all in
   one backward mapping from the finished image to the source. The same
   record serves the resampling stage, the develop view's pointer mapping
   and the guide and upright fitters. */
#pragma once

#include <stdbool.h>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

/* Plain record in caller storage; owns nothing, built afresh whenever the
   edit or the source size changes. */
typedef struct GEOMETRY_MAP {
    EDIT_PARAMS edit;
    float source_width, source_height;
    int turns; /* quarter turns clockwise, orientation and edit together */
    float width, height; /* the turned frame */
    int mirror_x, mirror_y; /* in the turned frame: the edit's and the orientation's together */
    float cos_angle, sin_angle;
    float inner_width, inner_height; /* the straightened frame, before the crop */
    float crop_x, crop_y, crop_w, crop_h;
    int lens_on;
    float centre_x, centre_y;
    float norm_radius; /* unit of the lens radius and of the perspective plane */
    /* Lens radius where the magnified radius stops rising (FLT_MAX when it
       never does in reach): beyond it the lens maps as at it, so no part of
       the picture is mirrored or shown twice. */
    float fold_radius;
    float zoom;
    int perspective_on;
    float homography[9]; /* corrected plane to picture plane */
    float inverse[9];
    float origin_x, origin_y; /* corrected point that lands on the picture centre */
} GEOMETRY_MAP;

/* `orientation` is the picture's stored orientation code (the record's
   flip: the RAW decoder's turns, with RAW_FLIP_MIRRORED for a mirror). */
void st_geometry_map_init(GEOMETRY_MAP *map, const EDIT_PARAMS *edit, int orientation, int source_width,
                          int source_height);
void st_geometry_map_size(const GEOMETRY_MAP *map, int *width, int *height);
/* A point of the finished image (fractions of its size) to the source point
   it is sampled from (fractions of the source size). */
void st_geometry_map_forward(const GEOMETRY_MAP *map, float x, float y, float *source_x, float *source_y);
/* The inverse; true when the point lies inside the crop. */
bool st_geometry_map_back(const GEOMETRY_MAP *map, float source_x, float source_y, float *x, float *y);
/* The resampled image, new; the source is left to the caller. */
PIPE_IMAGE *st_geometry_apply(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, int orientation);
/* 1 when the geometry changes nothing. */
int st_geometry_is_identity(const EDIT_PARAMS *edit, int orientation);

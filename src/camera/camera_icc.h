/* Input ICC profiles for cameras (".icc"/".icm"), used in place of the camera
   matrix: the user's in the settings folder "icc", shipped ones in the resource
   folder "icc". Transforms to linear sRGB are built once per name and kept. */
#pragma once

#include <lcms2.h>

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_ICC_NAME_SIZE 128

int camera_icc_available(void);
/* 0 (also when already initialised), -1 when the lock cannot be made. */
int camera_icc_init(void);
void camera_icc_shutdown(void);
/* intent: Little CMS rendering intent 0-3, anything else relative
   colorimetric; affects transforms built afterwards. */
void camera_icc_set_options(unsigned int intent, int black_point_compensation);
/* ICC file names for the camera: every one of the user's, then shipped ones
   named after the body. Gives the number written. */
int camera_icc_list(const char *make, const char *model, char (*names)[CAMERA_ICC_NAME_SIZE], int capacity);
/* The transform of a profile file name (without "icc:"), owned by the store;
   null when it cannot be built. */
cmsHTRANSFORM camera_icc_transform(const char *name);
/* Camera RGB to linear sRGB in place; 0, or -1 for a null argument. */
int camera_icc_apply(cmsHTRANSFORM transform, PIPE_IMAGE *image);
/* Copies every RGB input, display or colour-space profile of `folder` into
   the settings folder "icc"; 0 or -1. */
int camera_icc_import(const char *folder, int *imported, int *refused);

/* Internal, exposed for tests: the options transforms are built with. */
void _camera_icc_options(unsigned int *intent, int *black_point_compensation);

#ifdef __cplusplus
}
#endif

/* The program's own camera colour profiles (".vrel-camera" JSON files): the
   camera-from-XYZ matrices, highlight shoulder, look table and tone gains of one
   camera body. Shipped profiles live in the resource folder "cameras", the
   user's in the settings folder "cameras"; a user's profile shadows a shipped
   one of the same file name. */
#pragma once

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_LOOK_HUES 72
#define CAMERA_LOOK_CHROMAS 11
#define CAMERA_LOOK_LEVELS 13
#define CAMERA_LOOK_CELLS (CAMERA_LOOK_HUES * CAMERA_LOOK_CHROMAS * CAMERA_LOOK_LEVELS * 8)
#define CAMERA_TONE_GAINS 27

/* Value record, copied whole; all zero is an empty profile. */
typedef struct CAMERA_PROFILE {
    char name[96];
    char make[96];
    char model[96];
    char source[128];
    float xyz_cam[3][3];   /* camera from XYZ, D65 */
    int has_xyz_cam_a;
    float xyz_cam_a[3][3]; /* camera from XYZ, illuminant A */
    float shoulder_at_white;
    float shoulder_top;
    int has_look;
    float look[CAMERA_LOOK_CELLS]; /* ((h * 11 + c) * 13 + l) * 8 + k */
    int picture_style;             /* 0 or 129-136 */
    float toe_scale;
    int has_tone_gains;
    float tone_gains[CAMERA_TONE_GAINS];
} CAMERA_PROFILE;

enum {
    CAMERA_PROFILE_OK = 0,
    CAMERA_PROFILE_BAD_NAME = 1,
    CAMERA_PROFILE_NOT_FOUND = 2,
    CAMERA_PROFILE_IO = 3,
    CAMERA_PROFILE_FORMAT = 4,
};

void camera_profile_defaults(CAMERA_PROFILE *profile);
int camera_profile_read(const char *path, CAMERA_PROFILE *profile);
int camera_profile_write(const CAMERA_PROFILE *profile, const char *path);
int camera_profile_save(const CAMERA_PROFILE *profile);
int camera_profile_load(const char *name, CAMERA_PROFILE *profile);
int camera_profile_delete(const char *name);
/* Appends malloc'd stems (freed by the list's destructor). */
int camera_profile_list(LIST *names);
int camera_profile_import(const char *folder, int *imported, int *refused);
int camera_profile_find(const char *make, const char *model, CAMERA_PROFILE *profile);
int camera_profile_matches(const CAMERA_PROFILE *profile, const char *make, const char *model);
int camera_name_matches(const char *a, const char *b);
/* Matrix blended for the picture's white balance and the temperature it was
   blended at (0 for a one-matrix profile). */
int camera_profile_interpolate(const CAMERA_PROFILE *profile, const float as_shot[3],
                               float out[3][3], float *temperature);
/* Normalised pseudo-inverse: camera colour (3 + unused 4th) to linear sRGB. */
int camera_profile_rgb_cam(const float xyz_cam[3][3], float out[3][4]);
const char *camera_picture_style_name(int code);
const char *camera_profile_strerror(int code);

#ifdef __cplusplus
}
#endif

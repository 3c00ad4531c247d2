/* The store of DNG camera profiles (".dcp"): lists the profiles that fit a
   camera body, loads the chosen one, prepares it for a picture's white balance
   and applies its hue/saturation tables and tone curve. User profiles live in
   the settings folder "dcp", shipped ones in the resource folder "dcp", and the
   DCP folders of other raw converters are searched after both. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DCP_BODY_MAX 32
#define DCP_NAME_SIZE 128
#define DCP_PATH_SIZE 1024

/* A hue/saturation/value table; entry (v, h, s) starts at
   ((v * hue_divisions + h) * sat_divisions + s) * 3: hue shift in degrees,
   saturation scale, value scale. */
typedef struct DCP_TABLE {
    int hue_divisions;
    int sat_divisions;
    int val_divisions;
    int srgb_gamma; /* 1: the value axis is sRGB-encoded */
    float *data[2]; /* owned */
    int count;      /* arrays read: 0 (no table), 1 or 2 */
} DCP_TABLE;

typedef struct DCP_PROFILE {
    char name[DCP_NAME_SIZE]; /* file base name */
    char path[DCP_PATH_SIZE];
    char profile_name[DCP_NAME_SIZE];
    char camera_model[DCP_NAME_SIZE];
    int illuminants; /* 1 or 2 */
    float color_matrix1[3][3]; /* XYZ to camera, row-major */
    float color_matrix2[3][3];
    float temperature1;
    float temperature2;
    int has_forward;
    float forward_matrix1[3][3]; /* white-balanced camera to XYZ (D50) */
    float forward_matrix2[3][3];
    DCP_TABLE hue_sat_map;
    DCP_TABLE look_table;
    float *tone_curve; /* owned (x, y) pairs */
    int tone_points;
} DCP_PROFILE;

/* The cached folder scan for one camera body. */
typedef struct DCP_BODY {
    char key[256];
    int count;
    char names[DCP_BODY_MAX][DCP_NAME_SIZE];
    char paths[DCP_BODY_MAX][DCP_PATH_SIZE];
    int user[DCP_BODY_MAX]; /* 1: from the user's settings folder */
} DCP_BODY;

/* A profile prepared for one picture; caller storage, its map owned. */
typedef struct DCP_RENDER {
    const DCP_PROFILE *profile; /* not owned */
    float temperature;          /* kelvin the matrices were blended for */
    float rgb_cam[3][4];        /* white-balanced camera RGB to linear sRGB; 4th column 0 */
    float *hue_sat_map;         /* blended map, null when the profile has none */
    int use_look;
    int use_curve;
} DCP_RENDER;

/* 0 (also when already initialised), -1 when the store cannot be set up. */
int dcp_init(void);
void dcp_shutdown(void);

/* 0 with the profile read into `profile`, or -1; free with dcp_profile_free. */
int dcp_load(const char *path, DCP_PROFILE *profile);
void dcp_profile_free(DCP_PROFILE *profile);
/* Internal, exposed for the fuzz target: dcp_load on bytes already read;
   `path` names the file in messages. */
int _dcp_load_memory(const unsigned char *data, size_t size, const char *path, DCP_PROFILE *profile);

/* Writes the file names of the profiles fitting the body; gives their number. */
int dcp_list(const char *make, const char *model, char (*names)[DCP_NAME_SIZE], int capacity);
/* The chosen profile ("" or null: the default choice; "builtin": none), owned
   by the store until dcp_shutdown; null when none fits. */
const DCP_PROFILE *dcp_for(const char *make, const char *model, const char *choice);

/* cam_mul: the picture's four as-shot multipliers. 0 or -1. */
int dcp_prepare(const DCP_PROFILE *profile, const float *cam_mul, int want_look, int want_curve,
                DCP_RENDER *render);
void dcp_render_free(DCP_RENDER *render);
int dcp_has_tables(const DCP_RENDER *render);
/* Applies the map and the look table to the linear sRGB pixels in place. */
void dcp_apply_tables(const DCP_RENDER *render, PIPE_IMAGE *image);
float dcp_curve_map(const DCP_PROFILE *profile, float value);

/* Copies every ".dcp" of `folder` that loads into the settings folder "dcp";
   0, or -1 (null folder, no settings folder, unreadable folder). */
int dcp_import(const char *folder, int *imported, int *refused);
/* Forgets the cached folder scans; loaded profiles stay. */
void dcp_rescan(void);

#ifdef __cplusplus
}
#endif

/* The decoded picture record shared by every opener, and the facts record read
   without decoding. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Look table size of a camera profile: 72 hues x 11 chromas x 13 levels x 8 values. */
#define RAW_LOOK_CELLS 82368
#define RAW_TONE_GAINS 27

/* Orientation codes of the record's `flip`: the RAW decoder's 0 (none), 3 (a
   half turn), 5 (a quarter turn counter-clockwise) and 6 (clockwise); its
   other codes turn nothing. A picture whose EXIF orientation is mirrored adds
   this bit: mirrored left-right, then turned by the code below it. */
#define RAW_FLIP_MIRRORED 16

typedef struct RAW_IMAGE {
    uint32_t width;  /* visible area, made even; a non-RAW picture's own size */
    uint32_t height;
    uint16_t *bayer; /* width x height sensor samples; NULL for a non-RAW picture */
    uint32_t filters; /* decoder's layout word: 2 bits per site, 8 rows x 2 columns */
    uint32_t cfa_row; /* parity of the visible area's top margin */
    uint32_t cfa_col; /* parity of its left margin */
    char cdesc[5];
    float black[4];
    float white;
    int black_measured;
    float noise_floor[4];
    float *banding_rows; /* height offsets, owned */
    float *banding_cols; /* width offsets, owned */
    float cam_mul[4];
    int wb_daylight;
    float rgb_cam[3][4];
    float rgb_cam_d65[3][4];
    int has_rgb_cam_d65;
    float shoulder_at_white;
    float shoulder_top;
    int has_look;
    float look[RAW_LOOK_CELLS];
    float look_light;
    int picture_style;
    float toe_scale;
    int tone_gains_apply;
    float tone_gains[RAW_TONE_GAINS];
    float cam_xyz[3][3];
    int model_known;
    char colour_profile[128];
    int flip;
    char make[128];
    char model[128];
    char lens[128];
    char name[256]; /* a file system's longest name, 255 bytes */
    char path[1024];
    uint32_t rendered;
    float iso;
    float aperture;
    float shutter;
    float focal;
    int64_t timestamp;
    char software[128];
    char artist[128];
    char copyright[128];
    char serial[128];
    int exposure_program;
    int metering_mode;
    int has_gps;
    double latitude;
    double longitude;
    double altitude;
    int incomplete; /* the file ends before the picture: the rest is filled in */
} RAW_IMAGE;

typedef struct RAW_INFO {
    uint32_t width; /* decoder's visible size, not made even */
    uint32_t height;
    char make[128];
    char model[128];
    char lens[128];
    float iso;
    float aperture;
    float shutter;
    float focal;
    int64_t timestamp;
    int flip;
    int model_known;
} RAW_INFO;

/* Result codes of raw_open, raw_read_info and raw_read_colour. */
enum {
    RAW_OK = 0,
    RAW_ERR_ARGUMENT = 1,
    RAW_ERR_READ = 2,
    RAW_ERR_UNSUPPORTED = 3, /* no DNG of it either; the text says how to get one */
    RAW_ERR_UNPACK = 4,
    RAW_ERR_NOT_CFA = 5,
    RAW_ERR_MEMORY = 6,
};

/* Decodes a RAW (through its DNG when the decoder refuses it) into a new
   record with the noise floor and banding measured; NULL with *code set
   (code may be NULL). Free with raw_image_free. */
RAW_IMAGE *raw_open(const char *path, int *code);
/* Facts without unpacking; non-RAW pictures from their tags. */
int raw_read_info(const char *path, RAW_INFO *info);
/* As-shot multipliers and XYZ-to-camera matrix (camera profile applied),
   without unpacking. */
int raw_read_colour(const char *path, float cam_mul[4], float cam_xyz[9]);
const char *raw_strerror(int code);
/* "make model" for showing, the make left out when the model already starts
   with it or with its first word ("NIKON CORPORATION", "NIKON D850"); either
   may be empty or null. */
void raw_camera_text(char *out, size_t size, const char *make, const char *model);

/* 1 when the orientation code turns the picture a quarter, so that its
   upright size is the stored one swapped. */
int raw_flip_is_quarter(int flip);
/* The picture's size as it is shown: its stored size, swapped when its
   orientation turns it a quarter. */
void raw_upright_size(const RAW_IMAGE *image, uint32_t *width, uint32_t *height);

/* Colour index 0-3 of a visible-area site. */
int raw_cfa_color(const RAW_IMAGE *image, uint32_t row, uint32_t col);
/* Frees the owned buffers and the record; *image becomes NULL. */
void raw_image_free(RAW_IMAGE **image);

#ifdef __cplusplus
}
#endif

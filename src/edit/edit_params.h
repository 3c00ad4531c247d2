/* The edit record: the whole non-destructive edit of one photograph version.
 *
 * A plain value record without pointers: copied by assignment, hashed byte for
 * byte by the thumbnail cache, kept whole in the undo history. The all-zero
 * record is the neutral edit, and a zero field means that field's working
 * default. Every field is 4 bytes wide (float, int or a char array whose size
 * is a multiple of 4), so the layout has no padding; edit_params.cpp pins the
 * offsets with static_assert. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits. */
#define EDIT_CURVE_POINTS 16
#define EDIT_MAX_PLUGINS 12
#define EDIT_PLUGIN_VALUES 16
#define EDIT_PLUGIN_TEXTS 3
#define EDIT_PLUGIN_TEXT_SIZE 512
#define EDIT_PLUGIN_COLORS 6
#define EDIT_PLUGIN_ID_SIZE 32
#define EDIT_MAX_LAYERS 64
#define EDIT_MAX_REGIONS 8
#define EDIT_MAX_DABS 512
#define EDIT_MODEL_NAME_SIZE 48
#define EDIT_LENS_NAME_SIZE 96
#define EDIT_CAMERA_PROFILE_SIZE 128

/* Automatic corrections (auto_mode, auto_pending). */
#define EDIT_AUTO_EXPOSURE 1
#define EDIT_AUTO_ADJUST 2
#define EDIT_AUTO_AI 4

/* Curve and levels channels. */
#define EDIT_CHANNEL_RGB 0
#define EDIT_CHANNEL_RED 1
#define EDIT_CHANNEL_GREEN 2
#define EDIT_CHANNEL_BLUE 3

/* Layer kinds. */
#define EDIT_LAYER_SPOT 0
#define EDIT_LAYER_HEAL 1
#define EDIT_LAYER_CLONE 2
#define EDIT_LAYER_REDEYE 3

/* Region kinds. */
#define EDIT_REGION_LINEAR 0
#define EDIT_REGION_RADIAL 1
#define EDIT_REGION_BRUSH 2
#define EDIT_REGION_SUBJECT 3
#define EDIT_REGION_SKY 4
#define EDIT_REGION_BACKGROUND 5

/* One tone curve; no point is the identity, one point a constant. */
typedef struct EDIT_CURVE {
    int count;
    float x[EDIT_CURVE_POINTS];
    float y[EDIT_CURVE_POINTS];
} EDIT_CURVE;

/* One levels record; all zero is the identity. */
typedef struct EDIT_LEVELS {
    float in_black;
    float in_white_cut;
    float midtones;
    float out_black;
    float out_white_cut;
} EDIT_LEVELS;

/* Selective colour over eight hue ranges: reds, oranges, yellows, greens,
   aquas, blues, purples, magentas. */
typedef struct EDIT_HSL {
    float hue[8];
    float saturation[8];
    float lightness[8];
} EDIT_HSL;

/* Lens-profile correction. Zero in distortion[0], tca[0] and tca[1] means 1. */
typedef struct EDIT_LENS {
    float distortion[5];
    float tca[6];
    float vignetting[3];
} EDIT_LENS;

/* One plug-in instance slot. */
typedef struct EDIT_PLUGIN {
    char id[EDIT_PLUGIN_ID_SIZE];
    int enabled;
    int nb_values;
    float values[EDIT_PLUGIN_VALUES];
    int nb_texts;
    char texts[EDIT_PLUGIN_TEXTS][EDIT_PLUGIN_TEXT_SIZE];
    int nb_colors;
    float colors[EDIT_PLUGIN_COLORS][4];
} EDIT_PLUGIN;

/* One retouching layer. `hidden` is a render-time flag, never stored. */
typedef struct EDIT_LAYER {
    int kind;
    int enabled;
    float x, y;
    float source_x, source_y;
    float radius;
    float feather;
    float opacity;
    int hidden;
} EDIT_LAYER;

/* One brush dab. */
typedef struct EDIT_DAB {
    float x, y;
    float radius;
    float strength;
} EDIT_DAB;

/* One masked region. `show_mask` is a render-time flag, never stored. */
typedef struct EDIT_REGION {
    int kind;
    int enabled;
    int invert;
    float x0, y0;
    float x1, y1;
    float rx, ry;
    float angle;
    float feather;
    float exposure;
    float contrast, saturation, temperature, tint, highlights, shadows, clarity, sharpness;
    float noise;
    EDIT_HSL hsl;
    float range_low;
    float range_high;
    float range_smooth;
    int has_colour_range;
    float colour_range[3];
    float colour_amount;
    int show_mask;
    int nb_dabs;
    EDIT_DAB dabs[EDIT_MAX_DABS];
} EDIT_REGION;

/* Colour balance wheels of the shadows, midtones and highlights. */
typedef struct EDIT_BALANCE {
    float warm[3];
    float tint[3];
} EDIT_BALANCE;

/* Crop rectangle as fractions of the frame; w or h of 0 means no crop. */
typedef struct EDIT_CROP {
    float x, y, w, h;
} EDIT_CROP;

typedef struct EDIT_PARAMS {
    float temperature;
    float tint;
    float saturation;
    float exposure;
    float black_point;
    float fill_light;
    float highlight_recovery;
    float shadow_darken;
    float highlight_boost;
    float whites;
    float toneeq[9];
    int highlight_mode;
    float contrast;
    int tone_mapper;
    float tone_contrast;
    float tone_white;
    float tone_black;
    EDIT_CURVE curves[4];
    EDIT_LEVELS levels[4];
    int auto_mode;
    int auto_pending;
    EDIT_BALANCE balance;
    float grade_warm;
    float grade_tint;
    float grade_lum[4];
    float grade_balance;
    float grade_blend;
    float mixer[6];
    float vibrance;
    EDIT_HSL hsl;
    float clarity;
    float sharpen_amount;
    float sharpen_radius;
    float sharpen_threshold;
    float wavelet_gain[6];
    float wavelet_denoise[6];
    float stretch_gradient;
    float stretch_amount;
    float stretch_black[3];
    float smooth_amount;
    float smooth_radius;
    float noise_luminance;
    char denoise_model[EDIT_MODEL_NAME_SIZE];
    float denoise_keep;
    int denoise_preview; /* render-time flag, never stored */
    float noise_chroma;
    float noise_impulse;
    float noise_banding;
    float distortion;
    float vignetting;
    float ca_red;
    float ca_blue;
    float defringe_purple;
    float defringe_green;
    float defringe_core;
    int lens_auto;
    EDIT_LENS lens;
    char lens_profile_name[EDIT_LENS_NAME_SIZE];
    char dcp_profile[EDIT_CAMERA_PROFILE_SIZE];
    int dcp_no_look;
    int dcp_tone_curve;
    int rotation;
    int flip_horizontal;
    int flip_vertical;
    float straighten;
    float perspective_vertical;
    float perspective_horizontal;
    EDIT_CROP crop;
    int nb_plugins;
    EDIT_PLUGIN plugins[EDIT_MAX_PLUGINS];
    int nb_layers;
    EDIT_LAYER layers[EDIT_MAX_LAYERS];
    int nb_regions;
    EDIT_REGION regions[EDIT_MAX_REGIONS];
} EDIT_PARAMS;

/* The neutral edit: every byte zero. Returns `e` (null for null). */
EDIT_PARAMS *edit_params_defaults(EDIT_PARAMS *e);
/* "Auto exposure", "Auto adjust", "AI Auto" for 1, 2, 4; "" otherwise. */
const char *edit_auto_name(int flag);

/* Range rules: brings every field into range in place; never fails. */
void edit_params_clamp(EDIT_PARAMS *e);
/* 1 when both are the same edit once clamped (render-time flags and anything
   beyond a count ignored); 0 otherwise or for null. Neither side changes. */
int edit_params_equal(const EDIT_PARAMS *a, const EDIT_PARAMS *b);
/* 1 when the edit equals the neutral edit; 0 for null. */
int edit_params_is_default(const EDIT_PARAMS *e);
/* 1 when the edit is what a new photograph gets: the neutral edit, or, when
   `lens_auto_new` is set, the neutral edit with the lens looked up (whatever
   correction the look-up found); 0 otherwise or for null. */
int edit_params_is_untouched(const EDIT_PARAMS *e, int lens_auto_new);

/* Plug-in instance slots. */
int edit_params_find_plugin(const EDIT_PARAMS *e, const char *id);
int edit_params_plugin_slot(EDIT_PARAMS *e, const char *id);
int edit_params_find_instance(const EDIT_PARAMS *e, const char *id, int n);
int edit_params_count_instances(const EDIT_PARAMS *e, const char *id);
int edit_params_instance_slot(EDIT_PARAMS *e, const char *id, int n);
int edit_params_remove_plugin(EDIT_PARAMS *e, int index);

/* Layers and regions. */
void edit_layer_defaults(EDIT_LAYER *layer, int kind);
int edit_params_add_layer(EDIT_PARAMS *e, const EDIT_LAYER *layer);
int edit_params_remove_layer(EDIT_PARAMS *e, int index);
void edit_region_defaults(EDIT_REGION *region, int kind);
int edit_region_is_identity(const EDIT_REGION *region);
int edit_params_add_region(EDIT_PARAMS *e, const EDIT_REGION *region);
int edit_params_remove_region(EDIT_PARAMS *e, int index);
int edit_region_add_dab(EDIT_REGION *region, const EDIT_DAB *dab);

/* Blocks. */
void edit_lens_defaults(EDIT_LENS *lens);
int edit_lens_is_identity(const EDIT_LENS *lens);
int edit_hsl_is_identity(const EDIT_HSL *hsl);
int edit_levels_is_identity(const EDIT_LEVELS *levels);
float edit_levels_eval(const EDIT_LEVELS *levels, float value);
int edit_curve_is_identity(const EDIT_CURVE *curve);
int edit_curve_add_point(EDIT_CURVE *curve, float x, float y);
int edit_curve_remove_point(EDIT_CURVE *curve, int index);
float edit_curve_eval(const EDIT_CURVE *curve, float value);
/* Rows are output red, green, blue; columns input red, green, blue. */
void edit_mixer_matrix(const EDIT_PARAMS *e, float m[3][3]);
int edit_mixer_is_identity(const EDIT_PARAMS *e);
int edit_balance_is_identity(const EDIT_PARAMS *e);

/* Working defaults of zero fields. `is_raw`: developed with camera colour. */
float edit_params_noise_luminance(const EDIT_PARAMS *e, int is_raw);
float edit_params_noise_chroma(const EDIT_PARAMS *e, int is_raw);
float edit_params_sharpen_radius(const EDIT_PARAMS *e);
float edit_params_smooth_radius(const EDIT_PARAMS *e);
void edit_params_planetary_wavelets(EDIT_PARAMS *e);

/* ---- edit items, copy masks and merging ---- */

/* Groups of edit items, one bit each. */
#define EDIT_GROUP_WHITE_BALANCE 0x1
#define EDIT_GROUP_TONE 0x2
#define EDIT_GROUP_CURVES 0x4
#define EDIT_GROUP_COLOUR 0x8
#define EDIT_GROUP_MIXER 0x10
#define EDIT_GROUP_DETAIL 0x20
#define EDIT_GROUP_OPTICS 0x40
#define EDIT_GROUP_PLUGINS 0x80
#define EDIT_GROUP_LOCAL 0x100
#define EDIT_GROUP_CROP 0x200

#define EDIT_ITEM_COUNT 80

/* Which settings of one plug-in travel with a copy. */
typedef struct EDIT_COPY_PLUGIN {
    char id[EDIT_PLUGIN_ID_SIZE];
    int take_enabled; /* the instances themselves: presence, number, on/off */
    uint32_t value_bits;
    uint32_t text_bits;
    uint32_t colour_bits;
} EDIT_COPY_PLUGIN;

/* What one copy carries: item bits, regions and plug-in choices. */
typedef struct EDIT_COPY_MASK {
    uint64_t items[2];
    int take_regions;
    int region_bits;
    int all_plugins;
    int nb_plugins;
    EDIT_COPY_PLUGIN plugins[EDIT_MAX_PLUGINS];
} EDIT_COPY_MASK;

/* Completes a new plug-in slot with the installed plug-in's defaults. */
typedef void (*EDIT_PLUGIN_FILL)(EDIT_PLUGIN *slot);

int edit_item_count(void);
int edit_item_group(int index);
const char *edit_item_pack(int index);
const char *edit_item_name(int index);
/* Writes "group:pack:name" (or "group:name"), cut to the size; returns the
   full key's length. */
int edit_item_key(int index, char *buf, size_t size);
int edit_item_find(const char *key);
const char *edit_group_name(int group);

void edit_copy_mask_clear(EDIT_COPY_MASK *mask);
int edit_copy_mask_has(const EDIT_COPY_MASK *mask, int bit);
EDIT_COPY_MASK *edit_copy_mask_tick(EDIT_COPY_MASK *mask, int bit, int on);
int edit_copy_mask_items_equal(const EDIT_COPY_MASK *a, const EDIT_COPY_MASK *b);
void edit_copy_mask_from_groups(EDIT_COPY_MASK *mask, int groups);
/* Groups covered fully (result) and partly (*partial). `e` may be null. */
int edit_copy_mask_groups(const EDIT_COPY_MASK *mask, const EDIT_PARAMS *e, int *partial);
int edit_copy_mask_count(const EDIT_COPY_MASK *mask);
EDIT_COPY_PLUGIN *edit_copy_mask_plugin(EDIT_COPY_MASK *mask, const char *id, int add);
/* 1 fully taken, 0 not at all, -1 partly. */
int edit_copy_mask_plugin_taken(const EDIT_COPY_MASK *mask, const EDIT_PLUGIN *slot);

void edit_params_merge_mask(const EDIT_PARAMS *src, EDIT_PARAMS *dst, const EDIT_COPY_MASK *mask,
                            EDIT_PLUGIN_FILL fill);
void edit_params_merge(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int groups);
int edit_params_describe_change(const EDIT_PARAMS *old_edit, const EDIT_PARAMS *new_edit, char *buf,
                                size_t size);
int edit_params_auto_touched(const EDIT_PARAMS *ref, const EDIT_PARAMS *e);
int edit_params_auto_settle(const EDIT_PARAMS *ref, EDIT_PARAMS *e);
void edit_params_auto_take(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int flags);
int edit_item_is_default(const EDIT_PARAMS *e, int index);

#ifdef __cplusplus
}
#endif

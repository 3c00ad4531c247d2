/* The interface between Vantrel and its effect plug-ins.

   A plug-in is a shared library that exports one function,
   vrel_plugin_describe, and links nothing of the program. The host asks it
   for interface versions 7, 6, 5, 4, 3 and 2 in turn and takes the first
   descriptor it answers; the descriptor stays valid and unchanged while the
   library is loaded. Everything else crosses in the records below, whose
   layout is fixed for x86-64 Linux (32-bit int and float, 64-bit pointers):
   a plug-in built for an older version keeps loading, because the host reads
   only the fields its version has. Plain C99. */
#ifndef VREL_PLUGIN_H
#define VREL_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VREL_PLUGIN_ABI_VERSION 7

/* Where the effect runs: as the last step of a develop, or on the finished
   image of an export, a contact-sheet cell or the shown picture. */
#define VREL_PLUGIN_STAGE_DEVELOP 0
#define VREL_PLUGIN_STAGE_OUTPUT 1

/* Text field flags (version 7; older versions have one is_path int here). */
#define VREL_PLUGIN_TEXT_PATH 1      /* the field holds the path of a file */
#define VREL_PLUGIN_TEXT_MULTILINE 2 /* several lines, "\n" between them */
#define VREL_PLUGIN_TEXT_FONT 4      /* with TEXT_PATH: a font file */

typedef struct VREL_PLUGIN_PARAM {
    const char *name;  /* slider label, not empty */
    float min;
    float max;         /* greater than min */
    float initial;     /* min..max; a parameter added later starts at "nothing" */
    const char *help;  /* may be null */
} VREL_PLUGIN_PARAM;

typedef struct VREL_PLUGIN_TEXT {
    const char *name;
    const char *initial; /* null: empty */
    const char *help;    /* may be null */
    int flags;           /* VREL_PLUGIN_TEXT_* bits; versions 2 to 6: is_path */
} VREL_PLUGIN_TEXT;

typedef struct VREL_PLUGIN_COLOR {
    const char *name; /* not empty */
    float rgba[4];    /* initial colour, display encoded, each 0..1 */
    const char *help; /* may be null */
} VREL_PLUGIN_COLOR;

/* Settings copied between photographs together; bit i names setting i. */
typedef struct VREL_PLUGIN_PACK {
    const char *name; /* not empty */
    uint32_t params;
    uint32_t texts;
    uint32_t colors;
} VREL_PLUGIN_PACK;

/* An image handed across. An effect's image is linear light with the sRGB
   primaries, 3 channels, values above 1 left above 1; a stamp from the host
   services has 4 channels with straight (unpremultiplied) colour. */
typedef struct VREL_PLUGIN_IMAGE {
    float *rgb; /* row-major from the top, no padding; null for overlay and drag */
    uint32_t width;
    uint32_t height;
    uint32_t channels;
} VREL_PLUGIN_IMAGE;

/* Where a mark lies, in fractions of the image, turned by angle degrees about
   its centre. */
typedef struct VREL_PLUGIN_RECT {
    float x;
    float y;
    float w;
    float h;
    float angle;
} VREL_PLUGIN_RECT;

typedef struct VREL_PLUGIN_TEXT_STYLE {
    const char *text;   /* "\n" between lines, "\r" before a line end ignored; not empty */
    uint32_t size;      /* pixels, not 0; above 4096 set at 4096 */
    const char *font;   /* a font file; null, empty or missing: the program's face */
    int bold;
    int italic;
    int underline;
    int strike;
    int align;          /* 0 left, 1 centred, 2 right, within the widest line */
    float line_spacing; /* multiple of the line height; 0 or less means 1 */
} VREL_PLUGIN_TEXT_STYLE;

typedef void (*VREL_PLUGIN_LOOP)(uint64_t first, uint64_t last, void *user);

/* Services of the host, valid during a call. Stamps from render_text,
   load_image and render_text_ex are handed back through release; a version 7
   plug-in may get a stamp shared with other calls and must not write to it. */
typedef struct VREL_PLUGIN_HOST {
    int (*render_text)(const char *text, unsigned int size, VREL_PLUGIN_IMAGE *out);
    int (*load_image)(const char *path, VREL_PLUGIN_IMAGE *out);
    void (*release)(VREL_PLUGIN_IMAGE *image);
    /* version 5 on: slices of at least grain items on the program's threads,
       the caller running the first; the number of slices run */
    int (*parallel_for)(uint64_t begin, uint64_t end, uint64_t grain, VREL_PLUGIN_LOOP callback,
                        void *user);
    /* version 7 on */
    int (*render_text_ex)(const VREL_PLUGIN_TEXT_STYLE *style, VREL_PLUGIN_IMAGE *out);
    int (*measure_text)(const VREL_PLUGIN_TEXT_STYLE *style, int *width, int *height);
} VREL_PLUGIN_HOST;

/* What apply, overlay and drag receive; every pointer is valid only during
   the call. */
typedef struct VREL_PLUGIN_CALL {
    VREL_PLUGIN_IMAGE *image;  /* changed in place; overlay and drag get its size only */
    const float *values;       /* the instance's values, declaration order */
    int count;                 /* may be below param_count: use initial for the rest */
    const char *const *texts;  /* three texts, those past text_count empty, never null */
    int text_count;
    const VREL_PLUGIN_HOST *host;
    const float *colors;       /* version 4 on: RGBA per colour, display encoded */
    int color_count;           /* at most 6 */
} VREL_PLUGIN_CALL;

/* 0 on success (also for nothing to do); a failure should leave the image
   untouched. */
typedef int (*VREL_PLUGIN_APPLY)(const VREL_PLUGIN_CALL *call);
/* 0 with rect (zeroed by the host) of positive width and height to show an
   outline. */
typedef int (*VREL_PLUGIN_OVERLAY)(const VREL_PLUGIN_CALL *call, VREL_PLUGIN_RECT *rect);
/* The rectangle's top-left corner was dragged to x, y: write the values that
   put it there into values (16 floats) and return 0, or refuse. */
typedef int (*VREL_PLUGIN_DRAG)(const VREL_PLUGIN_CALL *call, float x, float y, int ended, float *values);

/* The descriptor. A version N descriptor ends after the last field of
   version N (96, 112, 128, 144, 156 and 168 bytes for versions 2 to 7). */
typedef struct VREL_PLUGIN {
    int abi;                 /* the version it is laid out for */
    const char *id;          /* 1-31 of [A-Za-z0-9_-], stored in sidecars */
    const char *name;        /* display name, not empty */
    const char *summary;     /* may be null */
    const char *author;      /* may be null */
    const char *version;     /* may be null */
    int param_count;         /* at most 8, 16 from version 7 */
    const VREL_PLUGIN_PARAM *params;
    int text_count;          /* at most 2, 3 from version 7 */
    const VREL_PLUGIN_TEXT *texts;
    int stage;               /* VREL_PLUGIN_STAGE_*; another value never runs */
    VREL_PLUGIN_APPLY apply; /* required */
    /* version 3 */
    VREL_PLUGIN_OVERLAY overlay;
    VREL_PLUGIN_DRAG drag;
    /* version 4 */
    int color_count;         /* at most 2, 6 from version 6 */
    const VREL_PLUGIN_COLOR *colors;
    /* version 5 */
    int pack_count;          /* at most 4 */
    const VREL_PLUGIN_PACK *packs;
    /* version 6 */
    const int *color_params; /* per colour: the parameter shown under it, or -1 */
    int colors_optional;     /* colours are a list the user builds; alpha 0 = unused */
    /* version 7 */
    uint32_t toggle_params;  /* bit i: parameter i is a box from 0 to 1 */
    int max_instances;       /* 0 or 1 once, at most 4 */
} VREL_PLUGIN;

#define VREL_PLUGIN_SYMBOL "vrel_plugin_describe"

typedef const VREL_PLUGIN *(*VREL_PLUGIN_DESCRIBE)(int version);

#if defined(__GNUC__)
#define VREL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define VREL_PLUGIN_EXPORT
#endif

/* The one function a plug-in exports: its descriptor for `version`, or null
   for a version it does not serve. */
VREL_PLUGIN_EXPORT const VREL_PLUGIN *vrel_plugin_describe(int version);

/* The layout is a binary contract: pin it. */
#if defined(__cplusplus)
#define VREL_PLUGIN_PIN(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VREL_PLUGIN_PIN(cond, what) _Static_assert(cond, what)
#else
#define VREL_PLUGIN_PIN_CAT2(a, b) a##b
#define VREL_PLUGIN_PIN_CAT(a, b) VREL_PLUGIN_PIN_CAT2(a, b)
#define VREL_PLUGIN_PIN(cond, what) typedef char VREL_PLUGIN_PIN_CAT(vrel_plugin_pin_, __LINE__)[(cond) ? 1 : -1]
#endif

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN) == 168, "VREL_PLUGIN size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, id) == 8, "id");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, name) == 16, "name");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, summary) == 24, "summary");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, author) == 32, "author");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, version) == 40, "version");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, param_count) == 48, "param_count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, params) == 56, "params");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, text_count) == 64, "text_count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, texts) == 72, "texts");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, stage) == 80, "stage");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, apply) == 88, "apply");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, overlay) == 96, "overlay");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, drag) == 104, "drag");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, color_count) == 112, "color_count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, colors) == 120, "colors");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, pack_count) == 128, "pack_count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, packs) == 136, "packs");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, color_params) == 144, "color_params");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, colors_optional) == 152, "colors_optional");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, toggle_params) == 156, "toggle_params");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN, max_instances) == 160, "max_instances");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_PARAM) == 32, "VREL_PLUGIN_PARAM size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PARAM, min) == 8, "param min");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PARAM, max) == 12, "param max");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PARAM, initial) == 16, "param initial");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PARAM, help) == 24, "param help");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_TEXT) == 32, "VREL_PLUGIN_TEXT size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT, initial) == 8, "text initial");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT, help) == 16, "text help");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT, flags) == 24, "text flags");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_COLOR) == 32, "VREL_PLUGIN_COLOR size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_COLOR, rgba) == 8, "colour rgba");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_COLOR, help) == 24, "colour help");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_PACK) == 24, "VREL_PLUGIN_PACK size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PACK, params) == 8, "pack params");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PACK, texts) == 12, "pack texts");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_PACK, colors) == 16, "pack colours");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_IMAGE) == 24, "VREL_PLUGIN_IMAGE size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_IMAGE, width) == 8, "image width");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_IMAGE, height) == 12, "image height");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_IMAGE, channels) == 16, "image channels");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_CALL) == 64, "VREL_PLUGIN_CALL size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, values) == 8, "call values");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, count) == 16, "call count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, texts) == 24, "call texts");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, text_count) == 32, "call text_count");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, host) == 40, "call host");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, colors) == 48, "call colours");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_CALL, color_count) == 56, "call color_count");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_RECT) == 20, "VREL_PLUGIN_RECT size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_RECT, angle) == 16, "rect angle");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_HOST) == 48, "VREL_PLUGIN_HOST size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_HOST, parallel_for) == 24, "host parallel_for");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_HOST, measure_text) == 40, "host measure_text");

VREL_PLUGIN_PIN(sizeof(VREL_PLUGIN_TEXT_STYLE) == 48, "VREL_PLUGIN_TEXT_STYLE size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, size) == 8, "style size");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, font) == 16, "style font");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, bold) == 24, "style bold");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, italic) == 28, "style italic");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, underline) == 32, "style underline");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, strike) == 36, "style strike");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, align) == 40, "style align");
VREL_PLUGIN_PIN(offsetof(VREL_PLUGIN_TEXT_STYLE, line_spacing) == 44, "style line_spacing");

#ifdef __cplusplus
}
#endif

#endif /* VREL_PLUGIN_H */

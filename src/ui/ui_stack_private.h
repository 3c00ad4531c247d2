/* The image stack window's record, shared by the window (ui_stack.cpp) and
   its lucky-imaging analysis (ui_stack_analysis.cpp), and what their tests
   reach. Only those files include this. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "orv_gui.h"
#include "stack/stack_measure.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

/* The option rows, in the order they are built. */
enum {
    UI_STACK_MODE,
    UI_STACK_ALIGN,
    UI_STACK_LUCKY_ALIGN,
    UI_STACK_SEARCH,
    UI_STACK_INTERP,
    UI_STACK_AP_SIZE,
    UI_STACK_KEEP,
    UI_STACK_REDUCE,
    UI_STACK_WAVELETS,
    UI_STACK_FOCUS_METHOD,
    UI_STACK_CROP,
    UI_STACK_REJECT,
    UI_STACK_KAPPA_LOW,
    UI_STACK_KAPPA_HIGH,
    UI_STACK_STAR_SIGMA,
    UI_STACK_WEIGH,
    UI_STACK_WIDE_FIELD,
    UI_STACK_DRIZZLE,
    UI_STACK_DRIZZLE_SCALE,
    UI_STACK_DRIZZLE_DROP,
    UI_STACK_MOSAIC,
    UI_STACK_DEVIGNETTE,
    UI_STACK_REF_EDIT,
    UI_STACK_COMET,
    UI_STACK_ROWS
};

#define UI_STACK_KINDS 4
#define UI_STACK_MOST_FRAMES 100000

typedef struct UI_STACK_IDS {
    int window, summary;
    int controls[UI_STACK_ROWS];
    int labels[UI_STACK_ROWS]; /* -1 for rows without a label (the checks) */
    int calib_names[UI_STACK_KINDS], calib_status[UI_STACK_KINDS], calib_add[UI_STACK_KINDS],
        calib_clear[UI_STACK_KINDS];
    int analyse, analysis, curve, view;
    int message, stack, close;
} UI_STACK_IDS;

/* The window's whole state. */
struct StackWindow {
    int built = 0;
    UI_STACK_IDS ids = {};
    int syncing = 0;
    char **paths = nullptr; /* the frames, owned, in the grid's order */
    size_t count = 0;
    char **calib[UI_STACK_KINDS] = {};
    size_t calib_count[UI_STACK_KINDS] = {};
    /* The analysis. The job holds the addresses of `stop` and `progress`. */
    uint32_t serial = 0;
    int running = 0;
    int stop = 0;
    int progress = 0;
    float *grades = nullptr; /* ranked, sharpest first */
    size_t graded = 0;
    float *curve = nullptr; /* the curve's polyline, two floats a frame */
    STACK_PLANE *plane = nullptr;
    ALLEGRO_BITMAP *bitmap = nullptr;
    STACK_RECT *points = nullptr;
    size_t point_count = 0;
    int robustness = 0;
    /* The first frame a deep-sky stack cannot take (`count` when none),
       looked for once the frames are shown in that mode, and whether the
       message says so. */
    size_t unpatterned = 0;
    int unpatterned_known = 0;
    int refusing = 0;
};

extern StackWindow stack_w;

/* The widgets' identifiers; every one -1 before the build. */
UI_STACK_IDS ui_stack_ids(void);

/* The options as the fields say, over the remembered ones. */
void stack_read_fields(APP_STATE *state, STACK_OPTIONS *out);
void stack_refresh(APP_STATE *state);
void stack_layout(APP_STATE *state);

/* The analysis side (ui_stack_analysis.cpp). */
void stack_analysis_line(APP_STATE *state);
void stack_place_points(APP_STATE *state);
/* Tells a running job to stop and drops its result when it comes. */
void stack_forget_job(void);
void stack_free_analysis(void);
void stack_analyse_pressed(int widget, void *user);
void stack_draw_curve(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y);
void stack_draw_view(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y);

/* Pure rules. */
/* The largest shift typed: a leading base-10 number held to 0..513, else
   `remembered`. */
int ui_stack_shift_value(const char *text, int remembered);
/* A calibration kind's status text for its list. */
void ui_stack_calib_text(int kind, char *const *paths, size_t count, char *out, size_t size);
/* The first frame without a colour-filter pattern, the deep-sky stack's
   need: neither a RAW file nor a FITS whose header names its pattern; a
   file that cannot be read is left for the stack to report. `count` when
   every frame has one. Only FITS headers are read. */
size_t ui_stack_first_unpatterned(char *const *paths, size_t count);
/* Deep sky's refusal of that frame, named by its base name. */
void ui_stack_unpatterned_text(const char *path, char *out, size_t size);
/* Appends each path not yet in that kind's list; the status is rewritten. */
void ui_stack_calib_add(APP_STATE *state, int kind, const char *const *paths, size_t count);

/* What the develop view's files share: the view's one state record and the
   helpers that more than one of them calls. Not for other modules; tests
   read the record to check the view's bookkeeping. */
#pragma once

#include <allegro5/allegro.h>

#include "edit/edit_history.h"
#include "pipe/st_geometry.h"
#include "plugin/plugin_place.h"
#include "ui/ui_develop.h"

typedef struct PROOF PROOF;

/* A guide: its ends as source fractions, and 1 when it was drawn more
   vertical than horizontal. */
typedef struct DEVELOP_GUIDE {
    float line[4];
    int kind;
} DEVELOP_GUIDE;

#define DEVELOP_HELD_MAX 8
#define DEVELOP_OUTLINES_MAX 8

typedef struct DEVELOP_VIEW {
    int loupe;
    RAW_IMAGE *raw;
    PIPE_IMAGE *base;
    PIPE_IMAGE *proxy;
    PIPE_IMAGE *developed;
    /* The last quick develop's picture before its geometry, its edit and
       the preview it came from: a change of geometry alone (a level line,
       a crop) starts from it instead of from the preview. */
    PIPE_IMAGE *unshaped;
    EDIT_PARAMS *unshaped_edit;
    const PIPE_IMAGE *unshaped_source;
    /* Likewise the picture before its spots and regions, for a change of
       retouching alone (a brush stroke, a handle dragged): kept only while
       the photograph has some. */
    PIPE_IMAGE *unretouched;
    EDIT_PARAMS *unretouched_edit;
    const PIPE_IMAGE *unretouched_source;
    ALLEGRO_BITMAP *shown;
    /* The quick pictures' texture while a full render is shown: the next
       drag's first picture refills it rather than making one (milliseconds
       on a software renderer). Null while it is the shown one. */
    ALLEGRO_BITMAP *quick_spare;
    float view_x, view_y, view_w, view_h;
    float area_x, area_y, area_w, area_h;
    int hbar, vbar;
    int bars_busy, hbar_shown, vbar_shown;
    /* What the crop tool opened with, put back by its Cancel: the box, the
       turns and mirrors, the angle and both perspectives (named as in the
       edit), and the ratio. */
    struct {
        EDIT_CROP crop;
        int rotation, flip_horizontal, flip_vertical;
        float straighten, perspective_vertical, perspective_horizontal;
    } crop_kept;
    float kept_crop_ratio;
    float crop_ratio;
    int crop_opened; /* counts the tool's openings: the strip reads a new one's ratio off the box */
    int crop_new, crop_move, crop_edges;
    float crop_anchor[2], crop_grab[2], crop_start[4];
    float zoom;
    int fit;
    float centre_x, centre_y;
    int panning;
    float pan_last_x, pan_last_y;
    float status_zoom;
    EDIT_PARAMS params;
    METADATA metadata;
    EDIT_HISTORY *history;
    /* The lens look-up for the decoded picture, done once: found (1) or not
       (-1), 0 before it ran for `lens_for`. */
    const RAW_IMAGE *lens_for;
    int lens_found;
    EDIT_LENS lens_looked;
    char lens_looked_name[EDIT_LENS_NAME_SIZE];
    int before;
    int crop_mode;
    int local_mode, local_kind, local_selected, local_drag;
    int region_mode, region_selected, region_drag;
    float region_grab[6]; /* source: the pointer, then the region's two points */
    int brush_stroke;
    float brush_last[2];
    float brush_flow;
    int level_mode;
    int reopen;
    int level_drag, guide_mode, guide_drawing, guide_count;
    int pick_white;
    char pick_plugin[32];
    int pick_colour, pick_instance, pick_region, pick_region_index;
    void (*pick_done)(APP_STATE *app); /* run once when a plug-in or region pick ends */
    int clip_warning;
    ALLEGRO_BITMAP *clip_overlay;
    int split;
    float split_pos;
    int split_drag;
    ALLEGRO_BITMAP *before_bitmap;
    uint64_t before_key;
    PROOF *display;
    unsigned char *display_icc;
    size_t display_icc_size;
    PROOF *proof;
    int mask_shown;
    float pointer_x, pointer_y;
    EDIT_PARAMS export_marks; /* only its plug-in instances are used */
    int marks_skip_own;
    int marks_shown;
    float shown_scale;
    PIPE_IMAGE *full_frame;
    int full_frame_pending;
    float logged_rect[4];
    int render_owed;
    int quick_owed;
    APP_STATE *owed_app;
    /* Whose settings say what a new photograph's edit is (the status's
       "edited"); the one that opened the photograph. */
    const APP_STATE *opened_by;
    int recompose_owed;
    int dirty;
    double changed_at;
    char status[256];
    int open;
    char path[4096];
    int version;
    int showing;
    int generation;
    int open_pending;
    int kept_view;
    float kept_magnification;
    float kept_relative;
    int kept_fit;
    float kept_centre_x, kept_centre_y;
    int render_serial;
    int render_awaited;
    int renders_out;
    int quick_renders; /* quick develops made, and render jobs handed out */
    int render_jobs;
    int job_own_edit;
    float job_scale;
    char flash[96];
    double flash_until;

    /* The drag of an outline on the photograph (-1: none), and the left
       button as the raw display events report it. */
    int drag_overlay;
    ALLEGRO_BITMAP *drag_backdrop;
    ALLEGRO_BITMAP *drag_sprite;
    int drag_is_mark;
    int left_button_held;
    float drag_grab[2];     /* pointer less the outline's corner at the press */
    float sprite_box[4];    /* the sprite's offset from the outline's centre, its size */
    int drag_images_tried;  /* a failed sprite is not built again on every motion */

    /* The outlines of movable marks: the live edit's, then the export's. */
    PLUGIN_OVERLAY overlays[DEVELOP_OUTLINES_MAX];
    int overlay_count;
    int overlay_is_mark[DEVELOP_OUTLINES_MAX];
    EDIT_PLUGIN overlay_instances[EDIT_MAX_PLUGINS];
    int overlay_n, overlay_w, overlay_h; /* overlay_n -1: never computed */
    int overlay_serial;
    int marks_serial;

    /* A failed save waits for the next change instead of every tick. */
    int save_failed;
    double save_failed_at;
    /* Why the sidecar will not take this photograph's edit (a sidecar code),
       known from the open or from the last save; 0 while it does. */
    int unwritable;

    /* The loupe and the tools drawn on it. */
    APP_STATE *loupe_app; /* given to ui_develop_init; lays out the bars */
    float level_line[4];   /* screen start and end of the level line */
    float guide_line[4];   /* screen start and end of the guide being drawn */
    DEVELOP_GUIDE guides[4];
    float brush_size;
} DEVELOP_VIEW;

extern DEVELOP_VIEW dev;

/* The clock changes are timed by: the application's when it has one. */
double develop_now(const APP_STATE *app);
void develop_mark_dirty(const APP_STATE *app);
/* Rebuilds the view's status line from the open photograph. */
void develop_refresh_status(void);
/* Fits the shown bitmap into the loupe and centres it. */
void develop_place_view(void);
/* A display bitmap (video, linear minification, mipmapped unless
   `mipmap` is 0) made from a memory bitmap, which is consumed; the memory
   bitmap itself when no display can take it. */
ALLEGRO_BITMAP *develop_display_bitmap(ALLEGRO_BITMAP *memory, int mipmap = 1);
/* The same, written into `into` (returned) when that is a display bitmap
   of the memory bitmap's size and kind; else as develop_display_bitmap. */
ALLEGRO_BITMAP *develop_display_refill(ALLEGRO_BITMAP *memory, ALLEGRO_BITMAP *into, int mipmap = 1);

/* Free now when no render job is out, else park until the last returns. */
void develop_retire_image(PIPE_IMAGE **image);
void develop_retire_raw(RAW_IMAGE **raw);
void develop_retire_proof(PROOF **proof);
/* Frees everything parked; only when no render job can read it. */
void develop_free_retired(void);
/* Parked objects: 0 images, 1 pictures, 2 transforms. */
int develop_retired_count(int list);

/* Rendering (ui_develop_render.cpp). */
int develop_render(APP_STATE *app, int quick);
/* Drops the pictures kept before the geometry and the retouching: the
   preview or something the edit does not hold changed. */
void develop_forget_kept(void);
int develop_render_soon(APP_STATE *app, int quick_first);
/* The edit the render uses: the stored one, or a scratch copy with the tools'
   variants (`own` 0); valid until the next call. */
const EDIT_PARAMS *develop_render_edit(int *own);
/* The clipping overlay of a developed image: red where its largest linear
   channel is at least 0.9999, blue where it is at most 0.00015. */
void develop_make_clip_overlay(const PIPE_IMAGE *image);
/* The export's marks changed: a recomposition when the kept develop is
   preview-size, else a quick and a full render. */
void develop_owe_marks(APP_STATE *app);
void develop_set_last_step_ms(double ms);
/* Once the picture is decoded: the lens look-up, the automatic corrections
   the edit asks for, and the tools to switch on again. */
void develop_after_decode(APP_STATE *app);
/* An edit asking for the lens to be looked up, without a profile yet, gets
   the one the decoded picture's lens resolves to, as the export gives it;
   1 when it did. */
int develop_fill_lens(EDIT_PARAMS *edit);

/* The crop tool (ui_crop_tool.cpp): the loupe's step for it, 1 when it
   took the event; and its pointer shape, 0 when it has none to give. */
int crop_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside);
int crop_tool_cursor(float x, float y, float left, float top, float W, float H);
int crop_edges_at(float x, float y, float left, float top, float W, float H);
/* Switches the tool on or off with no checks: drags, guides, render, status. */
void crop_tool_switch(APP_STATE *app, int on);
/* A box held to `ratio` (width over height in frame pixels) refitted when the
   frame changes from `before` to `after` (width, height in pixels), as a turn
   by straightening does: at the ratio still, about the same middle, and the
   same share of the largest box of the ratio. No box stands for the whole
   frame: when that is at the ratio it becomes the refitted box. A box not
   at the ratio, or no box on a frame not at it, is left alone. */
void crop_keep_ratio(EDIT_CROP *box, float ratio, const float before[2], const float after[2]);
/* 1 when the box (the whole frame when there is none) is at `ratio`, width
   over height in pixels of `frame`, to within a pixel. */
int crop_box_holds(const EDIT_CROP *box, float ratio, const float frame[2]);
/* Before `edit` replaces the live edit: while the crop tool holds a ratio, a
   change of the straightening that leaves the box alone refits it. */
void crop_follow_frame(EDIT_PARAMS *edit);

/* The level line (ui_crop_level.cpp): the loupe's step for it. */
int level_take(APP_STATE *app, int type, int button, float x, float y, bool inside);
/* A line drawn on the loupe, screen start and end: the press starts it; a
   motion moves its end (1), the release ends it there (2); 0 for anything
   else or when none is drawn. */
void line_start(float line[4], int *drawing, float x, float y);
int line_follow(APP_STATE *app, float line[4], int *drawing, int type, float x, float y);

/* Guides (ui_crop_guides.cpp): the loupe's step for them, the map they are
   drawn and placed through (the crop left out while cropping), a guide's
   ends on screen, and the fit of the edit to them. */
int handle_guide_event(APP_STATE *app, const ALLEGRO_EVENT *event);
bool guide_map(GEOMETRY_MAP *map);
bool guide_on_screen(const GEOMETRY_MAP *map, const DEVELOP_GUIDE *guide, float out[4]);
void fit_guides(APP_STATE *app);

/* Colour picks (ui_develop_pick.cpp): the loupe's step for a press, 1 when
   a pick took it; the endings, which run the pick's callback once. */
int pick_take(APP_STATE *app, int button, float x, float y, bool inside);
void end_plugin_pick(APP_STATE *app);
void end_region_pick(APP_STATE *app);
/* The linear colour the user sees at a screen point; 1 on success. */
int sample_shown(APP_STATE *app, float rgb[3], float x, float y);

/* Local corrections and regions (ui_develop_local.cpp): the loupe's steps
   for them, 1 when a tool took the event. */
int local_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside);
int region_tool_take(APP_STATE *app, int type, int button, float x, float y, bool inside);
/* Both tools off, with their drags and strokes, before the crop tool comes on. */
void local_tools_off(APP_STATE *app);
/* A handle's source position (1-3 linear, 4-6 radial); 0 when the handle is
   not the region's kind or there is no base. */
int region_handle(const EDIT_REGION *region, int handle, float *sx, float *sy);

/* The display bitmap of a developed image under an edit, as the render
   installs it (ui_develop_render.cpp); null on failure. */
ALLEGRO_BITMAP *develop_compose(const PIPE_IMAGE *image, const EDIT_PARAMS *edit);

/* Mark outlines and their drag (ui_develop_marks.cpp). */
void refresh_handles(void);
int drag_sprite_build(const EDIT_PARAMS *edit, int instance, int w, int h);
void drag_layer_drop(void);
/* The loupe's step for the marks: 1 when it took the event. */
int marks_take(APP_STATE *app, int type, int button, float x, float y, bool inside);

/* Edits (ui_develop_edit.cpp). The tick saves when this holds: dirty, and
   changed since a save that failed. */
int develop_save_due(void);

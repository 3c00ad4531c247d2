/* The develop view: the one photograph open in the loupe, with its decoded
   picture, base and preview, its edit, metadata and undo history, and the
   bitmap shown. Everything here runs on the GUI thread. */
#pragma once

#include <stdint.h>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "meta/metadata.h"
#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the loupe (a custom widget) and its two scroll bars in `window` of
   the application's GUI context. 0, or -1. */
int ui_develop_init(APP_STATE *app, int window);
int ui_develop_open(APP_STATE *app, const char *path);
/* Opens a version (0 the main edit, n the n-th copy); 0, or -1. */
int ui_develop_open_version(APP_STATE *app, const char *path, int version);
/* Closes the open photograph, saving its sidecar first when owed. */
void ui_develop_close(APP_STATE *app);
/* Shut-down: empties the photographs kept in memory. */
void ui_develop_release_held(void);
/* The preview's long edge; below 256 and the current value are ignored. */
void ui_develop_set_proxy_edge(APP_STATE *app, int edge);
void ui_develop_set_metadata(APP_STATE *app, const METADATA *metadata);
/* Writes the sidecar when open and changed; 0, or -1 when the write failed. */
int ui_develop_save(APP_STATE *app);
/* Why the open photograph's edit cannot be written (a sidecar code), else 0. */
int ui_develop_unwritable(void);
/* 1 when the open photograph holds changes its sidecar has not taken, after
   one more try to write them. */
int ui_develop_unwritten(APP_STATE *app);

/* Edits, history and comparison. Every change of the open photograph's edit
   goes through set_params; `change_kind` 0 never merges with the step
   before, any other kind merges with the same kind until sealed. */
void ui_develop_set_params(APP_STATE *app, const EDIT_PARAMS *edit, int change_kind);
/* 1 when the edit changed, else 0. */
int ui_develop_undo(APP_STATE *app);
int ui_develop_redo(APP_STATE *app);
int ui_develop_history_goto(APP_STATE *app, int index);
const EDIT_HISTORY *ui_develop_history(void);
void ui_develop_seal_history(void);
/* The snapshot's index, or -1. */
int ui_develop_snapshot_take(APP_STATE *app, const char *name);
int ui_develop_snapshot_apply(APP_STATE *app, int index);
int ui_develop_snapshot_remove(APP_STATE *app, int index);
void ui_develop_show_before(APP_STATE *app, int on);
int ui_develop_showing_before(void);
/* 0 off, 1 split line, 2 side by side; any other mode is 0. */
void ui_develop_set_split(APP_STATE *app, int mode);
int ui_develop_split(void);
void ui_develop_set_clip_warning(APP_STATE *app, int on);
int ui_develop_clip_warning(void);
/* Shows `text` (at most 95 characters) over the view for 1.2 s. */
void ui_develop_flash(APP_STATE *app, const char *text);
const char *ui_develop_flash_text(void);
int ui_develop_has_camera_colour(void);
/* Temperature and tint of the as-shot white balance; the estimator's
   result (0 success), -1 for a null `out` or no decoded picture. */
int ui_develop_as_shot(float *out);
/* The shell passes every display event. */
void ui_develop_track_button(const ALLEGRO_EVENT *event);

/* The monitor profile and soft proofing. 1 when a monitor transform is in
   force, 0 when the view is taken as sRGB, -1 without `app`. */
int ui_develop_set_display_profile(APP_STATE *app);
/* 1 when a proof transform is in force, else 0. */
int ui_develop_set_proof(APP_STATE *app, int on);
int ui_develop_proofing(void);

/* 0 nothing yet, 1 the cached thumbnail, 2 the developed picture; performs
   an owed quick render first. */
int ui_develop_showing(void);
int ui_develop_has_image(void);
const char *ui_develop_path(void);
int ui_develop_version(void);
RAW_IMAGE *ui_develop_raw(void);
PIPE_IMAGE *ui_develop_base(void);
const EDIT_PARAMS *ui_develop_params(void);
const METADATA *ui_develop_metadata(void);
const char *ui_develop_status(void);
int ui_develop_opened_from_memory(void);
int ui_develop_held_count(void);
int ui_develop_proxy_edge(void);
double ui_develop_last_step_ms(void);

/* Job results of kinds 6, 7 and 10: 1 when the result is the view's (also
   when dropped as stale), else 0. The caller frees the result. */
int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Idle work of the main loop; 1 when the window should be drawn again. */
int ui_develop_tick(APP_STATE *app);
/* Owed quick render and recomposition before a frame; 1 when any was owed. */
int ui_develop_flush(void);
int ui_develop_render_owed(void);
int ui_develop_settled(void);
void ui_develop_refresh(APP_STATE *app);
/* A plug-in was switched on or off in View > Plugins: the open photograph is
   developed again when its edit or the marks shown over it use it. */
void ui_develop_plugin_switched(APP_STATE *app, const char *id);
void ui_develop_masks_ready(APP_STATE *app, const char *path);
/* Shut-down, after the job pools have stopped. */
void ui_develop_release_retired(void);

/* The loupe: its place in the window, zoom and pan, and the mappings
   between screen points and source fractions (0..1 of the full frame
   before any geometry). The zoom queries perform an owed quick render. */
void ui_develop_set_rect(APP_STATE *app, float x, float y, float w, float h);
void ui_develop_zoom_fit(APP_STATE *app);
/* One screen pixel per pixel of the full frame. */
void ui_develop_zoom_actual(APP_STATE *app);
/* The zoom, 0 when nothing is shown; writes the fit flag when given. */
float ui_develop_zoom(int *fit);
void ui_develop_scrollbars(int *h, int *v);
/* The view's centre as fractions of the developed picture; 0 without one. */
int ui_develop_view_centre(float *fx, float *fy);
/* The part of the loupe the picture covers; 0 when it covers none. */
int ui_develop_drawn_rect(float *x, float *y, float *w, float *h);
int ui_develop_screen_to_source(float *sx, float *sy, float x, float y);
int ui_develop_source_to_screen(float *x, float *y, float sx, float sy);
/* 1 when the view took the event; the shell then stops routing it. */
int ui_develop_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event);
/* The pointer shape wanted at a screen point: 0 arrow, 1 pick, 2 cross,
   3 move, 4 + crop edges (1 left, 2 right, 4 top, 8 bottom). */
int ui_develop_cursor_at(float x, float y);

/* The crop tool on the loupe. Switching on keeps the crop for cancel. */
void ui_develop_set_crop_mode(APP_STATE *app, int on);
int ui_develop_crop_mode(void);
/* Puts back the crop the tool opened with and switches it off. */
void ui_develop_cancel_crop(APP_STATE *app);
/* The frame after geometry, in pixels, that the crop box is a fraction of. */
int ui_develop_crop_frame(float *w, float *h);
/* Width over height in frame pixels that drags keep; 0 free. */
void ui_develop_set_crop_ratio(float ratio);
/* A grip's screen position: bit 1 left, 2 right, 4 top, 8 bottom, none the
   middle; 0 unless the tool is on and a picture shown. */
int ui_develop_crop_grip(int which, float *x, float *y);

/* The level tool: the next line drawn on the photograph straightens it.
   On needs an open photograph and ends the guides and the white pick. */
void ui_develop_set_level_mode(APP_STATE *app, int on);
int ui_develop_level_mode(void);
/* Guides along what should be upright or level, up to four, fitted into
   straightening and perspective. On needs an open photograph and the crop
   tool; on or off, the guides start afresh. */
void ui_develop_set_guide_mode(APP_STATE *app, int on);
int ui_develop_guide_mode(void);
/* Straightening and vertical perspective from the photograph's own straight
   edges: the number of edges used, or -1. */
int ui_develop_auto_upright(APP_STATE *app);

/* The white-balance picker: the next left click on the photograph makes
   that spot neutral. On needs an open photograph. */
void ui_develop_set_pick_white(APP_STATE *app, int on);
int ui_develop_pick_white_mode(void);
/* A colour of a plug-in instance, or a region's colour limit, from the next
   left click; `done` runs once however the pick ends. */
void ui_develop_pick_plugin_colour(APP_STATE *app, const char *plugin, int colour, void (*done)(APP_STATE *));
void ui_develop_pick_plugin_instance(APP_STATE *app, int instance);
int ui_develop_picking_plugin_colour(const char *plugin, int colour);
int ui_develop_picking_plugin_instance(void);
void ui_develop_pick_region_colour(APP_STATE *app, int region, void (*done)(APP_STATE *));
int ui_develop_picking_region_colour(void);
/* Ends every pick; whether one was on. */
int ui_develop_cancel_pick(APP_STATE *app);

/* The local-correction and region tools; each switches the other and the
   crop tool off. A local `kind` 0..3 is the spot a click adds (others keep
   the current one). Switching a tool off deselects and ends its drags. */
void ui_develop_set_local_mode(APP_STATE *app, int on, int kind);
int ui_develop_local_mode(void);
void ui_develop_set_region_mode(APP_STATE *app, int on);
int ui_develop_region_mode(void);
/* Selections: -1 none; out-of-range values select none. */
int ui_develop_selected_region(void);
void ui_develop_select_region(APP_STATE *app, int region);
int ui_develop_selected_layer(void);
void ui_develop_select_layer(APP_STATE *app, int layer);
/* The brush: positive values are kept (size at most 2, flow at most 1);
   the read gives 0.08 and 0.5 in place of unset values. */
void ui_develop_set_brush(float size, float flow);
void ui_develop_brush(float *size, float *flow);
/* The render shows where corrections or the selected region act. */
int ui_develop_show_mask(APP_STATE *app, int on);
int ui_develop_mask_shown(void);
/* The screen position of a handle of the selected region (1-3 linear, 4-6
   radial); 0 when there is none. */
int ui_develop_region_handle(int handle, float *x, float *y);

/* The export's own marks over the photograph: the export window hands its
   marks over (at most 12 kept) whenever they change; the panel shows them.
   A drag of one goes back to the export window, never into the edit. */
void ui_develop_set_export_marks(APP_STATE *app, const EDIT_PLUGIN *marks, int n, int skip_own);
void ui_develop_show_export_marks(APP_STATE *app, int on);
int ui_develop_export_marks_shown(void);
/* The screen centre of mark outline i; 0 when there is none to give. */
int ui_develop_plugin_handle(int i, float *x, float *y);

#ifdef __cplusplus
}
#endif

/* The adjustment panel: the column beside the photograph where every
   adjustment of the open photograph is made, the strip of Undo, Redo and
   Reset under it, and the row of view buttons over the photograph's tools.
   It keeps no edit of its own: the develop view holds it, the panel shows it
   and hands every change on. GUI thread only. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds every widget once; 0, or -1 (logged). `row_window` holds the view
   buttons and the bottom strip. */
int ui_adjust_build(APP_STATE *app, int row_window);
/* Lays the panel out in a rectangle of `row_window`'s coordinates. */
void ui_adjust_set_rect(APP_STATE *app, float x, float y, float w, float h);
/* The smallest width the panel needs, in pixels (0 without a font). */
float ui_adjust_min_width(APP_STATE *app);
void ui_adjust_set_visible(APP_STATE *app, int visible);
int ui_adjust_is_visible(void);
int ui_adjust_window(void);
int ui_adjust_taken_widget(void);

/* Sections: 15, by index; names and keys null outside 0..14. */
int ui_adjust_section_count(void);
const char *ui_adjust_section_name(int i);
const char *ui_adjust_section_key(int i);
unsigned ui_adjust_open_sections(void);
void ui_adjust_set_open_sections(APP_STATE *app, int mask);
/* Shows section i alone; 1, or 0 for a bad index or before the build. */
int ui_adjust_show_section(APP_STATE *app, int i);
/* Section indices from a key list (every section once when count is 15). */
int ui_adjust_parse_order(const char *text, int *out, int count);
void ui_adjust_format_order(const int *indices, int count, char *buf, size_t size);
void ui_adjust_apply_arrangement(APP_STATE *app);

/* Slider rows: 70. A bad row gives null, unit 7, 0 or -1. */
int ui_adjust_slider_count(void);
const char *ui_adjust_row_name(int row);
const char *ui_adjust_row_id(int row);
int ui_adjust_row_unit(int row);
int ui_adjust_row_range(int row, double *min, double *max, double *def);
int ui_adjust_slider_widget(int row);
const char *ui_adjust_unit_name(int unit);
double ui_adjust_unit_default_step(int unit);
void ui_adjust_apply_steps(APP_STATE *app);

/* Synchronisation and follow-ups. */
void ui_adjust_sync(APP_STATE *app);
void ui_adjust_after_event(APP_STATE *app);
void ui_adjust_tick(APP_STATE *app);
/* "AI Auto" is offered only while its model is here and ready. */
void ui_adjust_sync_models(APP_STATE *app);
/* The Info block's keywords field, -1 before the build. */
int ui_adjust_keyword_widget(void);

/* The plug-in block: shows a plug-in by id (0 when unknown); sets up the
   export's marks over the photograph (1 with a photograph open); follows a
   change of the export's marks; and its widgets for the self-tests (0 combo,
   1 On/Off, 2 "Add colour", 3 first "Remove", 4 first "Pick", 10-25 the
   sliders), -1 for others. */
int ui_adjust_show_plugin(APP_STATE *app, const char *id);
int ui_adjust_edit_export_marks(APP_STATE *app);
void ui_adjust_export_marks_changed(APP_STATE *app);
int ui_adjust_plugin_widget(int kind);
/* The plug-ins switched on in View > Plugins changed: the block lists them
   again, keeping the one shown while it is still on. */
void ui_adjust_plugins_switched(APP_STATE *app);

/* The button row. */
float ui_adjust_button_row_height(APP_STATE *app, float width);
void ui_adjust_set_button_rect(APP_STATE *app, float x, float y, float w, float h);
void ui_adjust_set_buttons_visible(APP_STATE *app, int visible);
/* The stored rectangle (each pointer may be null); answers whether shown. */
int ui_adjust_button_row_rect(float *x, float *y, float *w, float *h);
int ui_adjust_row_button_widget(int i);
int ui_adjust_row_button_count(void);
int ui_adjust_reset_widget(void);
int ui_adjust_pick_white_widget(void);
void ui_adjust_sync_compare(APP_STATE *app);

/* Develop shortcuts. A numbered action answers 0 when it is not of the
   develop group (the caller tries elsewhere), else 1, also before the build.
   An action string ("slider-up:", "slider-down:", "slider-reset:",
   "section:", "preset:") answers 0 for an unknown prefix, row or section. */
int ui_adjust_develop_action(APP_STATE *app, int id);
int ui_adjust_develop_key(APP_STATE *app, const char *text);
/* The human label of an action string; 0 with an empty buffer when none. */
int ui_adjust_develop_label(const char *text, char *buf, size_t size);
/* Whether the action (an id, or a text when not null) changes the edit. */
int ui_adjust_develop_changes(int id, const char *text);
/* 1 while the actions work on the browser's selection. */
int ui_adjust_keys_take_selection(APP_STATE *app);

/* The Regions and Local blocks, for the self-tests: 0-2 the Graduated,
   Radial and Brush buttons, 3-8 the sliders of region rows 0-5, 9 Invert,
   10 On/off, 11 Remove, 12 brush size, 13 flow, 14 Show mask, 15 the list;
   -1 otherwise or before the build. */
int ui_adjust_region_widget(int kind);
int ui_adjust_local_remove_widget(void);
/* The colour tools' widgets, for the self-tests; -1 before the build or for
   a bad index. hsl: 0 the whole photograph's range combo, 1-3 its hue,
   saturation and lightness sliders, 4-7 the same for the selected region.
   levels: input black, input white, midtones, output black, output white. */
int ui_adjust_hsl_widget(int index);
int ui_adjust_levels_widget(int index);
int ui_adjust_curve_widget(void);
/* 1 while the curve editor holds the pointer, so a drag leaving it stays. */
int ui_adjust_curve_held(APP_STATE *app);

#ifdef __cplusplus
}
#endif

/* What the adjustment panel's files share: the panel's one record, the row
   and button tables, and the helpers more than one file calls. Not for other
   modules; tests read the record to check the layout. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "edit/edit_params.h"
#include "meta/metadata.h"
#include "orv_gui.h"
#include "orv_gui_sections.h"
#include "platform/vrel_font.h"
#include "raw/raw_open.h"
#include "ui/ui_adjust.h"

#define ADJ_ROWS 70
#define ADJ_SECTIONS 15
#define ADJ_BUTTONS 17
#define ADJ_VIEW_BUTTONS 10
#define ADJ_UNITS 7

enum {
    SEC_BASIC, SEC_CURVE, SEC_COLOUR, SEC_MIXER, SEC_DETAIL, SEC_OPTICS, SEC_LOCAL, SEC_REGIONS,
    SEC_PRESETS, SEC_INFO, SEC_PLUGINS, SEC_TONEEQ, SEC_HISTORY, SEC_WAVELETS, SEC_STRETCH
};
enum { UNIT_KELVIN, UNIT_SIGNED, UNIT_STOPS, UNIT_FRACTION, UNIT_COUNT, UNIT_PERCENT, UNIT_PIXELS };
enum {
    ROW_TEMP = 0, ROW_TONE_CONTRAST = 2, ROW_FILMIC_WHITE = 3, ROW_FILMIC_BLACK = 4, ROW_EXPOSURE = 5,
    ROW_BLACK = 6, ROW_SHADOWS = 7, ROW_HIGHLIGHTS = 8, ROW_SHADOWS_LUM = 14, ROW_RADIUS = 27,
    ROW_SMOOTH_RADIUS = 30, ROW_NOISE_LUM = 31, ROW_NOISE_CHROMA = 32
};
enum {
    BTN_TURN_L, BTN_TURN_R, BTN_MIRROR, BTN_FLIP, BTN_CROP, BTN_BEFORE, BTN_COMPARE, BTN_FIT, BTN_ACTUAL,
    BTN_DETACH, BTN_UNDO, BTN_REDO, BTN_RESET, BTN_AUTO_EXPOSURE, BTN_PICK_WHITE, BTN_AUTO_ADJUST, BTN_AI_AUTO
};

typedef struct ADJ_ROW {
    const char *label;
    const char *key;
    int section;
    int64_t field; /* byte place of the float within EDIT_PARAMS */
    double min, max;
    int unit;
    int kind;
    const char *tooltip;
} ADJ_ROW;

typedef struct ADJ_BUTTON {
    const char *label;
    const char *tooltip;
} ADJ_BUTTON;

/* The record of the whole panel; the blocks that come later fill their own
   fields, which stay -1 until then. */
typedef struct ADJ_PANEL {
    int built;
    int window;
    int row_window;
    ORV_GUI_SECTIONLIST *sections;
    unsigned open_sections;
    int slider[ADJ_ROWS];
    int slider_label[ADJ_ROWS];
    int curve_channel;
    int hsl_range, wheel[4], wheel_label[4], hsl_label[3], hsl_slider[3];
    int region_hsl_range, region_hsl_label[3], region_hsl_slider[3];
    int levels_label[5], levels_slider[5];
    int curve;
    int button[ADJ_BUTTONS];
    float button_rect[4];
    int buttons_shown;
    int plugin_combo, plugin_on, plugin_slider[16], plugin_slider_label[16], plugin_text[3], plugin_text_label[3];
    int plugin_colour_label[6], plugin_swatch[6], plugin_colour_button[6], plugin_pick[6], plugin_colour_remove[6];
    int plugin_add_colour, plugin_instance, plugin_target, plugin_target_combo, plugin_show_marks;
    int plugin_instance_combo, plugin_add_instance, plugin_remove_instance, plugin_check[16], plugin_multiline[3];
    int plugin_font[3];
    VREL_FONT_FILE *fonts;
    int font_count, fonts_listed, plugin_colours_laid;
    char pick_plugin_id[EDIT_PLUGIN_ID_SIZE];
    int pick_colour, pick_instance;
    int exif_label[14], info_field[10], taken_shown;
    int local_tool, local_slider[3], local_label[3], layer_list, layer_remove, layer_toggle;
    int denoise_model, denoise_label, denoise_strength, denoise_preview, denoise_ids[8], denoise_count;
    int local_mask, layers_listed;
    int region_kind_button[6], region_list, regions_listed, region_synced;
    unsigned auto_flags_shown;
    int region_slider_label[15], region_slider[15], region_invert, region_toggle, region_remove, brush_label[2];
    int brush_size, brush_flow, region_mask, region_layout;
    int history_list;
    int history_serial, history_depth;
    char history_text[64][64];
    uint64_t history_hash[64];
    int history_cached;
    int snapshot_label, snapshot_list, snapshot_name, snapshot_take, snapshot_delete;
    char snapshot_key[512];
    int region_pick_colour, region_no_colour;
    int lens_combo;
    int highlight_combo;
    int tone_mapper_combo;
    int layout_tone_mapper;
    int dcp_combo, dcp_look, dcp_curve, dcp_key, dcp_count;
    int lens_name, lens_save, lens_label;
    int preset_combo, preset_name, preset_save;
    int all_tags;
    int planetary;
    int stretch_auto;
    float panel_rect[4];
    int syncing;
    int visible;
    int acting_on_open;
} ADJ_PANEL;

extern ADJ_PANEL adj;
extern const ADJ_ROW row_defs[ADJ_ROWS];
extern const ADJ_BUTTON button_defs[ADJ_BUTTONS];
extern const char *const compare_labels[3];

/* Rows (ui_adjust_rows.cpp). */
double row_display(const EDIT_PARAMS *edit, int row);
void row_number_text(int unit, char out[32], double value);
/* The row's label text for a displayed value ("Temp relative" without
   camera colour), in a 96-byte buffer. */
void row_label_text(int row, double value, char out[96]);
/* Store steps 1-4 only: the field (or pair) takes a displayed value. */
void row_store_value(EDIT_PARAMS *edit, int row, double value);
void store_row(APP_STATE *app, EDIT_PARAMS *edit, int row, double value);
void on_slider(int widget, double value, void *app);
int put_value_back(EDIT_PARAMS *edit, int row);
void nudge_row_by(APP_STATE *app, int row, int direction);
/* The selection-wide nudge (direction +1 or -1) or reset (0). */
void nudge_selection_by(APP_STATE *app, int row, int direction);
typedef struct ADJ_STEP {
    int row;
    int direction;
    double step;
} ADJ_STEP;
void step_frame(EDIT_PARAMS *edit, const char *path, void *step);
void reset_row_frame(EDIT_PARAMS *edit, void *row);
double unit_step(const APP_STATE *app, int unit);
/* 1 when the tone mapper uses the row. */
int row_applies(const EDIT_PARAMS *edit, int row);
/* The row slider that a widget id is, else -1. */
int row_of_slider(int widget);
/* The first nudge starts a new undo step. */
void adjust_forget_nudge(void);

/* Buttons (ui_adjust_buttons.cpp). */
float button_natural_width(APP_STATE *app, int i);
/* Breaks the view buttons into lines for a width; lines, with each line's
   first button in `starts` (11 entries, the last line ending at 10). */
int break_button_lines(APP_STATE *app, float width, int starts[ADJ_VIEW_BUTTONS + 1]);
void on_button(int widget, void *app);

/* Sync and actions (ui_adjust_sync.cpp). */
/* A copy of the open edit, or null without one (or without memory: the
   record is large, so it is not kept on the stack). */
EDIT_PARAMS *open_copy(void);
void sync_auto_buttons(APP_STATE *app, int force);
void on_tone_mapper(int widget, int index, void *app);
void on_highlight_mode(int widget, int index, void *app);
/* The photographs an action acts on: the browser's selection while the
   thumbnails are on show, else none (the open photograph). */
int acts_on_selection(APP_STATE *app);
void flash_status(APP_STATE *app, const char *text);

/* Build and layout (ui_adjust.cpp). */
float adj_scale(const APP_STATE *app);
/* Where the members of the sections go: sizes in pixels of the scale. */
struct Metrics {
    float s, M, G, R, L, CW, H2, right;
};
Metrics metrics_for(const APP_STATE *app, float w);
void add_member(int section, int widget);
void place(ORV_GUI_CTX *ctx, int section, int widget, float x, float offset, float w, float h);
/* A row's label and slider from an offset, or hidden; the offset after it. */
float place_row(ORV_GUI_CTX *ctx, const Metrics &m, int row, float o, bool shown);
void adjust_relayout_wanted(APP_STATE *app);
void on_section_toggle(int section, int folded, void *app);

/* The blocks that later work fills: each builds its widgets, lays them out
   in its section from an offset (answering the offset after them),
   synchronises and ticks. Until then each holds what exists. */
int adjust_presets_build(APP_STATE *app);
float adjust_presets_layout(APP_STATE *app, float offset);
float adjust_history_layout(APP_STATE *app, float offset);
void adjust_history_sync(APP_STATE *app);
void adjust_history_tick(APP_STATE *app);
int adjust_plugins_build(APP_STATE *app);
float adjust_plugins_layout(APP_STATE *app, float offset);
void adjust_plugins_sync(APP_STATE *app);
/* On/Off of the plug-in block: 1 when the widget was it. */
int adjust_plugins_button(APP_STATE *app, int widget);
int adjust_local_build(APP_STATE *app);
float adjust_local_layout(APP_STATE *app, float offset);
float adjust_regions_layout(APP_STATE *app, float offset);
void adjust_local_sync(APP_STATE *app);
void adjust_local_tick(APP_STATE *app);
/* The Local and Regions blocks' members, buttons (1 when the widget was
   theirs), folding rules (the loupe's tools follow the sections) and key
   steps. The Regions half lives in ui_adjust_regions.cpp. */
void adjust_local_members(void);
int adjust_local_button(APP_STATE *app, int widget);
void adjust_local_section(APP_STATE *app, int section, int open);
/* An open Regions or Local section switches its tool on again once a
   photograph is decoded (closing one switches the tools off). */
void adjust_local_tools_follow(APP_STATE *app);
void adjust_local_steps(APP_STATE *app);
int adjust_regions_build(APP_STATE *app);
void adjust_regions_members(void);
void adjust_regions_sync(APP_STATE *app);
void adjust_regions_refill(APP_STATE *app);
void adjust_regions_tick(APP_STATE *app);
int adjust_regions_button(APP_STATE *app, int widget);
void adjust_regions_steps(APP_STATE *app);
/* A region row's label for a value ("Exposure +1.00 EV"), in 128 bytes. */
void region_label_text(int row, double value, int has_colour, char out[128]);
/* Widgets of the blocks, made and placed alike (ui_adjust_local.cpp). */
typedef struct BLOCK_METRICS {
    float s, M, G, R, L, CW, H2, T3;
} BLOCK_METRICS;
BLOCK_METRICS block_metrics(const APP_STATE *app);
/* A copy of the open edit in a scratch record (one for both blocks), or
   null without a photograph. */
EDIT_PARAMS *block_open_edit(void);
/* A list row pressed: selects it, or lets go of the row already selected. */
void block_pick_row(APP_STATE *app, int list, int row, int selected, int current, void (*select)(APP_STATE *, int));
/* A slider that shows its value in its label, with the panel's tooltip. */
int block_slider(APP_STATE *app, ORV_GUI_VALUE_CB on_change, double min, double max, double value, const char *tip);
int block_label(APP_STATE *app, const char *text);
int block_button(APP_STATE *app, const char *label, const char *tip);
void block_member(int section, int widget);
void block_place(APP_STATE *app, int section, int widget, float x, float offset, float w, float h);
void block_hide(int section, int widget);
float block_row(APP_STATE *app, const BLOCK_METRICS &m, int section, int label, int slider, float offset);
/* Refills a list keeping its scroll; the row texts come from `row_text`. */
void block_refill(ORV_GUI_CTX *ctx, int list, int count, const std::function<void(int, char *, size_t)> &row_text);
void block_select_row(ORV_GUI_CTX *ctx, int list, int selected);
int adjust_colour_build(APP_STATE *app);
float adjust_curve_layout(APP_STATE *app, float offset);
void adjust_colour_sync(APP_STATE *app);

/* The colour tools (ui_adjust_colour.cpp, ui_adjust_hsl.cpp): the Colour
   section's rows with the wheels and its selective colour, the region's
   selective colour closing Regions, their members and key steps. */
float adjust_colour_layout(APP_STATE *app, float offset);
int adjust_hsl_build(APP_STATE *app);
float adjust_hsl_layout(APP_STATE *app, float offset);
float adjust_region_hsl_layout(APP_STATE *app, float offset);
void adjust_colour_members(void);
void adjust_colour_steps(APP_STATE *app);
void sync_hsl(APP_STATE *app);
void sync_levels(APP_STATE *app);
/* What a wheel shows at (dx, dy) of its unit disc: warmer rightwards,
   magenta upwards. */
ALLEGRO_COLOR wheel_colour(float dx, float dy);
/* A levels row's label for the value its slider shows (96 bytes). */
void levels_label_text(int i, double value, char out[96]);
int adjust_lens_build(APP_STATE *app);
float adjust_lens_layout(APP_STATE *app, float offset);
float adjust_denoise_layout(APP_STATE *app, float offset);
void adjust_lens_sync(APP_STATE *app);
int adjust_info_build(APP_STATE *app);
float adjust_info_layout(APP_STATE *app, float offset);
void adjust_info_sync(APP_STATE *app);
void adjust_info_tick(APP_STATE *app);

/* Lens, camera profile and model noise reduction (ui_adjust_lens.cpp). */
float adjust_optics_layout(APP_STATE *app, float offset, int head);
/* Save lens and Preview: 1 when the widget was one of them. */
int adjust_lens_button(APP_STATE *app, int widget);
void reload_lens_profiles(APP_STATE *app);
void refresh_lens_label(APP_STATE *app);
void reload_dcp_list(APP_STATE *app);
void on_denoise_model(int widget, int index, void *app);
/* The model identifier behind the model combo's entry j + 1, "" past them. */
const char *adj_denoise_id(int j);
/* The develop shortcut's step: the identity lens, looked up again when on. */
void lens_frame(EDIT_PARAMS *edit, const int *on);
/* The lens combo's entry chosen as if by the user (0 no profile, 1 match
   automatically). */
void adjust_lens_choose(APP_STATE *app, int index);
/* The open RAW's lens profile, when one resolves, applied to the edit; 1
   when applied. */
int apply_resolved_lens(EDIT_PARAMS *edit);
/* 1 while AI Auto's model is in the store and ready. */
int adj_ai_model_ready(void);
/* A block's widget at x and an offset within its section. */
void adj_place(APP_STATE *app, int section, int widget, float x, float offset, float w, float h);

/* Presets, history and snapshots (ui_adjust_presets.cpp). */
/* The placeholder, tooltips and names of the preset controls, once the
   other blocks are built. */
void adjust_presets_fill(APP_STATE *app);
void adjust_history_members(void);
/* Save, Take and Delete snapshot: 1 when the widget was one of them. */
int adjust_presets_button(APP_STATE *app, int widget);
/* "Preset..." and then every saved preset, entry 0 selected. */
void reload_presets(APP_STATE *app);
/* A preset onto the open photograph as one undo step (kind 10); 1 when
   applied, 0 without a name or an open photograph, or when the preset does
   not load. */
int apply_preset(APP_STATE *app, const char *name);
/* Per photograph of a selection: `user` is the loaded preset. */
void preset_frame(EDIT_PARAMS *edit, void *user);
/* A preset onto the browser's selection, reported on the status line and
   in a flash. */
void preset_on_selection(APP_STATE *app, const char *name);
/* The question's yes: applies `pending_preset` when set, and clears it. */
void on_preset_selection(APP_STATE *app, void *user);
/* The preset name waiting for the user's answer. */
extern char pending_preset[80];
void reload_history(APP_STATE *app);
/* Refills the snapshot list when the open photograph or version changed,
   or always when forced. */
void reload_snapshots(APP_STATE *app, int force);

/* Info (ui_adjust_info.cpp). */
/* "All tags...": 1 when the widget was it. */
int adjust_info_button(APP_STATE *app, int widget);
/* The fourteen lines for a photograph (all empty without one). */
void info_lines(const RAW_IMAGE *raw, const METADATA *meta, char lines[14][160]);

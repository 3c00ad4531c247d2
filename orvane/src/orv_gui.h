/* The GUI toolkit: one context owns windows and widgets addressed by integer
   ids, and draws them with Allegro onto the main display or onto displays of
   their own (detached windows).

   Everything here runs on the GUI thread. Callers read the records after
   orv_gui_get_window / orv_gui_get_widget and never write them; -1 means
   "none" in every id. Windows and widgets number from two counters, so a
   window and a widget may carry the same number. */
#pragma once

#include <stdint.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "orv_hash.h"
#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Colours of a window or widget by state; copied whole into each. */
typedef struct ORV_GUI_THEME {
    ALLEGRO_COLOR bg_normal, bg_hover, bg_active;
    ALLEGRO_COLOR border_normal, border_hover, border_active;
    ALLEGRO_COLOR text_normal, text_hover, text_active;
    float border_thickness;
    float corner_rx, corner_ry;
    ALLEGRO_COLOR selection_color;
} ORV_GUI_THEME;

/* Context-wide metrics and extra colours; field names are the theme file's keys. */
typedef struct ORV_GUI_STYLE {
    float titlebar_h;
    float min_win_w, min_win_h;
    float title_padding;
    float title_max_w_reserve;
    float tb_btn_size; /* <= 0: title bar height minus 4 */
    float tb_btn_spacing;
    float tb_btn_right_margin;
    float tb_btn_glyph_thickness;
    float scrollbar_size;
    float scrollbar_thumb_min;
    float scrollbar_thumb_padding;
    float scrollbar_thumb_corner_r;
    ALLEGRO_COLOR scrollbar_track_color;
    ALLEGRO_COLOR scrollbar_thumb_color;
    float global_scrollbar_size;
    float global_scrollbar_thumb_min;
    float global_scrollbar_thumb_padding;
    float global_scrollbar_thumb_corner_r;
    float global_scrollbar_border_thickness;
    ALLEGRO_COLOR global_scrollbar_track_color;
    ALLEGRO_COLOR global_scrollbar_thumb_color;
    ALLEGRO_COLOR global_scrollbar_thumb_border_color;
    float grip_size;
    float grip_line_thickness;
    ALLEGRO_COLOR grip_color;
    float slider_track_size;
    float slider_track_corner_r;
    float slider_track_border_thickness;
    float slider_handle_min_r;
    float slider_handle_edge_offset;
    float slider_handle_border_thickness;
    float slider_value_label_offset;
    float tooltip_delay; /* <= 0: no tooltips */
    ALLEGRO_COLOR tooltip_bg_color;
    ALLEGRO_COLOR tooltip_border_color;
    ALLEGRO_COLOR tooltip_text_color;
    float tooltip_max_w; /* <= 0: only the display limits it */
    float textarea_padding;
    float textarea_cursor_width;
    float textarea_cursor_blink_period;
    float checkbox_max_size;
    float checkbox_mark_margin;
    float checkbox_mark_thickness;
    float checkbox_label_gap;
    float checkbox_label_offset;
    float radio_circle_min_r;
    float radio_circle_border_thickness;
    float radio_inner_offset;
    float radio_label_gap;
    float listbox_default_item_height;
    float radiolist_default_item_height;
    int combobox_max_visible;
    int dropmenu_max_visible;
    float item_text_padding;
    float item_selection_inset;
    float item_height_pad;
    float dropdown_arrow_reserve;
    float dropdown_arrow_thickness;
    float dropdown_arrow_half_h;
    float dropdown_arrow_half_w;
    float dropdown_border_thickness;
    int shape_mode; /* 1 rounded, 0 square, -1 not set */
    float label_padding;
    float link_underline_thickness;
    ALLEGRO_COLOR link_color_normal;
    ALLEGRO_COLOR link_color_hover;
    float scroll_step;
    float global_scroll_step;
    float combobox_max_dropdown_width; /* 0: no limit */
} ORV_GUI_STYLE;

/* Text bounding box as al_get_text_dimensions gives it. */
typedef struct ORV_GUI_TEXT_DIMS {
    int x, y, w, h;
} ORV_GUI_TEXT_DIMS;

/* A window geometry remembered from a layout file. */
typedef struct ORV_GUI_PENDING_GEOM {
    char title[128];
    float x, y, w, h;
    int state; /* bits 0x43 only */
    unsigned char applied;
} ORV_GUI_PENDING_GEOM;

/* A widget state remembered from a layout file. */
typedef struct ORV_GUI_PENDING_WIDGET {
    char title[128];
    char key[128];
    int kind;
    float ratio;
    int ncols;
    int order[64];
    int visible[64];
    float width[64]; /* 0 or less keeps the column's width */
    unsigned char used;
} ORV_GUI_PENDING_WIDGET;

/* A widget's built-in scrollbar as last drawn, for hit tests. */
typedef struct ORV_GUI_SCROLL_HIT {
    float x, y, w, h;
    int hovered;
} ORV_GUI_SCROLL_HIT;

/* How a scrollbar is painted. */
typedef struct ORV_GUI_SCROLLBAR_LOOK {
    ALLEGRO_COLOR track_color;
    ALLEGRO_COLOR thumb_color;
    float thumb_padding;
    float thumb_corner_r; /* 0: square thumb */
    ALLEGRO_COLOR border_color;
    float border_thickness; /* 0: no border */
    int rounded_track;
    float track_inset;
} ORV_GUI_SCROLLBAR_LOOK;

/* What a custom widget's mouse callback receives. */
typedef struct ORV_GUI_MOUSE_EVENT {
    int type;   /* 1 press, 2 release, 3 move, 4 drag, 5 wheel */
    int button; /* 1 left, 2 right; 0 for move and wheel */
    float x, y; /* relative to the widget */
    int wheel;
    int modifiers;
} ORV_GUI_MOUSE_EVENT;

enum {
    ORV_GUI_KIND_BUTTON = 1,
    ORV_GUI_KIND_SLIDER = 2,
    ORV_GUI_KIND_TEXTAREA = 3,
    ORV_GUI_KIND_CHECKBOX = 4,
    ORV_GUI_KIND_SCROLLBAR = 5,
    ORV_GUI_KIND_LISTBOX = 6,
    ORV_GUI_KIND_RADIOLIST = 7,
    ORV_GUI_KIND_COMBOBOX = 8,
    ORV_GUI_KIND_IMAGE = 9,
    ORV_GUI_KIND_LABEL = 10,
    ORV_GUI_KIND_DROPMENU = 11,
    ORV_GUI_KIND_SPLITPANE = 12,
    ORV_GUI_KIND_HEXVIEW = 13,
    ORV_GUI_KIND_SYNTAXVIEW = 14,
    ORV_GUI_KIND_DATAGRID = 15,
    ORV_GUI_KIND_PROGRESSBAR = 16,
    ORV_GUI_KIND_CUSTOM = 17,
    ORV_GUI_KIND_MARKDOWNVIEW = 18
};

#define ORV_GUI_STATE_HOVER 1
#define ORV_GUI_STATE_ACTIVE 2
#define ORV_GUI_STATE_FOCUS 4
#define ORV_GUI_STATE_DRAG 8

/* Window state bits. */
#define ORV_GUI_WIN_OPEN 0x1
#define ORV_GUI_WIN_MINIMISED 0x2
#define ORV_GUI_WIN_MOVING 0x4
#define ORV_GUI_WIN_RESIZING 0x8
#define ORV_GUI_WIN_VDRAG 0x10
#define ORV_GUI_WIN_HDRAG 0x20
#define ORV_GUI_WIN_MAXIMISED 0x40
#define ORV_GUI_WIN_VHOVER 0x80
#define ORV_GUI_WIN_HHOVER 0x100

/* Window flags. */
#define ORV_GUI_WF_SCROLLABLE 0x10
#define ORV_GUI_WF_RESIZABLE 0x20
#define ORV_GUI_WF_NOT_MOVABLE 0x40
#define ORV_GUI_WF_NO_TITLEBAR 0x80
#define ORV_GUI_WF_MINIMIZE_BTN 0x100
#define ORV_GUI_WF_MAXIMIZE_BTN 0x200
#define ORV_GUI_WF_CLOSE_BTN 0x400
#define ORV_GUI_WF_NO_HSCROLL 0x800
/* While open, no window below it shows a tooltip. */
#define ORV_GUI_WF_MODAL 0x1000

/* Z-order modes. */
#define ORV_GUI_ZORDER_NORMAL 0
#define ORV_GUI_ZORDER_ALWAYS_ON_TOP 1
#define ORV_GUI_ZORDER_ALWAYS_BEHIND 2
#define ORV_GUI_ZORDER_FIXED 3
#define ORV_GUI_ZORDER_POPUP 4

/* Detach options. */
#define ORV_GUI_NATIVE_RESIZABLE 1
#define ORV_GUI_NATIVE_FRAMELESS 4

#define ORV_GUI_IMAGE_FIT 0
#define ORV_GUI_IMAGE_STRETCH 1
#define ORV_GUI_IMAGE_CENTER 2

typedef void (*ORV_GUI_WINDOW_CB)(int window_id, void *user);

typedef struct ORV_GUI_WIDGET {
    int id;
    int kind;
    float x, y, w, h; /* in the window's content coordinates */
    int state;
    ORV_GUI_SCROLL_HIT vscroll;
    ORV_GUI_SCROLL_HIT hscroll;
    int visible;
    int enabled;
    ORV_GUI_THEME theme;
    ALLEGRO_FONT *font; /* borrowed; null: the context's default font */
    void *kind_data;    /* owned */
    char *tooltip;      /* owned */
    char persist_key[128];
    float norm[4];
    int pinned; /* part of its window's foot: never scrolled */
} ORV_GUI_WIDGET;

typedef struct ORV_GUI_WINDOW {
    int id;
    char title[128];
    char caption[128];
    int wheel_scrollbar;
    float x, y, w, h; /* canvas units, title bar included */
    float titlebar_h;
    int state;
    int flags;
    LIST *widgets;
    ORV_GUI_THEME theme;
    ALLEGRO_FONT *font;
    float drag_dx, drag_dy;
    float min_w, min_h;
    float scroll_y, scroll_x;
    float content_h, content_w; /* the height without the foot */
    float foot_y;               /* top of the foot, the highest pinned widget; -1: none */
    int z_mode, z_value;
    ALLEGRO_BITMAP *bg_bitmap, *title_bitmap;
    int bg_mode;
    int autofit;
    float autofit_pad;
    float anchor_x, anchor_y;
    int resize_policy;
    float norm[4];
    int tb_hover, tb_pressed;
    float restore[4];
    ORV_GUI_THEME tb_btn_theme, tb_close_theme;
    ALLEGRO_BITMAP *tb_bitmaps[3][3];
    ORV_GUI_WINDOW_CB on_minimize;
    void *on_minimize_user;
    ORV_GUI_WINDOW_CB on_maximize;
    void *on_maximize_user;
    ORV_GUI_WINDOW_CB on_close;
    void *on_close_user;
    ORV_GUI_WINDOW_CB on_draw_content;
    void *on_draw_content_user;
    /* Detached into a display of its own. */
    ALLEGRO_DISPLAY *native_display;
    int native_flags;
    int detach_wanted;
    int native_hidden;
    float saved_rect[4];
    int saved_flags;
    float native_w, native_h;
    int native_x, native_y; /* INT32_MIN: unknown */
    int native_drag[4];
    int native_dragging;
    int drawing_halted;
} ORV_GUI_WINDOW;

typedef struct ORV_GUI_CTX {
    LIST *windows;       /* z-order, first drawn first */
    HASH_TABLE *widgets; /* "%d" id -> widget, not owned */
    int next_widget_id;
    int next_id;
    ALLEGRO_FONT *default_font;
    ORV_GUI_THEME default_theme;
    int focused_id;
    int mouse_x, mouse_y;
    int mouse_down, mouse_down_prev;
    int cursor_id;
    ALLEGRO_MOUSE_CURSOR *cursor_custom;
    int want_cursor_id;
    ALLEGRO_MOUSE_CURSOR *want_cursor_custom;
    int last_click_id;
    double last_click_time;
    int last_click_x, last_click_y;
    int dbl_click_id;
    double dbl_click_time;
    int dbl_click_dist;
    int tooltip_id;
    double tooltip_time;
    int tooltip_x, tooltip_y;
    int open_combobox;
    int capture_id;
    int open_dropmenu;
    int suggest_owner;
    float display_w, display_h;
    int display_size_set;
    int display_size_warned;
    float scroll_x, scroll_y;
    float content_w, content_h;
    float dpi_scale;
    float virtual_w, virtual_h;
    float canvas_scale;
    float canvas_off_x, canvas_off_y;
    int vscroll_drag, hscroll_drag;
    ORV_GUI_STYLE style;
    ALLEGRO_DISPLAY *display;
    int label_sel_id;
    int syntax_sel_id;
    int resize_mode;
    float ref_display_w, ref_display_h;
    ORV_GUI_THEME tb_btn_theme;
    ORV_GUI_THEME tb_close_theme;
    ORV_GUI_PENDING_GEOM *pending_layout;
    int pending_layout_count;
    ORV_GUI_PENDING_WIDGET *pending_widgets;
    int pending_widgets_count;
    ALLEGRO_EVENT_QUEUE *event_queue;
    ALLEGRO_DISPLAY *drawing_display;
    ALLEGRO_DISPLAY *input_display;
    int dirty;
    double anim_until;
    int tooltip_rearm;
    int key_mods;
} ORV_GUI_CTX;

/* Kind records of this layer. */
typedef struct ORV_GUI_PROGRESSBAR_DATA {
    float value; /* 0 to 1 */
    char text[4096];
} ORV_GUI_PROGRESSBAR_DATA;

typedef void (*ORV_GUI_CUSTOM_DRAW)(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *draw_user, float x, float y);
typedef int (*ORV_GUI_CUSTOM_MOUSE)(int widget_id, ORV_GUI_MOUSE_EVENT *event, void *mouse_user);
typedef void (*ORV_GUI_CUSTOM_DESTROY)(void *draw_user);

typedef struct ORV_GUI_CUSTOM_DATA {
    ORV_GUI_CUSTOM_DRAW on_draw;
    void *draw_user;
    ORV_GUI_CUSTOM_MOUSE on_mouse;
    void *mouse_user;
    ORV_GUI_CUSTOM_DESTROY on_destroy;
} ORV_GUI_CUSTOM_DATA;

typedef struct ORV_GUI_IMAGE_DATA {
    ALLEGRO_BITMAP *bitmap; /* borrowed */
    int mode;
} ORV_GUI_IMAGE_DATA;

/* Buttons and checkboxes. */
/* Allegro's Shift, Ctrl, Alt and AltGr: the bits a key binding compares. */
#define ORV_GUI_SHORTCUT_MODS 0x47
#define ORV_GUI_BUTTON_RECT 0
#define ORV_GUI_BUTTON_ROUNDED 1
#define ORV_GUI_BUTTON_BITMAP 2

enum {
    ORV_GUI_GLYPH_NONE = 0,
    ORV_GUI_GLYPH_UP = 1,
    ORV_GUI_GLYPH_DOWN = 2,
    ORV_GUI_GLYPH_LEFT = 3,
    ORV_GUI_GLYPH_RIGHT = 4,
    ORV_GUI_GLYPH_PLUS = 5,
    ORV_GUI_GLYPH_MINUS = 6,
    ORV_GUI_GLYPH_CROSS = 7,
    ORV_GUI_GLYPH_SQUARES = 8
};

typedef void (*ORV_GUI_CLICK_CB)(int widget_id, void *user);
typedef void (*ORV_GUI_TOGGLE_CB)(int widget_id, int checked, void *user);

typedef struct ORV_GUI_BUTTON_DATA {
    char label[128];
    ALLEGRO_BITMAP *skin_normal, *skin_hover, *skin_active; /* borrowed */
    int type;
    int glyph;
    int toggle_mode;
    int toggled;
    int key_code;
    int key_mods; /* Allegro's modifier bits under 0x47; 0 accepts any */
    int key_focus_only;
    int focus_ids[8]; /* ends at the first negative entry when shorter */
    double flash_until;
    ORV_GUI_CLICK_CB on_click;
    void *on_click_user;
} ORV_GUI_BUTTON_DATA;

typedef struct ORV_GUI_CHECKBOX_DATA {
    char label[128];
    int checked;
    ALLEGRO_BITMAP *skin_unchecked, *skin_checked, *skin_hover; /* borrowed */
    ORV_GUI_TOGGLE_CB on_toggle;
    void *on_toggle_user;
} ORV_GUI_CHECKBOX_DATA;

/* Sliders. */
#define ORV_GUI_SLIDER_RANGE 0
#define ORV_GUI_SLIDER_PERCENT 1

typedef void (*ORV_GUI_VALUE_CB)(int widget_id, double value, void *user);

typedef struct ORV_GUI_SLIDER_DATA {
    double min, max, value;
    double step;     /* grid counted from min; 0 continuous */
    double key_step; /* 0: derived */
    int mode;
    int vertical;
    ALLEGRO_BITMAP *skin_track, *skin_fill, *skin_handle, *skin_handle_hover, *skin_handle_active; /* borrowed */
    ORV_GUI_VALUE_CB on_change;
    void *on_change_user;
    char value_format[32];
    int value_visible;
    int has_default;
    double default_value;
} ORV_GUI_SLIDER_DATA;

/* Scrollbar widgets and split panes. */
typedef struct ORV_GUI_SCROLLBAR_DATA {
    int vertical; /* 1 vertical, anything else horizontal */
    double content_size, view_size; /* each above 0 */
    double pos;                     /* 0 .. max(0, content - view) */
    double wheel_step;              /* 0: derived */
    int shape;                      /* 1 asks for a rounded thumb */
    ALLEGRO_BITMAP *skin_track, *skin_thumb, *skin_thumb_hover, *skin_thumb_active; /* borrowed */
    ORV_GUI_VALUE_CB on_change;
    void *on_change_user;
} ORV_GUI_SCROLLBAR_DATA;

typedef void (*ORV_GUI_RATIO_CB)(int widget_id, float ratio, void *user);

typedef struct ORV_GUI_SPLITPANE_DATA {
    int vertical; /* 1: top and bottom parts */
    float ratio;
    float min_ratio, max_ratio;
    float band;
    ORV_GUI_RATIO_CB on_change;
    void *on_change_user;
} ORV_GUI_SPLITPANE_DATA;

/* List boxes. */
#define ORV_GUI_SELECT_NONE 0
#define ORV_GUI_SELECT_SINGLE 1
#define ORV_GUI_SELECT_MULTI 2

typedef struct ORV_GUI_LISTITEM {
    char text[128];
    int selected;
} ORV_GUI_LISTITEM;

typedef void (*ORV_GUI_SELECT_CB)(int widget_id, int index, int selected, void *user);

typedef struct ORV_GUI_LISTBOX_DATA {
    ORV_GUI_LISTITEM *items; /* owned */
    size_t count;
    size_t capacity;
    int select_mode;
    int first_visible;
    float h_scroll;
    int h_dragging;
    float item_h; /* the drawing writes the row height it used back */
    ALLEGRO_BITMAP *skin_bg, *skin_row, *skin_selected; /* borrowed */
    ORV_GUI_SELECT_CB on_select;
    void *on_select_user;
    int hover;
} ORV_GUI_LISTBOX_DATA;

/* Combo boxes and radio lists: choose one entry of a list of short texts. */
#define ORV_GUI_COMBOBOX_FIT_ITEMS 1
#define ORV_GUI_COMBOBOX_OPEN_UP 2

typedef void (*ORV_GUI_CHOICE_CB)(int widget_id, int index, void *user);

typedef struct ORV_GUI_COMBOBOX_DATA {
    ORV_GUI_LISTITEM *items; /* owned */
    size_t count;
    size_t capacity;
    int selected;
    int open;
    int first_visible;
    int hover;
    float item_h;
    int max_visible;
    ALLEGRO_BITMAP *skin_bg, *skin_hover, *skin_selected; /* borrowed */
    ORV_GUI_CHOICE_CB on_select;
    void *on_select_user;
    int flags;
} ORV_GUI_COMBOBOX_DATA;

typedef struct ORV_GUI_RADIOLIST_DATA {
    ORV_GUI_LISTITEM *items; /* owned */
    size_t count;
    size_t capacity;
    int selected;
    int first_visible;
    float item_h;
    ALLEGRO_BITMAP *skin_bg, *skin_item, *skin_selected; /* borrowed */
    ORV_GUI_CHOICE_CB on_select;
    void *on_select_user;
} ORV_GUI_RADIOLIST_DATA;

/* Drop-down menus: a button whose panel of entries each call their own callback. */
#define ORV_GUI_DROPMENU_OPEN_UP 1

typedef void (*ORV_GUI_MENU_OPEN_CB)(int widget_id, void *user);
typedef void (*ORV_GUI_MENU_PICK_CB)(int widget_id, int index, int tag, void *user);

typedef struct ORV_GUI_DROPMENU_ENTRY {
    char text[128];
    int dynamic;
    int tag;
    ORV_GUI_MENU_PICK_CB on_pick;
    void *on_pick_user;
    int separator_after; /* a line under this entry; not a row of its own */
} ORV_GUI_DROPMENU_ENTRY;

typedef struct ORV_GUI_DROPMENU_DATA {
    char label[128];
    ORV_GUI_DROPMENU_ENTRY *entries; /* owned */
    size_t count;
    size_t capacity;
    int open;
    int first_visible;
    int hover;
    int max_visible;
    float item_h;
    ALLEGRO_BITMAP *skin_bg, *skin_hover; /* borrowed */
    ORV_GUI_MENU_OPEN_CB on_open;
    void *on_open_user;
    int flags;
} ORV_GUI_DROPMENU_DATA;

/* Popup menus: a cascade of in-canvas windows, one per open level. */
typedef struct ORV_GUI_POPUP ORV_GUI_POPUP;
typedef void (*ORV_GUI_POPUP_PICK_CB)(ORV_GUI_POPUP *popup, int item_id, void *user);
typedef struct ORV_GUI_POPUP_LEVEL {
    ORV_GUI_POPUP *popup;
    int menu;
} ORV_GUI_POPUP_LEVEL;

typedef struct ORV_GUI_POPUP_ITEM {
    int type; /* 0 root, 1 command, 2 submenu entry, 3 separator */
    int parent;
    char *text; /* owned */
    char *tip;  /* owned */
    int id;
    int shown;
    int enabled;
    int checked;
    int checkable;
    float check_w;
    int level_window;
    int level_widget;
    ORV_GUI_POPUP_LEVEL *level; /* owned */
    int hover;
    int open_child;
    int *rows;    /* owned */
    int row_count;
    float *row_y; /* owned */
    float level_w, level_h;
    float level_x, level_y;
} ORV_GUI_POPUP_ITEM;

struct ORV_GUI_POPUP {
    ORV_GUI_CTX *ctx;
    float scale;
    ORV_GUI_POPUP_PICK_CB on_pick;
    void *user;
    ORV_GUI_POPUP_ITEM *items; /* owned; item 0 is the root menu */
    int count;
    int capacity;
};

/* Context, themes and style. */
ORV_GUI_CTX *orv_gui_new_ctx(ALLEGRO_FONT *default_font);
void orv_gui_destroy_ctx(ORV_GUI_CTX **ctx);
int orv_gui_set_default_font(ORV_GUI_CTX *ctx, ALLEGRO_FONT *font);
void orv_gui_mark_dirty(ORV_GUI_CTX *ctx);
int orv_gui_needs_redraw(ORV_GUI_CTX *ctx);
ORV_GUI_THEME orv_gui_default_theme(void);
ORV_GUI_THEME orv_gui_default_tb_btn_theme(void);
ORV_GUI_THEME orv_gui_default_tb_close_theme(void);
ORV_GUI_THEME orv_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                                 ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover, ALLEGRO_COLOR border_active,
                                 ALLEGRO_COLOR text_normal, ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                                 float border_thickness, float corner_rx, float corner_ry);
void orv_gui_set_default_theme(ORV_GUI_CTX *ctx, ORV_GUI_THEME theme);
ORV_GUI_STYLE orv_gui_default_style(void);
void orv_gui_set_shape_mode(ORV_GUI_CTX *ctx, int mode);
int orv_gui_get_shape_mode(ORV_GUI_CTX *ctx);
void orv_gui_set_cursor(ORV_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom_cursor);
int orv_gui_get_cursor(ORV_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **custom);
int orv_gui_get_key_modifiers(ORV_GUI_CTX *ctx);
ORV_GUI_TEXT_DIMS orv_gui_get_text_dims(ALLEGRO_FONT *font, const char *text);

/* Windows and z-order. */
int orv_gui_add_window(ORV_GUI_CTX *ctx, const char *title, float x, float y, float w, float h);
int orv_gui_add_window_auto(ORV_GUI_CTX *ctx, const char *title, float x, float y);
ORV_GUI_WINDOW *orv_gui_get_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_open_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_close_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_toggle_window(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_is_open(ORV_GUI_CTX *ctx, int id);
void orv_gui_minimize_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_restore_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_maximize_window(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_is_minimised(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_is_maximised(ORV_GUI_CTX *ctx, int id);
void orv_gui_window_set_zorder(ORV_GUI_CTX *ctx, int id, int mode, int value);
int orv_gui_window_get_zorder(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_get_zvalue(ORV_GUI_CTX *ctx, int id);
void orv_gui_raise_window(ORV_GUI_CTX *ctx, int id);
void orv_gui_lower_window(ORV_GUI_CTX *ctx, int id);
int orv_gui_get_topmost_open_window(ORV_GUI_CTX *ctx);
void orv_gui_window_set_flags(ORV_GUI_CTX *ctx, int id, int flags);
int orv_gui_window_get_flags(ORV_GUI_CTX *ctx, int id);
void orv_gui_window_set_caption(ORV_GUI_CTX *ctx, int id, const char *text);
void orv_gui_window_set_wheel_scrollbar(ORV_GUI_CTX *ctx, int id, int scrollbar_id);
void orv_gui_window_set_close_callback(ORV_GUI_CTX *ctx, int id, ORV_GUI_WINDOW_CB cb, void *user);
void orv_gui_window_set_minimize_callback(ORV_GUI_CTX *ctx, int id, ORV_GUI_WINDOW_CB cb, void *user);
void orv_gui_window_set_maximize_callback(ORV_GUI_CTX *ctx, int id, ORV_GUI_WINDOW_CB cb, void *user);
void orv_gui_window_set_content_draw_callback(ORV_GUI_CTX *ctx, int id, ORV_GUI_WINDOW_CB cb, void *user);
void orv_gui_window_set_tb_btn_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme);
void orv_gui_window_set_tb_close_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme);
void orv_gui_window_set_tb_button_bitmaps(ORV_GUI_CTX *ctx, int id, int button, ALLEGRO_BITMAP *normal,
                                          ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed);
int orv_gui_window_button_rect(ORV_GUI_CTX *ctx, int id, int button, float *x, float *y, float *w, float *h);
int orv_gui_widget_screen_rect(ORV_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w, float *h);
/* The width a one-line text of a label, button, check box, combo item or
   list box row is drawn in before it is cut; -1 for other kinds and unknown
   widgets. */
float orv_gui_widget_text_room(ORV_GUI_CTX *ctx, int widget_id);
/* The whole of a text the widget shows cut to its room: a label's, a
   button's or a check box's, a combo box's chosen entry, or the list box row
   under (x, y) in display coordinates. 1 with it in `out` (of `size`), 0 with
   `out` empty when the widget shows its text whole. Such a widget offers the
   whole text as its tooltip, before a tooltip of its own. */
int orv_gui_widget_cut_text(ORV_GUI_CTX *ctx, int widget_id, float x, float y, char *out, size_t size);
void orv_gui_window_autosize(ORV_GUI_CTX *ctx, int id);
void orv_gui_window_set_autofit(ORV_GUI_CTX *ctx, int id, int bits, float padding);
void orv_gui_window_apply_autofit(ORV_GUI_CTX *ctx, int id);
int orv_gui_get_focus(ORV_GUI_CTX *ctx);
int orv_gui_focus_takes_key(ORV_GUI_CTX *ctx, int keycode);
/* As orv_gui_focus_takes_key for a key held with Allegro's modifiers: a
   focused text area keeps, with Ctrl or Alt, only its editing chords. */
int orv_gui_focus_takes_chord(ORV_GUI_CTX *ctx, int keycode, unsigned modifiers);
int orv_gui_widget_is_visible(ORV_GUI_CTX *ctx, int id);
int orv_gui_menu_is_open(ORV_GUI_CTX *ctx);
/* Closes the open combo box list and drop-down menu panel. */
void orv_gui_close_menus(ORV_GUI_CTX *ctx);

/* Widgets. */
ORV_GUI_WIDGET *orv_gui_get_widget(ORV_GUI_CTX *ctx, int id);
void orv_gui_set_widget_visible(ORV_GUI_CTX *ctx, int id, int visible);
void orv_gui_set_widget_enabled(ORV_GUI_CTX *ctx, int id, int enabled);
int orv_gui_is_widget_enabled(ORV_GUI_CTX *ctx, int id);
void orv_gui_widget_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h);
/* A pinned widget belongs to its window's foot: in a scrollable window the
   content scrolls above the highest pinned widget, beside a scrollbar that
   ends there, and the foot stays where it was placed. */
void orv_gui_widget_set_pinned(ORV_GUI_CTX *ctx, int id, int pinned);
void orv_gui_set_widget_theme(ORV_GUI_CTX *ctx, int id, ORV_GUI_THEME theme);
void orv_gui_reset_all_widget_themes(ORV_GUI_CTX *ctx);
void orv_gui_set_widget_tooltip(ORV_GUI_CTX *ctx, int id, const char *text);
char *orv_gui_widget_get_persist_key(ORV_GUI_CTX *ctx, int id);
int orv_gui_tooltip_pending(ORV_GUI_CTX *ctx);
void orv_gui_set_focus(ORV_GUI_CTX *ctx, int id);
void orv_gui_focus_window(ORV_GUI_CTX *ctx, int window_id);
int orv_gui_hovered_widget(ORV_GUI_CTX *ctx);
int orv_gui_double_clicked_widget(ORV_GUI_CTX *ctx);
int orv_gui_was_double_click(ORV_GUI_CTX *ctx, int id);
void orv_gui_set_double_click_time(ORV_GUI_CTX *ctx, double seconds);
void orv_gui_set_double_click_radius(ORV_GUI_CTX *ctx, int pixels);

/* Progress bars, custom widgets, images. */
int orv_gui_add_progressbar(ORV_GUI_CTX *ctx, int window_id, float x, float y, float w, float h);
void orv_gui_progressbar_set_value(ORV_GUI_CTX *ctx, int id, float fraction);
float orv_gui_progressbar_get_value(ORV_GUI_CTX *ctx, int id);
void orv_gui_progressbar_set_text(ORV_GUI_CTX *ctx, int id, const char *text);
int orv_gui_add_custom(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CUSTOM_DRAW on_draw, void *draw_user, float x,
                       float y, float w, float h);
void orv_gui_custom_set_mouse(ORV_GUI_CTX *ctx, int id, ORV_GUI_CUSTOM_MOUSE on_mouse, void *mouse_user);
void orv_gui_custom_set_destroy(ORV_GUI_CTX *ctx, int id, ORV_GUI_CUSTOM_DESTROY on_destroy);
int orv_gui_add_image(ORV_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *bitmap, int mode, float x, float y, float w,
                      float h);
void orv_gui_image_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap);

/* Buttons and checkboxes. */
int orv_gui_add_button(ORV_GUI_CTX *ctx, int window_id, const char *label, int type, ORV_GUI_CLICK_CB on_click,
                       void *user, float x, float y, float w, float h);
int orv_gui_add_toggle_button(ORV_GUI_CTX *ctx, int window_id, const char *label, int type, int toggled,
                              ORV_GUI_CLICK_CB on_click, void *user, float x, float y, float w, float h);
int orv_gui_add_button_bitmap(ORV_GUI_CTX *ctx, int window_id, const char *label, ALLEGRO_BITMAP *normal,
                              ALLEGRO_BITMAP *hover, ALLEGRO_BITMAP *pressed, ORV_GUI_CLICK_CB on_click, void *user,
                              float x, float y, float w, float h);
int orv_gui_add_checkbox(ORV_GUI_CTX *ctx, int window_id, const char *label, int checked, ORV_GUI_TOGGLE_CB on_toggle,
                         void *user, float x, float y, float w, float h);
void orv_gui_button_set_label(ORV_GUI_CTX *ctx, int id, const char *text);
const char *orv_gui_button_get_label(ORV_GUI_CTX *ctx, int id);
/* The first button of the window (shown or not) with that label, or -1. */
int orv_gui_window_find_button(ORV_GUI_CTX *ctx, int window_id, const char *label);
void orv_gui_button_set_glyph(ORV_GUI_CTX *ctx, int id, int glyph);
int orv_gui_button_get_glyph(ORV_GUI_CTX *ctx, int id);
void orv_gui_button_set_toggle_mode(ORV_GUI_CTX *ctx, int id, int flag);
void orv_gui_button_set_toggled(ORV_GUI_CTX *ctx, int id, int flag);
int orv_gui_button_is_toggled(ORV_GUI_CTX *ctx, int id);
void orv_gui_button_set_state_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                      ALLEGRO_BITMAP *pressed);
void orv_gui_button_set_keycode(ORV_GUI_CTX *ctx, int id, int key_code, int modifiers);
/* A negative count stores no ids, only the terminator. */
void orv_gui_button_set_keycode_focused(ORV_GUI_CTX *ctx, int id, int key_code, int modifiers, const int *ids,
                                        int count);
int orv_gui_checkbox_is_checked(ORV_GUI_CTX *ctx, int id);
void orv_gui_checkbox_set_checked(ORV_GUI_CTX *ctx, int id, int flag);
void orv_gui_checkbox_set_label(ORV_GUI_CTX *ctx, int id, const char *text);
const char *orv_gui_checkbox_get_label(ORV_GUI_CTX *ctx, int id);

/* Sliders. */
int orv_gui_add_slider(ORV_GUI_CTX *ctx, int window_id, int mode, ORV_GUI_VALUE_CB on_change, void *user, float x,
                       float y, float w, float h, double min, double max, double value);
int orv_gui_add_vslider(ORV_GUI_CTX *ctx, int window_id, int mode, ORV_GUI_VALUE_CB on_change, void *user, float x,
                        float y, float w, float h, double min, double max, double value);
double orv_gui_slider_get_value(ORV_GUI_CTX *ctx, int id);
void orv_gui_slider_set_value(ORV_GUI_CTX *ctx, int id, double value);
void orv_gui_slider_set_range(ORV_GUI_CTX *ctx, int id, double min, double max);
void orv_gui_slider_set_step(ORV_GUI_CTX *ctx, int id, double step);
void orv_gui_slider_set_key_step(ORV_GUI_CTX *ctx, int id, double step);
double orv_gui_slider_get_key_step(ORV_GUI_CTX *ctx, int id);
void orv_gui_slider_set_default(ORV_GUI_CTX *ctx, int id, double value);
int orv_gui_slider_get_default(ORV_GUI_CTX *ctx, int id, double *value);
/* A format other than one floating-point conversion (and %%) falls back to the built-in one. */
void orv_gui_slider_set_value_format(ORV_GUI_CTX *ctx, int id, const char *format);
void orv_gui_slider_set_value_visible(ORV_GUI_CTX *ctx, int id, int flag);
int orv_gui_slider_handle_pos(ORV_GUI_CTX *ctx, int id, float *pos, float *radius);
float orv_gui_slider_value_width(ORV_GUI_CTX *ctx, int id);

/* Scrollbar widgets and split panes. */
int orv_gui_add_scrollbar(ORV_GUI_CTX *ctx, int window_id, int orientation, int shape, ORV_GUI_VALUE_CB on_change,
                          void *user, float x, float y, float w, float h, double content_size, double view_size);
double orv_gui_scrollbar_get_pos(ORV_GUI_CTX *ctx, int id);
void orv_gui_scrollbar_set_pos(ORV_GUI_CTX *ctx, int id, double pos);
void orv_gui_scrollbar_set_wheel_step(ORV_GUI_CTX *ctx, int id, double step);
void orv_gui_scrollbar_set_sizes(ORV_GUI_CTX *ctx, int id, double content_size, double view_size);
int orv_gui_add_splitpane(ORV_GUI_CTX *ctx, int window_id, int orientation, ORV_GUI_RATIO_CB on_change, void *user,
                          float x, float y, float w, float h, float ratio);
float orv_gui_splitpane_get_ratio(ORV_GUI_CTX *ctx, int id);
void orv_gui_splitpane_set_ratio(ORV_GUI_CTX *ctx, int id, float ratio);
void orv_gui_splitpane_set_limits(ORV_GUI_CTX *ctx, int id, float lowest, float highest);
/* The split pane whose divider band lies under a canvas point, else -1. */
int orv_gui_splitpane_at(ORV_GUI_CTX *ctx, float x, float y);
/* How far from the divider line the pointer grabs it. */
float orv_gui_splitpane_band(ORV_GUI_CTX *ctx, int id);
/* The width of the divider's drawn band (6 when made, at least 1); the pointer grabs it within twice that. */
void orv_gui_splitpane_set_band(ORV_GUI_CTX *ctx, int id, float band);

/* List boxes. */
int orv_gui_add_listbox(ORV_GUI_CTX *ctx, int window_id, int select_mode, ORV_GUI_SELECT_CB on_select, void *user,
                        float x, float y, float w, float h);
int orv_gui_listbox_add_item(ORV_GUI_CTX *ctx, int id, const char *text);
int orv_gui_listbox_remove_item(ORV_GUI_CTX *ctx, int id, int index);
void orv_gui_listbox_clear(ORV_GUI_CTX *ctx, int id);
int orv_gui_listbox_get_count(ORV_GUI_CTX *ctx, int id);
const char *orv_gui_listbox_get_item_text(ORV_GUI_CTX *ctx, int id, int index);
int orv_gui_listbox_get_selected(ORV_GUI_CTX *ctx, int id);
int orv_gui_listbox_is_selected(ORV_GUI_CTX *ctx, int id, int index);
void orv_gui_listbox_set_selected(ORV_GUI_CTX *ctx, int id, int index, int flag);
int orv_gui_listbox_get_scroll_offset(ORV_GUI_CTX *ctx, int id);
void orv_gui_listbox_set_scroll_offset(ORV_GUI_CTX *ctx, int id, int index);
float orv_gui_listbox_content_width(ORV_GUI_CTX *ctx, int id);
/* The height of one row as the list box draws it in its font. */
float orv_gui_listbox_row_height(ORV_GUI_CTX *ctx, int id);
float orv_gui_listbox_get_h_scroll(ORV_GUI_CTX *ctx, int id);
void orv_gui_listbox_set_h_scroll(ORV_GUI_CTX *ctx, int id, float pixels);

/* Combo boxes and radio lists. */
int orv_gui_add_combobox(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CHOICE_CB on_select, void *user, float x, float y,
                         float w, float h);
void orv_gui_combobox_set_flags(ORV_GUI_CTX *ctx, int id, int flags);
int orv_gui_combobox_add_item(ORV_GUI_CTX *ctx, int id, const char *text);
void orv_gui_combobox_clear(ORV_GUI_CTX *ctx, int id);
int orv_gui_combobox_get_selected(ORV_GUI_CTX *ctx, int id);
void orv_gui_combobox_set_selected(ORV_GUI_CTX *ctx, int id, int index);
const char *orv_gui_combobox_get_item_text(ORV_GUI_CTX *ctx, int id, int index);
int orv_gui_combobox_get_count(ORV_GUI_CTX *ctx, int id);
int orv_gui_combobox_remove_item(ORV_GUI_CTX *ctx, int id, int index);
/* The width an entry of the drop-down list is drawn in before it is cut, the
   list placed as it opens; -1 for another kind or a box without entries. */
float orv_gui_combobox_list_room(ORV_GUI_CTX *ctx, int id);
int orv_gui_add_radiolist(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_CHOICE_CB on_select, void *user, float x, float y,
                          float w, float h);
int orv_gui_radiolist_add_item(ORV_GUI_CTX *ctx, int id, const char *text);
void orv_gui_radiolist_clear(ORV_GUI_CTX *ctx, int id);
int orv_gui_radiolist_get_selected(ORV_GUI_CTX *ctx, int id);
void orv_gui_radiolist_set_selected(ORV_GUI_CTX *ctx, int id, int index);

/* Drop-down menus. */
int orv_gui_add_dropmenu(ORV_GUI_CTX *ctx, int window_id, const char *caption, ORV_GUI_MENU_OPEN_CB on_open,
                         void *user, float x, float y, float w, float h);
int orv_gui_dropmenu_add_entry(ORV_GUI_CTX *ctx, int id, const char *text, int tag, ORV_GUI_MENU_PICK_CB on_pick,
                               void *user);
int orv_gui_dropmenu_add_dynamic_entry(ORV_GUI_CTX *ctx, int id, const char *text, int tag,
                                       ORV_GUI_MENU_PICK_CB on_pick, void *user);
int orv_gui_dropmenu_add_separator(ORV_GUI_CTX *ctx, int id);
void orv_gui_dropmenu_clear_dynamic(ORV_GUI_CTX *ctx, int id);
void orv_gui_dropmenu_clear(ORV_GUI_CTX *ctx, int id);
void orv_gui_dropmenu_set_entry_text(ORV_GUI_CTX *ctx, int id, int index, const char *text);
int orv_gui_dropmenu_get_count(ORV_GUI_CTX *ctx, int id);
void orv_gui_dropmenu_set_label(ORV_GUI_CTX *ctx, int id, const char *text);
void orv_gui_dropmenu_set_flags(ORV_GUI_CTX *ctx, int id, int flags);
int orv_gui_dropmenu_set_open(ORV_GUI_CTX *ctx, int id, int open);
int orv_gui_dropmenu_is_open(ORV_GUI_CTX *ctx, int id);
float orv_gui_dropmenu_panel_width(ORV_GUI_CTX *ctx, int id);

/* Popup menus. */
ORV_GUI_POPUP *orv_gui_popup_new(ORV_GUI_CTX *ctx, ORV_GUI_POPUP_PICK_CB on_pick, void *user, float scale);
int orv_gui_popup_add_item(ORV_GUI_POPUP *popup, int parent, const char *text, const char *tip, int id);
int orv_gui_popup_add_submenu(ORV_GUI_POPUP *popup, int parent, const char *text, const char *tip);
int orv_gui_popup_add_separator(ORV_GUI_POPUP *popup, int parent);
void orv_gui_popup_set_title(ORV_GUI_POPUP *popup, const char *title);
void orv_gui_popup_set_shown(ORV_GUI_POPUP *popup, int item, int flag);
void orv_gui_popup_set_enabled(ORV_GUI_POPUP *popup, int item, int flag);
void orv_gui_popup_set_checked(ORV_GUI_POPUP *popup, int item, int flag);
int orv_gui_popup_open(ORV_GUI_POPUP *popup, float x, float y);
void orv_gui_popup_close(ORV_GUI_POPUP *popup);
int orv_gui_popup_is_open(ORV_GUI_POPUP *popup);
int orv_gui_popup_hit(ORV_GUI_POPUP *popup, float x, float y);
int orv_gui_popup_window(ORV_GUI_POPUP *popup, int item);
int orv_gui_popup_press(ORV_GUI_POPUP *popup, int item);
void orv_gui_popup_free(ORV_GUI_POPUP **popup);

/* Input: the one entry point for Allegro events; 1 when the toolkit took it. */
int orv_gui_process_event(ORV_GUI_CTX *ctx, ALLEGRO_EVENT event);
int orv_gui_wants_mouse(ORV_GUI_CTX *ctx);

/* Virtual canvas, resize policies and DPI scale. */
void orv_gui_set_display(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
void orv_gui_set_display_size(ORV_GUI_CTX *ctx, float w, float h);
void orv_gui_set_virtual_size(ORV_GUI_CTX *ctx, float w, float h);
void orv_gui_update_transform(ORV_GUI_CTX *ctx);
void orv_gui_screen_to_virtual(ORV_GUI_CTX *ctx, float *vx, float *vy, float sx, float sy);
void orv_gui_set_resize_mode(ORV_GUI_CTX *ctx, int mode);
int orv_gui_get_resize_mode(ORV_GUI_CTX *ctx);
void orv_gui_apply_adaptive_resize(ORV_GUI_CTX *ctx, float w, float h);
void orv_gui_window_set_resize_policy(ORV_GUI_CTX *ctx, int id, int policy);
int orv_gui_window_get_resize_policy(ORV_GUI_CTX *ctx, int id);
void orv_gui_window_update_normalized(ORV_GUI_CTX *ctx, int id);
void orv_gui_window_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h);
void orv_gui_window_set_rect_axes(ORV_GUI_CTX *ctx, int id, int scale_x, int scale_y, float x, float y, float w,
                                  float h);
void orv_gui_set_dpi_scale(ORV_GUI_CTX *ctx, float scale);
float orv_gui_get_dpi_scale(ORV_GUI_CTX *ctx);
float orv_gui_detect_dpi_scale(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
/* The density ratio rule on its own: window size (dw, dh), backbuffer (bw, bh). */
float orv_gui_dpi_ratio(float dw, float dh, float bw, float bh);
/* The Xft.dpi resource of an X resource string (as xrdb sets it), 0 when it names none. */
float orv_gui_xft_dpi_from(const char *resources);
/* The X server's Xft.dpi, 0 without one or without a server. */
float orv_gui_xft_dpi(void);
/* The screen's work area (the window manager's, less its panels; the whole
   screen without one) into w and h; -1 without an X server. */
int orv_gui_work_area(int *w, int *h);

/* Drawing. */
void orv_gui_draw(ORV_GUI_CTX *ctx);
/* 0 fits unchanged, 1 shortened, -1 bad arguments; modes: 2 path, 1 cut the
   start, anything else cut the end. Cuts fall on whole UTF-8 characters. */
int orv_gui_text_shorten(ALLEGRO_FONT *font, const char *text, int mode, char *buffer, int size, float max_w);

/* Detached windows. */
void orv_gui_set_event_queue(ORV_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue);
ALLEGRO_EVENT_QUEUE *orv_gui_get_event_queue(ORV_GUI_CTX *ctx);
int orv_gui_window_detach(ORV_GUI_CTX *ctx, int id, int options);
int orv_gui_window_attach(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_is_detached(ORV_GUI_CTX *ctx, int id);
ALLEGRO_DISPLAY *orv_gui_window_get_display(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_from_display(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display);
int orv_gui_count_detached(ORV_GUI_CTX *ctx);
int orv_gui_window_native_is_hidden(ORV_GUI_CTX *ctx, int id);
int orv_gui_window_set_native_icons(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP **icons, int count);
void orv_gui_draw_detached(ORV_GUI_CTX *ctx);
/* 1 when an EWMH window manager runs on the X server Allegro talks to. */
int orv_gui_window_manager_running(void);
/* al_create_display that returns within a few seconds even when the window
   manager never maps the new window (logged; the window may stay unseen). */
ALLEGRO_DISPLAY *orv_gui_create_display(int w, int h);

#ifdef __cplusplus
}
#endif

#include "orv_gui_text.h"
#include "orv_gui_views.h"
#include "orv_gui_tabs.h"

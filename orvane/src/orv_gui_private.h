/* Routines the toolkit's files share among themselves. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One slot of the text measuring cache. */
typedef struct ORV_GUI_MEAS_SLOT {
    const ALLEGRO_FONT *font;
    int line_h;
    uint32_t hash;
    uint16_t len;
    char bytes[31];
    int width;
    int bx, by, bw, bh;
    unsigned char width_valid;
    unsigned char box_valid;
} ORV_GUI_MEAS_SLOT;

ORV_GUI_MEAS_SLOT *_orvgui_meas_slot(const ALLEGRO_FONT *font, const char *text, size_t length);
float _text_w(const ALLEGRO_FONT *font, const char *text);
void _text_dims(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h);
/* Measures made through the cache since start; lets tests see cache hits. */
long _orvgui_meas_misses(void);

LIST_NODE *_find_window_node(ORV_GUI_CTX *ctx, int id);
ORV_GUI_WINDOW *_find_widget_window(ORV_GUI_CTX *ctx, int widget_id);
ORV_GUI_WINDOW *_window_holding(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget);
void _sort_windows_by_zorder(ORV_GUI_CTX *ctx);
void _free_window(void *window);
int _tb_button_rect(const ORV_GUI_WINDOW *window, const ORV_GUI_STYLE *style, int button, float *x, float *y,
                    float *w, float *h);
float _tb_button_size(const ORV_GUI_WINDOW *window, const ORV_GUI_STYLE *style);
/* The content extent over the visible widgets (its height over those that
   are not pinned), and the top of the foot over those that are. */
void _window_update_content_size(ORV_GUI_WINDOW *window, ALLEGRO_FONT *font);
/* A scrollable window whose content runs past the top of its foot. */
int _window_scrolls_above_foot(const ORV_GUI_WINDOW *window);
float _window_title_h(const ORV_GUI_WINDOW *window);
/* Which content scrollbars a scrollable window shows for a content height CH
   (below the title bar) and bar size S, and the view left beside them. A
   window with a foot views only what lies above it, and never scrolls
   sideways. */
void _window_content_bars(const ORV_GUI_WINDOW *window, float S, float CH, int *vbar, int *hbar, float *vis_w,
                          float *vis_h);

void _destroy_widget(void *widget);
/* Creates and registers a widget of a kind around a record it then owns;
   the record is freed when the creation fails. */
int _add_widget(ORV_GUI_CTX *ctx, int window_id, int kind, void *record, float x, float y, float w, float h);
void _widget_set_norm(ORV_GUI_WIDGET *widget, const ORV_GUI_WINDOW *window);

void _orv_gui_window_capture_normalized(ORV_GUI_WINDOW *window, float display_w, float display_h, float ref_w,
                                        float ref_h);
void _set_clipping_rect_transformed(int x, int y, int w, int h);
/* The canvas's own scrollbars: canvas size, which bars show for the content
   extent and the view left beside them; 0 when the canvas size is unknown. */
typedef struct ORV_GUI_CANVAS_BARS {
    float cw, ch, vis_w, vis_h, size;
    int v, h;
} ORV_GUI_CANVAS_BARS;
int _canvas_bars(const ORV_GUI_CTX *ctx, ORV_GUI_CANVAS_BARS *bars);
/* Right and bottom edge of the furthest open in-canvas window. */
void _canvas_content_extent(ORV_GUI_CTX *ctx);

/* Batched drawing (orv_gui_batch): shapes, pictures, texts, then marks;
   _orvgui_flush draws them. Flush before changing the clip or the transform
   and before drawing anything directly. */
enum { ORVGUI_SHAPES = 0, ORVGUI_MARKS = 1 };
void _batch_fill_rect(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c);
/* Panels that float over other windows (open lists, menus, suggestions) are
   filled opaque: a translucent theme colour lets covered text show through. */
static inline ALLEGRO_COLOR _opaque(ALLEGRO_COLOR c)
{
    c.a = 1.0f;
    return c;
}
void _batch_fill_rounded(int layer, float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c);
void _batch_rect(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t);
void _batch_rounded(int layer, float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c, float t);
void _batch_line(int layer, float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t);
void _batch_bitmap(ALLEGRO_BITMAP *bitmap, float sx, float sy, float sw, float sh, float dx, float dy, float dw,
                   float dh, int flags);
void _batch_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, int flags, const char *text,
                 size_t len);
void _orvgui_flush(void);
/* Adds a window's rectangle to the current run, flushing first when it
   overlaps what the run already covers. */
void _batch_claim(float x, float y, float w, float h);
/* Drops what the batches keep for a display about to be destroyed. */
void _batch_forget_display(ALLEGRO_DISPLAY *display);

float _device_pixel(void);
void _draw_themed_rect(const ORV_GUI_THEME *theme, int state, int rounded, float x, float y, float w, float h);
void _draw_text_truncated(const ALLEGRO_FONT *font, const char *text, ALLEGRO_COLOR colour, float x, float y,
                          float max_w);
void _draw_window(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
void _draw_tooltip(ORV_GUI_CTX *ctx);
void _draw_scrollbar_thumb(int flags, const ORV_GUI_SCROLLBAR_LOOK *look, const ORV_GUI_THEME *theme, float x,
                           float y, float w, float h);
void _draw_scrollbar_body(int vertical, int flags, ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_SCROLLBAR_LOOK *look,
                          const ORV_GUI_THEME *theme, float x, float y, float w, float h, float thumb_off,
                          float thumb_len);
void _draw_progressbar(const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
void _draw_image(const ORV_GUI_WIDGET *widget, float x, float y);

void _button_click(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
/* A press by key: as a click, with a short pressed look. */
void _button_fire_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
void _checkbox_toggle(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
void _draw_button(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
void _draw_checkbox(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);

/* Slider input: the value under the pointer (x, y are the widget's canvas
   origin), and a step by keys or wheel; both call the change callback when
   the value changed. */
void _slider_update_from_mouse(ORV_GUI_WIDGET *widget, const ORV_GUI_STYLE *style, float px, float py, float x,
                               float y);
int _slider_step(ORV_GUI_WIDGET *widget, double steps);
/* 1 when the key was taken. */
int _slider_key(ORV_GUI_WIDGET *widget, int keycode);
void _draw_slider(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);

/* Scrollbar and split-pane input; x, y are the widget's canvas origin. */
void _scrollbar_update_from_mouse(ORV_GUI_WIDGET *widget, float px, float py, float x, float y, float min_thumb);
int _scrollbar_wheel(ORV_GUI_WIDGET *widget, int notches);
int _scrollbar_key(ORV_GUI_WIDGET *widget, int keycode);
/* First visible row that puts the thumb under the pointer. */
/* Keyboard and wheel moves of a highlighted row in a row panel (drop-down
   lists): the highlight stays within the rows and in view. */
void _list_panel_highlight_step(int *highlight, int *first, int count, int visible, int step, int fallback);
void _list_panel_wheel(int *highlight, int *first, int count, int visible, int step, int row);
int _scrollbar_calc_scroll_int(int visible, int total, float p, float start, float track, float min_thumb);
int _splitpane_on_band(const ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _splitpane_drag(ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _draw_scrollbar_widget(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, float x, float y);
void _draw_splitpane(const ORV_GUI_WIDGET *widget, float x, float y);
/* Scrollbars of list-like widgets: by rows inside the right edge of the box
   (x, y, w, h), by pixels along the top edge at y; flags 8 looks dragged. */
void _draw_rows_scrollbar(int total, int visible, int first, ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_STYLE *style,
                          const ORV_GUI_THEME *theme, float x, float y, float w, float h, int flags);
void _draw_cols_scrollbar(ORV_GUI_SCROLL_HIT *hit, const ORV_GUI_STYLE *style, const ORV_GUI_THEME *theme, float x,
                          float y, float w, float content_w, float offset, int flags);

/* List-box geometry shared by its drawing and its input. */
typedef struct ORV_GUI_LISTBOX_METRICS {
    float row_h;
    float content_w, view_w;
    int hbar;
    int rows; /* visible rows */
    int vbar;
} ORV_GUI_LISTBOX_METRICS;
ORV_GUI_LISTBOX_METRICS _listbox_hmetrics(const ORV_GUI_WIDGET *widget, const ORV_GUI_LISTBOX_DATA *record,
                                          const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
/* Pointer input of a list box; x, y its canvas origin. */
void _listbox_hover(ORV_GUI_WIDGET *widget, float py, float y);
/* 1 when the press started a thumb drag (the caller captures the widget). */
int _listbox_press(ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float px, float py,
                   float x, float y);
void _listbox_drag(ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float px, float py,
                   float x, float y);
int _listbox_wheel(ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, int notches,
                   int h_notches);
int _listbox_key(ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, int keycode);
void _draw_listbox(const ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);

/* Combo boxes, radio lists and drop-down menus (orv_gui_combo, orv_gui_dropmenu). */
/* A requested row height not above the font's line height becomes the line
   height plus the style's pad; without a font the line counts as 16. */
float _row_height_rule(float requested, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
void _widget_canvas_origin(const ORV_GUI_WINDOW *window, const ORV_GUI_WIDGET *widget, float *x, float *y);
float _combobox_dropdown_width(const ORV_GUI_CTX *ctx, const ORV_GUI_COMBOBOX_DATA *record, const ALLEGRO_FONT *font,
                               float w, float x, float padding);
/* Top of a list of height L opening from a box between t and b on a room of height D. */
float _dropdown_top(float t, float b, float L, float D, int up);
/* An open list or panel in canvas units; strip is the scroll strip's width, 0 when it does not scroll. */
typedef struct ORV_GUI_PANEL {
    float x, y, w, h, row_h, strip;
    int rows;
} ORV_GUI_PANEL;
int _combobox_panel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, ORV_GUI_PANEL *panel);
int _dropmenu_panel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, ORV_GUI_PANEL *panel);
/* The pointer as the overlays see it: canvas units, the press edge, motion and wheel notches. */
typedef struct ORV_GUI_POINTER {
    float x, y;
    int press, motion, dz;
} ORV_GUI_POINTER;
/* The open list or panel on the event's display (any display when asked), else null. */
ORV_GUI_WIDGET *_open_combobox(ORV_GUI_CTX *ctx, int any_display);
ORV_GUI_WIDGET *_open_dropmenu(ORV_GUI_CTX *ctx, int any_display);
void _combobox_close_open(ORV_GUI_CTX *ctx);
/* Overlay steps of event processing: 1 when the open list or panel took the event. */
int _combobox_overlay_pointer(ORV_GUI_CTX *ctx, const ORV_GUI_POINTER *pointer);
int _combobox_overlay_wheel(ORV_GUI_CTX *ctx, int notches);
int _combobox_overlay_key(ORV_GUI_CTX *ctx, int keycode);
int _dropmenu_overlay_pointer(ORV_GUI_CTX *ctx, const ORV_GUI_POINTER *pointer);
int _dropmenu_overlay_wheel(ORV_GUI_CTX *ctx, int notches);
int _dropmenu_overlay_key(ORV_GUI_CTX *ctx, int keycode);
void _combobox_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
void _combobox_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float py);
int _combobox_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int keycode);
void _dropmenu_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
void _dropmenu_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float py);
/* Radio lists; x, y the widget's canvas origin; press answers 1 when it captured the list. */
int _radiolist_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _radiolist_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float py, float y);
int _radiolist_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
int _radiolist_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int keycode);
void _draw_down_arrow(const ORV_GUI_STYLE *style, ALLEGRO_COLOR colour, float x, float y, float w, float h, int up);
void _draw_combobox(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
void _draw_radiolist(const ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
void _draw_dropmenu(const ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
void _draw_combobox_dropdown(ORV_GUI_CTX *ctx);
void _draw_dropmenu_panel(ORV_GUI_CTX *ctx);
/* The open list and panel of the display being drawn, above every window. */
void _draw_overlays(ORV_GUI_CTX *ctx);

/* The viewer kinds (hex view, syntax view, data grid; orv_gui_views.cpp):
   freeing, drawing and the reactions event processing hands over; x, y are
   the widget's canvas origin. Press answers 1 when it captured the widget. */
void _views_free(ORV_GUI_WIDGET *widget);
int _views_draw(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, float x, float y);
int _views_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _views_right_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
int _views_captured_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _views_release(ORV_GUI_WIDGET *widget);
int _views_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches, int h_notches);
int _views_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *ev);
/* A pressed widget following the pointer (a syntax view's selection). */
void _views_pressed_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
/* The selection of the syntax view that holds one ends. */
void _clear_syntaxview_selection(ORV_GUI_CTX *ctx);
/* Ctrl+C and Ctrl+A of the selected syntax view; 1 when there was one. */
int _syntaxview_copy_keys(ORV_GUI_CTX *ctx, int keycode);
/* The selected syntax view's selected text for PRIMARY, for free(); null when none. */
char *_syntaxview_primary_text(ORV_GUI_CTX *ctx);
/* The whole text a widget shows cut to its room, a list box's row under the
   point (canvas coordinates); null when it shows whole (borrowed). */
const char *_widget_cut_text(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, float px, float py);
/* What the widget's tooltip says with the pointer at the point: the whole of
   a text it shows cut, then its own tooltip; its length, 0 for none. */
size_t _widget_tooltip_text(ORV_GUI_CTX *ctx, const ORV_GUI_WIDGET *widget, float px, float py, char *out, size_t size);
/* 1 when the pointer lies on a data grid's column edge in its header. */
int _views_cursor(ORV_GUI_CTX *ctx, float px, float py);

void _release_native_window(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window);
void _native_apply_minimised(ORV_GUI_WINDOW *window);
void _native_restore(ORV_GUI_WINDOW *window);
int _native_maximize(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window);
void _native_drag_begin(ORV_GUI_WINDOW *window);
/* Moves a frameless window's display by the pointer's travel since the move
   began; px, py is the pointer in the display's own coordinates. */
void _native_drag_move(ORV_GUI_WINDOW *window, float px, float py);
void _native_set_title(ORV_GUI_WINDOW *window);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
/* The text as drawn: U+FFFD for each sequence that is not UTF-8. */
std::string _text_shown(const char *text, size_t len);
#endif

/* Routines the viewer kinds (hex view, syntax view, data grid) share with
   the drawing and the event processing. */
#pragma once

#include <cjson/cJSON.h>

#include "orv_gui_private.h"
#include "orv_gui_views.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The horizontal offset that puts a bar's thumb centre under the pointer
   (x the bar's left end). */
float _views_h_thumb(float view_w, float content_w, float px, float x, float min_thumb);

/* Hex view. */
int _hexview_handle_key(ORV_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *ev, int visible_rows);
int _hexview_visible_rows(const ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
/* Pointer input; x, y the widget's canvas origin. Press answers 1 when it captured the view. */
int _hexview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _hexview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float py, float y);
int _hexview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
/* The focused hex view's keys; 1 when taken. */
int _hexview_key_event(ORV_GUI_CTX *ctx, const ALLEGRO_KEYBOARD_EVENT *ev);
/* A row as drawn: offset, bytes and ASCII column, at most 255 bytes, into a 256-byte buffer. */
size_t _hexview_row_text(const ORV_GUI_HEXVIEW_DATA *record, size_t row, char *line);
void _draw_hexview(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float ox, float oy);

/* Syntax view. */
typedef struct ORV_GUI_SYNTAX_METRICS {
    float content_w, view_w;
    int hbar;
    int visible;
} ORV_GUI_SYNTAX_METRICS;
ORV_GUI_SYNTAX_METRICS _syntaxview_hmetrics(const ORV_GUI_WIDGET *widget, ORV_GUI_SYNTAXVIEW_DATA *record,
                                            const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
void _syntaxview_ensure_width(ORV_GUI_SYNTAXVIEW_DATA *record, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
/* Width of the first n bytes measured in chunks; a limit above 0 stops once passed. */
float _syntax_prefix_w_lim(const ALLEGRO_FONT *font, const char *bytes, size_t n, float limit);
/* Bytes of the next measuring chunk of a run of n bytes: at most 511, ending on a character boundary. */
size_t _syntax_chunk(const char *bytes, size_t n);
typedef struct ORV_GUI_SYNTAX_RUN {
    const ALLEGRO_FONT *font;
    float x, y;
    float clip_l, clip_r;
    int stop;
} ORV_GUI_SYNTAX_RUN;
void _syntax_run(ORV_GUI_SYNTAX_RUN *run, const char *bytes, size_t n, ALLEGRO_COLOR colour);
/* Cuts line `index` (without its newline) into coloured runs for a mode. */
typedef void (*ORV_GUI_SYNTAX_SPAN_CB)(size_t from, size_t len, ALLEGRO_COLOR colour, void *user);
void _syntax_line_spans(int mode, const ORV_GUI_THEME *theme, const char *line, size_t n, int index, int first_blank,
                        ORV_GUI_SYNTAX_SPAN_CB emit, void *user);
int _syntaxview_offset_from_mouse(const ORV_GUI_WIDGET *widget, const ORV_GUI_SYNTAXVIEW_DATA *record,
                                  const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float mx, float my, float ox,
                                  float oy);
int _syntaxview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _syntaxview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _syntaxview_release(ORV_GUI_WIDGET *widget);
int _syntaxview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches, int h_notches);
void _draw_syntaxview(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float ox, float oy);

/* Data grid. */
typedef struct ORV_GUI_DATAGRID_METRICS {
    float row_h;
    int visible;
    float content_w, view_w;
    int hbar;
} ORV_GUI_DATAGRID_METRICS;
ORV_GUI_DATAGRID_METRICS _datagrid_hmetrics(const ORV_GUI_WIDGET *widget, const ORV_GUI_DATAGRID_DATA *record,
                                            const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style);
size_t _datagrid_column_at(const ORV_GUI_DATAGRID_DATA *record, size_t position);
/* The shown column whose right edge lies within 4 px of px in the header, else -1. */
int _datagrid_resize_edge(const ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style,
                          float px, float py, float x, float y);
int _datagrid_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _datagrid_right_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _datagrid_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float px, float py, float x, float y);
void _datagrid_release(ORV_GUI_WIDGET *widget);
int _datagrid_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
int _datagrid_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int keycode);
void _draw_datagrid(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float ox, float oy);
void _datagrid_free(ORV_GUI_DATAGRID_DATA *record);
/* Marks are made on demand; without them selection falls back to `selected`. */
void _datagrid_ensure_marks(ORV_GUI_DATAGRID_DATA *record);


/* Theme and layout files. Numbers: 1 when the member is a finite number. */
int _json_number(const cJSON *item, double *value);
int _json_int_of(double value); /* clamped to the int range, truncated */
int _json_get_int(const cJSON *object, const char *key, int *field);
int _json_get_float(const cJSON *object, const char *key, float *field);
void _json_add_color(cJSON *object, const char *key, ALLEGRO_COLOR colour);
ALLEGRO_COLOR _json_get_color(const cJSON *object, const char *key, ALLEGRO_COLOR colour);
/* Prints and frees the tree, then replaces the file: 0 written, -1 failed. */
int _json_write_file(cJSON *root, const char *path);
/* The parsed file, or null when missing (the note logged with the path),
   empty, above the limit or not JSON. */
cJSON *_json_read_file(const char *path, long limit, const char *missing_note);
/* Gives a widget that just got its persist key the pending state meant for it. */
void _apply_pending_widget(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);

#ifdef __cplusplus
}
#endif

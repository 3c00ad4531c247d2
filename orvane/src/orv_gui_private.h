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
void _window_update_content_size(ORV_GUI_WINDOW *window, ALLEGRO_FONT *font);
float _window_title_h(const ORV_GUI_WINDOW *window);

void _destroy_widget(void *widget);
/* Creates and registers a widget of a kind around a record it then owns;
   the record is freed when the creation fails. */
int _add_widget(ORV_GUI_CTX *ctx, int window_id, int kind, void *record, float x, float y, float w, float h);
void _widget_set_norm(ORV_GUI_WIDGET *widget, const ORV_GUI_WINDOW *window);

void _orv_gui_window_capture_normalized(ORV_GUI_WINDOW *window, float display_w, float display_h, float ref_w,
                                        float ref_h);
void _set_clipping_rect_transformed(int x, int y, int w, int h);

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

void _release_native_window(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window);
void _native_apply_minimised(ORV_GUI_WINDOW *window);
void _native_restore(ORV_GUI_WINDOW *window);
int _native_maximize(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window);
void _native_drag_begin(ORV_GUI_WINDOW *window);
void _native_set_title(ORV_GUI_WINDOW *window);

#ifdef __cplusplus
}
#endif

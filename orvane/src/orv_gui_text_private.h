/* Routines the label, text-area and event files share. */
#pragma once

#include "orv_gui_private.h"
#include "orv_gui_text.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of the UTF-8 character that starts with this byte (1 for a stray one). */
size_t _utf8_step(unsigned char lead);
/* Width of the first len bytes of a text, through the measure cache when short. */
float _text_wn(const ALLEGRO_FONT *font, const char *text, size_t len);

/* Labels. */
#define LABEL_MAX_WORDS 256
#define LABEL_MAX_ITEMS 769
#define LABEL_MAX_LINES 256
float _label_bound(const ORV_GUI_CTX *ctx, const ORV_GUI_WINDOW *window);
void _draw_label(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float ox, float oy,
                 float bound);
float _label_effective_w(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float w, float bound, float wx,
                         float pad);
float _label_text_origin_x(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float ox, float w, float bound,
                           float wx, float pad);
float _label_content_height(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float wrap_w);
int _label_line_at(const char *text, int n, char *out);
int _label_char_at_x(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float x);
int _label_lines_char_at(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float ox, float oy, float ew,
                         float h, float pad, float px, float py);
int _justified_char_at_pos(ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, float inner_w, float text_x,
                           float text_top, float scroll_y, float px, float py);
int _split_words(const ORV_GUI_LABEL_DATA *label, const ALLEGRO_FONT *font, int *starts, int *lengths, float *widths,
                 int *newlines);
int _wrap_words(const float *widths, const int *newlines, int count, int *line_starts, int *para_end,
                float space_w, float wrap_w);
/* The byte offset under a canvas point for a label in a window; -1 none. */
int _label_offset_at(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window, ORV_GUI_WIDGET *widget, float px, float py);
/* Event reactions of labels. */
int _label_press(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window, ORV_GUI_WIDGET *widget, float px, float py);
void _label_drag(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *window, ORV_GUI_WIDGET *widget, float px, float py);
int _label_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
/* Ctrl+C of the selected label's selection; 1 when there was one. */
int _label_copy_selection(ORV_GUI_CTX *ctx);

void _label_release(ORV_GUI_WIDGET *widget);
void _label_clear_selection(ORV_GUI_CTX *ctx);
/* The selected label's selected bytes into a 4096-byte buffer; 0 when none. */
size_t _label_selection_text(ORV_GUI_CTX *ctx, char *buf);
void _draw_widget_vscrollbar(ORV_GUI_WIDGET *widget, const ORV_GUI_STYLE *style, float x, float y, float w, float h,
                             float content, float offset);

/* CLIPBOARD through the clipboard service, else Allegro's clipboard of the
   event display; 1 when the text reached one. */
int _orvgui_clipboard_put(ORV_GUI_CTX *ctx, const char *text);
/* CLIPBOARD's text, a block for free(); null when none. */
char *_orvgui_clipboard_take(ORV_GUI_CTX *ctx);

/* Text areas. */
void _textarea_free(ORV_GUI_TEXTAREA_DATA *td);
int _textarea_handle_key(ORV_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *ev, const ALLEGRO_FONT *font,
                         ORV_GUI_CTX *ctx, float pad, float scrollbar_size);
/* 1 when a text area acts on this key with these modifiers itself: every
   key without Ctrl or Alt (AltGr types), and with them only its editing
   chords (Ctrl+A, C, V, X, Z, Y) and its moving and deleting keys. Any
   other chord with Ctrl or Alt inserts nothing and is the program's. */
int _textarea_takes_chord(int keycode, unsigned modifiers);
/* The focused text area's keys, suggestions first; 1 when taken. */
int _textarea_key_event(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *ev);
void _textarea_paste_clip(ORV_GUI_WIDGET *widget, ORV_GUI_TEXTAREA_DATA *td, const char *text);
void _textarea_delete_selection(ORV_GUI_WIDGET *widget);
/* 1 when the text reached a clipboard. */
int _textarea_copy_to_clipboard(ORV_GUI_CTX *ctx, ORV_GUI_TEXTAREA_DATA *td);
/* Test seams: when set, they stand for the clipboards. */
extern int (*_orvgui_clipboard_put_hook)(ORV_GUI_CTX *ctx, const char *text);
extern char *(*_orvgui_clipboard_take_hook)(ORV_GUI_CTX *ctx);
size_t _textarea_pos_from_mouse(ORV_GUI_WIDGET *widget, const ALLEGRO_FONT *font, const ORV_GUI_STYLE *style,
                                float left, float top, float px, float py);
float _textarea_content_height(const ORV_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float width, float pad);
/* One character step at byte i: its bytes and width, whether it is a
   newline, and whether it wraps when it starts at x with the right limit. */
typedef struct TEXT_STEP {
    size_t bytes;
    float width;
    int newline;
    int wraps;
} TEXT_STEP;
TEXT_STEP _textarea_step(const ALLEGRO_FONT *font, const char *text, size_t len, size_t i, float x, float left,
                         float limit);
void _orvgui_publish_primary_selection(ORV_GUI_CTX *ctx);
void _suggest_refresh(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int force);
void _suggest_accept(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
void _suggest_close(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
int _suggest_panel_rect(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float *x, float *y, float *w, float *h,
                        float *row_h);
/* Pointer reactions of text areas (left, top: the widget's canvas origin). */
int _textarea_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float left, float top, float px, float py);
void _textarea_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float left, float top, float px, float py);
int _textarea_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
/* The middle button pastes PRIMARY into the focused text area. */
void _textarea_middle_paste(ORV_GUI_CTX *ctx);
/* The open suggestion panel's share of a pointer event; 1 when taken. */
int _suggest_pointer(ORV_GUI_CTX *ctx, float px, float py, int press, int motion, int dz);
void _draw_textarea(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, const ORV_GUI_STYLE *style, float ox, float oy);
void _draw_textarea_suggest(ORV_GUI_CTX *ctx);

#ifdef __cplusplus
}
#endif

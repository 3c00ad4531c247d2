/* The toolkit's text widgets: labels (static text, links, mouse selection)
   and text areas (editable fields with a cursor, a selection, the clipboard
   and word suggestions). Part of orv_gui.h; GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_GUI_ALIGN_LEFT 0
#define ORV_GUI_ALIGN_CENTER 1
#define ORV_GUI_ALIGN_RIGHT 2
#define ORV_GUI_ALIGN_JUSTIFY 3

#define ORV_GUI_TRUNCATE_END 0
#define ORV_GUI_TRUNCATE_START 1
#define ORV_GUI_TRUNCATE_PATH 2

typedef void (*ORV_GUI_LINK_CB)(int widget_id, const char *link, void *user);

typedef struct ORV_GUI_LABEL_DATA {
    char text[4096]; /* never holds a carriage return */
    char link[4096]; /* non-empty: the label is a link */
    int align;
    int truncate;
    float scroll_y; /* justified labels */
    int sel_start, sel_end; /* byte offsets, -1 none */
    int selecting;
    ALLEGRO_BITMAP *bitmap; /* borrowed skin */
    ORV_GUI_LINK_CB on_link;
    void *on_link_user;
} ORV_GUI_LABEL_DATA;

int orv_gui_add_label(ORV_GUI_CTX *ctx, int window_id, const char *text, int align, float x, float y, float w,
                      float h);
int orv_gui_add_label_link(ORV_GUI_CTX *ctx, int window_id, const char *text, const char *link, int align,
                           ORV_GUI_LINK_CB on_link, void *user, float x, float y, float w, float h);
void orv_gui_label_set_text(ORV_GUI_CTX *ctx, int id, const char *text);
const char *orv_gui_label_get_text(ORV_GUI_CTX *ctx, int id);
void orv_gui_label_set_truncate(ORV_GUI_CTX *ctx, int id, int mode);
int orv_gui_label_get_truncate(ORV_GUI_CTX *ctx, int id);
void orv_gui_label_set_link(ORV_GUI_CTX *ctx, int id, const char *link);
/* 1 when the text fits the label; the size it needs goes to the outputs. */
int orv_gui_label_fits(ORV_GUI_CTX *ctx, int id, float *out_w, float *out_h);

/* Text areas. */
typedef void (*ORV_GUI_TEXT_CB)(int widget_id, const char *text, void *user);
/* Fills the suggestion list for a prefix with orv_gui_suggest_add. */
typedef void (*ORV_GUI_SUGGEST_CB)(const char *prefix, void *list, void *user);

#define ORV_GUI_SUGGEST_MAX 64
#define ORV_GUI_SUGGEST_ROWS 8

typedef struct ORV_GUI_TEXTAREA_DATA {
    char *text; /* capacity bytes */
    size_t len;
    size_t capacity;
    size_t max_len;
    int multiline;
    size_t cursor;
    size_t sel_anchor, sel_end;
    int scroll_y;
    float scroll_x;
    int wheel_scrolled;
    double blink_start;
    ALLEGRO_BITMAP *skin_bg; /* borrowed */
    char mask_char;
    char *placeholder;
    ORV_GUI_TEXT_CB on_change;
    void *on_change_user;
    ORV_GUI_SUGGEST_CB suggest_cb;
    void *suggest_user;
    char suggest_separators[8];
    ORV_GUI_LISTITEM *suggest_items; /* ORV_GUI_SUGGEST_MAX, allocated on first use */
    int suggest_count;
    int suggest_hover;
    int suggest_first;
    int suggest_open;
    char suggest_prefix[128];
} ORV_GUI_TEXTAREA_DATA;

/* A maximum length of 0 means 4095 bytes. */
int orv_gui_add_textarea(ORV_GUI_CTX *ctx, int window_id, int multiline, size_t max_len, ORV_GUI_TEXT_CB on_change,
                         void *user, float x, float y, float w, float h);
const char *orv_gui_textarea_get_text(ORV_GUI_CTX *ctx, int id);
void orv_gui_textarea_set_text(ORV_GUI_CTX *ctx, int id, const char *text);
size_t orv_gui_textarea_get_text_length(ORV_GUI_CTX *ctx, int id);
int orv_gui_textarea_has_selection(ORV_GUI_CTX *ctx, int id);
void orv_gui_textarea_set_selection(ORV_GUI_CTX *ctx, int id, size_t start, size_t end);
void orv_gui_textarea_set_mask_char(ORV_GUI_CTX *ctx, int id, char c);
void orv_gui_textarea_set_placeholder(ORV_GUI_CTX *ctx, int id, const char *text);
int orv_gui_textarea_scroll_to_bottom(ORV_GUI_CTX *ctx, int id);
int orv_gui_textarea_scroll_to_offset(ORV_GUI_CTX *ctx, int id, size_t offset);
void orv_gui_textarea_set_suggest(ORV_GUI_CTX *ctx, int id, ORV_GUI_SUGGEST_CB cb, const char *separators,
                                  void *user);
/* 1 when the word joined the list being filled. */
int orv_gui_suggest_add(void *list, const char *word);
int orv_gui_textarea_suggest_is_open(ORV_GUI_CTX *ctx, int id);
void orv_gui_textarea_suggest_close(ORV_GUI_CTX *ctx, int id);

#ifdef __cplusplus
}
#endif

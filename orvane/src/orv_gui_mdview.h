/* The Markdown view (widget kind 18): a Markdown text laid out by orv_gui_md
   in a scrollable, selectable box with clickable links. Selections are
   offsets into the document's plain text. Part of orv_gui.h; GUI thread
   only. */
#pragma once

#include "orv_gui.h"
#include "orv_gui_md.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ORV_GUI_MD_LINK_CB)(int widget_id, const char *target, void *user);

typedef struct ORV_GUI_MARKDOWNVIEW_DATA {
    char *text; /* owned Markdown source */
    ORV_GUI_MD_FONTS fonts; /* borrowed fonts */
    ORV_GUI_MD_STYLE style;
    float scroll_y;
    float content_h;
    float layout_w; /* inner width content_h was measured at; -1 none */
    int layout_dirty;
    int style_auto; /* the style follows the theme at every draw */
    ORV_GUI_MD_LINK_CB on_link;
    void *on_link_user;
    size_t sel_anchor;
    size_t sel_caret;
    int selecting;
    char *plain; /* owned cache of the plain text; null when not built */
    size_t plain_len;
    int plain_flags;
    char *pending_link; /* owned: the whole target pressed on, null none */
} ORV_GUI_MARKDOWNVIEW_DATA;

int orv_gui_add_markdownview(ORV_GUI_CTX *ctx, int window_id, const ORV_GUI_MD_FONTS *fonts, float x, float y,
                             float w, float h);
void orv_gui_markdownview_set_text(ORV_GUI_CTX *ctx, int id, const char *text);
const char *orv_gui_markdownview_get_text(ORV_GUI_CTX *ctx, int id);
void orv_gui_markdownview_set_fonts(ORV_GUI_CTX *ctx, int id, const ORV_GUI_MD_FONTS *fonts);
/* The style to change; from then on the theme no longer rebuilds it. */
ORV_GUI_MD_STYLE *orv_gui_markdownview_style(ORV_GUI_CTX *ctx, int id);
void orv_gui_markdownview_scroll_to(ORV_GUI_CTX *ctx, int id, float offset);
float orv_gui_markdownview_get_scroll(ORV_GUI_CTX *ctx, int id);
float orv_gui_markdownview_content_height(ORV_GUI_CTX *ctx, int id);
void orv_gui_markdownview_set_on_link(ORV_GUI_CTX *ctx, int id, ORV_GUI_MD_LINK_CB cb, void *user);
/* The cached plain text, owned by the view. */
const char *orv_gui_markdownview_get_plain(ORV_GUI_CTX *ctx, int id);
/* A new copy of the selected plain text for free(); null when none. */
char *orv_gui_markdownview_get_selection(ORV_GUI_CTX *ctx, int id);
int orv_gui_markdownview_get_selection_range(ORV_GUI_CTX *ctx, int id, size_t *start, size_t *end);
void orv_gui_markdownview_set_selection(ORV_GUI_CTX *ctx, int id, size_t anchor, size_t caret);
void orv_gui_markdownview_select_all(ORV_GUI_CTX *ctx, int id);
void orv_gui_markdownview_select_word(ORV_GUI_CTX *ctx, int id, size_t offset);
/* 1 when the selection reached a clipboard. */
int orv_gui_markdownview_copy(ORV_GUI_CTX *ctx, int id);

#ifdef __cplusplus
}
#endif

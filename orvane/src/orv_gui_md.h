/* Markdown laid out in a column with Allegro fonts: its height, its drawing
   (with a selection), the link under a point and the plain-text offset
   nearest a point. Every call parses and lays out afresh; nothing is kept.
   Offsets are positions in the document's plain text (orv_markdown). GUI
   thread only. */
#pragma once

#include <stddef.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "orv_markdown.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Borrowed fonts; any but regular may be null and falls back. */
typedef struct ORV_GUI_MD_FONTS {
    ALLEGRO_FONT *regular;
    ALLEGRO_FONT *bold;
    ALLEGRO_FONT *italic;
    ALLEGRO_FONT *bold_italic;
    ALLEGRO_FONT *mono;
    ALLEGRO_FONT *h1;
    ALLEGRO_FONT *h2;
    ALLEGRO_FONT *h3;
} ORV_GUI_MD_FONTS;

typedef struct ORV_GUI_MD_STYLE {
    ALLEGRO_COLOR text_color;
    ALLEGRO_COLOR heading_color;
    ALLEGRO_COLOR link_color;
    ALLEGRO_COLOR code_color;
    ALLEGRO_COLOR code_background;
    ALLEGRO_COLOR quote_color;
    ALLEGRO_COLOR rule_color;
    float block_gap;
    float indent;
    float pad;
    float min_column;
    int flags;       /* parse flags */
    int hard_breaks; /* a line feed in a paragraph, quote or item breaks the line */
} ORV_GUI_MD_STYLE;

float orv_gui_md_height(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float width);
float orv_gui_md_draw(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                      float y, float width);
/* The selection [min, max) of the two offsets is filled behind the text. */
float orv_gui_md_draw_ex(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text,
                         size_t sel_start, size_t sel_end, float x, float y, float width, ALLEGRO_COLOR sel_color);
/* 1 when a link lies under the point; its target copied as far as it fits. */
int orv_gui_md_link_at(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, char *buffer,
                       size_t size, float x, float y, float width, float px, float py);
size_t orv_gui_md_offset_at(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                            float y, float width, float px, float py);
/* The text laid on one line. */
float orv_gui_md_line_width(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text);
/* Cut with an ellipsis when wider than a max_width above 0; the width drawn. */
float orv_gui_md_draw_line(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                           float y, float max_width);
void orv_gui_md_style_default(ORV_GUI_MD_STYLE *style, ALLEGRO_COLOR text, ALLEGRO_COLOR background,
                              float line_height);

/* Toolkit-internal: the whole target of the link under the point, a new
   string for free(), or null. */
char *_orv_gui_md_link_dup(const ORV_GUI_MD_FONTS *fonts, const ORV_GUI_MD_STYLE *style, const char *text, float x,
                           float y, float width, float px, float py);

#ifdef __cplusplus
}
#endif

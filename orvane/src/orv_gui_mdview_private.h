/* What the toolkit's drawing and event files need of the Markdown view. */
#pragma once

#include "orv_gui_mdview.h"
#include "orv_gui_private.h"

#ifdef __cplusplus
extern "C" {
#endif

void _markdownview_free(ORV_GUI_MARKDOWNVIEW_DATA *md);
void _draw_markdownview(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float x, float y);
/* The plain-text offset under a canvas point; x, y the widget's origin. */
size_t _markdownview_offset_at(ORV_GUI_MARKDOWNVIEW_DATA *md, float w, float h, float scrollbar_size, float pad,
                               float x, float y, float px, float py);
/* Pointer reactions; x, y the widget's canvas origin. Press answers 1 when
   it took the scroll strip (the caller captures the widget). */
int _markdownview_press(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float x, float y, float px, float py);
void _markdownview_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float x, float y, float px, float py);
void _markdownview_thumb_drag(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, float y, float py);
void _markdownview_release(ORV_GUI_WIDGET *widget);
int _markdownview_wheel(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, int notches);
int _markdownview_key(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget, const ALLEGRO_KEYBOARD_EVENT *ev);
/* A double click selects the word at the press and publishes PRIMARY. */
void _markdownview_double_click(ORV_GUI_CTX *ctx, ORV_GUI_WIDGET *widget);
/* The focused view's selected plain text for free(); null when none. */
char *_markdownview_primary_text(ORV_GUI_CTX *ctx);

#ifdef __cplusplus
}
#endif

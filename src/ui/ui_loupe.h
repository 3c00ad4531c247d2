/* The loupe of the develop view: where the photograph sits on screen, its
   zoom and pan, the mappings between screen points and source fractions,
   its drawing and its pointer and key handling. Not for other modules: the
   public entry points are the ui_develop_* ones in ui_develop.h. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "app/app_state.h"
#include "orv_gui.h"
#include "pipe/st_geometry.h"

/* The interface scale; 1 without an application record. */
float loupe_scale(const APP_STATE *app);
/* The picture's rectangle on screen (left, top, W, H); false when nothing
   is shown. */
bool loupe_picture_rect(float *left, float *top, float *w, float *h);
/* min(view_w / bw, view_h / bh), or 1 when the loupe has no size. */
float loupe_fit_zoom(void);
/* Keeps the centre on the picture: its edge may reach the loupe's middle. */
void loupe_clamp_centre(void);
/* An owed quick render, so what follows sees the latest edit. */
void loupe_owed_render(void);
bool loupe_inside(float x, float y);
/* The picture fractions of a screen point; false off the picture. */
bool loupe_picture_point(float x, float y, float *u, float *v);

void place_scrollbars(APP_STATE *app);
void on_scroll(int widget, APP_STATE *app, double position);
void set_zoom_at(APP_STATE *app, float zoom, float sx, float sy);
void place_view(APP_STATE *app);

/* The map of `edit` for the open photograph's orientation and base size;
   false when there is no photograph to map. */
bool loupe_map_init(GEOMETRY_MAP *map, const EDIT_PARAMS *edit);
/* Source fractions to the screen through a prepared map. */
bool loupe_map_to_screen(const GEOMETRY_MAP *map, float sx, float sy, float *x, float *y);
int screen_to_source(float *sx, float *sy, float x, float y);
int source_to_screen(float *x, float *y, float sx, float sy);
int pointer_to_source(float *sx, float *sy, float x, float y);

void draw_loupe(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, APP_STATE *app, float x, float y);
/* The toolkit's form of both callbacks, registered by ui_develop_init. */
void loupe_draw_callback(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *app, float x, float y);
void loupe_scroll_callback(int widget, double position, void *app);
void split_label(ALLEGRO_FONT *font, int align, const char *text, float x, float y);
/* The key of a before edit: the first 64 bits of its MurmurHash3 digest. */
uint64_t loupe_before_key(const EDIT_PARAMS *before);
/* The before edit of the comparison views, built from a zeroed record. */
void loupe_before_edit(const EDIT_PARAMS *live, EDIT_PARAMS *before);

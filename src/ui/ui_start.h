/* The start-up steps of the entry that log under names of their own, and
   the small helpers it hands out as hooks. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface scale and font from a DPI scale (detected from the display
   when `dpi_scale` is 0 or less), the documentation faces and the toolkit's
   scaled metrics; 0, or -1 when no interface font loads. */
int apply_ui_scale(APP_STATE *state, float dpi_scale);
/* The first window's size in `w` and `h`: 1280 by 800 design pixels at the
   interface scale, no larger than the screen's work area (a side of 0 or
   less leaves that side unbounded). */
void first_window_size(float scale, int area_w, int area_h, int *w, int *h);
/* A face from data/fonts beside the program, else the system's DejaVu folder. */
ALLEGRO_FONT *load_doc_face(const char *name, int size);
/* Releases any held faces and loads them at the state's font size. */
void load_doc_faces(APP_STATE *state);
/* The catalog in the user data folder; the run goes on without one, with
   the reason in the state's catalog code. */
void open_catalog(APP_STATE *state);
/* When the catalog could not be opened because it is damaged or held by
   another program, asks what to do: set it aside and start a new one, or
   try again. Nothing otherwise. */
void offer_catalog_remedy(APP_STATE *state);
/* The folder or photograph named on the command line, else last time's folder. */
void open_initial_path(APP_STATE *state);
int path_is_directory(const char *path);
/* The self-test the options choose, by its option ("--selftest-tree"), in
   the fixed order of precedence; null for the normal run. */
const char *selftest_choice(const APP_OPTIONS *options);
/* The mask model's request hook: queues a mask job (role 0 subject, 1 sky). */
void request_mask(const char *path, int role, void *user);

#ifdef __cplusplus
}
#endif

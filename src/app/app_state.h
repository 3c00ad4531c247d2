/* The one application record, from start-up to shut-down, with the delayed
   saving of changed settings, the XMP mirror of a photograph's marks and the
   interface-scale arithmetic. Everything here runs on the GUI thread; worker
   threads get copies of what they need, never the record. */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <stdint.h>

#include "app/app_cli.h"
#include "app/app_settings.h"
#include "catalog/catalog.h"
#include "input/shortcuts.h"
#include "meta/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

#define APP_STATE_DOC_FACES 7

/* The GUI toolkit's context. */
struct ORV_GUI_CTX;

/* Seconds on a steady clock. */
typedef double (*APP_STATE_CLOCK)(void);

typedef struct APP_STATE {
    APP_OPTIONS options;
    ALLEGRO_DISPLAY *display;
    struct ORV_GUI_CTX *gui;
    void *color_picker;
    ALLEGRO_MOUSE_CURSOR *cursor;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_FONT *font;     /* owned */
    ALLEGRO_FONT *doc_font; /* the same font as `font`, not owned */
    ALLEGRO_FONT *doc_faces[APP_STATE_DOC_FACES]; /* owned */
    float ui_scale;
    int32_t ui_size;
    int32_t font_px;
    int32_t threads;
    int32_t io_threads;
    int32_t running;
    int32_t relayout;
    double settings_dirty_at; /* clock time of the last unsaved change; 0: none */
    int32_t auto_sync;
    int32_t view;             /* 0 browser, 1 loupe */
    int32_t keyboard_owner;   /* who a click gave the keys: 0 browser, 1 develop view */
    APP_SETTINGS settings;
    SHORTCUTS shortcuts;
    CATALOG *catalog;
    int32_t catalog_code;     /* why the catalog could not be opened (catalog_open's code); 0 when open */
    char catalog_path[4096];  /* where the catalog is, or would be */
    char status[256];
    APP_STATE_CLOCK clock;    /* null: Allegro's clock */
} APP_STATE;

APP_STATE *app_state_new(const APP_OPTIONS *options);
void app_state_free(APP_STATE **state);
void app_state_settings_changed(APP_STATE *state);
/* 1 when it saved; a failed save stays pending for the next call. */
int app_state_settings_flush(APP_STATE *state, int force);
void app_state_set_status(APP_STATE *state, const char *text);
/* 0 written, 1 null state or path, 2 no XMP support, else the writer's code.
   A null `metadata` reads the photograph's own sidecar. */
int app_state_write_xmp(APP_STATE *state, const char *photo_path, const METADATA *metadata);
/* app_state_write_xmp when the settings ask for XMP sidecars. */
void app_state_mirror_xmp(APP_STATE *state, const char *photo_path, const METADATA *metadata);

int app_state_resolve_threads(int setting, int processors);
int app_state_resolve_io_threads(int setting, int processors);

float ui_size_factor(int choice);
float ui_scale_from_dpi(int choice, float dpi);
int ui_scale_font_px(float scale);
/* The least window the interface needs, in design pixels: the four columns
   at their least with a loupe worth the name, and About's lines whole. */
#define UI_LEAST_W 940
#define UI_LEAST_H 640
/* `scale` limited so that the least window fits a work area of area_w x
   area_h (an unknown side, 0 or less, limits nothing), never below `floor`
   (the scale the size choice gives without a dense screen). */
float ui_scale_fit(float scale, float floor, int area_w, int area_h);

#ifdef __cplusplus
}
#endif

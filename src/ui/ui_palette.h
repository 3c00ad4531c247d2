/* The thirteen compiled-in colour palettes, the one in force, and the step
   that turns a palette into the GUI toolkit's default widget theme. GUI
   thread only. */
#pragma once

#include <allegro5/allegro.h>

#ifdef __cplusplus
extern "C" {
#endif

struct ORV_GUI_CTX;

#define THEME_COUNT 13
#define THEME_DEFAULT 9
#define THEME_SLOTS 15

typedef struct THEME_PALETTE {
    const char *name;
    ALLEGRO_COLOR colors[THEME_SLOTS];
} THEME_PALETTE;

/* Palette `n`; any number outside 0..12 gives the default one. */
const THEME_PALETTE *theme_get(int n);
/* The palette in force: the default one until the first apply. */
const THEME_PALETTE *theme_current(void);
/* Makes `palette` (the default one when null) the one in force and, with a
   context, the context's default widget theme. */
void theme_apply(struct ORV_GUI_CTX *ctx, const THEME_PALETTE *palette);
/* Palette numbers in the order of their names; 9 outside 0..12. */
int theme_sorted_id(int position);
int theme_sorted_position(int n);
/* The grey drawn around a photograph: light behind a light background. */
ALLEGRO_COLOR theme_preview_surround(void);
unsigned theme_generation(void);

#ifdef __cplusplus
}
#endif

/* Calls the loupe makes into the shell's palettes and context menu, which
   are built beside it. Stand-ins with the shell's signatures until the
   modules are put together. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A colour palette: a name and fifteen RGBA colours (0..1) by slot. */
typedef struct THEME_PALETTE {
    const char *name;
    float colour[15][4];
} THEME_PALETTE;

/* The palette in force. */
const THEME_PALETTE *theme_current(void);
/* The colour drawn around the photograph in the loupe. */
ALLEGRO_COLOR theme_preview_surround(void);
/* Opens the context menu for the loupe's photograph at (x, y); 1 when it
   opened. */
int ui_gridmenu_open_loupe(APP_STATE *state, float x, float y);

#ifdef __cplusplus
}
#endif

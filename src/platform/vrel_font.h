/* The interface font and the list of fonts the user can pick. */
#pragma once

#include <allegro5/allegro_font.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VREL_FONT_FILE {
    char name[96];  /* file name without its last extension */
    char path[512];
} VREL_FONT_FILE;

/* The interface font at a pixel size, with fallbacks down to Allegro's
   built-in font; null for a size <= 0. The caller destroys it. */
ALLEGRO_FONT *vrel_font_at(int size);

/* Every font file of the program's, the user's and the system's font
   folders, one per name, sorted by name; null (count 0) when none. */
VREL_FONT_FILE *vrel_font_list(int *count);
void vrel_font_list_free(VREL_FONT_FILE **list);

#ifdef __cplusplus
}
#endif

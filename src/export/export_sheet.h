/* Two outputs made from a set of photographs: a contact sheet (one image of
   the camera previews in a grid, under an optional heading) and a web
   gallery (a folder of exported images, their thumbnails and a page that
   shows them). Both run on the export worker; the heading is drawn on the
   GUI thread. */
#pragma once

#include <stddef.h>

#include "export/export_settings.h"

typedef struct ALLEGRO_BITMAP ALLEGRO_BITMAP;
typedef struct ALLEGRO_FONT ALLEGRO_FONT;

#ifdef __cplusplus
extern "C" {
#endif

/* An export result code. `sheet` null: the defaults; `heading` (may be
   null) stays the caller's; null paths are skipped; `progress` (may be
   null) gets per mille values. */
int export_contact_sheet(char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                         const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *heading, const char *out_path,
                         const int *cancel, int *progress);

/* A new memory bitmap with the sheet's title on the sheet's paper, or null
   (no title, no font, a text without size). GUI thread. */
ALLEGRO_BITMAP *export_sheet_heading(const SHEET_SETTINGS *sheet, ALLEGRO_FONT *font);

/* An export result code. `gallery` null: the defaults. With its `metadata`
   flag each picture's camera, lens and exposure go under it on the page. */
int export_web_gallery(char *const *paths, size_t count, const EXPORT_SETTINGS *base,
                       const GALLERY_SETTINGS *gallery, const char *folder, const int *cancel);

#ifdef __cplusplus
}
#endif

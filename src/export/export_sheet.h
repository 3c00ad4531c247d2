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

/* What a sheet or a gallery left out: how many photographs, and the first
   one's name and reason ("IMG_0003.CR2: it could not be read"). */
typedef struct EXPORT_LEFT_OUT {
    int count;
    char first[320];
} EXPORT_LEFT_OUT;

/* An export result code. `sheet` null: the defaults; `heading` (may be
   null) stays the caller's; null paths are skipped; `progress` (may be
   null) gets per mille values. */
int export_contact_sheet(char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                         const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *heading, const char *out_path,
                         const int *cancel, int *progress);
/* As export_contact_sheet; what it left out goes to `left` (may be null). */
int export_contact_sheet_report(char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                                const SHEET_SETTINGS *sheet, ALLEGRO_BITMAP *heading, const char *out_path,
                                const int *cancel, int *progress, EXPORT_LEFT_OUT *left);

/* A new memory bitmap with the sheet's title on the sheet's paper, or null
   (no title, no font, a text without size). GUI thread. */
ALLEGRO_BITMAP *export_sheet_heading(const SHEET_SETTINGS *sheet, ALLEGRO_FONT *font);

/* An export result code. `gallery` null: the defaults. With its `metadata`
   flag each picture's camera, lens and exposure go under it on the page.
   Each photograph gets an image of its own: a name another photograph of
   the gallery took is numbered, while a file there before is replaced. */
int export_web_gallery(char *const *paths, size_t count, const EXPORT_SETTINGS *base,
                       const GALLERY_SETTINGS *gallery, const char *folder, const int *cancel);
/* As export_web_gallery; what it left out goes to `left` (may be null). */
int export_web_gallery_report(char *const *paths, size_t count, const EXPORT_SETTINGS *base,
                              const GALLERY_SETTINGS *gallery, const char *folder, const int *cancel,
                              EXPORT_LEFT_OUT *left);

#ifdef __cplusplus
}
#endif

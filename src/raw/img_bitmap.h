/* Memory bitmaps from picture files and bytes. JPEG is decoded with libjpeg
   from memory, never by Allegro's loader, which reads past the end of a cut-off
   JPEG; the other formats go through Allegro's image addon, which the caller
   has installed together with Allegro's system. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new memory bitmap in ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE; the thread's
   new-bitmap flags and format are left as they were. */
ALLEGRO_BITMAP *img_bitmap_new(int width, int height);
/* JPEG bytes as an RGB memory bitmap with opaque alpha; NULL when they do not
   decode, are not RGB or grey, or exceed 2^27 pixels. */
ALLEGRO_BITMAP *img_bitmap_decode_jpeg(const unsigned char *data, size_t length);
/* The same; *ended_early (may be null) is 1 when the bytes end before the
   picture does, which decodes with its missing part filled in grey. */
ALLEGRO_BITMAP *img_bitmap_decode_jpeg_noting(const unsigned char *data, size_t length, int *ended_early);
/* A picture file as a memory bitmap: JPEG content (by its first bytes) through
   the decoder above, anything else through Allegro with `flags`
   (al_load_bitmap_flags). NULL when it cannot be read or decoded. */
ALLEGRO_BITMAP *img_bitmap_load(const char *path, int flags);
/* The same, with *ended_early (may be null) as for the JPEG decoder. */
ALLEGRO_BITMAP *img_bitmap_load_noting(const char *path, int flags, int *ended_early);
/* The calling thread's stop cell for img_bitmap_load; null clears. Once the
   cell is non-zero, a decode through Allegro stops at its next read of the
   file and gives NULL: a large PNG takes seconds, read as it is decoded. */
void img_bitmap_watch(const int *cancel);

#ifdef __cplusplus
}
#endif

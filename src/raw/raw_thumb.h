/* Thumbnails from the preview a camera embeds in its RAW (or from the picture
   itself for other formats), reduced by block averaging and turned upright.
   Results are Allegro memory bitmaps owned by the caller. The caller has
   installed Allegro's system and, for pictures other than RAW and JPEG, its
   image addon. */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes numbered as raw_open's: 0, 1 bad argument, 2 not readable, 3 no
   usable preview, 6 no memory. */
ALLEGRO_BITMAP *raw_thumb_load(const char *path, int size, int *code);
/* New bitmap averaged down by the smallest whole factor (1-64) that brings
   both sides within `size`; blocks never reach outside the source. */
ALLEGRO_BITMAP *raw_thumb_reduce(ALLEGRO_BITMAP *src, int size);

/* One preview a RAW lists. */
typedef struct RAW_THUMB_ENTRY {
    int format; /* the decoder's listed format; 4 is JPEG */
    int width;
    int height;
    unsigned length;
} RAW_THUMB_ENTRY;

/* Which listed preview serves a thumbnail of `size`: the smallest JPEG whose
   long side reaches 1.5 x size, else the largest; -1 for the decoder's
   default preview. Used where the decoder lists its previews. */
int raw_thumb_choose(const RAW_THUMB_ENTRY *list, int count, int size);
/* A bitmap of an unpacked preview: format 1 JPEG bytes, 2 8-bit RGB of
   width x height; NULL for anything else or bytes that do not decode. */
ALLEGRO_BITMAP *raw_thumb_decode(int format, int width, int height, const unsigned char *data, size_t length);

#ifdef __cplusplus
}
#endif

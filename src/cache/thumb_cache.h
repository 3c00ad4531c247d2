/* Developed thumbnails kept as PNG files in a disk cache, found by a key text
   of the photograph's path, size, modification time, edit key and requested
   size. Any change of those (or of the rendering version, through the edit
   keys) gives a new key, so stale entries are never hit and only age out. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orv_disk_cache.h"

typedef struct ALLEGRO_BITMAP ALLEGRO_BITMAP;

#ifdef __cplusplus
extern "C" {
#endif

/* Longest key text an entry may have. */
#define THUMB_CACHE_KEY_MAX 4159

/* 0 with a cache in use, -1 when no folder could be used. */
int thumb_cache_init(void);
/* Sets (or, for null or empty, clears) the override folder, then runs
   thumb_cache_init and answers its result. */
int thumb_cache_set_dir(const char *dir);
/* The folder in use, empty when none. The text stays valid on the calling
   thread until its next call. */
const char *thumb_cache_dir(void);
void thumb_cache_shutdown(void);

/* Edit keys: 0 stands for "no developed edit" and is never given here.
   Both keys carry the rendering version of the photograph's kind (a RAW, or
   a picture that arrives developed); a null path counts as a RAW. */
int64_t thumb_cache_developed_key(const char *photo_path);
int64_t thumb_cache_edit_key_version(const char *photo_path, int version);
int64_t thumb_cache_edit_key(const char *photo_path);

/* A new memory bitmap the caller destroys, or null. */
ALLEGRO_BITMAP *thumb_cache_load(const char *photo_path, int64_t size, int64_t mtime, int64_t edit_key,
                                 int thumb_size);
int thumb_cache_store(const char *photo_path, int64_t size, int64_t mtime, int64_t edit_key, int thumb_size,
                      ALLEGRO_BITMAP *bitmap);

uint64_t thumb_cache_size(void);
int thumb_cache_prune(uint64_t limit);
int thumb_cache_prune_with(uint64_t limit, ORV_DISK_CACHE *other);
int thumb_cache_expire(int64_t max_age);

/* Internal, exposed for tests and fuzzing: decodes a PNG entry into a new
   R, G, B, A buffer (caller frees). 0; -1 for anything unreadable; -2 when
   memory ran out, which says nothing about the entry. */
int _thumb_cache_decode(const void *data, size_t len, uint32_t *width, uint32_t *height, unsigned char **rgba);

#ifdef __cplusplus
}
#endif

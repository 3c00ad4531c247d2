/* Backing up and moving photographs with their sidecars into another folder,
   keeping the folder tree below the folder they share. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ARCHIVE_COPIED = 0,  /* copied, or moved */
    ARCHIVE_THERE = 1,   /* a file of the same content already held the name */
    ARCHIVE_FAILED = 2,
    ARCHIVE_NOT_RUN = 3, /* the run stopped before it */
};

typedef struct ARCHIVE_ITEM {
    char source[1024];
    char destination[1024]; /* the last name tried when none was free */
    int32_t status;
    char reason[256]; /* why it failed, for the user; empty otherwise */
} ARCHIVE_ITEM;

/* Length of the folder all paths share, without its trailing separator; 0
   when they share none. Null paths are skipped. */
size_t archive_shared(char *const *paths, size_t count);

/* 1 when the photograph ended copied or already there, else 0. A move
   removes the originals only once the photograph and both sidecars are
   verified at the destination, and never when a destination is the source
   file itself. */
int archive_item(const char *photo, size_t shared, const char *destination, int move, ARCHIVE_ITEM *item);

/* Photographs that ended copied or already there; `items` has one record
   per photo, `done` (optional) the number processed before a cancel. */
size_t archive_run(char *const *photos, size_t count, const char *destination, int move, const int *cancel,
                   ARCHIVE_ITEM *items, size_t *done);

#ifdef __cplusplus
}
#endif

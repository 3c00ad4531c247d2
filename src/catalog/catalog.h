/* The collection's database: folders, files and their versions, ratings,
   labels, flags, descriptive texts and stacks, kept in one SQLite file. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "meta/metadata.h"

typedef struct CATALOG CATALOG;

/* Result codes; catalog_strerror gives their texts. */
enum {
    CATALOG_OK = 0,
    CATALOG_ERR_ARG = 1,
    CATALOG_ERR_OPEN = 2,
    CATALOG_ERR_QUERY = 3,
    CATALOG_ERR_NEWER = 4,
    CATALOG_ERR_NOMEM = 5,
    CATALOG_ERR_NOROW = 6, /* no row matched or changed; no text of its own */
    CATALOG_ERR_DAMAGED = 7, /* the file is not a database, or its pages are damaged */
    CATALOG_ERR_LOCKED = 8   /* another program holds the database past the busy wait */
};

/* One row as callers see it. A NULL text column reads as "", a NULL number as 0. */
typedef struct CATALOG_ENTRY {
    int64_t id;
    int64_t folder_id;
    char path[1024]; /* folder "/" name */
    char name[256];  /* a file system's longest name, 255 bytes */
    int64_t size;
    int64_t mtime;
    int32_t rating; /* 0-5 */
    int32_t label;  /* 0 none, 1-5 */
    int32_t flag;   /* -1 rejected, 0 none, 1 picked */
    int32_t indexed;
    char make[128];
    char model[128];
    char lens[128];
    double iso;
    double aperture;
    double shutter; /* seconds */
    double focal;   /* millimetres */
    int32_t width;
    int32_t height;
    int64_t captured; /* seconds since the epoch */
    int32_t captured_ms;
    char title[128];
    char caption[1024];
    char keywords[1024];
    int32_t version; /* 0 the photograph, 1 and up its virtual copies */
    int64_t stack_id;
} CATALOG_ENTRY;

int catalog_schema_version(void);
const char *catalog_strerror(int code);

/* None with the code set: 7 when the file is damaged, 8 when another program
   holds it locked, 2, 3, 4 or 5 otherwise. */
CATALOG *catalog_open(const char *path, int *code);
void catalog_close(CATALOG **catalog);
/* Renames a catalog that cannot be opened, with its write-ahead log and
   shared-memory files, to "<path>.damaged-YYYYMMDD-HHMMSS" (a "-N" suffix
   when taken; an existing file is never replaced), so a new one can be
   made at the path. The new path goes into `moved_to`. 0, 1, or 2 when it
   cannot be moved (logged; the file is then left where it is). */
int catalog_set_aside(const char *path, char *moved_to, size_t size);

int catalog_set_sync_full(CATALOG *catalog, bool full);
int catalog_check(CATALOG *catalog, char *answer, size_t size);
int catalog_compact(CATALOG *catalog, int64_t *bytes_before, int64_t *bytes_after);

/* An immediate transaction for a batch of changes. Until the same thread
   commits, other threads' catalog calls wait, so they never land inside it.
   0, 3, or 8 when another program holds the database. */
int catalog_begin(CATALOG *catalog);
int catalog_commit(CATALOG *catalog);

/* 0, 3, or 8 when a new folder cannot be recorded because another program
   holds the database. */
int catalog_folder_id(CATALOG *catalog, const char *folder_path, int64_t *id);
int catalog_put(CATALOG *catalog, CATALOG_ENTRY *entry);
int catalog_put_metadata(CATALOG *catalog, const CATALOG_ENTRY *entry);
int catalog_version_id(CATALOG *catalog, const char *path, int version, int64_t *id);
int catalog_file_id(CATALOG *catalog, const char *path, int64_t *id);

/* Title, caption, keyword list and place, for every version of the photograph. */
int catalog_set_metadata(CATALOG *catalog, int64_t id, const METADATA *metadata);
int catalog_set_rating(CATALOG *catalog, int64_t id, int rating);
int catalog_set_label(CATALOG *catalog, int64_t id, int label);
int catalog_set_flag(CATALOG *catalog, int64_t id, int flag);
int catalog_set_captured(CATALOG *catalog, int64_t id, int64_t seconds);
int catalog_get(CATALOG *catalog, int64_t id, CATALOG_ENTRY *entry);

int catalog_prune(CATALOG *catalog, int64_t folder_id, const char *const *names, int count);

int catalog_put_copy(CATALOG *catalog, int64_t id, int version, int64_t *new_id);
int catalog_remove_copy(CATALOG *catalog, int64_t id);
int catalog_sync_copies(CATALOG *catalog, int64_t id, const int *versions, int count);

int catalog_remove_file(CATALOG *catalog, int64_t id);
int catalog_move_file(CATALOG *catalog, int64_t id, const char *new_path);

/* Importing pictures from a card or folder into dated folders under a
   destination, optionally into a second backup destination as well. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IMPORT_PATH_SIZE 1024
#define IMPORT_MAX_PICTURES 20000

enum {
    IMPORT_COPIED = 0,
    IMPORT_THERE = 1, /* a file of the same content already held the name */
    IMPORT_FAILED = 2,
};

typedef struct IMPORT_SETTINGS {
    char import_source[1024];
    char import_base[1024];   /* empty: no import */
    char import_backup[1024]; /* empty: none */
    char import_pattern[128]; /* name tokens; empty keeps the picture's name */
} IMPORT_SETTINGS;

typedef struct IMPORT_REPORT {
    uint64_t found;
    uint64_t copied;
    uint64_t there;
    uint64_t failed;
    char folder[1024]; /* the last main destination folder */
} IMPORT_REPORT;

/* Picture paths below `source` (eight levels deep at most, hidden names left
   out) into `max` slots of IMPORT_PATH_SIZE bytes, the first `max` in byte
   order of their paths; the count written. */
size_t import_scan(const char *source, char *paths, size_t max);
/* The same; `left` (optional) receives how many further pictures were found
   and not stored, which a warning also tells. */
size_t import_scan_counted(const char *source, char *paths, size_t max, size_t *left);

/* The dated folder and the full file path (IMPORT_PATH_SIZE bytes each) of a
   picture under `base`; 0 or -1. */
int import_destination(const char *photo, const char *base, const char *pattern, int sequence, char *folder,
                       char *file);

/* What the destinations hold is read once per import, when its first
   picture is looked for there: call before that, so that copies renamed,
   moved or deleted since the last import are seen. */
void import_begin(void);

/* Outcome code of one picture; `message` (IMPORT_PATH_SIZE bytes, optional)
   receives the main destination folder that holds it: where it was found
   when it was there already. */
int import_one(const char *photo, int sequence, const IMPORT_SETTINGS *settings, char *message);
/* import_one; a failure's reason, for the user, goes into `why` (optional). */
int import_one_why(const char *photo, int sequence, const IMPORT_SETTINGS *settings, char *message, char *why,
                   size_t why_size);

/* The whole import over `count` slots as import_scan fills them; copied plus
   already there. */
size_t import_run(const char *photos, size_t count, const IMPORT_SETTINGS *settings, const int *cancel,
                  size_t *done, IMPORT_REPORT *report);

#ifdef __cplusplus
}
#endif

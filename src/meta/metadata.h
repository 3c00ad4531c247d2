/* Descriptive metadata of one photograph: texts, keywords with optional
   hierarchy ("Places|France|Paris"), and a capture-time override. A plain
   value record, copied whole. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define METADATA_TEXT_SIZE 256
#define METADATA_CAPTION_SIZE 1024
#define METADATA_MAX_KEYWORDS 32
#define METADATA_KEYWORD_SIZE 64

typedef struct METADATA {
    char title[METADATA_TEXT_SIZE];
    char caption[METADATA_CAPTION_SIZE];
    char artist[METADATA_TEXT_SIZE];
    char copyright[METADATA_TEXT_SIZE];
    char location[METADATA_TEXT_SIZE];
    char city[METADATA_TEXT_SIZE];
    char state[METADATA_TEXT_SIZE];
    char country[METADATA_TEXT_SIZE];
    int32_t keyword_count;
    char keywords[METADATA_MAX_KEYWORDS][METADATA_KEYWORD_SIZE];
    int64_t captured;        /* override, seconds since the epoch; 0 = none */
    int64_t captured_camera; /* the photograph's own time when the override was set */
} METADATA;

void metadata_defaults(METADATA *m);
int metadata_is_empty(const METADATA *m);
int metadata_equal(const METADATA *a, const METADATA *b);

int metadata_find_keyword(const METADATA *m, const char *text);
int metadata_add_keyword(METADATA *m, const char *text);
int metadata_remove_keyword(METADATA *m, int index);
/* Replaces the keywords from a list separated by ',' or ';'; the number added. */
int metadata_set_keyword_list(METADATA *m, const char *text);
/* The keywords joined by ", ", whole keywords only; returns buf. */
char *metadata_keyword_list(const METADATA *m, char *buf, size_t size);
/* Every level of every keyword once, broadest first; the number written. */
int metadata_flat_keywords(const METADATA *m, char (*out)[METADATA_KEYWORD_SIZE], int max);
int metadata_has_hierarchy(const METADATA *m);

int64_t metadata_capture_time(const METADATA *m, int64_t file_time);
void metadata_set_capture_time(METADATA *m, int64_t file_time, int64_t new_time);

/* "YYYY-MM-DDTHH:MM:SSZ" in UTC; 0, or -1 for a null buffer or size <= 20. */
int metadata_time_to_iso(int64_t t, char *buf, size_t size);
int metadata_time_from_iso(const char *text, int64_t *out);
/* Local time with its zone offset; 0, or -1 (size <= 25, no conversion). */
int metadata_time_to_local_iso(int64_t t, char *buf, size_t size);
int metadata_time_from_local(const char *text, int64_t *out);
/* "+1", "-0:30", "+2:15:00"; a zero shift writes 0 and answers -1. */
int metadata_parse_shift(const char *text, int64_t *out);
/* Fills the record's empty fields from the source; the number filled. */
int metadata_fill_empty(METADATA *m, const METADATA *src);

#ifdef __cplusplus
}
#endif

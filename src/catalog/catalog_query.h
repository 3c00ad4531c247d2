/* Filtered and sorted reads of the catalog, keyword completion, collections,
   stacks and the text form of a filter. Results use catalog.h's codes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "catalog/catalog.h"
#include "orv_list.h"

/* What the browser shows; catalog_filter_defaults gives the match-all record. */
typedef struct CATALOG_FILTER {
    int64_t folder_id;  /* non-zero: that folder */
    int32_t min_rating; /* above 0: rating at least */
    int32_t max_rating; /* 0 or more: rating at most; -1 any */
    int32_t label;      /* 0 or more: label equal; -1 any */
    int32_t flag;       /* -1 or more: flag equal; -2 any */
    char model[128];    /* non-empty: model contains it */
    char lens[128];     /* non-empty: lens contains it */
    double iso_min;
    double iso_max;
    double aperture_min;
    double aperture_max;
    double shutter_min; /* seconds */
    double shutter_max;
    char text[128]; /* non-empty: name, title, caption, keywords or place contains it */
    int64_t captured_min;
    int64_t captured_max;
    int64_t collection_id; /* non-zero: members of that collection */
    int32_t sort;          /* 0 name, 1 capture time, 2 rating */
    int32_t group;         /* 0 none, 1-10 group keys */
    int32_t descending;
    int32_t limit; /* above 0: at most this many rows */
} CATALOG_FILTER;

typedef struct CATALOG_COLLECTION {
    int64_t id;
    char name[64];
    int32_t smart;
    char rule[1024]; /* filter rule text of a smart collection */
} CATALOG_COLLECTION;

void catalog_filter_defaults(CATALOG_FILTER *filter);

/* Appends one new CATALOG_ENTRY per row to `result`, owned by the list. */
int catalog_query(CATALOG *catalog, const CATALOG_FILTER *filter, LIST *result);
int catalog_count(CATALOG *catalog, const CATALOG_FILTER *filter, int64_t *count);

int catalog_keywords(CATALOG *catalog, const char *prefix, char (*keywords)[64], int capacity, int *count);

int catalog_collection_create(CATALOG *catalog, const char *name, bool smart, const char *rule, int64_t *id);
int catalog_collection_delete(CATALOG *catalog, int64_t id);
int catalog_collections(CATALOG *catalog, CATALOG_COLLECTION *collections, int capacity);
int catalog_collection_set(CATALOG *catalog, int64_t collection_id, int64_t file_id, bool member);

int catalog_stack(CATALOG *catalog, const int64_t *files, int count, int64_t top);
int catalog_unstack(CATALOG *catalog, int64_t stack_id);

void catalog_filter_to_text(const CATALOG_FILTER *filter, char *buffer, size_t size);
void catalog_filter_from_text(const char *text, CATALOG_FILTER *filter);

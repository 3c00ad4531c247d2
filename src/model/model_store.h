/* The catalogue of learned models the program knows, and their files in the
   cache folder "models": fetched by the download program, checked against
   their size and SHA-256 before they take their final name, and checked
   once per run of the program before a model is opened. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "model/model_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MODEL_ROLE_SUBJECT = 0,
    MODEL_ROLE_SKY = 1,
    MODEL_ROLE_DENOISE = 2,
    MODEL_ROLE_LOOK = 3,
    MODEL_ROLE_FACE = 4,
};

/* One catalogue row; absent texts are null. */
typedef struct MODEL_INFO {
    const char *key;  /* used in settings, edits and jobs */
    const char *name; /* display name */
    int32_t role;     /* MODEL_ROLE_* */
    const char *file; /* file name in the cache folder "models" */
    const char *address; /* download address; an archive row's is the archive's */
    int64_t size;        /* bytes of the download */
    const char *digest;  /* SHA-256 of the download, 64 lower-case hex digits */
    const char *data_file; /* the model's external data file beside it */
    const char *data_address;
    int64_t data_size;
    const char *data_digest;
    const char *licence; /* SPDX identifier */
    const char *licence_address;
    const char *member; /* the model's path inside a ZIP archive */
    int64_t member_size; /* also the size of the model file in the cache */
    const char *member_digest;
} MODEL_INFO;

int model_store_count(void);
/* The row for 0 .. count-1, else null. */
const MODEL_INFO *model_store_at(int index);
/* The row whose key is exactly `key`, else null. */
const MODEL_INFO *model_store_find(const char *key);
/* The row serving a role (MODEL_ROLE_*), else null. */
const MODEL_INFO *model_store_for(int role);
/* An extra licence note for the row, or null. */
const char *model_store_note(const MODEL_INFO *row);
/* 0 with the model file's full path; -1 when it has none or does not fit. */
int model_store_path(const MODEL_INFO *row, char *buf, size_t size);
/* 1 when the model's files are there with their expected sizes (no digest
   is computed), else 0. */
int model_store_state(const MODEL_INFO *row);
/* Fetches what the row needs into the cache. `source` (null or empty: the
   row's own addresses) is a base address holding the files under their
   names; `cancel` (may be null) stops the download once non-zero. 0, or -1
   with a reason in `err`. */
int model_store_fetch(const MODEL_INFO *row, const char *source, const int *cancel, char *err, size_t size);
/* 0 when neither the model file nor its data file is left, else -1. */
int model_store_remove(const MODEL_INFO *row);
/* 0 with the path of the model file once its digests match (computed once
   per run), else -1 with a reason in `err`. */
int model_store_checked_path(const MODEL_INFO *row, char *buf, size_t size, char *err, size_t errsize);
/* A session of the checked model file, on the graphics card only when `gpu`
   is non-zero and possible; null with a reason in `err`. */
MODEL_SESSION *model_store_open_where(const MODEL_INFO *row, int gpu, char *err, size_t size);
MODEL_SESSION *model_store_open(const MODEL_INFO *row, char *err, size_t size);

/* For tests: serves `rows` (model_store_count() rows) in place of the built-in
   catalogue, with every checked flag clear; null puts the catalogue back. */
void model_store_use_rows(const MODEL_INFO *rows);

#ifdef __cplusplus
}
#endif

/* The catalogue of learned models and the checked path of a model's file.
   No model is delivered yet: every look-up answers that the model is not
   here, so callers take their "needs its model" path. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MODEL_ENTRY MODEL_ENTRY;

/* The catalogue entry of `key`, or null. */
const MODEL_ENTRY *model_store_find(const char *key);
/* 0 with the path of the entry's checked file; -1 with a reason in `err`. */
int model_store_checked_path(const MODEL_ENTRY *entry, char *path, size_t path_size, char *err, size_t err_size);

#ifdef __cplusplus
}
#endif

/* The checkpoint reader's core, apart from the archive, for tests and fuzzing. */
#pragma once

#include "orv_pth.h"

/* Gives the bytes of the storage member `key` (caller frees), or false. */
typedef bool (*pth_storage_reader)(void *ctx, const char *key, uint8_t **data, size_t *len);

/* Runs the pickle and rebuilds its tensors; `label` names the source in
   messages; tensors of more than `max_values` elements are refused. */
ORV_PTH *pth_load_pickle(const uint8_t *pickle, size_t len, const char *label, pth_storage_reader reader, void *ctx,
                         int64_t max_values);

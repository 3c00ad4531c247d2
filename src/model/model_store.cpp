#include "model/model_store.h"

#include <stdio.h>

#include "orv_log.h"

extern "C" const MODEL_ENTRY *model_store_find(const char *key)
{
    ORV_ASSERT(key, nullptr);
    orv_log(LOG_DEBUG, "model: %s is not in the catalogue", key);
    return nullptr;
}

extern "C" int model_store_checked_path(const MODEL_ENTRY *entry, char *path, size_t path_size, char *err,
                                        size_t err_size)
{
    (void)entry;
    if (path && path_size)
        path[0] = 0;
    if (err && err_size)
        snprintf(err, err_size, "%s", "the model is not here yet");
    return -1;
}

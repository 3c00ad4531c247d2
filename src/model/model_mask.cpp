/* Learned region masks: the questions callers ask, answered for a build
   without mask models. */
#include "model/model_mask.h"

#include <stdio.h>

#include "edit/edit_params.h"

int model_mask_role_of(int region_kind)
{
    switch (region_kind) {
    case EDIT_REGION_SUBJECT:
    case EDIT_REGION_BACKGROUND:
        return 0;
    case EDIT_REGION_SKY:
        return 1;
    default:
        return -1;
    }
}

int model_mask_ready(const char *path, int role)
{
    (void)path;
    (void)role;
    return 0;
}

int model_mask_compute(const char *path, int role, char *message, size_t size)
{
    (void)path;
    (void)role;
    if (message && size > 0)
        snprintf(message, size, "%s", "no mask of that kind");
    return -1;
}

// Runs the input as a checkpoint's pickle; every storage it names reads as
// the same small block of bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "orv_pth_private.h"

static bool fixed_storage(void *, const char *, uint8_t **data, size_t *len)
{
    static const size_t n = 256;
    *data = (uint8_t *)malloc(n);
    if (!*data)
        return false;
    for (size_t i = 0; i < n; i++)
        (*data)[i] = (uint8_t)(i * 37);
    *len = n;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ORV_PTH *pth = pth_load_pickle(data, size, "fuzz input", fixed_storage, nullptr, 1 << 16);
    if (pth && pth->nb_tensors)
        orv_pth_find(pth, pth->tensors[0].name);
    orv_pth_free(&pth);
    return 0;
}

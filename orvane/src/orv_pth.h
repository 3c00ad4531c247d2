/* Reader of PyTorch checkpoints (the ZIP form): a small pickle machine that
   never calls what the pickle names, rebuilding tensors as float arrays. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_PTH_TENSOR {
    char *name;       /* dotted key path; "" for a bare tensor */
    int32_t ndim;     /* 0..8 */
    int64_t shape[8];
    float *values;    /* row-major */
    int64_t nb_values;
} ORV_PTH_TENSOR;

typedef struct ORV_PTH {
    ORV_PTH_TENSOR *tensors;
    uint64_t nb_tensors;
} ORV_PTH;

ORV_PTH *orv_pth_load(const char *path);
ORV_PTH_TENSOR *orv_pth_find(const ORV_PTH *pth, const char *name);
void orv_pth_free(ORV_PTH **pth);

#ifdef __cplusplus
}
#endif

// What every device test needs: PoCL's kernel cache in the build tree, and
// one started device per test program.
#pragma once

#include <stdlib.h>

#include "accel/accel.h"
#include "test_needs.h"

namespace {

// PoCL keeps what it compiled in the build tree, so only the first tests of
// a build pay for the kernel build.
const int cache_dir_set = setenv("POCL_CACHE_DIR", VREL_POCL_CACHE, 1);

// Starts the device once per test program; skips (fails under CI, where the
// set-up installs PoCL) when there is none.
#define NEED_DEVICE()                                                                                  \
    do {                                                                                               \
        if (!start_device()) {                                                                         \
            if (vrel_test_on_ci())                                                                     \
                FAIL() << "no OpenCL device; scripts/install-deps.sh installs pocl-opencl-icd for CI"; \
            GTEST_SKIP() << "no OpenCL device (pocl-opencl-icd gives one)";                           \
        }                                                                                              \
    } while (0)

inline bool start_device()
{
    (void)cache_dir_set;
    return accel_backend() == 1 || accel_init(2, 0) == 1;
}

} // namespace

// The OpenCL operations on a real device (PoCL's processor device here)
// against the processor code they mirror, which stays the reference.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "accel/accel.h"
#include "accel/accel_opencl.h"
#include "log_capture.h"
#include "test_needs.h"

namespace {

// PoCL keeps what it compiled in the build tree, so only the first test
// program of a build pays for the kernel build.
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

bool start_device()
{
    (void)cache_dir_set;
    return accel_backend() == 1 || accel_init(2, 0) == 1;
}

TEST(AccelDevice, StartsOnTheProcessorDevice)
{
    LogCapture log;
    NEED_DEVICE();
    EXPECT_EQ(_accel_opencl_kernel_count(), 19);
    const std::string name = accel_backend_name();
    EXPECT_EQ(name.rfind("OpenCL, ", 0), 0u) << name;
    EXPECT_TRUE(log.contains("opencl: using " + name.substr(8))) << log.text();
    ACCEL_DEVICE list[4];
    ASSERT_EQ(accel_opencl_devices(list, 4), 1);
    EXPECT_STREQ(list[0].platform_name, "Portable Computing Language");
    EXPECT_EQ(list[0].graphics_card, 0); // so only the third pass could take it
    EXPECT_EQ(name.substr(8), list[0].device_name);
    // The accumulator width is probed on the first stacking measure.
    std::vector<float> plane(64 * 64, 0.5f);
    double grade = -1;
    ASSERT_EQ(accel_stack_grade(plane.data(), 64, 64, 2, &grade), 0);
    EXPECT_EQ(grade, 0.0);
    EXPECT_EQ(accel_opencl_stack_exact(), 1);
}

} // namespace

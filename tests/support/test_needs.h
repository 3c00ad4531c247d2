// What a test needs from outside: files fetched from Debian packages into the
// build's test data, and programs on the PATH. A developer's offline machine
// skips such tests; with CI set, data that was not fetched fails them.
#pragma once

#include <gtest/gtest.h>

#include <string>

// True when the CI variable is set to anything but "", "0" or "false".
bool vrel_test_on_ci();

// 1 when `program` is an executable file in a folder of the PATH.
bool vrel_tool_installed(const char *program);

// Skips the test, or fails it under CI, because `package` was not fetched.
#define VREL_SKIP_UNFETCHED(package)                                                                   \
    do {                                                                                               \
        if (vrel_test_on_ci())                                                                         \
            FAIL() << (package) << " was not fetched; with CI set the test data must be there";       \
        GTEST_SKIP() << (package) << " not fetched";                                                  \
    } while (0)

// Skips the test on a developer's machine with no X server; under CI a
// display lost or never started is a fault of the run, not a pass.
#define VREL_SKIP_NO_DISPLAY(why)                                                                      \
    do {                                                                                               \
        if (vrel_test_on_ci())                                                                         \
            FAIL() << why << "; with CI set the tests must have a display";                            \
        GTEST_SKIP() << why;                                                                           \
    } while (0)

// Skips the test when `program` is not installed; one that is installed and
// then fails is the test's failure, not a reason to skip.
#define VREL_SKIP_WITHOUT_TOOL(program)                                                                \
    do {                                                                                               \
        if (!vrel_tool_installed(program))                                                             \
            GTEST_SKIP() << (program) << " missing";                                                   \
    } while (0)

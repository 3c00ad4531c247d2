// Makes a chosen calloc or realloc of the code under test fail: the test
// binary is linked with --wrap for both, and every call passes through
// unless a failure is armed.
#pragma once

#include <stddef.h>

// The nth call from now (1 the next one) of calloc or realloc returns null.
void alloc_fail_after(int calloc_nth, int realloc_nth);
void alloc_fail_off();

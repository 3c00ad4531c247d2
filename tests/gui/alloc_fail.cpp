/*
 * Makes one chosen calloc and one chosen realloc fail, each through its own countdown. Arming sets
 * the counters, the wrappers lower them on each call, and the call that reaches zero returns null.
 */
#include "alloc_fail.h"

extern "C" void *__real_calloc(size_t count, size_t size);
extern "C" void *__real_realloc(void *p, size_t size);

static int g_calloc_nth, g_realloc_nth;

void alloc_fail_after(int calloc_nth, int realloc_nth)
{
    g_calloc_nth = calloc_nth;
    g_realloc_nth = realloc_nth;
}

void alloc_fail_off()
{
    g_calloc_nth = g_realloc_nth = 0;
}

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    // Armed with 2, the first call leaves 1 and passes through, the second reaches 0 and fails.
    // Later calls see 0 and pass, so a failure happens once per arming.
    if (g_calloc_nth > 0 && --g_calloc_nth == 0)
        return nullptr;
    return __real_calloc(count, size);
}

extern "C" void *__wrap_realloc(void *p, size_t size)
{
    if (g_realloc_nth > 0 && --g_realloc_nth == 0)
        return nullptr;
    return __real_realloc(p, size);
}

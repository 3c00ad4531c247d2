/* Stand-in until this file's tests land; on a merge conflict keep the other side. */
#include "selftest/selftest.h"

extern "C" void preview_colour(APP_STATE *, double grey[10], double spread[10])
{
    for (int i = 0; i < 10; i++)
        grey[i] = spread[i] = 0;
}

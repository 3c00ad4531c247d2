/* Stand-in until this file's tests land; on a merge conflict keep the other side. */
#include "selftest/selftest.h"

extern "C" int frame_is_lit(const char *, double *) { return 0; }

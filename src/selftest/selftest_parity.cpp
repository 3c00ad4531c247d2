/* Stand-in until this file's tests land; on a merge conflict keep the other side. */
#include "selftest/selftest.h"

extern "C" int selftest_parity(APP_STATE *, const char *) { return 1; }

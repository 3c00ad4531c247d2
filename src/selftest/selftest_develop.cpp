/* Stand-in until this file's tests land; on a merge conflict keep the other side. */
#include "selftest/selftest.h"
#include <stdio.h>

extern "C" int selftest_async(APP_STATE *) { printf("not built yet\n"); return 1; }
extern "C" int selftest_held(APP_STATE *) { printf("not built yet\n"); return 1; }
extern "C" int selftest_proof(APP_STATE *) { printf("not built yet\n"); return 1; }

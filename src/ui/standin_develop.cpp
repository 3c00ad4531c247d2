/* Stand-in for the develop view's call whose Part has not landed. */
#include "ui/standin_develop.h"

extern "C" int ui_develop_crop_mode(void) { return 0; }

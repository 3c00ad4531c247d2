/* Stand-ins for the windows that have not landed. */
#include "ui/standin_later.h"

extern "C" void ui_develop_set_guide_mode(APP_STATE *, int) {}
extern "C" int ui_develop_guide_mode(void) { return 0; }
extern "C" int ui_develop_auto_upright(APP_STATE *) { return -1; }

/* Stand-ins for the windows that have not landed. */
#include "ui/standin_later.h"

extern "C" void ui_develop_set_export_marks(APP_STATE *, const EDIT_PLUGIN *, int, int) {}
extern "C" int ui_adjust_edit_export_marks(APP_STATE *) { return 0; }
extern "C" void ui_adjust_export_marks_changed(APP_STATE *) {}
extern "C" int ui_develop_plugin_handle(int, float *, float *) { return 0; }

/* Stand-in for the tasks window: never open. */
#include "ui/standin_tasks.h"

extern "C" int ui_tasks_build(APP_STATE *) { return 0; }
extern "C" void ui_tasks_relayout(APP_STATE *) {}
extern "C" void ui_tasks_refresh(APP_STATE *) {}
extern "C" void ui_tasks_open(APP_STATE *) {}
extern "C" void ui_tasks_close(APP_STATE *) {}
extern "C" int ui_tasks_is_open(APP_STATE *) { return 0; }

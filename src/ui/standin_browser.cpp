/* Stand-ins for the browser's calls whose Parts have not landed. */
#include "ui/standin_browser.h"

extern "C" int ui_browser_auto_done(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" void ui_browser_capture_time_changed(APP_STATE *) {}
extern "C" int ui_browser_export_chosen(APP_STATE *, int, int) { return 0; }

/* Stand-ins for the browser's calls whose Parts have not landed. */
#include "ui/standin_browser.h"

extern "C" int ui_browser_export_chosen(APP_STATE *, int, int) { return 0; }

/* Stand-ins until the export window exists: it has no last result to clear. */
#include "ui/standin_shell_for_x39.h"

extern "C" void ui_export_clear_result(APP_STATE *app)
{
    (void)app;
}

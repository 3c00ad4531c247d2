/* Stand-in for the question dialog: notices go to the log only. */
#include "ui/standin_confirm.h"

#include "orv_log.h"

extern "C" int ui_confirm_build(APP_STATE *) { return 0; }

extern "C" void ui_confirm_notify(APP_STATE *, const char *title, const char *text)
{
    orv_log(LOG_NOTICE, "told: %s; %s", title ? title : "", text ? text : "");
}

extern "C" void ui_confirm_tick(APP_STATE *) {}

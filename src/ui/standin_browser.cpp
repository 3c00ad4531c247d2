/* Stand-in for the browser: nothing is built, nothing is shown. */
#include "ui/standin_browser.h"

extern "C" int ui_browser_build(APP_STATE *, int) { return 0; }
extern "C" void ui_browser_close(void) {}
extern "C" int ui_browser_open_folder(APP_STATE *, const char *) { return -1; }
extern "C" void ui_browser_set_filter_rect(APP_STATE *, float, float, float, float) {}
extern "C" void ui_browser_set_tree_rect(APP_STATE *, float, float, float, float) {}
extern "C" void ui_browser_set_grid_rect(APP_STATE *, float, float, float, float) {}
extern "C" void ui_browser_set_tree_visible(APP_STATE *, int) {}
extern "C" void ui_browser_set_grid_visible(APP_STATE *, int) {}
extern "C" float ui_browser_min_width(APP_STATE *) { return 0; }
extern "C" const char *ui_browser_status(void) { return ""; }
extern "C" const char *ui_browser_selected_path(void) { return nullptr; }
extern "C" int ui_browser_selected_version(void) { return 0; }
extern "C" void ui_browser_after_event(APP_STATE *) {}
extern "C" int ui_browser_tick(APP_STATE *) { return 0; }
extern "C" int ui_browser_auto_done(APP_STATE *, JOB_RESULT *) { return 0; }

extern "C" int ui_browser_handle_job(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    JOB_RESULT *result = event ? jobs_take_result(event) : nullptr;
    if (!state || !result) {
        jobs_result_free(&result);
        return 0;
    }
    jobs_result_free(&result);
    return 1;
}

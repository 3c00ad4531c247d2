/* Stand-in for the develop view: no photograph is ever open. */
#include "ui/standin_develop.h"

extern "C" int ui_develop_init(APP_STATE *, int) { return 0; }
extern "C" void ui_develop_set_display_profile(APP_STATE *) {}
extern "C" void ui_develop_set_proxy_edge(APP_STATE *, int) {}
extern "C" int ui_develop_open(APP_STATE *, const char *) { return -1; }
extern "C" void ui_develop_close(APP_STATE *) {}
extern "C" const char *ui_develop_status(void) { return "the photograph view is not in this build"; }
extern "C" const char *ui_develop_path(void) { return nullptr; }
extern "C" int ui_develop_version(void) { return 0; }
extern "C" int ui_develop_has_image(void) { return 0; }
extern "C" int ui_develop_crop_mode(void) { return 0; }
extern "C" void ui_develop_set_rect(APP_STATE *, float, float, float, float) {}
extern "C" int ui_develop_tick(APP_STATE *) { return 0; }
extern "C" int ui_develop_render_owed(void) { return 0; }
extern "C" int ui_develop_flush(void) { return 0; }
extern "C" int ui_develop_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" void ui_develop_masks_ready(APP_STATE *, const char *) {}
extern "C" void ui_develop_release_retired(void) {}
extern "C" void ui_develop_release_held(void) {}
extern "C" void ui_develop_set_proof(APP_STATE *, int) {}

/* Stand-ins for the windows that have not landed. */
#include "ui/standin_later.h"

extern "C" int ui_paste_build(APP_STATE *) { return 0; }
extern "C" int ui_compare_build(APP_STATE *) { return 0; }
extern "C" int ui_sections_build(APP_STATE *) { return 0; }
extern "C" int ui_models_build(APP_STATE *) { return 0; }
extern "C" int ui_dnpreview_build(APP_STATE *) { return 0; }
extern "C" int ui_stack_build(APP_STATE *) { return 0; }
extern "C" int ui_meta_build(APP_STATE *) { return 0; }
extern "C" int ui_cull_build(APP_STATE *) { return 0; }
extern "C" int ui_export_build(APP_STATE *) { return 0; }
extern "C" void ui_export_relayout(APP_STATE *) {}
extern "C" void ui_paste_relayout(APP_STATE *) {}
extern "C" void ui_compare_relayout(APP_STATE *) {}
extern "C" void ui_sections_relayout(APP_STATE *) {}
extern "C" void ui_models_relayout(APP_STATE *) {}
extern "C" void ui_dnpreview_relayout(APP_STATE *) {}
extern "C" void ui_stack_relayout(APP_STATE *) {}
extern "C" void ui_meta_relayout(APP_STATE *) {}
extern "C" void ui_cull_relayout(APP_STATE *) {}
extern "C" int ui_models_fetch(APP_STATE *, MODEL_INFO *) { return -1; }
extern "C" void ui_meta_open_path(APP_STATE *, const char *) {}
extern "C" void ui_develop_set_guide_mode(APP_STATE *, int) {}
extern "C" int ui_develop_guide_mode(void) { return 0; }
extern "C" int ui_develop_auto_upright(APP_STATE *) { return -1; }
extern "C" void ui_export_tick(APP_STATE *) {}
extern "C" void ui_stack_tick(APP_STATE *) {}
extern "C" int ui_export_handle_job(APP_STATE *, const ALLEGRO_EVENT *) { return 0; }
extern "C" int ui_compare_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" int ui_models_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" int ui_dnpreview_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" int ui_stack_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" int ui_cull_handle_job(APP_STATE *, JOB_RESULT *) { return 0; }
extern "C" void ui_dnpreview_release(void) {}
extern "C" void ui_stack_release(void) {}
extern "C" void ui_cull_release(void) {}
extern "C" void ui_export_clear_result(APP_STATE *) {}
extern "C" void ui_export_toggle(APP_STATE *) {}
extern "C" void ui_stack_open(APP_STATE *) {}
extern "C" void ui_stack_choose_file(APP_STATE *) {}
extern "C" void ui_sections_open(APP_STATE *) {}
extern "C" void ui_models_open(APP_STATE *) {}
extern "C" void ui_meta_open(APP_STATE *) {}
extern "C" int ui_export_ask_folder(APP_STATE *, const char *, const char *, char *, size_t) { return 0; }
extern "C" void ui_paste_open(APP_STATE *) {}
extern "C" int ui_adjust_curve_held(void) { return 0; }
/* The Copy settings window has no window yet. */
extern "C" int ui_paste_window(void) { return -1; }
extern "C" int ui_paste_is_open(APP_STATE *) { return 0; }
extern "C" void ui_paste_set_advanced(APP_STATE *, int) {}
/* The windows the grid's context menu opens that are not built yet. */
extern "C" int ui_compare_open(APP_STATE *) { return 0; }
extern "C" size_t ui_cull_start(APP_STATE *) { return 0; }
extern "C" void ui_paste_open_sync(APP_STATE *) {}
extern "C" int ui_export_edit_externally(APP_STATE *) { return -1; }
extern "C" int ui_export_is_open(APP_STATE *) { return 0; }

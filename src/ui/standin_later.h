/* Stand-ins for the windows and views that have not landed: the panel's
   model block and curve editor, the loupe's guides and uprights, export,
   paste, compare, panel sections, models, noise-reduction preview,
   stack, file metadata and culling.
   Each answers "nothing there". */
#pragma once

#include <allegro5/allegro.h>
#include <stddef.h>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "model/model_store.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_shortcuts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Builds: each window's stand-in is built at once and never opens. */
int ui_paste_build(APP_STATE *state);
int ui_compare_build(APP_STATE *state);
int ui_sections_build(APP_STATE *state);
int ui_models_build(APP_STATE *state);
int ui_dnpreview_build(APP_STATE *state);
int ui_stack_build(APP_STATE *state);
int ui_meta_build(APP_STATE *state);
int ui_cull_build(APP_STATE *state);
int ui_export_build(APP_STATE *state);
/* Placing. */
void ui_export_relayout(APP_STATE *state);
void ui_paste_relayout(APP_STATE *state);
void ui_compare_relayout(APP_STATE *state);
void ui_sections_relayout(APP_STATE *state);
void ui_models_relayout(APP_STATE *state);
void ui_dnpreview_relayout(APP_STATE *state);
void ui_stack_relayout(APP_STATE *state);
void ui_meta_relayout(APP_STATE *state);
void ui_cull_relayout(APP_STATE *state);
/* The models window's fetch (0 when started) and the metadata window on a path. */
int ui_models_fetch(APP_STATE *app, MODEL_INFO *model);
void ui_meta_open_path(APP_STATE *state, const char *path);
/* The loupe's guides and automatic uprights: no guides, nothing found. */
void ui_develop_set_guide_mode(APP_STATE *state, int on);
int ui_develop_guide_mode(void);
int ui_develop_auto_upright(APP_STATE *state);
/* Ticks, job takers and releases: nothing taken, nothing held. */
void ui_export_tick(APP_STATE *state);
/* The export window forgets the result line of its last run. */
void ui_export_clear_result(APP_STATE *state);
void ui_stack_tick(APP_STATE *state);
int ui_export_handle_job(APP_STATE *state, const ALLEGRO_EVENT *event);
int ui_compare_handle_job(APP_STATE *state, JOB_RESULT *result);
int ui_models_handle_job(APP_STATE *state, JOB_RESULT *result);
int ui_dnpreview_handle_job(APP_STATE *state, JOB_RESULT *result);
int ui_stack_handle_job(APP_STATE *state, JOB_RESULT *result);
int ui_cull_handle_job(APP_STATE *state, JOB_RESULT *result);
void ui_dnpreview_release(void);
void ui_stack_release(void);
void ui_cull_release(void);
/* The windows the toolbar's menus open; each stand-in opens nothing. */
void ui_export_toggle(APP_STATE *state);
void ui_stack_open(APP_STATE *state);
void ui_stack_choose_file(APP_STATE *state);
void ui_sections_open(APP_STATE *state);
void ui_models_open(APP_STATE *state);
void ui_meta_open(APP_STATE *state);
/* Asks for an export folder; 1 with it in `out`, else 0. */
int ui_export_ask_folder(APP_STATE *state, const char *folder, const char *photo, char *out, size_t size);
void ui_paste_open(APP_STATE *state);
int ui_adjust_curve_held(void);

/* The Copy settings window's id, whether it is open, and its advanced view. */
int ui_paste_window(void);
int ui_paste_is_open(APP_STATE *state);
void ui_paste_set_advanced(APP_STATE *state, int on);
/* What the grid's context menu opens: compare (1 when opened), a culling pass
   (how many photographs were submitted), the Copy settings window in sync
   mode, the external editor's export (0 when started) and the export window's state. */
int ui_compare_open(APP_STATE *state);
size_t ui_cull_start(APP_STATE *state);
void ui_paste_open_sync(APP_STATE *state);
int ui_export_edit_externally(APP_STATE *state);
int ui_export_is_open(APP_STATE *state);

#ifdef __cplusplus
}
#endif

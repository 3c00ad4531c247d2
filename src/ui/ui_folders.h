/* The browser's folder column: the tree of folders from the home folder and
   the file-system roots, and its "New..." and "Remove..." buttons. GUI
   thread only; nothing happens before the browser is built. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void ui_browser_set_tree_rect(APP_STATE *state, float x, float y, float w, float h);
void ui_browser_set_tree_visible(APP_STATE *state, int visible);
/* Rebuilds the tree keeping its state; the time of the rebuild. */
double ui_browser_refresh_tree(APP_STATE *state);
void ui_browser_ask_remove_folder(APP_STATE *state);
/* The folder behind the tree's selected row, or null. */
const char *ui_browser_selected_folder(void);
int ui_browser_tree_rows(const char **labels, int *depths, int capacity);
int ui_browser_tree_roots(const char **paths, int capacity);

#ifdef __cplusplus
}
#endif

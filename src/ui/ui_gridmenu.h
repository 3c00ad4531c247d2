/* The context menu of the grid and the loupe: one pop-up for a right click
   on a thumbnail, on the empty grid, or on the photograph in the loupe. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Once, from the shell's build; 0, or -1 (logged). */
int ui_gridmenu_build(APP_STATE *state);
void ui_gridmenu_free(void);
/* The menu for the chosen frames, and the "Thumbnails" menu of the grid's background. */
void ui_gridmenu_open(APP_STATE *state, float x, float y);
void ui_gridmenu_open_view(APP_STATE *state, float x, float y);
/* The loupe's photograph made the only chosen frame; 1 when the menu opened. */
int ui_gridmenu_open_loupe(APP_STATE *state, float x, float y);
void ui_gridmenu_close(void);
int ui_gridmenu_is_open(APP_STATE *state);
/* 1 while open from the loupe. */
int ui_gridmenu_from_loupe(void);
/* Whether (x, y) lies on any open level. */
int ui_gridmenu_hit(APP_STATE *state, float x, float y);
/* The root level's window, -1 when none. */
int ui_gridmenu_window(void);
/* Press a submenu by caption, or a view entry ("Group", the captions, the
   sort entries, a group name), as a click would; what the toolkit answers. */
int ui_gridmenu_open_submenu(const char *name);
int ui_gridmenu_press_view(const char *name);

#ifdef __cplusplus
}
#endif

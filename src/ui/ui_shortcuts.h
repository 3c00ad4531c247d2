/* The Shortcuts window: up to two keys for every action, develop slider key,
   section, develop preset and export preset, shown by binding group on six
   tabs. A key is taken by pressing Set or Set 2nd and then the key; every
   change is saved at once. Built once by the shell's window build; GUI
   thread only. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_shortcuts_build(APP_STATE *state);
/* Ends any capture, clears the message, refreshes, centres and opens. */
void ui_shortcuts_open(APP_STATE *state);
void ui_shortcuts_close(APP_STATE *state);
int ui_shortcuts_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_shortcuts_window(void);
void ui_shortcuts_relayout(APP_STATE *state);
/* Tab n (0..5) from its first entry; a pending capture and the message stay. */
void ui_shortcuts_show_group(APP_STATE *state, int n);
/* 1 while the window is open and waits for a key. */
int ui_shortcuts_is_capturing(APP_STATE *state);
/* The shell's first look at every event; 1 when the window took it. */
int ui_shortcuts_handle_event(APP_STATE *state, const ALLEGRO_EVENT *event);

#ifdef __cplusplus
}
#endif

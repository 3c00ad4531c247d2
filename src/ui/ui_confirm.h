/* The program's one dialog for questions and messages, and the queue of
   notices that other windows post when something finishes or fails. Built
   once by the shell's window build; every call runs on the GUI thread. Text
   arguments may be null and then count as empty. */
#pragma once

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs when the go button (plain questions) or the other button is pressed. */
typedef void (*UI_CONFIRM_FN)(APP_STATE *state, void *user);
/* Runs with the entry's text (at most 255 characters, never null). */
typedef void (*UI_CONFIRM_TEXT_FN)(APP_STATE *state, const char *text, void *user);

/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_confirm_build(APP_STATE *state);
/* A question with Cancel; the other button only with an other caption. A new
   question replaces an open one without running its callbacks. */
void ui_confirm_ask(APP_STATE *state, const char *title, const char *text, const char *go_caption, UI_CONFIRM_FN go,
                    void *user, const char *other_caption, UI_CONFIRM_FN other);
/* A message with "OK" and no Cancel; the other callback receives a null user. */
void ui_confirm_tell(APP_STATE *state, const char *title, const char *text, const char *other_caption,
                     UI_CONFIRM_FN other);
void ui_confirm_ask_text(APP_STATE *state, const char *title, const char *text, const char *initial,
                         const char *go_caption, UI_CONFIRM_TEXT_FN on_text, void *user);
/* The non-null items are listed above the entry; choosing one copies it into
   the entry, which holds the answer. */
void ui_confirm_ask_choice(APP_STATE *state, const char *title, const char *text, const char *initial,
                           const char *const *items, int count, const char *go_caption, UI_CONFIRM_TEXT_FN on_text,
                           void *user);
/* Logs the notice, then queues it (8 wait; a ninth drops the oldest) and
   shows it at once when the dialog is free. */
void ui_confirm_notify(APP_STATE *state, const char *title, const char *text);
/* Before every frame: shows the oldest waiting notice when the dialog is closed. */
void ui_confirm_tick(APP_STATE *state);
/* Enter in the entry of a text or choice question presses the go button, as
   Enter on the button does; 1 when the key was the entry's Enter. The shell
   offers it every character event. */
int ui_confirm_handle_key(APP_STATE *state, const ALLEGRO_EVENT *event);
/* Closes without running any callback. */
void ui_confirm_close(APP_STATE *state);
int ui_confirm_is_open(APP_STATE *state);
/* 1 while the dialog is open with this go callback (0 for null). */
int ui_confirm_pending(APP_STATE *state, UI_CONFIRM_FN go);

/* Identifiers for the shell and the self-tests; -1 before the build. */
int ui_confirm_window(void);
int ui_confirm_go_widget(void);
int ui_confirm_other_widget(void);
int ui_confirm_cancel_widget(void);
int ui_confirm_text_widget(void);
/* The text label for a non-zero argument, the title label for 0. */
int ui_confirm_label_widget(int which);

#ifdef __cplusplus
}
#endif

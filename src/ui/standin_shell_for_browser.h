/* What the browser calls in modules built beside it: the develop view, the
   question dialog, the tasks window and the colour palettes. Declared here
   with their own signatures; the definitions in the .cpp are weak stand-ins
   that the real modules replace when they are linked in. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/task.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Path of the photograph open in the develop view, null when none. */
const char *ui_develop_path(void);
/* Saves and closes the open photograph. */
void ui_develop_close(APP_STATE *state);
/* The question dialog; the callbacks take the state and the user pointer. */
void ui_confirm_ask(APP_STATE *state, const char *title, const char *text, const char *yes_label,
                    void (*on_yes)(APP_STATE *state, void *user), void *user, const char *second_label,
                    void (*on_second)(APP_STATE *state, void *user));
/* Tells why an operation was refused while a task holds its files. */
void ui_tasks_refuse(APP_STATE *state, const char *title, const TASK_INFO *info, const char *what);
/* Slot `slot` (0 to 14) of the palette in force. */
ALLEGRO_COLOR ui_browser_palette_slot(int slot);

#ifdef __cplusplus
}
#endif

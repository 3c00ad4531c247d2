/* The Help window: the compiled-in pages in a list on the left and a
   Markdown view on the right, plus a twelfth page made from the key
   bindings in force each time it is shown. Built once by the shell's window
   build; GUI thread only. */
#pragma once

#include <stddef.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The compiled-in topics plus the keys page: 12. */
int ui_help_topic_count(void);
/* The title of topic n, null outside 0..11. */
const char *ui_help_topic_title(int n);
/* 0, or -1 without a GUI context, when a widget cannot be made or when
   called a second time. */
int ui_help_build(APP_STATE *state);
/* Shows the first topic, centres, opens and focuses the window. */
void ui_help_open(APP_STATE *state);
/* The same on the topic titled exactly `title`; the first when none is. */
void ui_help_open_topic(APP_STATE *state, const char *title);
/* Shows topic n; 1, or 0 before the build or for n outside 0..11. */
int ui_help_show(APP_STATE *state, int n);
/* The Markdown the view holds; null and 0 before the build. */
const char *ui_help_shown_text(APP_STATE *state);
size_t ui_help_shown_length(APP_STATE *state);
void ui_help_close(APP_STATE *state);
int ui_help_is_open(APP_STATE *state);
/* -1 before the build. */
int ui_help_window(void);
/* Centres the window on the display, keeping its size. */
void ui_help_relayout(APP_STATE *state);
/* Appends `text` at *position in a buffer of `size`, always ending it with
   a NUL. With `table` set the text is made safe for a table cell: a
   vertical bar becomes a slash, and a text holding * _ ` [ ] or ~ is
   wrapped in backticks, its own backticks turned into apostrophes. */
void ui_help_md_append(char *buffer, size_t size, size_t *position, const char *text, int table);

#ifdef __cplusplus
}
#endif

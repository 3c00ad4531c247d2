/* shortcuts.json in the user's settings folder: what differs from the default
   key bindings. Results are codes of shortcut_strerror. */
#pragma once

#include "input/shortcuts.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The defaults plus the file: 0 read, 1 null record, 2 no file, 3 the file
   cannot be read, 4 not a shortcut file of a version this program knows.
   Any failure leaves exactly the defaults; a file that exists but is refused
   is kept beside itself (see vrel_keep_refused). */
int shortcut_load(SHORTCUTS *bindings);
/* The file's text applied to a record that holds the defaults: 0, 1 for a
   null record, 4 when the text is refused (the record is then untouched). */
int shortcut_load_text(SHORTCUTS *bindings, const char *text, size_t length);
/* 0 written, 1 null record, 3 not written: no path, no JSON, a failed write,
   or a refused file that could not be kept and so is left alone. */
int shortcut_save(const SHORTCUTS *bindings);

#ifdef __cplusplus
}
#endif

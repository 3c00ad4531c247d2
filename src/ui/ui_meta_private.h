/* The File metadata window's page, apart from the window, for its tests. */
#pragma once

#include <stddef.h>

/* The page's room. */
#define UI_META_PAGE_SIZE 348160

/* Copies `text` into `out` (of `size`, always ended) as valid UTF-8: a byte
   that does not begin a whole, shortest-form character becomes U+FFFD, and
   the copy is cut only between characters. The bytes written. */
size_t ui_meta_utf8(const char *text, char *out, size_t size);
/* The page for `path` (null or empty: the "No photograph" page) into `page`
   of `size`; its length. */
size_t ui_meta_page(const char *path, char *page, size_t size);

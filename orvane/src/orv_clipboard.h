/* The X11 clipboard: CLIPBOARD (index 0) and PRIMARY (index 1), served by a
   connection and a thread of our own, read on a short-lived connection per
   call. Starts on first need; orv_clipboard_destroy stops it. Texts and data
   handed out are blocks for free(). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_CLIPBOARD_MAX_BYTES ((size_t)64 << 20)

int orv_clipboard_init(void);
int orv_clipboard_available(void);
int orv_clipboard_set(int index, const char *text);
char *orv_clipboard_get(int index);
int orv_clipboard_set_data(int index, const char *name, const void *bytes, size_t length);
/* The first of the named targets the selection offers, with a NUL after it. */
void *orv_clipboard_get_data(int index, const char *const *names, int count, size_t *out_length, int *out_index);
void orv_clipboard_destroy(void);
/* Bytes of one outgoing increment for a server's maximum request length
   (4-byte units, the extended one when above 0). */
size_t orv_clipboard_chunk_size(long max_request_units);
/* UTF-8 as Latin-1 (characters beyond it as '?'), into out of at least
   len + 1 bytes; the bytes written. */
size_t orv_clipboard_to_latin1(const char *text, size_t len, char *out);
/* Tests only: the seconds clock that ages transfer slots (null: the
   monotonic clock). */
void _orv_clipboard_set_clock(double (*clock)(void));

#ifdef __cplusplus
}
#endif

/* Growable byte strings, the natural order of names and small text tools. */
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Heap buffer that always holds a zero byte after its `written` bytes, so it
   carries arbitrary bytes as well as text. `length` is the allocated size the
   string records (see new_orvstr and resize_orvstr). */
typedef struct ORV_STR {
    char *data;
    size_t length;
    size_t written;
} ORV_STR;

ORV_STR *new_orvstr(size_t size);
int _free_orvstr(ORV_STR **ptr);
int free_orvstr_nolog(ORV_STR **ptr);
/* Forms usable as LIST payload destructors. */
void free_orvstr_ptr(void *ptr);
void free_orvstr_ptr_nolog(void *ptr);
int empty_orvstr(ORV_STR *orvstr);
int resize_orvstr(ORV_STR *orvstr, size_t size);
ORV_STR *orvstrdup(const ORV_STR *str);
int char_to_orvstr_ex(const char *from, size_t size, ORV_STR **to);
ORV_STR *char_to_orvstr(const char *src);
/* Takes ownership of `src`, which must come from malloc. */
ORV_STR *char_to_orvstr_nocopy(char *src);
ORV_STR *file_to_orvstr(const char *filename);
int orvstr_to_fd(const ORV_STR *str, FILE *out, int lock);
int orvstr_to_file(const ORV_STR *str, const char *filename);

/* Appenders return the string, or null on failure; a failed growth leaves
   the caller's string as it was. */
ORV_STR *orvstrcat_ex(ORV_STR **dest, const void *src, size_t size, int resize);
ORV_STR *orvstrcat_bytes_ex(ORV_STR **dest, const void *src, size_t size);
ORV_STR *orvstrprintf_ex(ORV_STR **dest, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
ORV_STR *orvstrprintf_cat_ex(ORV_STR **dest, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* Appenders for plain heap buffers; a grown buffer keeps `extra` spare bytes. */
int write_and_fit_ex(char **dest, size_t *size, size_t *position, const char *src, size_t count,
                     size_t extra);
int write_and_fit(char **dest, size_t *size, size_t *position, const char *src);

ORV_STR *orv_str_url_encode(const char *text);

/* Natural, case-insensitive order: -1, 0 or 1. Digit runs compare by value;
   case, then leading zeros, only break ties. */
int str_natncasecmp(const char *left, size_t left_len, const char *right, size_t right_len);
int str_natcasecmp(const char *left, const char *right);

#ifdef __cplusplus
}
#endif

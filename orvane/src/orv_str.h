/* Growable byte strings, the natural order of names and small text tools. */
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HASH_TABLE HASH_TABLE;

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

/* Replaces each "{{key}}" by the table's string value for key; placeholders
   without one are kept as they are. */
ORV_STR *orv_str_template_expand(const char *tmpl, HASH_TABLE *table);
ORV_STR *orv_str_url_encode(const char *text);

/* Natural, case-insensitive order: -1, 0 or 1. Digit runs compare by value;
   case, then leading zeros, only break ties. */
int str_natncasecmp(const char *left, size_t left_len, const char *right, size_t right_len);
int str_natcasecmp(const char *left, const char *right);
/* A key whose byte order (memcmp, then the shorter first) is str_natncasecmp's,
   for sorting many names by comparing each once-made key. `cap` must be at
   least 5 * len + 1; answers the key's length, or 0 when it is smaller, the text
   holds a 0 byte or a digit run is longer than 254 digits. */
size_t str_natkey(const char *text, size_t len, unsigned char *key, size_t cap);

/* Anchored wildcard match (*, ?, [classes], backslash escapes): 1 match,
   0 no match, -2 the text ran out; callers count only 1 as a match. */
int wildmat(const char *text, const char *p);
int wildmatcase(const char *text, const char *p);

/* Checked conversions of s[start, end) or of the whole text; the output is
   written only on success. */
int str_to_int_ex(const char *s, size_t start, size_t end, int *i, int base);
int str_to_int(const char *s, int *i, int base);
int str_to_int_nolog(const char *s, size_t start, size_t end, int *i, int base, ORV_STR **infos);
int str_to_long_ex(const char *s, size_t start, size_t end, long *i, int base);
int str_to_long(const char *s, long *i, int base);
int str_to_long_long_ex(const char *s, size_t start, size_t end, long long *i, int base);
int str_to_long_long(const char *s, long long *i, int base);

char *trim_nocopy(char *s);
char *trim(const char *s);
char *orvfgets(char *buffer, size_t size, FILE *stream);
/* The byte ' ' stands for any whitespace. */
int skipw(const char *string, char toskip, size_t *iterator, int inc);
int skipu(const char *string, char toskip, size_t *iterator, int inc);
/* `dest` must have room for strlen(string) + 1 bytes. */
int strup(const char *string, char *dest);
int strlo(const char *string, char *dest);
int strcpy_u(const char *from, char *to, size_t to_size, char delim, size_t *it);

char **split(const char *str, const char *delim, int empty);
int split_count(char **split_result);
int free_split_result(char ***tab);
char *join(char **splitted, const char *delim);
char *str_replace(const char *string, const char *substr, const char *replacement);
int str_sanitize_ex(char *string, size_t string_len, const char *mask, size_t masklen,
                    char replacement);
int str_sanitize(char *string, const char *mask, char replacement);

/* Appends the regular files under `dir` whose paths match `pattern`
   (case-insensitive): mode 0 as malloc'd texts, mode 1 as ORV_STR. Links to
   folders are not followed, so a link loop cannot recurse forever. */
int scan_dir_ex(const char *dir, const char *pattern, LIST *result, int recurse, int mode);
int scan_dir(const char *dir, LIST *result, int recurse);

int orv_str_utf8_valid(const char *bytes, size_t length);
/* How many bytes of the text a cut to at most `max` bytes keeps without
   splitting a UTF-8 character: its length when shorter, else `max` less the
   bytes of a character that would be cut (0 for null text or `max` <= 0).
   Only the first `max` bytes are read. For printf's "%.*s" forms. */
int orv_str_utf8_cut(const char *text, int max);
/* `src` into `dst` of `size` bytes, always ended (when size > 0), cut
   between characters when it does not fit; the bytes copied. */
size_t orv_str_utf8_copy(char *dst, size_t size, const char *src);
/* `src` into `dst` of `size` bytes with U+FFFD in place of each sequence
   that is not UTF-8 (the longest start of a character counts as one, as
   decoders replace it), cut between characters when it does not fit, always
   ended (when size > 0); the bytes written. For showing or storing text
   whose bytes came from outside (file names, pasted text). */
size_t orv_str_utf8_mend(char *dst, size_t size, const char *src);
/* The same as a malloc'd copy of the whole text; null for null text or when
   out of memory. */
char *orv_str_utf8_mended(const char *src);

#ifdef __cplusplus
}
#endif

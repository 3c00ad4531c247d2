/* Folder listings, bounded reads, verified copies and atomic replacement. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One regular file of a folder listing; lists built by orv_scan_dir run
   from the oldest to the newest modification time. */
typedef struct ORV_FILE_INFO {
    char *path;
    int64_t mtime_sec;
    int64_t mtime_nsec;
} ORV_FILE_INFO;

/* folder + "/" + name, without doubling a trailing separator. Caller frees. */
char *orv_path_join(const char *folder, const char *name);

/* Adds the regular files of `dir` (and of its real subfolders when
   `recursive`) to `result` in time order. Links to folders are not entered. */
int orv_scan_dir(const char *dir, LIST *result, int recursive);
int orv_comp_file_info(const void *a, const void *b);
void orv_free_file_info(void *info);
void orv_set_time_from_stat(ORV_FILE_INFO *info, const struct stat *st);

/* Whole file into a new NUL-terminated buffer when it is a regular file of
   at most `cap` bytes. `len` may be null. On failure errno tells why: EFBIG
   over the cap, EINVAL not a regular file, else the system's reason. */
int orv_file_read_bounded(const char *path, size_t cap, unsigned char **out, size_t *len);

/* A descriptor (or stream) open for reading on `path` only when it is a
   regular file; a pipe, device or socket at the name is refused at once,
   logged, with errno EINVAL. -1 (null) with errno on failure. */
int orv_file_open_regular(const char *path);
FILE *orv_file_fopen_regular(const char *path);

/* 1 when the last component of `name` has the form of the private temporary
   files the atomic write makes ("<name>.XXXXXX.tmp"). */
int orv_file_is_temporary(const char *name);

/* 1 when both files hold the same bytes. */
int orv_file_same_content(const char *a, const char *b);

/* Copies through a private partial file beside the target, compares it with
   the source and gives it the target's name; never replaces an existing
   target. `bytes` may be null. On failure (0) errno says why. */
int orv_file_copy_verified(const char *from, const char *to, uint64_t *bytes);

/* Replaces `path` through a private synced temporary file; the file ends with
   exactly `mode` (0: 0666 less the umask). */
int orv_file_write_atomic(const char *path, const void *data, size_t len, unsigned int mode);

/* Creates a private file "<path>.XXXXXX<suffix>" beside `path`, exclusively
   and never through a link; its descriptor, or -1 with errno. `name`
   receives the name (caller frees). */
int orv_file_create_temp(const char *path, const char *suffix, unsigned int mode, char **name);

/* Gives `from` the name `to` only while nothing has that name; 0, or -1
   with errno (EEXIST when the name is taken). */
int orv_file_rename_noreplace(const char *from, const char *to);

/* Bytes available to unprivileged users on the file system holding `path`. */
int orv_file_free_space(const char *path, uint64_t *bytes);

#ifdef __cplusplus
}
#endif

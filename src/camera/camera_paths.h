/* Where camera profiles live and how their files are read and replaced.
   Private to src/camera. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The user's "cameras" folder in the settings folder, created when missing; 0 or -1. */
int camera_paths_settings(char *out, size_t size);
/* The shipped "cameras" resource folder; -1 when there is none. */
int camera_paths_resource(char *out, size_t size);
/* The folder `name` in the user's settings folder (made when missing) or in
   the shipped resources (-1 when there is none); 0 or -1. */
int camera_paths_user_folder(const char *name, char *out, size_t size);
int camera_paths_resource_folder(const char *name, char *out, size_t size);
/* 1 with a NUL-terminated malloc'd copy of a file of at most `cap` bytes, else 0. */
int camera_paths_read_bounded(const char *path, size_t cap, unsigned char **out, size_t *len);
/* Temporary file, flushed, synced, renamed over `path`; 1 or 0. */
int camera_paths_write_atomic(const char *path, const void *data, size_t len, unsigned int mode);

/* How camera_paths_import takes one kind of profile: files `wanted` by name
   and accepted by `valid` (given the path and its bytes, at most `file_cap`)
   are copied into the settings folder `target`; others are logged as
   "<kind> <path> refused: <reason>". At most `list_cap` entries are read. */
typedef struct CAMERA_IMPORT {
    const char *target;
    const char *kind;
    const char *reason;
    size_t file_cap;
    size_t list_cap;
    int (*wanted)(const char *name);
    int (*valid)(const char *path, const unsigned char *data, size_t len);
} CAMERA_IMPORT;
/* 0 with the counts, or -1 when the folders cannot be opened or memory runs out. */
int camera_paths_import(const char *folder, const CAMERA_IMPORT *how, int *imported, int *refused);

#ifdef __cplusplus
}
#endif

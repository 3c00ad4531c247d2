/* Everything that depends on the operating system and the window system
   beyond the standard library: paths, trash, folders, display profile,
   keyboard state. Functions give 0 / -1 unless stated. */
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

char vrel_platform_separator(void);
const char *vrel_platform_name(void);
int vrel_platform_attach_console(void);
void vrel_platform_enable_high_dpi(void);
int vrel_platform_localtime(const time_t *t, struct tm *out);

/* Pointer into `path` after its last separator; null for null. */
char *vrel_platform_basename(const char *path);
int vrel_platform_dirname(const char *path, char *out, size_t size);
FILE *vrel_platform_fopen(const char *path, const char *mode);
int vrel_platform_is_symlink(const char *path);
int vrel_platform_make_symlink(const char *target, const char *link_path);
int vrel_platform_remove(const char *path);

/* Moves an absolute path into the user's trash; `out` receives its new path. */
int vrel_platform_trash(const char *path, char *out, size_t size);

/* Entries are fixed-size path buffers; results are the number filled. */
int vrel_platform_roots(char (*entries)[32], int capacity);
int vrel_platform_font_dirs(char (*entries)[1024], int capacity);
int vrel_platform_dcp_dirs(char (*entries)[1024], int capacity);

/* 1 with a malloc'd copy of the display's ICC profile, 0 none, -1 error. */
int vrel_platform_display_icc(unsigned char **data, uint64_t *size);
int vrel_platform_pictures_dir(char *out, size_t size);

/* Bit 1: a Control key is down; bit 2: a Shift key is down. */
int vrel_platform_modifiers(void);
int vrel_platform_keymap_changed(void);

int vrel_platform_quiet_stderr(int quiet);
int vrel_platform_once_lock(int lock);

#ifdef __cplusplus
}
#endif

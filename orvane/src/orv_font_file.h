/* Telling font files by name and finding a font's styled sibling file. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the name ends in .ttf, .otf or .ttc in any letter case. */
int orv_font_file_is_font(const char *name);

/* 1 with the path of the bold, italic or bold-italic file beside `path`. */
int orv_font_file_style(const char *path, int bold, int italic, char *out, size_t size);

#ifdef __cplusplus
}
#endif

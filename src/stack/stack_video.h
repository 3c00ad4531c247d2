/* Videos as frame sources: ffprobe counts the frames, one ffmpeg run decodes
   them forward into 16-bit RGB read from a pipe. Both run as child
   processes with argument vectors. */
#pragma once

#include <stddef.h>

#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `ffmpeg`: the program to run (null or empty: "ffmpeg" on the PATH).
   code: 0, 1, 2, 5 or 9. */
STACK_SOURCE *stack_source_video(const char *path, const char *ffmpeg, int *code);

/* The ffprobe beside an ffmpeg setting: the first "ffmpeg" of its base name
   becomes "ffprobe"; "ffprobe" when there is none. */
void stack_video_ffprobe_name(const char *ffmpeg, char *out, size_t size);

/* What both programs are given as the input: "file:" and the absolute
   path, so no name is taken for an option or another protocol. Malloc'd;
   null when the working folder cannot be learned or memory ran out. */
char *stack_video_input_name(const char *path);

#ifdef __cplusplus
}
#endif

/* The front of the stacker: opening a frame source, the entry points the
   background jobs call, the mode dispatch and the writing of the result:
   a 16-bit TIFF named after the first frame with "-stack", beside it, and
   a starting edit in its sidecar. */
#pragma once

#include <stddef.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STACK_MAX_PATHS 100000

/* Several paths: picture files; one path: a SER file or a video by its
   extension (any case); code as the opened source says, 1 otherwise. */
STACK_SOURCE *stack_source_open(char **paths, size_t count, const char *ffmpeg, int demosaic, int *code);

/* `calib` is the deep-sky calibration set (unused until deep sky exists).
   frames (may be null) gets count records; stacked the frames used; the
   written TIFF's path goes to out_path. A stack error code. */
int stack_files_calibrated(char **paths, size_t count, const void *calib, const STACK_OPTIONS *opts, int demosaic,
                           int *cancel, int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path,
                           size_t out_size);
int stack_files(char **paths, size_t count, const STACK_OPTIONS *opts, int demosaic, int *cancel, int *progress,
                STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size);
/* The frames of one SER file or video; a source of one frame gives 1. */
int stack_frames_file(const char *path, const char *ffmpeg, const STACK_OPTIONS *opts, int demosaic, int *cancel,
                      int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size);

/* The mode dispatch; owns and frees the source. */
int run_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts, int *cancel,
                  int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size);
/* Develops and writes a stacked image with its starting edit. */
int write_result(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image, const STACK_OPTIONS *opts,
                 char *out_path, size_t out_size);

#ifdef __cplusplus
}
#endif

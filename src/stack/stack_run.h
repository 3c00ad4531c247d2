/* The front of the stacker: opening a frame source, the entry points the
   background jobs call, the mode dispatch and the writing of the result:
   a 16-bit TIFF named after the first frame with "-stack", beside it, and
   a starting edit in its sidecar. */
#pragma once

#include <stddef.h>
#include <stdint.h>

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

/* `calib` is the deep-sky calibration set (a STACK_CALIB_SET) or null.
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

/* The deep-sky cache's need and the free space of its folder: 0 (enough
   or not measurable), 1 (bad arguments) or 10 (short). Outputs may be null;
   calib is a STACK_CALIB_SET or null. */
int stack_deepsky_room(const char *first_path, unsigned width, unsigned height, size_t frames, int scale,
                       const void *calib, uint64_t *need, uint64_t *free_bytes, char *folder, size_t folder_size);
/* The cache bytes without the margin; counts holds four counts or is null. */
uint64_t stack_deepsky_need(unsigned width, unsigned height, size_t frames, const uint64_t *counts, int scale);

/* The mode dispatch; owns and frees the source. */
int run_and_write(STACK_SOURCE *source, const char *first_path, const STACK_OPTIONS *opts, int *cancel,
                  int *progress, STACK_FRAME *frames, size_t *stacked, char *out_path, size_t out_size);
/* Develops and writes a stacked image with its starting edit. */
int write_result(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image, const STACK_OPTIONS *opts,
                 char *out_path, size_t out_size);
/* A deep_frames above 0 writes a deep-sky result: a linear 32-bit float
   TIFF and a FITS copy of that many frames. */
int write_result_frames(const RAW_IMAGE *raw, const char *first_path, const PIPE_IMAGE *image,
                        const STACK_OPTIONS *opts, char *out_path, size_t out_size, size_t deep_frames);

#ifdef __cplusplus
}
#endif

/* Frame sources: a numbered list of frames read one at a time as developed
   images or as sensor mosaics, whatever holds them (picture files, images in
   memory, SER files, videos). The first frame read successfully fixes the
   stack's size; every later frame must match it. Also the stacker's float
   plane and the luma of a developed frame.

   Read results are the stack error codes (stack_options.h). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One float channel, row after row. */
typedef struct STACK_PLANE {
    uint32_t width;
    uint32_t height;
    float *v;
} STACK_PLANE;

struct STACK_SOURCE;

typedef struct STACK_SOURCE_OPS {
    /* A new developed frame, or null with *code set; *raw (when asked) gets
       the frame's decoded picture. */
    PIPE_IMAGE *(*read)(struct STACK_SOURCE *source, size_t index, int *code, RAW_IMAGE **raw);
    /* The frame's sensor mosaic, or null with *code set (4: none). */
    RAW_IMAGE *(*read_raw)(struct STACK_SOURCE *source, size_t index, int *code);
    /* Frees what the backend owns. */
    void (*release)(struct STACK_SOURCE *source);
} STACK_SOURCE_OPS;

typedef struct STACK_SOURCE {
    const STACK_SOURCE_OPS *ops;
    size_t count;
    char **paths;        /* picture files: owned copies */
    unsigned demosaic;   /* picture files: 0 bilinear, 1 RCD, 2 AMaZE */
    PIPE_IMAGE **frames; /* images in memory: the caller's */
    void *data;          /* SER or video record, freed by release */
    uint32_t width;      /* set by the first successful read */
    uint32_t height;
    int size_known;
    int devignette;      /* RAW files are divided by their lens's vignetting */
} STACK_SOURCE;

STACK_SOURCE *stack_source_new(const STACK_SOURCE_OPS *ops, size_t count, void *data);
STACK_SOURCE *stack_source_files(char **paths, size_t count, int demosaic);
/* The images must outlive the source. */
STACK_SOURCE *stack_source_frames(PIPE_IMAGE **images, size_t count);
void stack_source_free(STACK_SOURCE **source);
size_t stack_source_count(const STACK_SOURCE *source);
/* The path of a picture file; "" for other sources and bad indices. */
const char *stack_source_name(const STACK_SOURCE *source, size_t index);
void stack_source_set_devignette(STACK_SOURCE *source, int on);

int stack_source_read(STACK_SOURCE *source, size_t index, PIPE_IMAGE **image);
int stack_source_read_with(STACK_SOURCE *source, size_t index, PIPE_IMAGE **image, RAW_IMAGE **raw);
int stack_source_read_luma(STACK_SOURCE *source, size_t index, STACK_PLANE **luma);
int stack_source_read_raw(STACK_SOURCE *source, size_t index, RAW_IMAGE **raw);
/* The stack's size, reading frame 0 when nothing was read yet. */
int stack_source_size(STACK_SOURCE *source, unsigned *width, unsigned *height);

STACK_PLANE *stack_plane_new(unsigned width, unsigned height);
void stack_plane_free(STACK_PLANE **plane);
/* 0.25 R + 0.5 G + 0.25 B. */
STACK_PLANE *stack_luma(const PIPE_IMAGE *image);

/* Divides a RAW frame (image, plane or both) by its lens's vignetting: 1 when
   something was corrected, 0 when there was nothing to do, -1 out of memory. */
int stack_devignette(PIPE_IMAGE *image, STACK_PLANE *plane, const RAW_IMAGE *raw);

/* A picture record for a frame without a file of its own: size, neutral
   multipliers, identity colour matrix, name and path. */
RAW_IMAGE *stack_describe_frame(const char *path, unsigned width, unsigned height);

/* For the stacker's modules: a malloc'd copy of `text`, or null after logging
   the failed allocation. */
char *stack_copy_text(const char *text);

#ifdef __cplusplus
}
#endif

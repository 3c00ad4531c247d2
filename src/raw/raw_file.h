/* The one way a picture reaches the RAW decoder: through the regular-file
   opener (non-blocking open, the descriptor checked), so that a pipe, socket
   or device named like a picture is refused at once instead of blocking the
   worker that reads it. C++ only: it hands out the decoder's own types. */
#pragma once

#include <libraw/libraw.h>
#include <stddef.h>

/* The whole file when the decoder parses from memory; it must outlive the
   decoder that reads it. */
struct RAW_FILE_BYTES {
    unsigned char *data = nullptr;
    size_t size = 0;
    ~RAW_FILE_BYTES();
};

/* Opens `path` in the decoder `lr` when it is a regular file, and answers
   the decoder's code (LIBRAW_IO_ERROR when the file cannot be opened or is
   not a regular file). With `whole` the file is read into `bytes` and parsed
   from memory; else the decoder reads the checked descriptor itself and
   `bytes` is used only where the descriptor cannot be named. */
int raw_file_open(libraw_data_t *lr, const char *path, RAW_FILE_BYTES *bytes, int whole);

/* 1 when a regular file is at `path` (links followed). */
int raw_file_is_regular(const char *path);

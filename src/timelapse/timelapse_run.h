/* Making the video of a time-lapse: each planned frame is rendered as 8-bit
   RGB at the output size and fed to an ffmpeg child as raw video. The video
   is encoded into a private temporary file beside the output and named only
   once ffmpeg succeeded, so a failure or a stop never touches a file that
   was there before. Runs on the export worker. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "timelapse/timelapse_plan.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TIMELAPSE_WRITTEN 0
#define TIMELAPSE_NOTHING 1
#define TIMELAPSE_NOMEM 2
#define TIMELAPSE_FFMPEG 3
#define TIMELAPSE_STOPPED 4

typedef struct TIMELAPSE_JOB {
    const char *const *paths;   /* in the order they are shown */
    const int64_t *times;       /* capture times in ms, 0 unknown */
    size_t count;
    TIMELAPSE_SETTINGS settings; /* width and height resolved */
    const char *ffmpeg;         /* null or empty: "ffmpeg" on the search path */
    const char *encoder;
    const char *output;
    int demosaic;
    int replace;                /* the user confirmed replacing the output */
    char *written;              /* may be null: gets the path the video took */
    size_t written_size;
    int *black;                 /* may be null: gets how many were shown as black */
    char *first_black;          /* may be null: gets the first of those, in the order shown */
    size_t first_black_size;
} TIMELAPSE_JOB;

/* ffmpeg's encoder listing (the caller frees it), or null. Bounded in time
   and size, so a hung ffmpeg cannot freeze the window. */
char *timelapse_probe_encoders(const char *ffmpeg);
/* A TIMELAPSE_* code. `cancel` and `progress` (thousandths of the frames)
   may be null and are read and written atomically; `substituted` gets the
   photographs shown by their preview or as black; `message` ffmpeg's last
   line on an encoding failure. Unless `replace` is set, an output name
   taken meanwhile makes the video take the next free name ("-1" ...), which
   the success line of the log names. */
int timelapse_run(const TIMELAPSE_JOB *job, const int *cancel, int *progress, int *substituted, char *message,
                  size_t message_size);
const char *timelapse_strerror(int code);
/* Internal, for tests: the threads that render stills ahead of the feed (0:
   the feed renders each still itself; below 0: the run's own choice). Only
   while no run is in progress. */
void _timelapse_set_ahead(int workers);

#ifdef __cplusplus
}
#endif

/* Time-lapse options, the order of the photographs, the frame plan, and the
   choice and arguments of the ffmpeg encoder.

   Photographs taken in quick succession form a series and flow by fast;
   the others are singles, held longer; cross-fades join them. Everything
   here is a pure function of its arguments. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TIMELAPSE_SIZES 8
#define TIMELAPSE_CODECS 5
#define TIMELAPSE_FIELDS 15
/* Room timelapse_ffmpeg_args needs: argument pointers, and scratch bytes for
   the numbers and the output's "file:" form of its absolute path. */
#define TIMELAPSE_ARGS_MAX 39
#define TIMELAPSE_ARGS_SCRATCH (96 + 5 + 4096)

typedef struct TIMELAPSE_SETTINGS {
    int gap_ms;          /* longest time between two photographs of a series */
    int series_min;      /* fewest photographs that make a series */
    float single_hold;   /* seconds a single is shown */
    float series_frame;  /* seconds each photograph of a series is shown */
    float fade_single_single;
    float fade_single_series;
    float fade_series_single;
    float fade_series_series;
    int fps;
    int size;            /* index into the size table */
    int width;           /* the resolved output size */
    int height;
    int codec;           /* index into the codec table */
    int quality;         /* 0 to 100 */
    int draft;           /* embedded previews instead of developing */
    char folder[1024];
    char name[256];      /* without extension */
} TIMELAPSE_SETTINGS;

/* One row of the settings file's table: exactly one of the fields is set. */
typedef struct TIMELAPSE_FIELD {
    const char *key;
    float *real;
    int *integer;
} TIMELAPSE_FIELD;

#define TIMELAPSE_HOLD 0
#define TIMELAPSE_FADE 1

typedef struct TIMELAPSE_ENTRY {
    int kind;       /* TIMELAPSE_HOLD or TIMELAPSE_FADE */
    int64_t from;   /* the photograph shown; the outgoing one of a fade */
    int64_t to;     /* the incoming one of a fade; from for a hold */
    int64_t first;  /* first output frame */
    int64_t frames; /* output frames it lasts */
} TIMELAPSE_ENTRY;

typedef struct TIMELAPSE_PLAN {
    TIMELAPSE_ENTRY *frames; /* room for twice the number of photographs */
    size_t count;
    int64_t total;           /* output frames in all */
    size_t singles;
    size_t series;
    size_t series_photos;
} TIMELAPSE_PLAN;

void timelapse_settings_defaults(TIMELAPSE_SETTINGS *settings);
TIMELAPSE_SETTINGS *timelapse_settings_clamp(TIMELAPSE_SETTINGS *settings);
/* The numeric fields with their settings keys; TIMELAPSE_FIELDS, or 0. */
int timelapse_fields(TIMELAPSE_SETTINGS *settings, TIMELAPSE_FIELD rows[TIMELAPSE_FIELDS]);

const char *timelapse_size_name(int index);
/* 0, or -1 when it fell back to 1920 x 1080 for want of known sizes (and
   without writing anything when an output or the settings are missing). */
int timelapse_size_resolve(const TIMELAPSE_SETTINGS *settings, const int *widths, const int *heights,
                           size_t count, int *width, int *height);

/* Capture-time order (milliseconds, 0 unknown); undated photographs last,
   in their given order. */
void timelapse_order(const int64_t *times, size_t count, size_t *order);

/* The frame plan of photographs already in showing order; 0, or -1 with the
   plan zeroed. */
int timelapse_plan(const int64_t *times, size_t count, const TIMELAPSE_SETTINGS *settings,
                   TIMELAPSE_PLAN *plan);
void timelapse_plan_free(TIMELAPSE_PLAN *plan);
/* The incoming photograph's weight in frame i of an n-frame fade. */
float timelapse_fade_weight(int64_t i, int64_t n);

const char *timelapse_codec_name(int index);
const char *timelapse_codec_extension(int index);
/* The first encoder of the codec that ffmpeg's encoder listing names, or null. */
const char *timelapse_encoder_for(int codec, const char *listing);
/* ffmpeg's arguments after the program name, null-terminated, into argv (at
   least TIMELAPSE_ARGS_MAX pointers); their number, or -1. The numbers and
   the output path are printed into `scratch`, which must outlive argv. The
   output goes in as "file:" and its absolute path, so no name is ever read
   as an option or a protocol. The video is BT.709 and says so. */
int timelapse_ffmpeg_args(const TIMELAPSE_SETTINGS *settings, const char *encoder, const char *output,
                          char *scratch, size_t scratch_size, const char **argv);

#ifdef __cplusplus
}
#endif

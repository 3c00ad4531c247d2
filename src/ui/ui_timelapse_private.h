/* The Timelapse window's record, shared by its two files: the window and
   its fields (ui_timelapse.cpp), and Create, the start and the report
   (ui_timelapse_start.cpp). */
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "timelapse/timelapse_plan.h"

#define TL_NUMBERS 11 /* the eight timing entries, custom width and height, quality */

struct TL_STATE {
    int built = 0;
    int window = -1;
    int summary = -1, video = -1;
    int numbers[TL_NUMBERS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int size = -1, rate = -1, codec = -1, draft = -1;
    int folder = -1, folder_browse = -1, name = -1, extension = -1, ffmpeg = -1, ffmpeg_browse = -1;
    int message = -1, create = -1, close = -1;
    std::vector<std::string> paths; /* in capture-time order */
    std::vector<int64_t> times;     /* ms since the epoch, 0 unknown */
    std::vector<int> widths, heights;
    char *listing = nullptr;        /* ffmpeg's encoders, null when it could not be run */
    char listing_path[1024] = "";   /* the program the listing came from; empty: none fetched */
    char output[1296] = "";
    int codec_map[TIMELAPSE_CODECS] = {};
    int codecs = 0;
    int syncing = 0;
};

extern TL_STATE TL;

/* The entries read into a record, defaults for the empty ones, clamped. */
void tl_read_fields(APP_STATE *state, TIMELAPSE_SETTINGS *out);
/* The listing's encoder for a record's codec, or null. */
const char *tl_encoder(const TIMELAPSE_SETTINGS *settings);
/* The codec combo for the ffmpeg setting, probing again for a new program. */
void tl_fill_codecs(APP_STATE *state, int codec);
void tl_refresh(APP_STATE *state);
void tl_create_pressed(int widget, void *data);
/* The number entry's text as a field: its default when empty or unreadable. */
double tl_read_number(const char *text, double fallback);

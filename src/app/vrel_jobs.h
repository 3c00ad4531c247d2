/* Background work: six persistent worker pools, one heap record per job, and
   results handed to the GUI thread as Allegro user events.

   A job belongs to its worker from the moment it is submitted; a result
   belongs to whoever takes it from the event, who frees it once with
   jobs_result_free. Browsing work (thumbnails, indexing) carries the
   generation it was submitted in and is dropped unrun once the browser moves
   on; everything else runs whatever the generation. */
#pragma once

#include <allegro5/allegro.h>
#include <stdint.h>

#include "archive/archive.h"
#include "cull/cull.h"
#include "edit/edit_params.h"
#include "export/export_settings.h"
#include "hdr/hdr_options.h"
#include "import/import.h"
#include "timelapse/timelapse_plan.h"
#include "pipe/pipe_image.h"
#include "pipe/pipe_output.h"
#include "raw/raw_open.h"
#include "stack/stack_masters.h"
#include "stack/stack_options.h"
#include "stack/stack_source.h"

typedef struct CATALOG CATALOG;
typedef struct PROOF PROOF;

#ifdef __cplusplus
extern "C" {
#endif

/* Job kinds; 0 and anything above 23 are not kinds. */
#define JOB_THUMB 1
#define JOB_INDEX 2
#define JOB_EXPORT 3
#define JOB_GALLERY 4
#define JOB_CACHE 5
#define JOB_DEVELOP 6
#define JOB_DEVELOP_FULL 7
#define JOB_HDR 8
#define JOB_ARCHIVE 9
#define JOB_RENDER 10
#define JOB_PROFILES 11
#define JOB_IMPORT 12
#define JOB_MODEL 13
#define JOB_MASK 14
#define JOB_DENOISE_PREVIEW 15
#define JOB_CULL 16
#define JOB_HDR_PREVIEW 17
#define JOB_AUTO 18
#define JOB_SHEET 19
#define JOB_IMPORT_SCAN 20
#define JOB_TIMELAPSE 21
#define JOB_STACK 22
#define JOB_STACK_ANALYSE 23
#define JOB_KIND_COUNT 24

/* Event type of a job result: data1 is the JOB_RESULT, owned by the receiver. */
#define JOB_RESULT_EVENT_TYPE AL_ID('V', 'R', 'E', 'L')

/* The inputs of one job; a submitter fills what its kind uses and leaves the
   rest zero. The job owns its path copies; the task's cells are borrowed. */
typedef struct JOB {
    int32_t kind;
    int64_t file_id;
    uint32_t generation; /* stamped at submission */
    char path[1024];
    int64_t file_time; /* thumbnail: part of the cache key, as the catalog has it */
    int64_t file_size;
    int32_t edge;       /* thumbnail, develop; cache prefill: the larger edge */
    int32_t version;
    int32_t small_edge; /* cache prefill */
    int32_t serial;
    CATALOG *catalog; /* index: borrowed */
    int32_t task;       /* the task the job belongs to, 0 for none */
    int *cancel;        /* non-zero asks the work to stop; read with jobs_cell_get */
    int *progress;      /* thousandths of the item; written with jobs_cell_set */
    EDIT_PARAMS edit;   /* render, denoise preview: a copy */
    int32_t has_edit;
    char **sheet_frames; /* owned, each path too */
    uint64_t sheet_frame_count;
    char **frames; /* owned, each path too */
    uint64_t frame_count;
    /* render: the picture, base and proof stay the caller's until the result */
    RAW_IMAGE *render_picture;
    PIPE_IMAGE *render_base;
    int32_t render_serial;
    int32_t no_bitmap; /* the caller composes the bitmap itself */
    PROOF *proof;
    float preview_centre[2]; /* denoise preview: fractions of width and height */
    HDR_OPTIONS hdr_options; /* HDR merge and preview */
    int32_t with_options;    /* HDR: 1 to use hdr_options */
    int32_t silent;          /* set by a body whose job posts no result */
    /* batch work of tasks */
    EXPORT_SETTINGS export_settings;
    int32_t sequence, total, rating;
    GALLERY_SETTINGS gallery;
    SHEET_SETTINGS sheet;
    ALLEGRO_BITMAP *sheet_heading; /* lent by the task's batch */
    TIMELAPSE_SETTINGS timelapse;
    int64_t *tl_captured;          /* owned, one per frame */
    char encoder[32];
    int32_t timelapse_replace; /* the user confirmed replacing the output */
    char ffmpeg[1024];
    uint64_t shared;               /* back-up or move: length of the shared folder */
    int32_t move;
    IMPORT_SETTINGS import;
    char download_base[1024]; /* model download: replaces the catalogue's addresses */
    int32_t mask_role;
    STACK_OPTIONS stack_options;   /* stack, stack analysis */
    STACK_CALIB_SET calibration;   /* stack: the lists lent by the task's batch */
} JOB;

/* What a finished job hands back. Zero-filled; the worker fills the fields
   of its kind. */
typedef struct JOB_RESULT {
    int32_t kind;
    int32_t task;
    int64_t file_id;
    uint32_t generation;
    int32_t ok; /* 1 when the work succeeded */
    ALLEGRO_BITMAP *bitmap;
    int32_t code;
    char text[1024];
    uint32_t serial;
    RAW_IMAGE *picture; /* develop: the opened photograph */
    PIPE_IMAGE *image;
    PIPE_IMAGE *second_image;
    char message[256]; /* the reason or remark */
    double seconds;    /* denoise preview: the model's time */
    char device[32];   /* denoise preview: where the model ran */
    uint32_t render_serial;
    int32_t proofed; /* 1 when the bitmap went through the proof */
    PIPE_HISTOGRAM histogram;
    int32_t histogram_ok;
    int32_t hdr_code;                 /* HDR merge and preview: hdr_strerror's code */
    HDR_FRAME_RESULT hdr_frames[9];   /* one per frame, in the order given */
    uint64_t frame_count;             /* frames given */
    uint8_t *ghost_map;               /* HDR preview: the crop's ghost mask, owned */
    uint64_t reference;               /* HDR preview: index of the reference frame */
    float exposures[9];               /* HDR preview: each frame's recorded exposure */
    float preview_scale;              /* HDR preview: picture width over preview width */
    ARCHIVE_ITEM *archive_items;      /* back-up or move: owned */
    uint64_t archive_count;
    int32_t move;
    char **scan_paths;                /* import scan: owned, each path too */
    uint64_t scan_count;
    uint64_t scan_left;               /* import scan: pictures beyond what one import takes */
    int32_t handled, copied, already, failed; /* import copy */
    int32_t timelapse_code;
    int32_t substituted;              /* time-lapse: photographs shown by preview or black */
    int32_t timelapse_stills;         /* time-lapse: photographs given */
    int32_t timelapse_black;          /* time-lapse: photographs shown as black */
    char timelapse_black_path[4096];  /* time-lapse: the first of those */
    char timelapse_message[256];
    int32_t profiles_code;            /* camera profiles: camera_fetch's code and counts */
    uint32_t profiles_fetched, profiles_refused;
    char profiles_message[256];
    int32_t stack_code;               /* stack and stack analysis: stack_strerror's code */
    uint64_t stack_frame_count;       /* stack: frames given; analysis: frames in the source */
    uint64_t stack_frames_used;
    int32_t stack_mode;
    float *stack_quality;             /* analysis: one grade per frame, owned */
    uint64_t stack_reference;
    STACK_PLANE *stack_plane;         /* analysis: the reference's luma, owned */
    CULL_MEASURE cull;
    int32_t version;                  /* automatic corrections */
    EDIT_PARAMS *auto_edits;          /* automatic corrections: before and after, owned */
    int64_t edit_key;                 /* thumbnail: the edit key (0 for none) it was made for */
} JOB_RESULT;

/* 0, or -1 when already started or a pool cannot be made (nothing is left
   started then). Counts below 1 become 1. */
int jobs_init(int develop_workers, int file_workers);
/* Stops every pool in order, releasing unrun jobs, and frees the results
   still waiting in `queue` (may be null). */
void jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue);
/* Moves waiting jobs onto idle workers; the main loop calls it after every event. */
void jobs_pump(void);
/* The source results are posted on once started, else null. */
ALLEGRO_EVENT_SOURCE *jobs_event_source(void);
/* The result an event carries, or null for any other event. The caller frees it. */
JOB_RESULT *jobs_take_result(const ALLEGRO_EVENT *event);
/* Frees the result and everything it owns and nulls the caller's pointer;
   a receiver that keeps a member nulls it first. */
void jobs_result_free(JOB_RESULT **result);

uint32_t jobs_generation(void);
/* Starts a new generation (wrapping) and returns it; waiting thumbnail and
   index jobs of older generations are then dropped. */
uint32_t jobs_new_generation(void);
/* Jobs submitted and not yet finished; can reach 0 before the last result
   has left the event queue. */
int jobs_pending(void);
/* The same for one kind; 0 for a number that is not a kind. */
int jobs_running(int kind);
/* Thumbnails of one sort made so far (developed when non-zero, else taken
   from the file's preview), capped at INT32_MAX; their mean time in
   milliseconds through `mean` when not null. */
int jobs_thumb_time(int developed, double *mean);
void jobs_set_thumbs_developed(int developed);
/* 0 bilinear, 1 RCD, 2 AMaZE, for the loupe and for output. */
void jobs_set_demosaic(int view, int export_choice);

/* Submitters of the browsing, loupe and preview kinds: 0 when the job was
   taken, -1 when refused (nothing is left behind). Paths are copied, cut to
   1023 bytes. GUI thread. */
int jobs_submit_thumb(int64_t file_id, const char *path, int version, int64_t file_time, int64_t file_size,
                      int edge);
int jobs_submit_index(CATALOG *catalog, int64_t file_id, const char *path);
/* Keeps the larger edge as the job's edge and the smaller as its small edge. */
int jobs_submit_cache(int task, const char *path, int edge_a, int edge_b);
int jobs_submit_develop(int serial, const char *path, int edge);
int jobs_submit_develop_full(int serial, const char *path);
/* The edit is copied; picture, base and proof must live until the result. */
int jobs_submit_render(int serial, int render_serial, RAW_IMAGE *picture, PIPE_IMAGE *base,
                       const EDIT_PARAMS *edit, int no_bitmap, PROOF *proof);
/* The newest render of the open photograph: a render job of that generation
   with an older render serial, not yet started, is not developed. */
void jobs_render_newest(int serial, int render_serial);
/* The centre as fractions of the developed width and height. */
int jobs_submit_denoise_preview(const char *path, const EDIT_PARAMS *edit, float centre_x, float centre_y);
/* The HDR window's preview of 2 to 9 frames (paths copied), options copied
   (the defaults when null). Count 0 asks the worker to release the frames
   it keeps between previews, and gets no result; a preview whose serial is
   not the latest submitted is skipped without a result. */
int jobs_submit_hdr_preview(char *const *frames, size_t count, const HDR_OPTIONS *options, int serial);

/* A task cell shared with a worker: plain 32-bit words whose addresses travel
   in jobs, always read and written atomically. A null cell reads as 0. */
static inline int jobs_cell_get(const int *cell)
{
    return cell ? __atomic_load_n(cell, __ATOMIC_ACQUIRE) : 0;
}

static inline void jobs_cell_set(int *cell, int value)
{
    if (cell)
        __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}

#ifdef __cplusplus
}
#endif

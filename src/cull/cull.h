/* Culling: measures of one photograph (layout hash, brightness signature,
   sharpness, eyes) and the grouping of many into bursts and duplicates. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CULL_SIGNATURE 256

typedef struct CULL_MEASURE {
    uint64_t dhash;                     /* difference hash, first bit most significant */
    int8_t signature[CULL_SIGNATURE];   /* 16 x 16 brightness layout around its mean */
    float sharpness;
    float eye_openness;                 /* -1: not measured or no face */
    int eyes_measured;                  /* 1 when the eye model ran */
} CULL_MEASURE;

typedef struct CULL_FRAME {
    int64_t id;   /* catalog id; the second sort key */
    int64_t time; /* capture time, seconds since 1970; 0 unknown */
    CULL_MEASURE measure;
    int measured;
    /* written by cull_group */
    int group; /* -1: none */
    int best;
    int soft;
    float ratio; /* sharpness over the group best's */
    int closed_eyes;
} CULL_FRAME;

typedef struct CULL_GROUP {
    int burst;    /* 1: a member was joined by the burst rule; 0: duplicates */
    int count;
    int best;     /* index of the sharpest member in the frame array */
    int64_t time; /* earliest non-zero capture time of the members; 0 none */
} CULL_GROUP;

/* 0, or -1 with a message in `error` (optional, emptied first). */
int cull_measure(const char *path, CULL_MEASURE *measure, char *error, size_t error_size);

/* Groups the measured frames and writes every frame's grouping fields; the
   groups are a new array the caller frees (null when none). 0, or -1. Any
   thread: it keeps no state. */
int cull_group(CULL_FRAME *frames, size_t count, CULL_GROUP **groups, size_t *group_count);

/* Mean absolute difference of two signatures; 255 when either is null. */
float cull_difference(const CULL_MEASURE *a, const CULL_MEASURE *b);
/* Bits in which two hashes differ. */
int cull_distance(uint64_t a, uint64_t b);

#ifdef __cplusplus
}
#endif

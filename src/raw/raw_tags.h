/* Descriptive tags of any picture file (RAW, DNG, JPEG, PNG, TIFF): the facts
   LibRaw does not give, or gives only for RAWs. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "raw/raw_blocks.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RAW_TAGS {
    char artist[128];
    char copyright[256];
    char description[512];
    int has_gps;
    double latitude;  /* degrees, south negative */
    double longitude; /* degrees, west negative */
    double altitude;  /* metres, negative below the reference */
    int picture_style;
    int subsec;       /* milliseconds of the capture time, -1 unknown */
    char make[128];
    char model[128];
    char lens[128];
    char serial[128];
    float iso;
    float aperture;
    float shutter;
    float focal;
    int exposure_program;
    int metering_mode;
    int64_t timestamp; /* camera's local time read as local time; 0 unknown */
    uint32_t width;    /* from the container, 0 unknown */
    uint32_t height;
    int orientation;   /* EXIF Orientation 1-8 of the first directory that has one, 0 unknown */
    char *xmp;         /* owned, NUL-terminated */
    uint64_t xmp_len;
} RAW_TAGS;

/* 0 when LibRaw opened the file or any of its bytes were read, else -1.
   Free with raw_tags_free. */
int raw_read_tags(const char *path, RAW_TAGS *tags);
void raw_tags_free(RAW_TAGS *tags);
/* 1 for a null, empty or camera-default description. */
int raw_tags_boilerplate(const char *text);

/* The record's orientation code (`flip`, RAW_FLIP_MIRRORED in raw_open.h) of
   an EXIF Orientation; 0 for anything but 1-8. */
int raw_tags_flip(int orientation);
/* The same straight from a file's metadata, for pictures other than RAWs. */
int raw_tags_read_flip(const char *path);

/* The part of raw_read_tags that works on the file's metadata blocks:
   directories, picture size and the XMP packet. Fills only what is still
   empty. From bytes: the blocks of those bytes taken as a whole file. */
void raw_tags_from_blocks(const RAW_BLOCKS *found, RAW_TAGS *tags);
void raw_tags_from_bytes(const uint8_t *bytes, size_t length, RAW_TAGS *tags);
/* A text of a picture's metadata as UTF-8 in out (size bytes, cut between
   characters): valid UTF-8 as it is, anything else read as Latin-1. */
void raw_tags_text(char *out, size_t size, const char *text);

#ifdef __cplusplus
}
#endif

/* The metadata blocks of a picture file (EXIF directories, XMP packet): read
   where the file's structure puts them for a JPEG, a PNG or a TIFF, searched
   for in the first bytes of any other file (RAW containers). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RAW_TAGS_TIFF = 0, /* a TIFF stream, or a CR3 CMT1 box */
    RAW_TAGS_EXIF = 1, /* JPEG APP1 "Exif" payload or PNG eXIf chunk */
    RAW_TAGS_CMT2 = 2, /* CR3 EXIF directory */
    RAW_TAGS_CMT3 = 3, /* CR3 maker notes */
    RAW_TAGS_CMT4 = 4, /* CR3 GPS box, not read */
    RAW_TAGS_XMP = 5,  /* a JPEG's or PNG's XMP packet */
};

typedef struct RAW_TAGS_BLOCK {
    int kind;
    const uint8_t *data;
    uint64_t size;
} RAW_TAGS_BLOCK;

/* At most this many blocks, and this many bytes in all, of one file. */
#define RAW_BLOCKS_MAX 16
#define RAW_BLOCKS_MAX_BYTES (8u << 20)

typedef struct RAW_BLOCKS {
    uint8_t *bytes; /* owned; the blocks point into it */
    size_t length;
    RAW_TAGS_BLOCK blocks[RAW_BLOCKS_MAX];
    int count;
    int by_structure;       /* 1: JPEG, PNG or TIFF read by its structure */
    uint32_t width, height; /* from the structure (JPEG, PNG), 0 unknown */
    uint64_t file_size;
} RAW_BLOCKS;

/* 0 when the file could be opened (an empty one gives no block), -1 when
   not. Free with raw_blocks_free, also after a failure. */
int raw_blocks_read(const char *path, RAW_BLOCKS *out);
/* The same on bytes in memory, taken as the whole file. */
int raw_blocks_of_bytes(const uint8_t *bytes, size_t length, RAW_BLOCKS *out);
void raw_blocks_free(RAW_BLOCKS *blocks);

/* The search of other files: blocks found in the bytes, pointing into them,
   each running to the end of the bytes. */
int raw_tags_blocks(const uint8_t *bytes, size_t length, RAW_TAGS_BLOCK *blocks, int capacity);

#ifdef __cplusplus
}
#endif

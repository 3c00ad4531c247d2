/* Every metadata field found in a photograph file, as rows of group, name
   and value text for the metadata window. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define META_DUMP_MAX_ROWS 1024

typedef struct META_DUMP_ROW {
    char group[16]; /* "File", "IFD0", "EXIF", "GPS" or "XMP" */
    char name[64];  /* display name, "0x%04X" for an unnamed tag, or the XMP property */
    char value[256];
} META_DUMP_ROW;

typedef struct META_DUMP {
    META_DUMP_ROW *rows; /* room for META_DUMP_MAX_ROWS */
    uint64_t count;
    int32_t truncated; /* rows were dropped at the limit */
} META_DUMP;

/* 0, or -1 with the dump empty when it cannot begin (no path, no file, no
   memory). Parts of the file that cannot be read are simply missing. */
int meta_dump_read(const char *path, META_DUMP *dump);
void meta_dump_free(META_DUMP *dump);

/* Internal, exposed for the fuzz target: the directory rows of bytes in
   memory, appended to a dump whose rows are allocated. */
void _meta_dump_directories(const uint8_t *bytes, size_t length, META_DUMP *dump);

#ifdef __cplusplus
}
#endif

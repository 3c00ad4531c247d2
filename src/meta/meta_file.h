/* A photograph file's own metadata as a METADATA record: the embedded XMP
   packet first, then the TIFF artist, copyright and description tags for
   whatever the packet left empty. */
#pragma once

#include "meta/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 for a missing record or unreadable tags. The outputs (each may be
   null) start at rating -1, label 0 and milliseconds -1, meaning none. */
int meta_file_read(const char *path, METADATA *m, int *rating, int *label, int *msec);

#ifdef __cplusplus
}
#endif

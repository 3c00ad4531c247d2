/* The file of a merged result (an HDR merge, a stack): the reference frame's
   facts as its metadata, and a TIFF named after the first frame beside it. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "export/export_meta.h"
#include "pipe/pipe_image.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reference's sidecar metadata (defaults without one) and camera facts;
   `scratch` receives the sidecar's edit, which is not used. */
void export_result_meta(const RAW_IMAGE *ref, EXPORT_META *meta, EDIT_PARAMS *scratch);
/* Writes `image` as a TIFF of `bit_depth` named by `pattern` after
   `first_path`, in its folder, through an exclusive temporary renamed
   without replacing: a name taken meanwhile moves on to the next one. The
   name used goes to `written`; an export result code. */
int export_result_write(const PIPE_IMAGE *image, const RAW_IMAGE *ref, const char *first_path, const char *pattern,
                        int bit_depth, const EXPORT_META *meta, char *written, size_t size);

#ifdef __cplusplus
}
#endif

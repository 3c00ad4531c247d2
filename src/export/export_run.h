/* Exporting one photograph: open it, apply the automatic corrections its
   edit asks for, develop it at full size for the output colour space,
   resize, sharpen and stamp it, and write the file named by the pattern.
   The photograph and its sidecar are only read. Runs on the export worker;
   nothing survives a call. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "export/export_settings.h"
#include "pipe/pipe_image.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An export result code. `edit` null: the photograph's sidecar edit.
   `rating` -1 for none, `version` 0 for the photograph itself; `cancel`
   (may be null) stops the export at its next check with 5. On 0 the
   written path goes to `out_path` when it is given. */
int export_one(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int seq, int total,
               int rating, int version, const int *cancel, char *out_path, size_t out_size);

/* The same; on 0, `note` (may be null) holds a remark on the photograph
   ("name: what was wrong"), or the empty text. */
int export_one_noting(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int seq, int total,
                      int rating, int version, const int *cancel, char *out_path, size_t out_size, char *note,
                      size_t note_size);
/* The same opening and develop without a file: on 0 the finished image in
   *out (the caller frees it), null on any other code. */
int export_render(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, const int *cancel,
                  PIPE_IMAGE **out);

#ifdef __cplusplus
}
#endif

/* Output presets: named export settings kept as small JSON files in
   "outputs" of the user's settings folder, and the conversion of presets
   whose watermark lived in a block of its own. GUI thread. */
#pragma once

#include "export/export_settings.h"
#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OUTPUT_PRESET_OK 0
#define OUTPUT_PRESET_EBADNAME 1
#define OUTPUT_PRESET_ENOENT 2
#define OUTPUT_PRESET_EIO 3
#define OUTPUT_PRESET_EFORMAT 4

#define OUTPUT_PRESET_EXT ".vrel-output"

int output_preset_save(const char *name, const EXPORT_SETTINGS *settings);
/* On 4 the record is at the defaults. */
int output_preset_load(const char *name, EXPORT_SETTINGS *settings);
/* Pushes every preset name (new texts the list frees with free). */
int output_preset_list(LIST *names);
int output_preset_delete(const char *name);
/* 1 when the preset holds a watermark of the old form with something to
   stamp (logged at notice level), else 0. */
int output_preset_has_old_watermark(const char *name);

/* The preset's text (formatted JSON; the caller frees it), or null. */
char *output_preset_to_json(const EXPORT_SETTINGS *settings);
/* 0, or 4 for a text that is not an output preset (the record then at the
   defaults). The record comes back clamped. */
int output_preset_from_json(const char *text, EXPORT_SETTINGS *settings);
int output_preset_json_has_old_watermark(const char *text);
const char *output_preset_strerror(int code);

#ifdef __cplusplus
}
#endif

/* Sidecar files beside photographs, and the JSON coding of an edit that they,
   presets and snapshots share. */
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

#include "edit/edit_params.h"
#include "meta/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define SIDECAR_OK 0
#define SIDECAR_EARG 1
#define SIDECAR_ENOENT 2
#define SIDECAR_EIO 3
#define SIDECAR_EFORMAT 4
#define SIDECAR_ENEWER 5
#define SIDECAR_ENOMEM 6

/* The read limit, and so the write limit: the largest legal sidecar (every
   copy and snapshot holding an edit with every region, dab, layer and plug-in
   text at its longest) prints to about 25 MiB; the limit leaves room above it. */
#define SIDECAR_MAX_BYTES (48 * 1024 * 1024)
#define SIDECAR_PATH_SIZE 2048
#define SIDECAR_MAX_COPIES 32
#define SIDECAR_MAX_SNAPSHOTS 32
#define SIDECAR_NAME_SIZE 48

/* Called with the photograph's path after every successful write or removal. */
typedef void (*SIDECAR_WATCHER)(const char *photo_path, void *user);

int sidecar_schema_version(void);
const char *sidecar_strerror(int code);

/* photo_path + ".vrel"; 0, or 1 when an argument is missing or it does not fit. */
int sidecar_path(const char *photo_path, char *buf, size_t size);
int sidecar_exists(const char *photo_path);
void sidecar_set_watcher(SIDECAR_WATCHER watcher, void *user);

/* Version 0 and the stored metadata. A sidecar that exists but cannot be
   loaded (unreadable, too large, not ours, newer) is never replaced or
   removed by the writers: they answer its code and leave it as it is. */
int sidecar_read_all(const char *photo_path, EDIT_PARAMS *e, METADATA *m);
int sidecar_read(const char *photo_path, EDIT_PARAMS *e);
int sidecar_write_all(const char *photo_path, const EDIT_PARAMS *e, const METADATA *m);
int sidecar_write(const char *photo_path, const EDIT_PARAMS *e);
int sidecar_remove(const char *photo_path);

/* Virtual copies, numbered from 1; version 0 is the photograph's own edit. */
int sidecar_read_version(const char *photo_path, int version, EDIT_PARAMS *e, char *name, size_t name_size);
int sidecar_write_version(const char *photo_path, int version, const EDIT_PARAMS *e);
int sidecar_copies(const char *photo_path, int *ids, int capacity);
/* The same, with how the sidecar loaded: SIDECAR_OK, SIDECAR_ENOENT when
   there is none, else why it could not be read (and 0 copies were seen). */
int sidecar_copies_checked(const char *photo_path, int *ids, int capacity, int *code);
int sidecar_add_copy(const char *photo_path, int from_version, const char *name);
int sidecar_remove_copy(const char *photo_path, int version);

/* Snapshots, addressed by position. */
int sidecar_snapshots(const char *photo_path, char (*names)[SIDECAR_NAME_SIZE], int capacity);
int sidecar_add_snapshot(const char *photo_path, const char *name, const EDIT_PARAMS *e);
int sidecar_read_snapshot(const char *photo_path, int position, EDIT_PARAMS *e);
int sidecar_remove_snapshot(const char *photo_path, int position);

/* A whole sidecar text without versions and snapshots (caller frees). */
char *sidecar_to_json_all(const EDIT_PARAMS *e, const METADATA *m);
int sidecar_from_json_all(const char *text, EDIT_PARAMS *e, METADATA *m);

/* New JSON text holding only the format version and the edit (caller frees),
   or null. */
char *sidecar_to_json(const EDIT_PARAMS *e);
/* Reads an edit from such a text: the edit is reset, read and clamped. */
int sidecar_from_json(const char *text, EDIT_PARAMS *e);

/* One plug-in instance as a JSON object (caller owns it), or null. */
cJSON *sidecar_plugin_to_json(const EDIT_PLUGIN *slot);
/* 0 and the slot replaced; -1 and the slot untouched when the value is not an
   object with a non-empty "id". */
int sidecar_plugin_from_json(const cJSON *value, EDIT_PLUGIN *slot);

#ifdef __cplusplus
}
#endif

/* Where the program's files live: shipped resources, the user's settings,
   data and cache folders. Every call makes the folder it points into.
   Results: 0 with the path in `out`, or -1. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int vrel_paths_resource(char *out, size_t size, const char *name);
/* `name` in the program's own folder when it exists there; never taken from
   the working directory, and nothing is made. */
int vrel_paths_beside_program(char *out, size_t size, const char *name);
int vrel_paths_config(char *out, size_t size, const char *name);
/* A folder inside the settings folder, made when missing; no trailing slash. */
int vrel_paths_config_dir(char *out, size_t size, const char *name);
int vrel_paths_data(char *out, size_t size, const char *name);
int vrel_paths_cache_dir(char *out, size_t size, const char *name);
int vrel_paths_cache(char *out, size_t size, const char *name);

#ifdef __cplusplus
}
#endif

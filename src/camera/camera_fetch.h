/* Fetching a folder of camera profiles from a web address: the folder's
   "index.txt", then each ".vrel-camera" file it names, downloaded by the
   download program into the cache folder "profiles-fetch" and imported as
   the user's camera profiles. Only https:// and file:// addresses are taken;
   a GitHub repository address is turned into its raw-file folder. Fetches run
   one at a time. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAMERA_FETCH_MAX_NAMES 256

enum {
    CAMERA_FETCH_OK = 0,
    CAMERA_FETCH_BAD_ADDRESS = 1,
    CAMERA_FETCH_NO_PROGRAM = 2,
    CAMERA_FETCH_FAILED = 3,
    CAMERA_FETCH_TOO_MANY = 4,
};

/* Result code above. `cancel` (may be null) stops the fetch once non-zero;
   `message` (may be null with size 0) gets a text for the user on failure and
   is empty on success. */
int camera_fetch(const char *address, const int *cancel, int *imported, int *refused, char *message,
                 size_t message_size);
/* 1 with the folder address in `base`; 0 with a message (may be null). */
int camera_fetch_resolve(const char *address, char *base, size_t base_size, char *message, size_t message_size);
/* 1 for a list entry that may name a profile file. */
int camera_fetch_name_ok(const char *name);

#ifdef __cplusplus
}
#endif

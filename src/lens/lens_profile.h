/* The user's own lens profiles: ".vrel-lens" JSON files in the settings
   folder "lenses", each a lens correction tied optionally to a lens, a camera
   and ranges of focal length and aperture. Resolving picks the best own
   profile and falls back to the lensfun database. No state: every lookup reads
   the folder, so a save or delete counts from the next lookup on. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"
#include "orv_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LENS_PROFILE_NAME_SIZE 96
#define LENS_PROFILE_MAX_BYTES 65536

/* Caller-owned value record. Bounds of 0 or less mean "no bound". */
typedef struct LENS_PROFILE {
    char name[LENS_PROFILE_NAME_SIZE];   /* also the file name stem */
    char lens[LENS_PROFILE_NAME_SIZE];   /* empty: any lens */
    char camera[LENS_PROFILE_NAME_SIZE]; /* empty: any camera */
    float focal_min;
    float focal_max;
    float aperture_min;
    float aperture_max;
    EDIT_LENS correction;
} LENS_PROFILE;

enum {
    LENS_PROFILE_OK = 0,
    LENS_PROFILE_BAD_NAME = 1,
    LENS_PROFILE_NOT_FOUND = 2,
    LENS_PROFILE_IO = 3,
    LENS_PROFILE_FORMAT = 4,
};

/* Clears the record; the correction becomes the identity. */
void lens_profile_defaults(LENS_PROFILE *profile);
int lens_profile_save(const LENS_PROFILE *profile);
/* Clears the record first; its name is the requested one whatever the file says. */
int lens_profile_load(const char *name, LENS_PROFILE *profile);
int lens_profile_delete(const LENS_PROFILE *profile);
/* Appends the malloc'd stem of every profile (freed by the list's destructor). */
int lens_profile_list(LIST *names);

/* 0 to 100 from the names' letter and digit tokens; 0 when either has fewer
   than two tokens. */
int lens_name_similarity(const char *a, const char *b);
/* 1 when the similarity is at least 60. */
int lens_name_matches(const char *a, const char *b);
/* Fit score 1 to 10, 0 when the profile does not fit. Unknown focal length or
   aperture: 0 or less. */
int lens_profile_matches(const LENS_PROFILE *profile, const char *lens, const char *camera, float focal,
                         float aperture);
/* The best fitting profile, the first listed among equals. */
int lens_profile_find(const char *lens, const char *camera, LENS_PROFILE *out, float focal, float aperture);
/* An own profile, else the lensfun database. `name` (may be null with size 0)
   receives the profile's or the lens's name. */
int lens_profile_resolve(const char *make, const char *model, const char *lens, EDIT_LENS *out, char *name,
                         size_t name_size, float focal, float aperture);
/* Puts the correction and the profile name (null clears it) into the edit and
   clamps the edit. */
void lens_profile_apply(const EDIT_LENS *correction, const char *name, EDIT_PARAMS *e);
const char *lens_profile_strerror(int code);

#ifdef __cplusplus
}
#endif

/* The option records of the output side (an export, a contact sheet, a web
   gallery), the table of output formats, the output-sharpening presets, the
   export result codes, and the naming of output files.

   The records are plain values copied whole; each clamp function is the
   authority on its record's ranges. The name expander and the path builder
   are pure functions of their arguments, run on any worker with the
   caller's own buffers. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "edit/edit_params.h"
#include "meta/metadata.h"
#include "raw/raw_open.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Output format codes. */
#define EXPORT_JPEG 0
#define EXPORT_PNG 1
#define EXPORT_TIFF 2
#define EXPORT_WEBP 3
#define EXPORT_BMP 4
#define EXPORT_TARGA 5
#define EXPORT_PCX 6
#define EXPORT_FORMATS 7

/* Export result codes, shared by everything that writes a photograph or a sheet. */
#define EXPORT_OK 0
#define EXPORT_EARG 1
#define EXPORT_EREAD 2
#define EXPORT_EPIPE 3
#define EXPORT_EWRITE 4
#define EXPORT_ECANCEL 5
#define EXPORT_ENOMEM 6
#define EXPORT_EPLUGIN 7
#define EXPORT_ELEVELS 8 /* a RAW whose black level leaves no range below its white level */
#define EXPORT_EFOLDER 9 /* the output folder could not be made */

#define EXPORT_MAX_MARKS 4
#define EXPORT_FOLDER_SIZE 1024
#define EXPORT_NAME_SIZE 256

typedef struct EXPORT_SETTINGS {
    int format;
    int quality;
    int bit_depth;
    int jpeg_chroma;    /* 0 encoder default (4:2:0), 1 4:2:2, 2 4:4:4 */
    int jpeg_coding;    /* 0 baseline, 1 optimised tables, 2 progressive */
    int png_level;
    int tiff_deflate;
    int tiff_predictor;
    int resize;         /* 0 full size, 1 long edge, 2 percentage */
    int long_edge;
    int percent;
    int sharpen_for;    /* 0 off, 1 screen, 2 matte paper, 3 glossy paper */
    int sharpen_amount; /* 0 low, 1 standard, 2 high */
    char folder[EXPORT_FOLDER_SIZE];        /* empty: the photograph's folder */
    char subfolder[EXPORT_NAME_SIZE];       /* made inside the output folder */
    char name_pattern[EXPORT_NAME_SIZE];    /* empty: the photograph's own name */
    int overwrite;
    int ask_folder;
    int all_shown;
    int demosaic;       /* filled when queued, never stored in a preset */
    int gamut;          /* 0 sRGB, 1 Adobe RGB (1998), 2 Display P3, 3 ProPhoto RGB */
    EDIT_PLUGIN marks[EXPORT_MAX_MARKS];
    int mark_count;
    int skip_own_marks;
    int batch;          /* filled when queued, never stored: export_batch_open's number, 0 none */
} EXPORT_SETTINGS;

typedef struct SHEET_SETTINGS {
    int columns; /* 0: a squarish sheet */
    int cell;
    float background;
    char title[256];
    int format;
    int quality;
} SHEET_SETTINGS;

typedef struct GALLERY_SETTINGS {
    char title[256];
    int long_edge;
    int quality;
    int thumb_edge;
    int metadata;
} GALLERY_SETTINGS;

/* The naming context of one output file. */
typedef struct EXPORT_NAME_INFO {
    RAW_IMAGE *photo;
    int seq;                  /* position in the export, from 1 */
    int total;                /* 0: not given */
    const METADATA *metadata; /* may be null */
    int rating;               /* -1: none */
    int64_t time;             /* 0 or less: the photograph's own capture time */
    int version;              /* virtual-copy number; 0 is the photograph itself */
} EXPORT_NAME_INFO;

void export_settings_defaults(EXPORT_SETTINGS *s);
void export_settings_clamp(EXPORT_SETTINGS *s);
void sheet_settings_defaults(SHEET_SETTINGS *s);
void sheet_settings_clamp(SHEET_SETTINGS *s);
void gallery_settings_defaults(GALLERY_SETTINGS *s);
void gallery_settings_clamp(GALLERY_SETTINGS *s);

const char *export_format_name(int format);
/* With its dot; ".jpg" for an unknown code. */
const char *export_format_extension(int format);
int export_format_has_quality(int format);
int export_format_has_depth(int format);
int export_format_has_metadata(int format);
int export_format_has_profile(int format);
/* The format of a file name by its extension, any case; `fallback` otherwise. */
int export_format_of_path(const char *path, int fallback);
/* File-dialog patterns of every format, lower and upper case, then "*". */
const char *export_format_patterns(void);

const char *export_sharpen_name(int target);
/* 1 with the preset's values when sharpening is on; 0 and nothing written
   otherwise. Any output may be null. */
int export_sharpen_params(const EXPORT_SETTINGS *s, float *radius, float *amount, float *threshold);

const char *export_strerror(int code);

void export_name_info_init(EXPORT_NAME_INFO *info, RAW_IMAGE *photo, int seq);
/* Expands a name pattern into a file name (never a path: separators and
   other characters file systems treat specially become "_"); 0, or -1 when
   an argument is missing or the result does not fit. */
int export_expand_name_info(const char *pattern, const EXPORT_NAME_INFO *info, char *out, size_t size);
int export_expand_name(const char *pattern, RAW_IMAGE *photo, int seq, char *out, size_t size);

/* The output path of one file, its folder created; 0, 1 (bad argument, a
   subfolder leading out of the output folder, a name that does not fit) or
   4 (no folder, no free name). The photograph itself is never the answer,
   even with `overwrite`. */
int export_target_path(const EXPORT_SETTINGS *s, const EXPORT_NAME_INFO *info, char *path, size_t size);
/* The system's reason ("Not a directory") the last output folder this
   thread asked for could not be made; "" once one was. */
const char *export_folder_error(void);
/* As export_target_path, trying candidates from `from` on (0 the plain name,
   N the name with "-N"); `taken` (may be null) receives the candidate given.
   Nothing holds a name once chosen: a writer that finds it taken when it
   creates the file asks again from *taken + 1. */
int export_target_path_from(const EXPORT_SETTINGS *s, const EXPORT_NAME_INFO *info, int from, char *path,
                            size_t size, int *taken);

#ifdef __cplusplus
}
#endif

/* File-name extensions the program recognises and the format code of each. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    IMG_FORMAT_UNKNOWN = 0, /* no or unknown extension: offered to the RAW decoder */
    IMG_FORMAT_RAW = 1,
    IMG_FORMAT_JPEG = 2,
    IMG_FORMAT_PNG = 3,
    IMG_FORMAT_TIFF = 4,
    IMG_FORMAT_WEBP = 5,
    IMG_FORMAT_BMP = 6,
    IMG_FORMAT_TARGA = 7,
    IMG_FORMAT_PCX = 8,
    IMG_FORMAT_FITS = 9,
};

/* Format code of a path by the text after its last "."; 0 when none matches. */
int img_format_of(const char *path);
int img_format_is_raw(int format);
int img_format_count(void);
/* Extension of table row `index`, or NULL past the end. */
const char *img_format_extension(int index);
/* "*.cr2;*.CR2;...;*" built once; GUI thread only. */
const char *img_format_patterns(void);

#ifdef __cplusplus
}
#endif

/* Frame sources over picture files and images in memory, the shared read
   path with its size check, planes, luma and the lens vignetting division. */
#include "stack/stack_source.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "edit/edit_params.h"
#include "lens/lens_profile.h"
#include "orv_log.h"
#include "pipe/pipe_develop.h"
#include "pipe/st_lens.h"
#include "raw/img_fits.h"
#include "raw/img_formats.h"
#include "raw/img_open.h"
#include "stack/stack_options.h"

namespace {

// Lets the stacker read frames in one way whatever they come from: a source carries a table of
// operations, and the public read calls go through it. Picture files are opened and developed on
// demand from copied paths, while images in memory are borrowed and copied out on each read. Reads
// of developed images pass through read_checked, where the first success fixes the source's size
// and later frames must match it; mosaic reads skip that check. Images, planes and descriptions
// handed out belong to the caller. The remembered size is plain shared state without a lock.
void copy_cut(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src ? src : "");
}

/* ---------------------------------------------------------- picture files */

PIPE_IMAGE *develop(const RAW_IMAGE *pic, const char *path, unsigned demosaic, int *code)
{
    int status = 0;
    PIPE_IMAGE *image = pipe_develop_base_with(pic, 1, (int)demosaic, &status);
    // An image returned with a non-zero status is thrown away too. The description stays with the
    // caller, who frees it.
    if (!image || status != 0) {
        pipe_image_free(&image);
        orv_log(LOG_ERR, "stack: %s could not be developed", path);
        *code = STACK_EMEMORY;
        return nullptr;
    }
    return image;
}

// Picks a reader by format: a FITS mosaic and a RAW file are demosaiced here, while other
// pictures, including FITS files without a mosaic, arrive as finished images from img_open.
PIPE_IMAGE *files_read(STACK_SOURCE *source, size_t index, int *code, RAW_IMAGE **raw)
{
    const char *path = source->paths[index];
    int kind = img_format_of(path);
    RAW_IMAGE *pic = nullptr;
    PIPE_IMAGE *image = nullptr;
    int rc = 0;
    if (kind == IMG_FORMAT_FITS && img_fits_is_mosaic(path)) {
        pic = img_fits_read_mosaic(path, &rc);
        if (!pic) {
            orv_log(LOG_ERR, "stack: %s: %s", path, img_strerror(rc));
            *code = STACK_EDECODE;
            return nullptr;
        }
        /* A telescope's frame has no lens profile: never devignetted. */
        image = develop(pic, path, source->demosaic, code);
    } else if (kind == IMG_FORMAT_RAW || kind == IMG_FORMAT_UNKNOWN) {
        // Files of unknown format are tried as RAW too, so their errors come from the RAW reader.
        pic = raw_open(path, &rc);
        if (!pic) {
            orv_log(LOG_ERR, "stack: %s: %s", path, raw_strerror(rc));
            *code = STACK_EDECODE;
            return nullptr;
        }
        image = develop(pic, path, source->demosaic, code);
        if (image && source->devignette) {
            // 0 means no correction was made, which is fine; only a negative result, a failed
            // allocation, drops the frame.
            int d = stack_devignette(image, nullptr, pic);
            if (d < 0) {
                // This relies on the free clearing the pointer, so that the shared exit below sees
                // a null image and releases the description.
                pipe_image_free(&image);
                *code = STACK_EMEMORY;
            }
        }
    } else {
        pic = img_open(path, &image, &rc);
        if (!pic || !image) {
            // Either half may be missing, so both are released. A missing result without an error
            // code is logged as a read error.
            raw_image_free(&pic);
            pipe_image_free(&image);
            orv_log(LOG_ERR, "stack: %s: %s", path, img_strerror(rc ? rc : IMG_ERR_READ));
            *code = STACK_EDECODE;
            return nullptr;
        }
    }
    // Shared exit for a failed development or devignetting; the code has been set by then.
    if (!image) {
        raw_image_free(&pic);
        return nullptr;
    }
    if (raw)
        *raw = pic;
    else
        raw_image_free(&pic);
    return image;
}

// Gives the undeveloped mosaic. STACK_ENOTRAW means the file has none, STACK_EDECODE that it could
// not be read. Devignetting is not applied on this path.
RAW_IMAGE *files_read_raw(STACK_SOURCE *source, size_t index, int *code)
{
    const char *path = source->paths[index];
    int kind = img_format_of(path);
    int rc = 0;
    if (kind == IMG_FORMAT_FITS) {
        RAW_IMAGE *pic = img_fits_read_mosaic(path, &rc);
        // A FITS file is not tested for a mosaic first: the reader's "unsupported" answer is taken
        // to mean there is none.
        if (!pic)
            *code = rc == IMG_ERR_UNSUPPORTED ? STACK_ENOTRAW : STACK_EDECODE;
        return pic;
    }
    if (kind != IMG_FORMAT_RAW && kind != IMG_FORMAT_UNKNOWN) {
        *code = STACK_ENOTRAW;
        return nullptr;
    }
    RAW_IMAGE *pic = raw_open(path, &rc);
    if (!pic) {
        orv_log(LOG_ERR, "stack: %s: %s", path, raw_strerror(rc));
        *code = STACK_EDECODE;
        return nullptr;
    }
    // A file can open as RAW and still carry no mosaic.
    if (!pic->bayer) {
        raw_image_free(&pic);
        *code = STACK_ENOTRAW;
        return nullptr;
    }
    return pic;
}

void files_release(STACK_SOURCE *source)
{
    if (!source->paths)
        return;
    // Relies on count matching the paths array; stack_source_files lowers it when copying stops
    // midway.
    for (size_t i = 0; i < source->count; i++)
        ORV_FREE(source->paths[i]);
    free(source->paths);
    source->paths = nullptr;
}

const STACK_SOURCE_OPS files_backend = {files_read, files_read_raw, files_release};

/* ------------------------------------------------------- images in memory */

PIPE_IMAGE *frames_read(STACK_SOURCE *source, size_t index, int *code, RAW_IMAGE **)
{
    // The pixels are copied because callers free what they read, while the originals belong to
    // whoever made the source. The description argument is ignored, so a caller asking for one
    // gets null along with success.
    const PIPE_IMAGE *from = source->frames[index];
    PIPE_IMAGE *image = pipe_image_new(from->width, from->height);
    if (!image) {
        *code = STACK_EMEMORY;
        return nullptr;
    }
    memcpy(image->rgb, from->rgb, (size_t)from->width * from->height * 3 * sizeof(float));
    memcpy(image->wb_applied, from->wb_applied, sizeof image->wb_applied);
    return image;
}

RAW_IMAGE *frames_read_raw(STACK_SOURCE *, size_t, int *code)
{
    *code = STACK_ENOTRAW;
    return nullptr;
}

// Nothing to free: the array and its images are borrowed.
void frames_release(STACK_SOURCE *) {}

const STACK_SOURCE_OPS frames_backend = {frames_read, frames_read_raw, frames_release};

/* ------------------------------------------------------------ shared read */

/* Steps common to every read: arguments, the backend, the size check. */
int read_checked(STACK_SOURCE *source, size_t index, PIPE_IMAGE **image, RAW_IMAGE **raw)
{
    if (!source || index >= source->count)
        return STACK_EARG;
    int code = 0;
    RAW_IMAGE *pic = nullptr;
    // The backend is given a place for the description only if the caller wants it; otherwise it
    // frees the description itself.
    PIPE_IMAGE *img = source->ops->read(source, index, &code, raw ? &pic : nullptr);
    if (!img) {
        raw_image_free(&pic);
        // A backend that fails without setting a code is reported as a decode error, so a failure
        // can't look like success.
        return code ? code : STACK_EDECODE;
    }
    // The first frame read successfully sets the size, whatever its index. If frame 3 comes first
    // at 4000x3000, frame 0 at 3000x4000 then gives STACK_ESIZE.
    if (!source->size_known) {
        source->width = img->width;
        source->height = img->height;
        source->size_known = 1;
    } else if (img->width != source->width || img->height != source->height) {
        orv_log(LOG_ERR, "stack: frame %zu is %ux%u, the stack is %ux%u", index, img->width, img->height,
                source->width, source->height);
        pipe_image_free(&img);
        raw_image_free(&pic);
        return STACK_ESIZE;
    }
    *image = img;
    if (raw)
        *raw = pic;
    return STACK_OK;
}

} // namespace

// The text must not be null, as its length is taken at once. The caller owns the copy.
extern "C" char *stack_copy_text(const char *text)
{
    size_t n = strlen(text) + 1;
    char *__local_strdup_str = nullptr;
    ORV_CALLOC(__local_strdup_str, n, char);
    if (!__local_strdup_str) {
        orv_log(LOG_ERR, "Couldn't allocate %d byte for duplicating \"%s\"", (int)n, text);
        return nullptr;
    }
    memcpy(__local_strdup_str, text, n);
    return __local_strdup_str;
}

// The data passes to the source only on success; after a null result the caller still has to free
// it. The zeroed struct starts with its size unknown.
extern "C" STACK_SOURCE *stack_source_new(const STACK_SOURCE_OPS *ops, size_t count, void *data)
{
    if (!ops || count == 0)
        return nullptr;
    STACK_SOURCE *src = nullptr;
    ORV_CALLOC(src, 1, STACK_SOURCE);
    ORV_ASSERT(src, nullptr);
    src->ops = ops;
    src->count = count;
    src->data = data;
    return src;
}

extern "C" STACK_SOURCE *stack_source_files(char **paths, size_t count, int demosaic)
{
    if (!paths || count == 0)
        return nullptr;
    // Checked before allocating, so a null entry needs no cleanup.
    for (size_t i = 0; i < count; i++)
        if (!paths[i])
            return nullptr;
    STACK_SOURCE *src = stack_source_new(&files_backend, count, nullptr);
    if (!src)
        return nullptr;
    ORV_CALLOC(src->paths, count, char *);
    if (!src->paths) {
        free(src);
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        src->paths[i] = stack_copy_text(paths[i]);
        if (!src->paths[i]) {
            // Cuts the count to the copies made, so the release walks just those: a failure at
            // index 2 frees entries 0 and 1.
            src->count = i;
            stack_source_free(&src);
            return nullptr;
        }
    }
    // Values outside 0 to 2 become 2 here, whereas the SER source falls back to 1.
    src->demosaic = demosaic >= 0 && demosaic <= 2 ? (unsigned)demosaic : 2u;
    return src;
}

extern "C" STACK_SOURCE *stack_source_frames(PIPE_IMAGE **images, size_t count)
{
    if (!images || count == 0)
        return nullptr;
    for (size_t i = 0; i < count; i++)
        if (!images[i] || images[i]->width == 0 || images[i]->height == 0 || !images[i]->rgb)
            return nullptr;
    STACK_SOURCE *src = stack_source_new(&frames_backend, count, nullptr);
    // Keeps the caller's array itself, so the array and the images must outlive the source.
    if (src)
        src->frames = images;
    return src;
}

extern "C" void stack_source_free(STACK_SOURCE **source)
{
    if (!source || !*source)
        return;
    // The backend releases what the source holds before the struct goes. The caller's pointer is
    // then cleared, so a second call does nothing.
    if ((*source)->ops->release)
        (*source)->ops->release(*source);
    free(*source);
    *source = nullptr;
}

extern "C" size_t stack_source_count(const STACK_SOURCE *source)
{
    return source ? source->count : 0;
}

extern "C" const char *stack_source_name(const STACK_SOURCE *source, size_t index)
{
    // Sources without paths, such as SER files and images in memory, give an empty string. A
    // returned path belongs to the source and ends with it.
    if (!source || !source->paths || index >= source->count || !source->paths[index])
        return "";
    return source->paths[index];
}

extern "C" void stack_source_set_devignette(STACK_SOURCE *source, int on)
{
    // Takes effect in later reads, and only in the RAW branch of files_read.
    if (source)
        source->devignette = on != 0;
}

extern "C" int stack_source_read(STACK_SOURCE *source, size_t index, PIPE_IMAGE **image)
{
    if (!image)
        return STACK_EARG;
    *image = nullptr;
    return read_checked(source, index, image, nullptr);
}

extern "C" int stack_source_read_with(STACK_SOURCE *source, size_t index, PIPE_IMAGE **image, RAW_IMAGE **raw)
{
    if (raw)
        *raw = nullptr;
    if (!image)
        return STACK_EARG;
    *image = nullptr;
    return read_checked(source, index, image, raw);
}

// Reads the full colour frame, reduces it to one plane and frees the colour image whether or not
// the plane could be allocated.
extern "C" int stack_source_read_luma(STACK_SOURCE *source, size_t index, STACK_PLANE **luma)
{
    if (!luma)
        return STACK_EARG;
    *luma = nullptr;
    PIPE_IMAGE *image = nullptr;
    int code = read_checked(source, index, &image, nullptr);
    if (code != STACK_OK)
        return code;
    *luma = stack_luma(image);
    pipe_image_free(&image);
    return *luma ? STACK_OK : STACK_EMEMORY;
}

extern "C" int stack_source_read_raw(STACK_SOURCE *source, size_t index, RAW_IMAGE **raw)
{
    if (!raw)
        return STACK_EARG;
    *raw = nullptr;
    if (!source || index >= source->count)
        return STACK_EARG;
    // Calls the backend directly, so the size is neither checked nor remembered; callers mixing
    // mosaics must compare sizes themselves.
    int code = 0;
    *raw = source->ops->read_raw(source, index, &code);
    if (!*raw)
        return code ? code : STACK_EDECODE;
    return STACK_OK;
}

extern "C" int stack_source_size(STACK_SOURCE *source, unsigned *width, unsigned *height)
{
    if (!source || !width || !height)
        return STACK_EARG;
    if (!source->size_known) {
        if (source->count == 0)
            return STACK_EARG;
        // An unknown size costs a full read of frame 0, whose pixels are dropped. The outputs are
        // left untouched on failure, and later calls answer from the remembered size.
        PIPE_IMAGE *image = nullptr;
        int code = read_checked(source, 0, &image, nullptr);
        pipe_image_free(&image);
        if (code != STACK_OK)
            return code;
    }
    *width = source->width;
    *height = source->height;
    return STACK_OK;
}

extern "C" STACK_PLANE *stack_plane_new(unsigned width, unsigned height)
{
    if (width == 0 || height == 0) {
        orv_log(LOG_ERR, "stack: refusing a %ux%u plane", width, height);
        return nullptr;
    }
    STACK_PLANE *plane = nullptr;
    ORV_CALLOC(plane, 1, STACK_PLANE);
    if (!plane)
        return nullptr;
    // The product is formed in size_t so large planes don't wrap at 32 bits; the values start at
    // zero.
    ORV_CALLOC(plane->v, (size_t)width * height, float);
    if (!plane->v) {
        orv_log(LOG_ERR, "stack: cannot allocate a %ux%u plane", width, height);
        free(plane);
        return nullptr;
    }
    plane->width = width;
    plane->height = height;
    return plane;
}

extern "C" void stack_plane_free(STACK_PLANE **plane)
{
    if (!plane || !*plane)
        return;
    ORV_FREE((*plane)->v);
    free(*plane);
    *plane = nullptr;
}

extern "C" STACK_PLANE *stack_luma(const PIPE_IMAGE *img)
{
    ORV_ASSERT(img, nullptr);
    STACK_PLANE *plane = stack_plane_new(img->width, img->height);
    if (!plane)
        return nullptr;
    const float *p = img->rgb;
    size_t n = (size_t)img->width * img->height;
    // The weights add up to 1, so a neutral pixel keeps its value: (0.8, 0.4, 0.2) gives 0.2 + 0.2
    // + 0.05 = 0.45.
    for (size_t i = 0; i < n; i++, p += 3)
        plane->v[i] = 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2];
    return plane;
}

// Corrects the image, the plane or both in place; either may be null. Gives 1 when something was
// corrected, 0 when nothing was, and -1 when memory ran out, by which time the plane may already
// have been changed.
extern "C" int stack_devignette(PIPE_IMAGE *image, STACK_PLANE *plane, const RAW_IMAGE *raw)
{
    if (!raw || !raw->bayer)
        return 0;
    EDIT_LENS lens;
    if (lens_profile_resolve(raw->make, raw->model, raw->lens, &lens, nullptr, 0, raw->focal, raw->aperture) !=
        LENS_PROFILE_OK)
        return 0;
    // A profile with zero vignetting terms would change nothing, so the work is skipped.
    if (lens.vignetting[0] == 0.0f && lens.vignetting[1] == 0.0f && lens.vignetting[2] == 0.0f)
        return 0;
    int result = 0;
    if (plane && plane->v && st_lens_falloff_plane(plane->v, (int)plane->width, (int)plane->height, &lens) == 0)
        result = 1;
    if (image) {
        EDIT_PARAMS *params;
        ORV_CALLOC(params, 1, EDIT_PARAMS);
        if (!params)
            return -1;
        // The defaults come first because they would overwrite the two settings below.
        edit_params_defaults(params);
        params->vignetting = 0.0f;
        params->lens = lens;
        if (st_lens_vignetting(image, params) == 0)
            result = 1;
        free(params);
    }
    return result;
}

extern "C" RAW_IMAGE *stack_describe_frame(const char *path, unsigned width, unsigned height)
{
    ORV_ASSERT(path, nullptr);
    RAW_IMAGE *raw = nullptr;
    ORV_CALLOC(raw, 1, RAW_IMAGE);
    if (!raw)
        return nullptr;
    raw->width = width;
    raw->height = height;
    // Unit multipliers and an identity matrix make the colour conversion neutral, for frames that
    // bring no camera calibration. The other fields stay zero, so there is no mosaic until a
    // caller attaches one.
    for (int i = 0; i < 4; i++)
        raw->cam_mul[i] = 1.0f;
    for (int i = 0; i < 3; i++)
        raw->rgb_cam[i][i] = 1.0f;
    // The name is the part after the last slash, "b.ser" for "/a/b.ser", or the whole path when
    // there is none. Both texts are cut to fit their fields.
    const char *slash = strrchr(path, '/');
    copy_cut(raw->name, sizeof raw->name, slash ? slash + 1 : path);
    copy_cut(raw->path, sizeof raw->path, path);
    return raw;
}

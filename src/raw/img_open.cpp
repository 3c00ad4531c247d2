/* Picture opening: RAWs through the RAW decoder and the base develop, other
   pictures into linear float RGB with sRGB primaries. */
#include "raw/img_open.h"

#include <allegro5/allegro.h>
#include <lcms2.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "orv_files.h"
#include "orv_icc.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_output.h"
#include "raw/img_bitmap.h"
#include "raw/img_fits.h"
#include "raw/img_formats.h"
#include "raw/raw_tags.h"

namespace {

// Opens a picture file and hands back its pixels together with a RAW_IMAGE of facts about it. The
// extension picks the route: RAW and unknown ones go through open_raw, the rest through img_open,
// which loads by format, converts from an embedded profile and then fills the facts from the
// file's tags. img_open_any and img_open_small sit above both routes and turn failure codes into
// text. Shared state is the pair of ICC settings, read during the conversion and so to be set
// before opening, and an sRGB table built on first use.
std::atomic<int> icc_intent{0};
// Relaxed ordering is enough for the two settings: each is a plain number that no other data
// depends on, and a change affects conversions that read it afterwards.
std::atomic<int> icc_bpc{0};

constexpr int srgb_entries = 1024;
float srgb_table[srgb_entries];
// The table's contents may be read once this is 2; the state moves from 0 to 1 to 2 and does not
// go back.
std::atomic<int> srgb_state{0}; /* 0 not built, 1 being built, 2 ready */

// Builds the table once, whichever thread comes first. The release store of 2 pairs with the
// acquire loads, so a thread that sees 2 also sees the finished entries.
void srgb_table_ready()
{
    if (srgb_state.load(std::memory_order_acquire) == 2)
        return;
    // One thread wins the change from 0 to 1 and fills the table; the others fail the exchange and
    // wait below until the state is 2.
    int expected = 0;
    if (srgb_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        for (int i = 0; i < srgb_entries; i++) {
            double v = (double)i / (srgb_entries - 1);
            srgb_table[i] = (float)(v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4));
        }
        srgb_state.store(2, std::memory_order_release);
        return;
    }
    while (srgb_state.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
}

const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The name is limited through orv_str_utf8_cut with 180, so that a long name leaves room for the
// reason. A missing or zero-sized buffer is accepted and nothing is written.
void put_message(char *msg, size_t size, const char *name, const char *text)
{
    if (msg && size)
        snprintf(msg, size, "%.*s: %s", orv_str_utf8_cut(name, 180), name, text);
}

/* JPEG through libjpeg; PNG, WebP, BMP, Targa, PCX through Allegro's image loader. */
PIPE_IMAGE *load_bitmap(const char *path, int *code, int *ended_early)
{
    if (!al_is_system_installed()) {
        orv_log(LOG_ERR, "%s: the bitmap loader is not set up", path);
        *code = IMG_ERR_READ;
        return NULL;
    }
    /* Unpremultiplied: alpha is dropped, never composited into the colours. */
    ALLEGRO_BITMAP *bmp = img_bitmap_load_noting(path, ALLEGRO_NO_PREMULTIPLIED_ALPHA, ended_early);
    if (!bmp) {
        *code = IMG_ERR_READ;
        return NULL;
    }
    const int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    // A NULL lock below stands for three cases: a size that is not positive, a failed allocation
    // and a failed lock. They share one cleanup and are reported as a memory error.
    PIPE_IMAGE *img = w > 0 && h > 0 ? pipe_image_new((uint32_t)w, (uint32_t)h) : NULL;
    // This format guarantees the byte order red, green, blue, alpha in memory on every platform,
    // which is what the src[0] to src[2] reads below rely on.
    ALLEGRO_LOCKED_REGION *lock =
        img ? al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY) : NULL;
    if (!lock) {
        pipe_image_free(&img);
        al_destroy_bitmap(bmp);
        *code = IMG_ERR_MEMORY;
        return NULL;
    }
    // An 8-bit channel has 256 possible values, so decoding them once here replaces three table
    // interpolations a pixel.
    float lut[256];
    for (int i = 0; i < 256; i++)
        lut[i] = img_srgb_decode((float)i / 255.0f);
    for (int y = 0; y < h; y++) {
        // The pitch may be negative when rows are stored bottom up, hence the signed
        // multiplication.
        const uint8_t *src = (const uint8_t *)lock->data + (ptrdiff_t)y * lock->pitch;
        float *dst = img->rgb + (size_t)y * (size_t)w * 3;
        for (int x = 0; x < w; x++, src += 4, dst += 3) {
            dst[0] = lut[src[0]];
            dst[1] = lut[src[1]];
            dst[2] = lut[src[2]];
        }
    }
    al_unlock_bitmap(bmp);
    al_destroy_bitmap(bmp);
    return img;
}

PIPE_IMAGE *open_tiff(const char *path, int *code, int *float_samples)
{
    FILE *f = orv_file_fopen_regular(path);
    if (!f) {
        *code = IMG_ERR_READ;
        return NULL;
    }
    PIPE_IMAGE *img = read_tiff(f, path, code, float_samples);
    fclose(f);
    return img;
}

/* A colour-filter mosaic is developed like a RAW, at full size with RCD;
   anything else is read as planes. */
PIPE_IMAGE *open_fits(const char *path, int *code)
{
    // The mosaic test comes first because the two kinds need different readers: a mosaic still has
    // to be demosaiced, planes are already a picture.
    if (!img_fits_is_mosaic(path))
        return img_fits_read(path, code);
    RAW_IMAGE *mosaic = img_fits_read_mosaic(path, code);
    if (!mosaic)
        return NULL;
    int status = 0;
    PIPE_IMAGE *img = pipe_develop_base_with(mosaic, 1, PIPE_DEMOSAIC_RCD, &status);
    raw_image_free(&mosaic);
    if (!img)
        *code = IMG_ERR_MEMORY;
    return img;
}

// What the parallel row workers share. They read it without locking and write to separate rows of
// the image.
struct ProfileRun {
    PIPE_IMAGE *image;
    cmsHTRANSFORM transform;
    int float_samples;
};

// Handles rows first to end - 1 in place; input and output have the same float RGB layout, so one
// row serves as both.
void profile_rows(uint64_t first, uint64_t end, void *user)
{
    const ProfileRun *run = (const ProfileRun *)user;
    const uint32_t width = run->image->width;
    for (uint64_t y = first; y < end; y++) {
        float *row = run->image->rgb + y * width * 3;
        /* Integer pictures were decoded as sRGB; the profile wants the stored
           values back. Float samples are the stored values already, and must
           keep what lies above 1. */
        if (!run->float_samples)
            for (uint32_t i = 0; i < width * 3; i++)
                row[i] = pipe_output_encode_srgb(row[i]);
        cmsDoTransform(run->transform, row, row, width);
    }
}

// Converts the pixels in place to linear light with sRGB primaries. A file without a usable
// profile is left as loaded, so this step cannot make an open fail.
void apply_embedded_profile(const char *path, PIPE_IMAGE *image, int float_samples)
{
    uint8_t *icc = NULL;
    size_t icc_len = 0;
    if (orv_icc_from_file(path, &icc, &icc_len) != 1)
        return;
    cmsHPROFILE source = cmsOpenProfileFromMem(icc, (cmsUInt32Number)icc_len);
    if (!source) {
        free(icc);
        return;
    }
    char description[128] = "";
    cmsGetProfileInfoASCII(source, cmsInfoDescription, "en", "US", description, sizeof description);
    description[sizeof description - 1] = '\0';
    // A profile that is not RGB does not fit three-channel pixels. One whose description contains
    // "sRGB" needs no conversion, because the loaders have already decoded integer samples with
    // that curve.
    if (cmsGetColorSpace(source) != cmsSigRgbData || strstr(description, "sRGB")) {
        cmsCloseProfile(source);
        free(icc);
        return;
    }
    // The target has the sRGB primaries and its D65 white point but a gamma of 1.0, so the
    // transform delivers linear values and no decoding step follows it.
    const cmsCIExyY white = {0.3127, 0.329, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *linear = cmsBuildGamma(NULL, 1.0);
    cmsHPROFILE target = NULL;
    cmsHTRANSFORM transform = NULL;
    if (linear) {
        cmsToneCurve *curves[3] = {linear, linear, linear};
        target = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    if (target) {
        int intent = icc_intent.load(std::memory_order_relaxed);
        // Without the one-pixel cache the transform holds no state that changes while it runs,
        // which lets the workers of orv_parallel_for share it.
        cmsUInt32Number flags = cmsFLAGS_NOCACHE;
        if (icc_bpc.load(std::memory_order_relaxed))
            flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
        transform = cmsCreateTransform(source, TYPE_RGB_FLT, target, TYPE_RGB_FLT,
                                       (cmsUInt32Number)intent, flags);
    }
    if (transform) {
        // The run lives on this stack frame and the transform is deleted right after the loop, so
        // the workers must have finished when orv_parallel_for returns.
        ProfileRun run{image, transform, float_samples};
        orv_parallel_for(0, image->height, 16, profile_rows, &run);
        orv_log(LOG_NOTICE, "%s: converted from its embedded profile, %s", path,
                description[0] ? description : "unnamed");
        cmsDeleteTransform(transform);
    } else {
        orv_log(LOG_ERR, "%s: its embedded profile could not be used, read as sRGB", path);
    }
    if (target)
        cmsCloseProfile(target);
    if (linear)
        cmsFreeToneCurve(linear);
    cmsCloseProfile(source);
    free(icc);
}

/* Cut to size - 1 bytes. */
void copy_text(char *dst, size_t size, const char *src)
{
    // The size must be at least 1, since size - 1 would wrap at 0. A NULL source gives an empty
    // string.
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// Fills a freshly zeroed record from the picture and its tags. If the tags cannot be read, the
// fields they would supply keep their zeros and the open still succeeds.
void fill_facts(RAW_IMAGE *raw, const char *path, const PIPE_IMAGE *image, int format)
{
    raw->width = image->width;
    raw->height = image->height;
    raw->bayer = NULL;
    // Ones on the diagonal of a zeroed matrix make it the identity: the pixels already have their
    // final primaries and need no camera matrix.
    raw->rgb_cam[0][0] = raw->rgb_cam[1][1] = raw->rgb_cam[2][2] = 1.0f;
    copy_text(raw->name, sizeof raw->name, last_component(path));
    copy_text(raw->path, sizeof raw->path, path);
    RAW_TAGS tags;
    memset(&tags, 0, sizeof tags);
    if (raw_read_tags(path, &tags) == 0) {
        copy_text(raw->artist, sizeof raw->artist, tags.artist);
        copy_text(raw->copyright, sizeof raw->copyright, tags.copyright);
        copy_text(raw->make, sizeof raw->make, tags.make);
        copy_text(raw->model, sizeof raw->model, tags.model);
        copy_text(raw->lens, sizeof raw->lens, tags.lens);
        copy_text(raw->serial, sizeof raw->serial, tags.serial);
        raw->iso = tags.iso;
        raw->aperture = tags.aperture;
        raw->shutter = tags.shutter;
        raw->focal = tags.focal;
        raw->exposure_program = tags.exposure_program;
        raw->metering_mode = tags.metering_mode;
        raw->timestamp = tags.timestamp;
        raw->has_gps = tags.has_gps;
        raw->latitude = tags.latitude;
        raw->longitude = tags.longitude;
        raw->altitude = tags.altitude;
        raw->rendered = format != IMG_FORMAT_FITS;
        // The pixels stay as stored; the geometry turns them upright, as it
        // does a RAW's.
        raw->flip = format != IMG_FORMAT_FITS ? raw_tags_flip(tags.orientation) : 0;
    }
    // Runs whether or not the tags were read; the memset above gives it defined members in both
    // cases.
    raw_tags_free(&tags);
}

} // namespace

float img_srgb_decode(float x)
{
    // Written as a negated comparison so that NaN also ends here and gives 0, instead of reaching
    // the conversion to an index.
    if (!(x > 0.0f))
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    srgb_table_ready();
    // Linear interpolation between neighbouring entries: x = 0.5 gives at = 511.5 and k = 511,
    // hence the midpoint of entries 511 and 512.
    const float at = x * (srgb_entries - 1);
    const int k = (int)at;
    // An x just below 1 can round up to 1023 in the multiplication; reading entry k + 1 would then
    // run past the table.
    if (k > srgb_entries - 2)
        return srgb_table[srgb_entries - 1];
    return srgb_table[k] + (srgb_table[k + 1] - srgb_table[k]) * (at - (float)k);
}

void img_open_set_icc(int intent, int black_point_compensation)
{
    icc_intent.store(intent >= 0 && intent <= 3 ? intent : 0, std::memory_order_relaxed);
    icc_bpc.store(black_point_compensation != 0, std::memory_order_relaxed);
}

const char *img_strerror(int code)
{
    switch (code) {
    case IMG_OK: return "no error";
    case IMG_ERR_ARGS: return "bad arguments";
    case IMG_ERR_READ: return "the file could not be read";
    case IMG_ERR_FORMAT: return "not a picture this program opens";
    case IMG_ERR_UNSUPPORTED: return "that kind of file is not supported yet";
    case IMG_ERR_MEMORY: return "out of memory";
    default: return "unknown error";
    }
}

// Finds the size without developing anything. FITS and TIFF are asked for their headers, while the
// remaining formats are loaded whole and measured. RAW and unknown extensions are refused.
int img_read_size(const char *path, uint32_t *width, uint32_t *height)
{
    if (!path)
        return IMG_ERR_ARGS;
    const int format = img_format_of(path);
    uint32_t w = 0, h = 0;
    int code = IMG_OK;
    if (format == IMG_FORMAT_UNKNOWN || format == IMG_FORMAT_RAW)
        return IMG_ERR_FORMAT;
    if (format == IMG_FORMAT_FITS) {
        code = img_fits_size(path, &w, &h);
    } else if (format == IMG_FORMAT_TIFF) {
        FILE *f = orv_file_fopen_regular(path);
        if (!f)
            return IMG_ERR_READ;
        TIFF_INFO info;
        // The reader's codes 2, 3 and 5 have the same values as IMG_ERR_READ, IMG_ERR_FORMAT and
        // IMG_ERR_MEMORY, so they are returned unchanged. The arrays are freed after a failure
        // too.
        code = tiff_read_directory(f, &info, NULL);
        w = info.width;
        h = info.height;
        tiff_info_free(&info);
        fclose(f);
    } else {
        if (!al_is_system_installed())
            return IMG_ERR_READ;
        ALLEGRO_BITMAP *bmp = img_bitmap_load(path, 0);
        if (!bmp)
            return IMG_ERR_READ;
        w = (uint32_t)al_get_bitmap_width(bmp);
        h = (uint32_t)al_get_bitmap_height(bmp);
        al_destroy_bitmap(bmp);
    }
    if (code == IMG_OK) {
        if (width)
            *width = w;
        if (height)
            *height = h;
    }
    return code;
}

RAW_IMAGE *img_open(const char *path, PIPE_IMAGE **image, int *code)
{
    int dummy = 0;
    if (!code)
        code = &dummy;
    if (!path || !image) {
        *code = IMG_ERR_ARGS;
        return NULL;
    }
    const int format = img_format_of(path);
    if (format == IMG_FORMAT_UNKNOWN || format == IMG_FORMAT_RAW) {
        *code = IMG_ERR_FORMAT;
        return NULL;
    }
    int result = 0, float_samples = 0, ended_early = 0;
    PIPE_IMAGE *img = NULL;
    if (format == IMG_FORMAT_TIFF)
        img = open_tiff(path, &result, &float_samples);
    else if (format == IMG_FORMAT_FITS)
        img = open_fits(path, &result);
    else
        img = load_bitmap(path, &result, &ended_early);
    // A loader that fails without setting a code is reported as a read error, so that a NULL
    // return does not come with IMG_OK.
    if (!img) {
        *code = result ? result : IMG_ERR_READ;
        return NULL;
    }
    apply_embedded_profile(path, img, float_samples);
    PIPE_IMAGE *picture = img;
    RAW_IMAGE *facts = NULL;
    {
        RAW_IMAGE *img = NULL; /* the name the allocation-failure line carries */
        ORV_CALLOC(img, 1, RAW_IMAGE);
        facts = img;
    }
    // The pixels still belong to this function here and must be freed; *image is written further
    // down, when nothing can fail any more.
    if (!facts) {
        pipe_image_free(&picture);
        *code = IMG_ERR_MEMORY;
        return NULL;
    }
    fill_facts(facts, path, picture, format);
    // Set by the bitmap loader alone; for TIFF and FITS it stays 0.
    facts->incomplete = ended_early;
    *image = picture;
    *code = IMG_OK;
    orv_log(LOG_NOTICE, "%s: %ux%u, already developed", facts->name, facts->width, facts->height);
    if (ended_early)
        orv_log(LOG_WARNING, "%s: %s", facts->name, IMG_INCOMPLETE_TEXT);
    return facts;
}

namespace {

/* The RAW half of img_open_any and img_open_small: decode, then develop
   whole (half size) or binned. */
RAW_IMAGE *open_raw(const char *path, uint32_t binned_side, PIPE_IMAGE **image, char *msg,
                    size_t msg_size)
{
    int code = 0;
    // The code from raw_open belongs to raw_strerror, not to img_strerror, whose numbers mean
    // something else.
    RAW_IMAGE *raw = raw_open(path, &code);
    if (!raw) {
        put_message(msg, msg_size, last_component(path), raw_strerror(code));
        return NULL;
    }
    int status = 0;
    // A binned_side of 0 selects the whole develop, which is how img_open_any calls this.
    PIPE_IMAGE *img = binned_side ? pipe_develop_binned(raw, binned_side, &status)
                                  : pipe_develop_base(raw, 0, &status);
    if (!img) {
        put_message(msg, msg_size, raw->name, "the pipeline failed");
        raw_image_free(&raw);
        return NULL;
    }
    *image = img;
    return raw;
}

} // namespace

RAW_IMAGE *img_open_any(const char *path, PIPE_IMAGE **image, char *msg, size_t msg_size)
{
    // Cleared first, so the buffer does not keep an old message after a success or after a refused
    // argument, which sets no text.
    if (msg && msg_size)
        msg[0] = '\0';
    if (!path || !image)
        return NULL;
    const int format = img_format_of(path);
    if (format == IMG_FORMAT_UNKNOWN || format == IMG_FORMAT_RAW)
        return open_raw(path, 0, image, msg, msg_size);
    int code = 0;
    RAW_IMAGE *raw = img_open(path, image, &code);
    if (!raw)
        put_message(msg, msg_size, last_component(path), img_strerror(code));
    return raw;
}

RAW_IMAGE *img_open_small(const char *path, uint32_t max_side, PIPE_IMAGE **image, char *msg,
                          size_t msg_size)
{
    if (msg && msg_size)
        msg[0] = '\0';
    // A max_side of 0 must be refused here, because open_raw would take it as a request for the
    // whole develop.
    if (!image || max_side == 0 || !path)
        return NULL;
    const int format = img_format_of(path);
    if (format == IMG_FORMAT_UNKNOWN || format == IMG_FORMAT_RAW)
        return open_raw(path, max_side, image, msg, msg_size);
    return img_open_any(path, image, msg, msg_size);
}

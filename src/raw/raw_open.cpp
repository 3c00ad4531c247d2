/* RAW decoding. LibRaw only parses the file and unpacks the sensor data: the
   visible mosaic and the facts are copied out and the decoder is closed at
   once; black level, white balance, demosaic and colour are the pipeline's. */
#include "raw/raw_open.h"

#include <libraw/libraw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <errno.h>

#include <memory>
#include <system_error>
#include <thread>

#include "camera/camera_profile.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_image.h"
#include "pipe/st_banding.h"
#include "pipe/st_sensor.h"
#include "raw/img_formats.h"
#include "raw/raw_dng.h"
#include "raw/raw_file.h"
#include "raw/raw_probe.h"
#include "raw/raw_tags.h"

namespace {

// Lets each early return close the decoder. Closing also frees the unpacked frame behind
// rawdata.raw_image, so whatever is to be kept must be copied out first.
struct LibrawClose {
    void operator()(libraw_data_t *lr) const { libraw_close(lr); }
};
using Decoder = std::unique_ptr<libraw_data_t, LibrawClose>;

// The profile comes from calloc, so it has to go back through free, not delete.
struct ProfileFree {
    void operator()(CAMERA_PROFILE *p) const { free(p); }
};

/* Cut to size - 1 bytes, always terminated. */
void copy_text(char *dst, size_t size, const char *src)
{
    // Size must be at least 1, since the terminator is written in any case. With size 4, "Canon"
    // becomes "Can"; a null source gives an empty string.
    size_t n = 0;
    for (; src && n + 1 < size && src[n]; n++)
        dst[n] = src[n];
    dst[n] = '\0';
}

/* The lens as the file names it; older bodies (a Canon EOS 30D) leave the
   EXIF lens empty and name it only in their maker notes. */
const char *lens_name(const libraw_lensinfo_t &lens)
{
    // A field of nothing but spaces counts as empty. The answer points into the decoder's own
    // record, so it must be copied before the decoder is closed.
    for (size_t i = 0; i < sizeof lens.Lens && lens.Lens[i]; i++)
        if (lens.Lens[i] != ' ')
            return lens.Lens;
    return lens.makernotes.Lens;
}

const char *last_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* Only a regular file is looked for a DNG of: a pipe or device named like
   a picture is not a picture that could not be read, and a converter would
   block on it. */
bool file_exists(const char *path)
{
    return raw_file_is_regular(path) != 0;
}

// Everything but the decoder's explicit refusal becomes a read error, a missing file and a damaged
// one alike; dng_for tells these apart later by asking whether the file exists.
int open_code(int libraw_code)
{
    return libraw_code == LIBRAW_FILE_UNSUPPORTED ? RAW_ERR_UNSUPPORTED : RAW_ERR_READ;
}

// Lays a camera profile over the decoder's matrices that fill_colour has just stored. It reads
// make, model, cam_mul and picture_style, so these must be set before. When no usable profile is
// found the decoder's matrices stay in force.
void apply_color_profile(RAW_IMAGE *img)
{
    // Cleared first so that each early return leaves a record that says "no profile"; open_direct
    // takes an empty name for exactly that.
    img->colour_profile[0] = '\0';
    img->has_rgb_cam_d65 = 0;
    img->shoulder_at_white = 0;
    img->shoulder_top = 0;
    img->has_look = 0;
    img->look_light = 0;
    img->toe_scale = 0;
    img->tone_gains_apply = 0;

    /* A profile holds a look table of some 330 KB: kept off the stack. */
    std::unique_ptr<CAMERA_PROFILE, ProfileFree> owner((CAMERA_PROFILE *)calloc(1, sizeof(CAMERA_PROFILE)));
    CAMERA_PROFILE *p = owner.get();
    if (!p) {
        orv_log(LOG_ERR, "no memory to look up a camera profile for %s", img->model);
        return;
    }
    if (camera_profile_find(img->make, img->model, p) != CAMERA_PROFILE_OK)
        return;

    float matrix[3][3];
    if (p->has_xyz_cam_a) {
        // The D65 matrix is made from the profile's first matrix alone, whatever the light of the
        // frame; the blend below goes into rgb_cam and cam_xyz.
        img->has_rgb_cam_d65 = camera_profile_rgb_cam(p->xyz_cam, img->rgb_cam_d65) == CAMERA_PROFILE_OK;
        float temperature = 0;
        if (camera_profile_interpolate(p, img->cam_mul, matrix, &temperature) != CAMERA_PROFILE_OK)
            memcpy(matrix, p->xyz_cam, sizeof matrix);
        orv_log(LOG_INFO, "camera profile %s: two matrices, blended for %.0f K", p->name, (double)temperature);
        // The light is placed on a mired scale, one million over kelvin: 5000 K is 200 mired and
        // gives 0, 2500 K is 400 and gives 2, 10000 K is 100 and gives -1. The test avoids a
        // division by zero and leaves the 0 set at the top.
        if (temperature > 0)
            img->look_light = (1000000.0f / temperature - 200.0f) / 100.0f;
    } else {
        memcpy(matrix, p->xyz_cam, sizeof matrix);
    }

    float rgb[3][4];
    // Inverted into a local before cam_xyz and rgb_cam are touched, so a bad matrix leaves the
    // decoder's pair intact. The D65 flag may already be set by now and has to be taken back.
    if (camera_profile_rgb_cam(matrix, rgb) != CAMERA_PROFILE_OK) {
        orv_log(LOG_ERR, "camera profile %s has a matrix that cannot be inverted, ignoring it", p->name);
        img->has_rgb_cam_d65 = 0;
        return;
    }
    // Both matrices change together, because one is derived from the other. This cam_xyz is also
    // the one raw_read_colour hands out.
    memcpy(img->cam_xyz, matrix, sizeof matrix);
    memcpy(img->rgb_cam, rgb, sizeof rgb);
    copy_text(img->colour_profile, sizeof img->colour_profile, p->name);

    img->shoulder_at_white = p->shoulder_at_white;
    img->shoulder_top = p->shoulder_top;
    img->has_look = p->has_look;
    // The table is copied only when the profile has one, so readers must test has_look before they
    // use look.
    if (p->has_look)
        memcpy(img->look, p->look, sizeof img->look);
    img->toe_scale = p->toe_scale;

    // Style 0 on either side matches any style. A profile of style 2 therefore applies to a frame
    // of style 2 or 0, but not to one of style 3.
    if (!p->has_tone_gains) {
        img->tone_gains_apply = 0;
    } else if (p->picture_style == 0 || img->picture_style == 0 || img->picture_style == p->picture_style) {
        img->tone_gains_apply = 1;
    } else {
        img->tone_gains_apply = 0;
        const char *frame = camera_picture_style_name(img->picture_style);
        const char *own = camera_picture_style_name(p->picture_style);
        orv_log(LOG_INFO, "camera profile %s: its tone curve is for %s, this frame is %s", p->name,
                own ? own : "another style", frame ? frame : "another style");
    }
    // The copy below takes its length from the destination, so tables of different sizes would be
    // read past the end or cut.
    static_assert(sizeof img->tone_gains == sizeof p->tone_gains, "tone gain tables differ");
    // Copied even when the gains do not apply; tone_gains_apply, not the contents of the table,
    // decides their use.
    memcpy(img->tone_gains, p->tone_gains, sizeof img->tone_gains);
}

// Takes white balance and matrices from the decoder, then lets the profile override them. The
// order matters: the profile is blended by cam_mul, so the daylight fallback must be settled
// before it.
void fill_colour(RAW_IMAGE *img, const libraw_data_t *lr)
{
    for (int c = 0; c < 4; c++)
        img->cam_mul[c] = lr->color.cam_mul[c];
    // Only the first three multipliers are tested; a zero in the fourth does not count as a
    // missing white balance.
    bool missing = img->cam_mul[0] <= 0 || img->cam_mul[1] <= 0 || img->cam_mul[2] <= 0;
    bool daylight = lr->color.pre_mul[0] > 0 && lr->color.pre_mul[1] > 0 && lr->color.pre_mul[2] > 0;
    if (missing && daylight) {
        for (int c = 0; c < 4; c++)
            img->cam_mul[c] = lr->color.pre_mul[c];
        img->wb_daylight = 1;
        orv_log(LOG_NOTICE, "%s: no as shot white balance, using daylight", img->name);
    }
    // Must come before apply_color_profile, which overwrites both matrices when it finds a
    // profile.
    memcpy(img->rgb_cam, lr->color.rgb_cam, sizeof img->rgb_cam);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            img->cam_xyz[i][j] = lr->color.cam_xyz[i][j];
    apply_color_profile(img);
}

void fill_gps(RAW_IMAGE *img, const libraw_gps_info_t &g)
{
    if (!g.gpsparsed)
        return;
    // Degrees, minutes and seconds to decimal degrees: 48, 51, 30 gives 48 + 0.85 + 0.00833 =
    // 48.85833. The sign comes from the hemisphere letter below.
    double lat = g.latitude[0] + g.latitude[1] / 60.0 + g.latitude[2] / 3600.0;
    double lon = g.longitude[0] + g.longitude[1] / 60.0 + g.longitude[2] / 3600.0;
    // Exactly 0, 0 is taken for an unfilled position, and has_gps stays 0.
    if (lat == 0 && lon == 0)
        return;
    if (g.latref == 'S' || g.latref == 's')
        lat = -lat;
    if (g.longref == 'W' || g.longref == 'w')
        lon = -lon;
    img->latitude = lat;
    img->longitude = lon;
    // In EXIF an altitude reference of 1 means below sea level.
    img->altitude = g.altref == 1 ? -(double)g.altitude : (double)g.altitude;
    img->has_gps = 1;
}

// Needs the unpacked frame, because the fallback measures the masked border around the visible
// area.
void fill_black(RAW_IMAGE *img, const libraw_data_t *lr)
{
    const libraw_image_sizes_t &s = lr->sizes;
    // The decoder splits the black level into a common part and an offset per channel; the record
    // keeps their sum.
    for (int c = 0; c < 4; c++)
        img->black[c] = (float)(lr->color.cblack[c] + lr->color.black);
    img->black_measured = 0;
    if (lr->color.black >= 1)
        return;
    // The decoder gives its pitch in bytes and the samples are 16 bits wide, hence the halving.
    if (raw_probe_estimate_black(lr->rawdata.raw_image, s.raw_pitch / 2, s.raw_width, s.raw_height, s.left_margin,
                                 s.top_margin, s.width, s.height, lr->idata.filters, img->black)) {
        img->black_measured = 1;
        orv_log(LOG_NOTICE,
                "%s: the decoder has no black level for this body, measured %.1f %.1f %.1f %.1f from the "
                "masked border",
                img->model, (double)img->black[0], (double)img->black[1], (double)img->black[2],
                (double)img->black[3]);
    } else {
        orv_log(LOG_WARNING,
                "%s: no black level and no masked border to measure one from, the preview will have lifted "
                "shadows",
                img->model);
    }
}

/* Decodes one file. */
struct VisibleCopy {
    uint16_t *to;
    const uint16_t *from; /* the visible area's first site */
    // Samples, not bytes, from one source row to the next, masked border included. The destination
    // has no such gap: its rows are width samples apart.
    size_t pitch;
    uint32_t width;
};

/* The copy is the first write to the fresh frame, so its page faults are
   spread over the cores with it. */
void copy_visible_rows(uint64_t first, uint64_t last, void *user)
{
    // Each range writes only its own rows, so the workers need no lock. With width 6000 and pitch
    // 6048, row 2 goes from sample 12096 to sample 12000.
    const VisibleCopy *c = static_cast<const VisibleCopy *>(user);
    for (uint64_t r = first; r < last; r++)
        memcpy(c->to + r * c->width, c->from + r * c->pitch, sizeof(uint16_t) * c->width);
}

/* The file's own tags, read on a thread of their own while the decoder
   unpacks, which is one thread for most of the opening: the tags need only
   the path. Read on the caller when no thread can be started. */
struct TagsReader {
    // Only the pointer is kept, so the string must outlive the reader.
    const char *path;
    RAW_TAGS tags = {};
    // Like tags, written by the thread; neither may be read before wait has joined it.
    int rc = -1;
    std::thread thread;
    explicit TagsReader(const char *p) : path(p)
    {
        try {
            thread = std::thread([this] { rc = raw_read_tags(path, &tags); });
        } catch (const std::system_error &) {
        }
    }
    int wait()
    {
        // To be called once: after the join the thread is no longer joinable, and a second call
        // would read the file again into tags already filled.
        if (thread.joinable())
            thread.join();
        else
            rc = raw_read_tags(path, &tags);
        return rc;
    }
    ~TagsReader()
    {
        // An early return, such as after a failed unpack, never reaches wait. Destroying a thread
        // still joinable ends the program, and the tags may be freed only once nobody writes them.
        if (thread.joinable())
            thread.join();
        raw_tags_free(&tags);
    }
};

// Decodes exactly the file it is given and never looks for a DNG; raw_open does that and calls
// this again with the DNG's path. The facts, colour and black level are taken while the decoder is
// open, then the visible samples are copied and it is closed.
RAW_IMAGE *open_direct(const char *path, int *code)
{
    *code = RAW_ERR_ARGUMENT;
    ORV_ASSERT(path, nullptr);
    RAW_FILE_BYTES bytes; /* outlives the decoder, which reads from it */
    Decoder lr(libraw_init(0));
    if (!lr) {
        orv_log(LOG_ERR, "cannot initialise the RAW decoder");
        *code = RAW_ERR_MEMORY;
        return nullptr;
    }
    int rc = raw_file_open(lr.get(), path, &bytes, 1);
    if (rc != LIBRAW_SUCCESS) {
        orv_log(LOG_ERR, "%s: %s", path, libraw_strerror(rc));
        *code = open_code(rc);
        return nullptr;
    }
    // Started only after the decoder has accepted the file, so a refused one costs no second read.
    TagsReader reader(path);
    rc = libraw_unpack(lr.get());
    if (rc != LIBRAW_SUCCESS) {
        orv_log(LOG_ERR, "%s: unpack failed: %s", path, libraw_strerror(rc));
        *code = RAW_ERR_UNPACK;
        return nullptr;
    }
    // The decoder leaves this null when the file does not hold one sample per site. The code set
    // here is not one dng_for acts on, so no DNG is tried.
    if (!lr->rawdata.raw_image) {
        orv_log(LOG_ERR, "%s: not a colour filter array sensor, unsupported for now", path);
        *code = RAW_ERR_NOT_CFA;
        return nullptr;
    }
    RAW_IMAGE *img;
    ORV_CALLOC(img, 1, RAW_IMAGE);
    if (!img) {
        *code = RAW_ERR_MEMORY;
        return nullptr;
    }
    const libraw_image_sizes_t &s = lr->sizes;
    // Rounded down to even so that the frame holds whole 2 x 2 blocks: 6021 becomes 6020. A side
    // of 1 becomes 0 and is refused below.
    img->width = s.width & ~1u;
    img->height = s.height & ~1u;
    if (img->width == 0 || img->height == 0) {
        orv_log(LOG_ERR, "%s: visible area is %ux%u, nothing to decode", path, (unsigned)s.width,
                (unsigned)s.height);
        raw_image_free(&img);
        *code = RAW_ERR_UNSUPPORTED;
        return nullptr;
    }
    /* The decoder's frame must hold the visible area; a damaged file that
       claims otherwise would have the copy read past the unpacked data. */
    size_t pitch = s.raw_pitch / 2;
    // Margin plus size must fit each way: a top margin of 100 and a height of 4000 do not fit 4050
    // rows. With the pitch at least raw_width, each copied row also ends inside its source row.
    if ((size_t)s.top_margin + img->height > s.raw_height || (size_t)s.left_margin + img->width > s.raw_width ||
        pitch < s.raw_width) {
        orv_log(LOG_ERR, "%s: unpack failed: visible area %ux%u at %u,%u lies outside the %ux%u frame", path,
                img->width, img->height, (unsigned)s.left_margin, (unsigned)s.top_margin, (unsigned)s.raw_width,
                (unsigned)s.raw_height);
        raw_image_free(&img);
        *code = RAW_ERR_UNPACK;
        return nullptr;
    }

    img->filters = lr->idata.filters;
    // Parity is enough to keep the colours in step: a margin of 51 rows gives 1, which
    // raw_cfa_color adds back to the row.
    img->cfa_row = s.top_margin & 1u;
    img->cfa_col = s.left_margin & 1u;
    memcpy(img->cdesc, lr->idata.cdesc, 4);
    img->cdesc[4] = '\0';
    img->white = (float)lr->color.maximum;

    copy_text(img->make, sizeof img->make, lr->idata.make);
    copy_text(img->model, sizeof img->model, lr->idata.model);
    copy_text(img->lens, sizeof img->lens, lens_name(lr->lens));
    copy_text(img->name, sizeof img->name, last_component(path));
    copy_text(img->path, sizeof img->path, path);
    img->iso = lr->other.iso_speed;
    img->aperture = lr->other.aperture;
    img->shutter = lr->other.shutter;
    img->focal = lr->other.focal_len;
    img->timestamp = (int64_t)lr->other.timestamp;
    img->flip = s.flip;
    img->model_known = raw_probe_model_known(img->make, img->model);
    copy_text(img->software, sizeof img->software, lr->idata.software);
    copy_text(img->artist, sizeof img->artist, lr->other.artist);

    /* The decoder's shooting info holds the maker's own codes for the
       program and metering; the file's EXIF holds the ones shown. */
    if (reader.wait() == 0) {
        copy_text(img->copyright, sizeof img->copyright, reader.tags.copyright);
        // Must be set before fill_colour, where the profile's tone curve is matched against it. If
        // the tags cannot be read it stays 0, which matches any profile.
        img->picture_style = reader.tags.picture_style;
        img->exposure_program = reader.tags.exposure_program;
        img->metering_mode = reader.tags.metering_mode;
    }

    copy_text(img->serial, sizeof img->serial, lr->shootinginfo.BodySerial);
    img->has_gps = 0;
    fill_gps(img, lr->other.parsed_gps);

    fill_colour(img, lr.get());
    // Has to run before the decoder is closed: the masked border lies outside the visible area and
    // is not copied into bayer.
    fill_black(img, lr.get());

    /* Every site is written by the copy below: no zeroing, and huge pages
       spare most of the faults of a fresh frame. */
    const size_t sites = (size_t)img->width * img->height;
    img->bayer = (uint16_t *)malloc(sites * sizeof(uint16_t));
    pipe_huge_pages(img->bayer, sites * sizeof(uint16_t));
    if (!img->bayer) {
        orv_log(LOG_ERR, "%s: no memory for the %ux%u sensor frame", path, img->width, img->height);
        raw_image_free(&img);
        *code = RAW_ERR_MEMORY;
        return nullptr;
    }
    // The first visible sample lies top_margin whole rows down and left_margin across: margins of
    // 2 and 48 with a pitch of 6048 give 2 * 6048 + 48 = 12144.
    VisibleCopy copy{img->bayer, lr->rawdata.raw_image + (size_t)s.top_margin * pitch + s.left_margin, pitch,
                     img->width};
    orv_parallel_for(0, img->height, 64, copy_visible_rows, &copy);
    // Frees the unpacked frame early. The reference s points into the decoder and must not be used
    // from here on.
    lr.reset();

    bool profiled = img->colour_profile[0] != '\0';
    orv_log(LOG_NOTICE, "%s: %s %s, %ux%u, ISO %.0f, %s%s%s%s", img->name, img->make, img->model, img->width,
            img->height, (double)img->iso, img->cdesc, img->model_known ? "" : " (camera not in the decoder's list)",
            profiled ? ", colour profile " : "", profiled ? img->colour_profile : "");
    *code = RAW_OK;
    return img;
}

/* The code of a failed direct read once a DNG is looked for: the DNG's path
   in `dng` and true when there is one. */
bool dng_for(const char *path, int *code, char *dng, size_t size)
{
    // Codes for a bad argument, lack of memory or a sensor without a filter array fall through to
    // false unchanged. When a DNG is found, the code of the failed read is left as it was, and
    // raw_open saves it.
    if (*code == RAW_ERR_UNSUPPORTED || *code == RAW_ERR_UNPACK) {
        if (raw_dng_find(path, 1, dng, size))
            return true;
        *code = RAW_ERR_UNSUPPORTED;
        return false;
    }
    // A file that is not there keeps its read error; one that exists but could not be parsed is
    // treated as unsupported and may be converted.
    if (*code == RAW_ERR_READ && file_exists(path)) {
        if (raw_dng_find(path, 1, dng, size))
            return true;
        *code = RAW_ERR_UNSUPPORTED;
    }
    return false;
}

int read_info_direct(const char *path, RAW_INFO *info)
{
    ORV_ASSERT(path, RAW_ERR_ARGUMENT);
    ORV_ASSERT(info, RAW_ERR_ARGUMENT);
    // Cleared first, so a caller sees zeros and empty strings when the open fails.
    memset(info, 0, sizeof *info);
    RAW_FILE_BYTES bytes;
    Decoder lr(libraw_init(0));
    if (!lr)
        return RAW_ERR_MEMORY;
    int rc = raw_file_open(lr.get(), path, &bytes, 0);
    if (rc != LIBRAW_SUCCESS)
        return open_code(rc);
    info->width = lr->sizes.width;
    info->height = lr->sizes.height;
    copy_text(info->make, sizeof info->make, lr->idata.make);
    copy_text(info->model, sizeof info->model, lr->idata.model);
    copy_text(info->lens, sizeof info->lens, lens_name(lr->lens));
    info->iso = lr->other.iso_speed;
    info->aperture = lr->other.aperture;
    info->shutter = lr->other.shutter;
    info->focal = lr->other.focal_len;
    info->timestamp = (int64_t)lr->other.timestamp;
    info->flip = lr->sizes.flip;
    info->model_known = raw_probe_model_known(info->make, info->model);
    return RAW_OK;
}

int read_colour_direct(const char *path, float cam_mul[4], float cam_xyz[9])
{
    RAW_FILE_BYTES bytes;
    Decoder lr(libraw_init(0));
    if (!lr)
        return RAW_ERR_MEMORY;
    int rc = raw_file_open(lr.get(), path, &bytes, 0);
    if (rc != LIBRAW_SUCCESS)
        return open_code(rc);
    // fill_colour works on a whole record, so a temporary one is built. It lives on the heap
    // because its look table alone takes about 330 KB. The picture style is left unset, which
    // affects only the tone gains, and these are not returned.
    RAW_IMAGE *img;
    ORV_CALLOC(img, 1, RAW_IMAGE);
    if (!img)
        return RAW_ERR_MEMORY;
    copy_text(img->make, sizeof img->make, lr->idata.make);
    copy_text(img->model, sizeof img->model, lr->idata.model);
    copy_text(img->name, sizeof img->name, last_component(path));
    fill_colour(img, lr.get());
    memcpy(cam_mul, img->cam_mul, 4 * sizeof(float));
    // Flattened row by row: element [1][2] lands at index 5.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            cam_xyz[i * 3 + j] = img->cam_xyz[i][j];
    raw_image_free(&img);
    return RAW_OK;
}

} // namespace

RAW_IMAGE *raw_open(const char *path, int *code)
{
    int local;
    if (!code)
        code = &local;
    RAW_IMAGE *img = open_direct(path, code);
    if (!img) {
        char dng[1024];
        if (!path || !dng_for(path, code, dng, sizeof dng))
            return nullptr;
        int first = *code;
        img = open_direct(dng, code);
        if (!img) {
            /* The user acts on the RAW, so its code stands, not the DNG's. */
            *code = first;
            return nullptr;
        }
        // The record was filled from the DNG, whose path may lie in the cache folder; callers must
        // see the RAW they asked for.
        copy_text(img->name, sizeof img->name, last_component(path));
        copy_text(img->path, sizeof img->path, path);
    }
    // Measured here, after both routes have met, so a picture from a DNG gets it too. A failed
    // measurement is only logged and the picture is still returned.
    if (st_noise_floor_measure(img, img->noise_floor) != 0)
        orv_log(LOG_INFO, "%s: no noise floor measured", img->name);
    if (st_banding_measure(img, &img->banding_rows, &img->banding_cols) != 0)
        orv_log(LOG_INFO, "%s: no banding measured", img->name);
    *code = RAW_OK;
    return img;
}

// Tries the decoder, then the tags of ordinary picture formats, and only then a DNG, since that
// last step may run the converter.
int raw_read_info(const char *path, RAW_INFO *info)
{
    int code = read_info_direct(path, info);
    if (code == RAW_OK || code == RAW_ERR_ARGUMENT)
        return code;
    int format = img_format_of(path);
    // A range test, so it depends on the order of the format constants: one added between these
    // two is read through its tags as well.
    if (format >= IMG_FORMAT_JPEG && format <= IMG_FORMAT_PCX) {
        memset(info, 0, sizeof *info);
        RAW_TAGS tags;
        if (raw_read_tags(path, &tags) != 0) {
            // The tags are released after a failed read too, as they are in the reader's
            // destructor.
            raw_tags_free(&tags);
            return RAW_ERR_READ;
        }
        info->width = tags.width;
        info->height = tags.height;
        copy_text(info->make, sizeof info->make, tags.make);
        copy_text(info->model, sizeof info->model, tags.model);
        copy_text(info->lens, sizeof info->lens, tags.lens);
        info->iso = tags.iso;
        info->aperture = tags.aperture;
        info->shutter = tags.shutter;
        info->focal = tags.focal;
        info->timestamp = tags.timestamp;
        info->flip = raw_tags_flip(tags.orientation);
        raw_tags_free(&tags);
        return RAW_OK;
    }
    char dng[1024];
    int first = code;
    if (dng_for(path, &code, dng, sizeof dng))
        return read_info_direct(dng, info);
    /* The RAW's own code when no DNG was found (not the "get a DNG" text). */
    return first;
}

int raw_flip_is_quarter(int flip)
{
    // The mirror bit is dropped before the comparison: 22 is 16 + 6, a mirrored quarter turn, and
    // gives 1; 19 is 16 + 3, a half turn, and gives 0.
    const int turn = flip & ~RAW_FLIP_MIRRORED;
    return turn == 5 || turn == 6;
}

void raw_upright_size(const RAW_IMAGE *image, uint32_t *width, uint32_t *height)
{
    const bool quarter = raw_flip_is_quarter(image->flip);
    *width = quarter ? image->height : image->width;
    *height = quarter ? image->width : image->height;
}

int raw_read_colour(const char *path, float cam_mul[4], float cam_xyz[9])
{
    ORV_ASSERT(path, RAW_ERR_ARGUMENT);
    ORV_ASSERT(cam_mul, RAW_ERR_ARGUMENT);
    ORV_ASSERT(cam_xyz, RAW_ERR_ARGUMENT);
    // read_colour_direct writes its results only on success, so after a failure the caller finds
    // zeros.
    memset(cam_mul, 0, 4 * sizeof(float));
    memset(cam_xyz, 0, 9 * sizeof(float));
    int code = read_colour_direct(path, cam_mul, cam_xyz);
    if (code == RAW_OK)
        return code;
    // Checked before the DNG search so that a missing file, or a pipe named like a picture, never
    // reaches the converter.
    if (code == RAW_ERR_READ && !file_exists(path))
        return RAW_ERR_READ;
    if (code != RAW_ERR_UNSUPPORTED && code != RAW_ERR_UNPACK && code != RAW_ERR_READ)
        return RAW_ERR_MEMORY;
    char dng[1024];
    if (raw_dng_find(path, 1, dng, sizeof dng))
        return read_colour_direct(dng, cam_mul, cam_xyz);
    // Unlike raw_open, the first code is returned as it was, without being turned into the
    // unsupported one.
    return code;
}

// The texts are literals: the caller must not free them.
const char *raw_strerror(int code)
{
    switch (code) {
    case RAW_OK:
        return "no error";
    case RAW_ERR_ARGUMENT:
        return "bad argument";
    case RAW_ERR_READ:
        return "the file could not be read";
    case RAW_ERR_UNSUPPORTED:
        return "this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or set a "
               "DNG converter in Settings";
    case RAW_ERR_UNPACK:
        return "the sensor data could not be unpacked";
    case RAW_ERR_NOT_CFA:
        return "this sensor is not a colour filter array, which is not supported yet";
    case RAW_ERR_MEMORY:
        return "out of memory";
    default:
        return "unknown error";
    }
}

extern "C" void raw_camera_text(char *out, size_t size, const char *make, const char *model)
{
    if (!out || size == 0)
        return;
    make = make ? make : "";
    model = model ? model : "";
    const size_t word = strcspn(make, " ");
    // The model is indexed at word only after that many characters have matched, so a shorter
    // model is never read past its end. "NIKON CORPORATION" gives a word of 5, and "NIKON D850"
    // has a space there, so the make is dropped; "NIKONX" would keep it.
    const bool repeated =
        word > 0 && strncasecmp(model, make, word) == 0 && (model[word] == '\0' || model[word] == ' ');
    // Room for a make and a model of the records' sizes; the cut to out keeps whole characters.
    char both[320];
    if (!make[0] || repeated)
        snprintf(both, sizeof both, "%s", model);
    else if (!model[0])
        snprintf(both, sizeof both, "%s", make);
    else
        snprintf(both, sizeof both, "%s %s", make, model);
    orv_str_utf8_copy(out, size, both);
}

extern "C" int raw_cfa_color(const RAW_IMAGE *image, uint32_t row, uint32_t col)
{
    ORV_ASSERT(image, 0);
    /* The layout word repeats every 8 rows and 2 columns of the raw frame; the
       margin parities move visible coordinates back onto that frame. */
    uint32_t r = ((row + image->cfa_row) * 2u) % 16u;
    uint32_t c = (col + image->cfa_col) % 2u;
    // The row part is even and at most 14, the column part 0 or 1, so the OR adds them and the
    // shift stays within 0 to 30. Row 3 with cfa_row 1 gives 8, column 5 with cfa_col 0 gives 1:
    // site 9, bits 18 and 19.
    return (int)((image->filters >> (2u * (r | c))) & 3u);
}

extern "C" void raw_image_free(RAW_IMAGE **image)
{
    // Freeing twice through the same pointer is harmless, because the first call sets it to NULL.
    if (!image || !*image)
        return;
    RAW_IMAGE *img = *image;
    // Free accepts null, so the error paths of open_direct can release a record whose buffers were
    // never allocated.
    free(img->bayer);
    free(img->banding_rows);
    free(img->banding_cols);
    free(img);
    *image = NULL;
}

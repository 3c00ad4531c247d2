/*
 * Turns the sensor mosaic of a RAW_IMAGE into an RGB picture and holds two process-wide settings
 * for the later stages, the gamut switch and the clamp probe. The base develop calls differ in
 * demosaic and white balance and meet in develop_base, which extracts a float plane, balances it
 * and demosaics it at full or half size. The binned path skips that plane and hands the raw image
 * straight to its own demosaic. Multipliers applied early are noted in the picture's wb_applied,
 * which the edit develop reads to work out what balance is still due.
 */
#include "pipe/pipe_develop.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "edit/edit_params.h"
#include "edit/wb_temp.h"
#include "orv_log.h"
#include "pipe/st_amaze.h"
#include "pipe/st_demosaic.h"
#include "pipe/st_rcd.h"
#include "pipe/st_sensor.h"

namespace {

/* Process-wide switches: plain words written when settings are applied. */
int gamut_compress = 1;
PIPE_CLAMP_PROBE clamp_probe = NULL;
void *clamp_probe_user = NULL;

long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

PIPE_IMAGE *develop_base(const RAW_IMAGE *raw, int size_mode, int demosaic,
                         const float *multipliers, int *status)
{
    if (status)
        *status = -1;
    ORV_ASSERT(raw, NULL);
    ORV_ASSERT(raw->bayer, NULL);
    const long start = now_ms();
    const bool full = size_mode == 1;
    const uint32_t ow = full ? raw->width : raw->width / 2;
    const uint32_t oh = full ? raw->height : raw->height / 2;
    if (ow == 0 || oh == 0) {
        orv_log(LOG_ERR, "nothing to develop, the image is %ux%u", raw->width, raw->height);
        return NULL;
    }
    // The limit of 1.5 GiB covers the result alone, not the sensor plane taken next.
    const uint64_t bytes = pipe_image_bytes(ow, oh);
    if (bytes > PIPE_DEVELOP_MAX_BYTES) {
        orv_log(LOG_ERR, "a %ux%u result needs %zu bytes, over the %zu byte limit", ow, oh,
                (size_t)bytes, (size_t)PIPE_DEVELOP_MAX_BYTES);
        return NULL;
    }
    const size_t sites = (size_t)raw->width * raw->height;
    float *plane = pipe_buffer_take(sites);
    if (!plane) {
        orv_log(LOG_ERR, "cannot allocate the %ux%u sensor plane", raw->width, raw->height);
        return NULL;
    }
    if (st_blacklevel_extract(raw, plane) != 0) {
        orv_log(LOG_ERR, "black level stage failed");
        pipe_buffer_give(plane, sites);
        return NULL;
    }
    if (st_whitebalance_apply_balanced(raw, plane, multipliers) != 0) {
        orv_log(LOG_ERR, "white balance stage failed");
        pipe_buffer_give(plane, sites);
        return NULL;
    }
    PIPE_IMAGE *image = pipe_image_new(ow, oh);
    if (!image) {
        pipe_buffer_give(plane, sites);
        return NULL;
    }
    // pipe_develop_edit.cpp divides the edit's multipliers by these, so the balance is not applied
    // twice.
    if (multipliers)
        memcpy(image->wb_applied, multipliers, sizeof image->wb_applied);
    int rc;
    if (full) {
        if (demosaic == PIPE_DEMOSAIC_RCD) {
            rc = st_demosaic_rcd(raw, plane, image);
        } else if (demosaic == PIPE_DEMOSAIC_AMAZE) {
            rc = st_demosaic_amaze(raw, plane, image);
        } else {
            if (demosaic != PIPE_DEMOSAIC_BILINEAR)
                orv_log(LOG_WARNING, "unknown demosaic %d, using bilinear", demosaic);
            rc = st_demosaic_bilinear(raw, plane, image);
        }
    } else {
        rc = st_demosaic_half(raw, plane, image);
    }
    // Given back before the result is tested, so success and failure both release it.
    pipe_buffer_give(plane, sites);
    if (rc != 0) {
        orv_log(LOG_ERR, "demosaic stage failed");
        pipe_image_free(&image);
        return NULL;
    }
    orv_log(LOG_NOTICE, "developed %ux%u (%s%s%s) in %ld ms", ow, oh, full ? "full, " : "preview",
            full ? pipe_demosaic_name(demosaic) : "", full ? " demosaic" : "", now_ms() - start);
    if (status)
        *status = 0;
    return image;
}

} // namespace

PIPE_IMAGE *pipe_develop_base(const RAW_IMAGE *raw, int size_mode, int *status)
{
    return develop_base(raw, size_mode, PIPE_DEMOSAIC_BILINEAR, NULL, status);
}

PIPE_IMAGE *pipe_develop_base_with(const RAW_IMAGE *raw, int size_mode, int demosaic, int *status)
{
    return develop_base(raw, size_mode, demosaic, NULL, status);
}

PIPE_IMAGE *pipe_develop_base_balanced(const RAW_IMAGE *raw, int size_mode, int demosaic,
                                       const EDIT_PARAMS *edit, int *status)
{
    if (!raw || !edit)
        return develop_base(raw, size_mode, demosaic, NULL, status);
    float m[3];
    pipe_edit_wb_multipliers(raw, edit, m);
    // Exactly 1 is what pipe_edit_wb_multipliers leaves when the edit sets no balance.
    if (m[0] == 1.0f && m[1] == 1.0f && m[2] == 1.0f)
        return develop_base(raw, size_mode, demosaic, NULL, status);
    return develop_base(raw, size_mode, demosaic, m, status);
}

PIPE_IMAGE *pipe_develop_binned(const RAW_IMAGE *raw, uint32_t max_side, int *status)
{
    if (status)
        *status = -1;
    if (!raw || !raw->bayer || max_side == 0)
        return NULL;
    const long start = now_ms();
    const uint32_t longer = raw->width > raw->height ? raw->width : raw->height;
    const uint32_t shorter = raw->width > raw->height ? raw->height : raw->width;
    const uint32_t half = longer / 2;
    // Looks for the smallest k that brings half the longer side to max_side or under. For
    // 6000x4000 and 512, 3000 / 5 is 600 and 3000 / 6 is 500, so k is 6 and the result 500x333. 65
    // remains when no k up to 64 is enough.
    uint32_t k = 65;
    for (uint32_t i = 1; i <= 64; i++)
        if (half / i <= max_side) {
            k = i;
            break;
        }
    // A shorter side under one bin of 2k sites would give a result with no rows or columns.
    if (shorter < 2 * k)
        k = 1;
    const uint32_t ow = raw->width / (2 * k), oh = raw->height / (2 * k);
    PIPE_IMAGE *image = ow && oh ? pipe_image_new(ow, oh) : NULL;
    if (!image || st_demosaic_binned(raw, image, k) != 0) {
        orv_log(LOG_ERR, "binned demosaic failed");
        pipe_image_free(&image);
        return NULL;
    }
    orv_log(LOG_NOTICE, "developed %ux%u (binned by %u) in %ld ms", ow, oh, k, now_ms() - start);
    if (status)
        *status = 0;
    return image;
}

void pipe_develop_size(const RAW_IMAGE *raw, int size_mode, uint32_t *width, uint32_t *height)
{
    // Must round as develop_base does: an odd 6001 gives 3000 at half size. A null raw gives 0x0.
    uint32_t w = 0, h = 0;
    if (raw) {
        w = size_mode == 1 ? raw->width : raw->width / 2;
        h = size_mode == 1 ? raw->height : raw->height / 2;
    }
    if (width)
        *width = w;
    if (height)
        *height = h;
}

const char *pipe_demosaic_name(int demosaic)
{
    switch (demosaic) {
    case PIPE_DEMOSAIC_RCD:
        return "RCD";
    case PIPE_DEMOSAIC_AMAZE:
        return "AMaZE";
    default:
        return "bilinear";
    }
}

void pipe_edit_wb_multipliers(const RAW_IMAGE *raw, const EDIT_PARAMS *edit, float multipliers[3])
{
    if (!multipliers)
        return;
    // Neutral until the end, so any failure on the way leaves the picture's balance unchanged.
    multipliers[0] = multipliers[1] = multipliers[2] = 1.0f;
    if (!raw || !edit)
        return;
    if (edit->temperature <= 0.0f && edit->tint == 0.0f)
        return;
    WB_TEMP_FRAME frame;
    wb_temp_frame(&raw->cam_xyz[0][0], raw->cam_mul, &frame);
    float as_shot[2];
    if (wb_temp_estimate(&frame, frame.as_shot, as_shot) != 0)
        return;
    float a[3], t[3];
    if (wb_temp_multipliers_nearest(&frame, a, as_shot[0], as_shot[1]) != 0)
        return;
    // An unset temperature (0 or less) or tint (0) takes the as-shot estimate, so changing one
    // keeps the other.
    const float target_t = edit->temperature > 0.0f ? edit->temperature : as_shot[0];
    const float target_tint = edit->tint != 0.0f ? edit->tint : as_shot[1];
    if (wb_temp_multipliers_nearest(&frame, t, target_t, target_tint) != 0)
        return;
    // The result is relative to the as-shot balance: a target of 2.4 over an as-shot 2.0 gives
    // 1.2. A channel with almost no as-shot multiplier stays at 1.
    for (int c = 0; c < 3; c++)
        if (a[c] > 1e-6f)
            multipliers[c] = t[c] / a[c];
}

float pipe_pixel_scale(const RAW_IMAGE *raw, const PIPE_IMAGE *image)
{
    if (!raw || !image || raw->width == 0 || image->width == 0)
        return 1.0f;
    // A half-size picture from a 6000 wide sensor gives 3000 / 6000 = 0.5, by which the edit
    // develop scales its detail radii.
    float s = (float)image->width / (float)raw->width;
    return s < 1.0f ? s : 1.0f;
}

// 27 is 0x1B, so the two keys differ in the top bit alone.
uint32_t pipe_look_key_of(int from_mosaic)
{
    // A picture that arrives developed never takes the easing, so it is
    // rendered as with compression off whatever the switch says.
    return from_mosaic && gamut_compress ? 27u : 0x8000001Bu;
}

uint32_t pipe_look_key(void)
{
    return pipe_look_key_of(1);
}

void pipe_set_gamut_compress(int on)
{
    gamut_compress = on ? 1 : 0;
}

int pipe_gamut_compress(void)
{
    return gamut_compress;
}

void pipe_set_clamp_probe(PIPE_CLAMP_PROBE probe, void *user)
{
    clamp_probe = probe;
    // Removing the probe also drops its user pointer, so pipe_clamp_probe then hands out null for
    // both.
    clamp_probe_user = probe ? user : NULL;
}

PIPE_CLAMP_PROBE pipe_clamp_probe(void **user)
{
    if (user)
        *user = clamp_probe_user;
    return clamp_probe;
}

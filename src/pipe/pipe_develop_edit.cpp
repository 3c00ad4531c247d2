#include "pipe/pipe_develop_edit.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>

#include "accel/accel.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "edit/edit_params.h"
#include "orv_log.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_math.h"
#include "pipe/st_banding.h"
#include "pipe/st_color_balance.h"
#include "pipe/st_colorspace.h"
#include "pipe/st_denoise.h"
#include "pipe/st_defringe.h"
#include "pipe/st_detail.h"
#include "pipe/st_stretch.h"
#include "pipe/st_wavelets.h"
#include "pipe/st_exposure.h"
#include "pipe/st_gamut.h"
#include "pipe/st_geometry.h"
#include "pipe/st_hlrebuild.h"
#include "pipe/st_hsl.h"
#include "pipe/st_lens.h"
#include "pipe/st_local.h"
#include "pipe/st_region.h"
#include "pipe/st_sensor.h"
#include "pipe/st_tone.h"
#include "pipe/st_toneeq.h"
#include "plugin/plugin_run.h"

namespace {

constexpr int LAST = PIPE_LUT_SIZE - 1;
constexpr int PRE_BALANCE = 1, PRE_TONE = 2;

// Per thread: a render job on a worker must not add into the caller's counters.
thread_local PIPE_STAGE_TIMES *stage_times = nullptr;
std::atomic<bool> clamp_every_pixel{false};

/* Adds the time since the last mark to `stage` when a benchmark asks. */
struct STAGE_CLOCK {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    void mark(int stage)
    {
        if (!stage_times)
            return;
        const auto t = std::chrono::steady_clock::now();
        stage_times->ms[stage] += std::chrono::duration<double, std::milli>(t - last).count();
        last = t;
    }
};

struct PIPE_BANDS {
    const PIPE_IMAGE *base;
    PIPE_IMAGE *work;
    const float *wb;
    const float *tone;
    float m[3][4];
    const float (*ms)[4];
    const float *curves;
    const EDIT_PARAMS *edit;
    float toe;
    float margin;
    float *local;
    uint32_t lmap_w, lmap_h;
    uint32_t lmap_factor;
    /* Which steps of the per-pixel pass a band_pixels run does: balance
       (PRE_BALANCE) and tone table (PRE_TONE); the camera matrix; toe and
       curves. Whole-image steps between them (vignetting, tone equaliser,
       camera ICC, DCP tables) split the pass. */
    int pre;
    int matrix;
    int post;
};

struct PIPE_CLAMP {
    const float *gamut;
    float lit;
    int compress;
    float shoulder_at_white;
    float shoulder_top;
    const float *levels;
    PIPE_IMAGE *work;
    const float *look;
    float look_weight;
    const PIPE_BANDS *bands;
};

inline float lut_at(const float *t, float v)
{
    const float m = fabsf(v);
    // Zero and NaN read the first entry; NaN must never reach the index.
    if (!(m > 0.0f))
        return t[0];
    float r;
    if (m >= 4.0f) {
        r = t[LAST];
    } else {
        const float pos = m * 0.25f * (float)LAST;
        const int i = (int)pos;
        if (i >= LAST) {
            r = t[LAST];
        } else {
            const float f = pos - (float)i;
            r = t[i] + (t[i + 1] - t[i]) * f;
        }
    }
    return v < 0.0f ? 2.0f * t[0] - r : r;
}

/* The light map's value at a full-image pixel, bilinear between the map's
   pixel centres, in two halves: the two map rows and the vertical weight of
   an image row, then the horizontal position, so a row pays for its rows once. */
struct LMAP_ROW {
    const float *r0, *r1;
    float ay;
};

inline LMAP_ROW lmap_row(const PIPE_BANDS *b, uint32_t y)
{
    float fy = ((float)y + 0.5f) / (float)b->lmap_factor - 0.5f;
    fy = std::clamp(fy, 0.0f, (float)(b->lmap_h - 1));
    const uint32_t y0 = (uint32_t)fy;
    const uint32_t y1 = y0 + 1 < b->lmap_h ? y0 + 1 : y0;
    return {b->local + (uint64_t)y0 * b->lmap_w, b->local + (uint64_t)y1 * b->lmap_w,
            fy - (float)y0};
}

inline float lmap_at(const PIPE_BANDS *b, const LMAP_ROW &row, uint32_t x)
{
    float fx = ((float)x + 0.5f) / (float)b->lmap_factor - 0.5f;
    fx = std::clamp(fx, 0.0f, (float)(b->lmap_w - 1));
    const uint32_t x0 = (uint32_t)fx;
    const uint32_t x1 = x0 + 1 < b->lmap_w ? x0 + 1 : x0;
    const float ax = fx - (float)x0;
    const float top = row.r0[x0] * (1 - ax) + row.r0[x1] * ax;
    const float bot = row.r1[x0] * (1 - ax) + row.r1[x1] * ax;
    return top * (1 - row.ay) + bot * row.ay;
}

int band_copy(PIPE_IMAGE *band, void *user)
{
    const PIPE_BANDS *b = (const PIPE_BANDS *)user;
    const uint32_t row = pipe_image_band_row(b->work, band);
    memcpy(band->rgb, b->base->rgb + (uint64_t)row * band->width * 3,
           (size_t)band->width * band->height * 3 * sizeof(float));
    return 0;
}

/* The per-pixel pass, fused: balance, tone table, camera matrix, toe and
   curves are each per pixel, so running them one after another on a row
   while it is in cache gives the same values as separate passes. */
int band_pixels(PIPE_IMAGE *band, void *user)
{
    const PIPE_BANDS *b = (const PIPE_BANDS *)user;
    const uint32_t w = band->width;
    const uint32_t row0 = pipe_image_band_row(b->work, band);
    const float w0 = b->wb[0], w1 = b->wb[1], w2 = b->wb[2];
    const bool scale = (b->pre & PRE_BALANCE) && !(w0 == 1.0f && w1 == 1.0f && w2 == 1.0f);
    const float *tone = (b->pre & PRE_TONE) ? b->tone : nullptr;
    const bool toe = b->post && b->toe > 0.0f;
    const float *curves = b->post ? b->curves : nullptr;
    for (uint32_t y = 0; y < band->height; y++) {
        float *row = band->rgb + (uint64_t)y * w * 3;
        if (scale || tone) {
            float *p = row;
            for (uint32_t x = 0; x < w; x++, p += 3) {
                float r = p[0], g = p[1], bl = p[2];
                if (scale) {
                    r *= w0;
                    g *= w1;
                    bl *= w2;
                }
                if (tone) {
                    r = lut_at(tone, r);
                    g = lut_at(tone, g);
                    bl = lut_at(tone, bl);
                }
                p[0] = r;
                p[1] = g;
                p[2] = bl;
            }
        }
        if (b->matrix) {
            PIPE_IMAGE view{w, 1, row, {1.0f, 1.0f, 1.0f}};
            if (st_colorspace_to_srgb_saturated(&view, b->m, b->ms, b->margin) != 0)
                return -1;
        }
        if (!toe && !curves)
            continue;
        LMAP_ROW lr{};
        if (toe && b->local)
            lr = lmap_row(b, row0 + y);
        float *p = row;
        for (uint32_t x = 0; x < w; x++, p += 3) {
            if (toe)
                st_toe_pixel(p, b->toe, b->margin, b->local ? lmap_at(b, lr, x) : 0.0f);
            if (curves) {
                p[0] = lut_at(curves, p[0]);
                p[1] = lut_at(curves + PIPE_LUT_SIZE, p[1]);
                p[2] = lut_at(curves + 2 * PIPE_LUT_SIZE, p[2]);
            }
        }
    }
    return 0;
}

int band_colour(PIPE_IMAGE *band, void *user)
{
    const PIPE_BANDS *b = (const PIPE_BANDS *)user;
    if (st_contrast_apply(band, b->edit->contrast) != 0)
        return -1;
    if (st_color_balance(band, b->edit) != 0)
        return -1;
    return st_hsl_apply(band, &b->edit->hsl);
}

/* The compression, the shoulder and the look on one pixel; `level_at` points
   to the pixel's highlight level, or is null for its own peak. */
inline void clamp_compress(const PIPE_CLAMP *c, float *p, const float *level_at, float local)
{
    const float level = level_at ? *level_at : std::max(p[0], std::max(p[1], p[2]));
    const float entered[3] = {p[0], p[1], p[2]};
    st_gamut_compress_lit(p, c->lit, local);
    st_highlight_shoulder(p, level, c->shoulder_at_white, c->shoulder_top);
    if (c->look)
        st_look_apply(p, entered, c->look, level, c->look_weight);
}

constexpr uint32_t kClampRun = 256;

/* Sorts the pixels of a run by what the compression, the shoulder and the
   look may do to them. Bit 1: the compression may change the pixel, or
   there is a look: those with a negative channel, and those whose lowest
   channel is far enough under the peak for the squeeze, when they are at or
   past the level the compression starts from or may be lifted toward it.
   Bit 0: the highlight level is above the shoulder's start. A pixel with
   neither goes through every step unchanged, and one with bit 0 alone
   through the shoulder only, as st_gamut_compress_lit and
   st_highlight_shoulder decide with these same sums: with every channel at
   least 0.2 of the peak nothing is pulled and the squeeze is 1, so the
   blend gives back the pixel exactly, however far it is lifted (0.25 here
   keeps a margin over that test's double sums). This loop over the whole
   run vectorises, the steps one pixel at a time do not. */
PIPE_VECTOR_CLONES void clamp_busy(const float *__restrict p, const float *__restrict levels, uint32_t n,
                                   float lit, bool lifted, bool look, uint8_t *__restrict busy)
{
    // Flags and selects the vectoriser takes: a select on `lit` in the loop
    // keeps it scalar.
    const bool lit_on = lit > 0.0f;
    for (uint32_t j = 0; j < n; j++, p += 3) {
        const float peak = std::max(p[0], std::max(p[1], p[2]));
        const float low = std::min(p[0], std::min(p[1], p[2]));
        const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        const float f = ((peak - fabsf(y)) - lit) / lit;
        const bool compress = look | ((lifted | (lit_on & (f >= 0.0f))) & (low < 0.25f * peak)) | (low < 0.0f);
        busy[j] = (uint8_t)((compress ? 2 : 0) + (levels[j] > 0.45f ? 1 : 0));
    }
}

/* The shoulder of the pixels of a run marked 1 (the shoulder alone): the
   sums of st_highlight_shoulder, for every pixel with a select, so the loop
   vectorises; the others keep their values. */
PIPE_VECTOR_CLONES void shoulder_run(float *__restrict p, const float *__restrict levels,
                                     const uint8_t *__restrict busy, uint32_t n, float amount, float top)
{
    const bool above = top > 1.0f;
    for (uint32_t j = 0; j < n; j++, p += 3) {
        const float peak = std::max(p[0], std::max(p[1], p[2]));
        const float l = levels[j];
        const float s = (l - 0.45f) / 0.55f;
        const float t = std::min((l - 1.0f) / (top - 1.0f), 1.0f);
        const float lo = amount * (s * s * (3.0f - 2.0f * s));
        const float hi = amount + (1.0f - amount) * (t * t * (3.0f - 2.0f * t));
        const float e = l <= 1.0f ? lo : above ? hi : 1.0f;
        const bool on = busy[j] == 1;
        p[0] = on ? p[0] + (peak - p[0]) * e : p[0];
        p[1] = on ? p[1] + (peak - p[1]) * e : p[1];
        p[2] = on ? p[2] + (peak - p[2]) * e : p[2];
    }
}

/* Each pixel's own peak: the highlight level when there is no level map. */
PIPE_VECTOR_CLONES void peaks_run(const float *__restrict p, uint32_t n, float *__restrict peaks)
{
    for (uint32_t j = 0; j < n; j++, p += 3)
        peaks[j] = std::max(p[0], std::max(p[1], p[2]));
}

int band_clamp(PIPE_IMAGE *band, void *user)
{
    const PIPE_CLAMP *c = (const PIPE_CLAMP *)user;
    const PIPE_BANDS *b = c->bands;
    const uint32_t row0 = pipe_image_band_row(c->work, band);
    const uint32_t w = band->width;
    float *p = band->rgb;
    for (uint32_t y = 0; y < band->height; y++) {
        LMAP_ROW lr{};
        if (b->local)
            lr = lmap_row(b, row0 + y);
        const float *levels = c->levels ? c->levels + (uint64_t)(row0 + y) * w : nullptr;
        if (c->compress && !clamp_every_pixel.load(std::memory_order_relaxed)) {
            // With a look every pixel takes every step (clamp_busy marks
            // them all); otherwise the shoulder alone runs apart.
            uint8_t busy[kClampRun];
            float peaks[kClampRun];
            for (uint32_t x0 = 0; x0 < w; x0 += kClampRun) {
                const uint32_t n = std::min(kClampRun, w - x0);
                float *run = p + (size_t)x0 * 3;
                const float *level = levels ? levels + x0 : peaks;
                if (!levels)
                    peaks_run(run, n, peaks);
                clamp_busy(run, level, n, c->lit, b->local != nullptr, c->look != nullptr, busy);
                if (!c->look)
                    shoulder_run(run, level, busy, n, c->shoulder_at_white, c->shoulder_top);
                for (uint32_t j = 0; j < n; j++)
                    if (busy[j] >= 2)
                        clamp_compress(c, run + (size_t)j * 3, levels ? levels + x0 + j : nullptr,
                                       b->local ? lmap_at(b, lr, x0 + j) : 0.0f);
            }
            p += (size_t)w * 3;
            continue;
        }
        for (uint32_t x = 0; x < w; x++, p += 3) {
            const float local = b->local ? lmap_at(b, lr, x) : 0.0f;
            if (c->compress) {
                clamp_compress(c, p, levels ? levels + x : nullptr, local);
            } else {
                st_gamut_pull_lit(p, c->gamut, c->lit, local);
            }
        }
    }
    return 0;
}

bool all_zero(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (v[i] != 0.0f)
            return false;
    return true;
}

bool has_vignette(const EDIT_PARAMS *e)
{
    return e->vignetting != 0.0f || !all_zero(e->lens.vignetting, 3);
}

bool tone_needed(const EDIT_PARAMS *e)
{
    return e->exposure != 0.0f || e->black_point != 0.0f || e->fill_light != 0.0f ||
           e->highlight_recovery != 0.0f || e->shadow_darken != 0.0f ||
           e->highlight_boost != 0.0f || e->whites != 0.0f;
}

bool curves_needed(const RAW_IMAGE *raw, const EDIT_PARAMS *e)
{
    for (int i = 0; i < 4; i++)
        if (!edit_curve_is_identity(&e->curves[i]) || !edit_levels_is_identity(&e->levels[i]))
            return true;
    return st_base_curve_applies(raw) != 0;
}

/* Everything one develop builds before its per-pixel pass. */
struct DEVELOP {
    PIPE_BANDS bands{};
    float wb[3];
    float ms[3][4];
    float lit;
    float tone[PIPE_LUT_SIZE];
    float curves[3 * PIPE_LUT_SIZE];
    float *levels = nullptr;
    PIPE_IMAGE *work = nullptr;
    EDIT_PARAMS *owned = nullptr; /* the neutral edit of a call without one */
    cmsHTRANSFORM icc = nullptr;  /* the camera ICC path: owned by its store */
    int dcp = 0;                  /* the DCP path: `render` is prepared */
    DCP_RENDER render{};

    ~DEVELOP()
    {
        dcp_render_free(&render);
        free(bands.local);
        free(levels);
        free(owned);
        pipe_image_free(&work);
    }
};

/* The neighbourhood light map at an eighth of the base's size: how far each
   region's colour sits past the signal margin, so the toe and the clamp can
   spare saturated, lit areas. */
void light_map(const PIPE_IMAGE *base, DEVELOP *d)
{
    PIPE_BANDS &b = d->bands;
    PIPE_IMAGE *small = nullptr;
    if (base->width > 15 && base->height > 15)
        small = pipe_image_reduce(base, base->width / 8, base->height / 8);
    if (small) {
        const uint64_t n = (uint64_t)small->width * small->height;
        PIPE_BANDS *bands = &b;
        ORV_CALLOC(bands->local, n, float);
        if (b.local) {
            b.lmap_w = small->width;
            b.lmap_h = small->height;
            b.lmap_factor = base->width / small->width;
            const float t = b.margin / (float)b.lmap_factor;
            for (uint64_t i = 0; t > 0.0f && i < n; i++) {
                float v[3];
                for (int c = 0; c < 3; c++) {
                    v[c] = d->wb[c] * small->rgb[i * 3 + c];
                    if (b.tone)
                        v[c] = lut_at(b.tone, v[c]);
                }
                float o[3];
                for (int r = 0; r < 3; r++)
                    o[r] = b.m[r][0] * v[0] + b.m[r][1] * v[1] + b.m[r][2] * v[2];
                if (b.ms) {
                    const float s = st_saturated_matrix_weight(v, t);
                    if (s > 0.0f)
                        for (int r = 0; r < 3; r++) {
                            const float q = b.ms[r][0] * v[0] + b.ms[r][1] * v[1] + b.ms[r][2] * v[2];
                            o[r] += (q - o[r]) * s;
                        }
                }
                const float mx = std::max(o[0], std::max(o[1], o[2]));
                const float y = fabsf(0.2126f * o[0] + 0.7152f * o[1] + 0.0722f * o[2]);
                b.local[i] = std::clamp(((mx - y) - t) / t, 0.0f, 1.0f);
            }
        }
        pipe_image_free(&small);
    }
    if (!b.local)
        orv_log(LOG_WARNING, "toe: no neighbourhood map, by pixel only");
}

/* Camera RGB to linear sRGB with the edit's mixer folded in: a camera ICC
   profile named "icc:<file>", else the edit's DNG profile for the body,
   else the picture's own matrices. */
void camera_colour(const RAW_IMAGE *raw, const EDIT_PARAMS *edit, DEVELOP *d)
{
    PIPE_BANDS &b = d->bands;
    b.ms = nullptr;
    if (raw->bayer) {
        static const char prefix[] = "icc:";
        if (strncmp(edit->dcp_profile, prefix, sizeof prefix - 1) == 0) {
            d->icc = camera_icc_transform(edit->dcp_profile + sizeof prefix - 1);
            if (d->icc) {
                const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
                st_color_mixer_matrix(edit, identity, b.m);
                return;
            }
        }
        const DCP_PROFILE *profile = dcp_for(raw->make, raw->model, edit->dcp_profile);
        if (profile && dcp_prepare(profile, raw->cam_mul, edit->dcp_no_look == 0, edit->dcp_tone_curve,
                                   &d->render) == 0) {
            d->dcp = 1;
            st_color_mixer_matrix(edit, d->render.rgb_cam, b.m);
            return;
        }
        dcp_render_free(&d->render);
    }
    st_color_mixer_matrix(edit, raw->rgb_cam, b.m);
    if (raw->has_rgb_cam_d65) {
        st_color_mixer_matrix(edit, raw->rgb_cam_d65, d->ms);
        b.ms = d->ms;
    }
}

/* Edit multipliers, toe, margin, camera colour, the tables, lit and the
   light map. */
void prepare(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, DEVELOP *d)
{
    PIPE_BANDS &b = d->bands;
    b.base = base;
    b.edit = edit;
    b.wb = d->wb;
    pipe_edit_wb_multipliers(raw, edit, d->wb);
    for (int c = 0; c < 3; c++)
        if (base->wb_applied[c] > 0.0f)
            d->wb[c] /= base->wb_applied[c];
    const bool applies = st_base_curve_applies(raw) != 0;
    float toe = 0.0f;
    if (applies) {
        const float t = 5.0f * (st_noise_floor_level(raw) - 0.005f);
        toe = t > 0.0f ? t : 0.0f;
        if (raw->toe_scale > 0.0f)
            toe *= raw->toe_scale;
    }
    b.toe = toe;
    b.margin = st_signal_margin(raw);

    camera_colour(raw, edit, d);

    if (tone_needed(edit)) {
        for (int i = 0; i < PIPE_LUT_SIZE; i++)
            d->tone[i] = st_highlights_map(edit, st_exposure_map(edit, 4.0f * i / (float)LAST));
        b.tone = d->tone;
    }
    if (curves_needed(raw, edit)) {
        const bool dcp_curve = d->dcp && d->render.use_curve;
        for (int j = 0; j < PIPE_LUT_SIZE; j++) {
            const float x = 4.0f * j / (float)LAST;
            float t = x;
            if (applies && edit->tone_mapper != 0)
                t = st_tone_map(edit, x);
            else if (dcp_curve)
                t = dcp_curve_map(d->render.profile, x);
            else if (applies && raw->tone_gains_apply)
                t = st_base_curve_camera(raw->tone_gains, x);
            else if (applies)
                t = st_base_curve_map(x);
            for (int c = 0; c < 3; c++)
                d->curves[c * PIPE_LUT_SIZE + j] = st_levels_curves_map(edit, c + 1, t);
        }
        b.curves = d->curves;
    }

    // Where the signal margin lands after the tables: the level the clamp
    // treats as lit.
    if (b.tone)
        b.margin = lut_at(b.tone, b.margin);
    float p = st_base_curve_toe(b.margin, toe);
    if (b.curves)
        p = lut_at(b.curves + PIPE_LUT_SIZE, p);
    if (b.margin <= 0.0f)
        b.margin = 1e30f;
    if (p <= 0.0f)
        p = 1e30f;
    d->lit = p;

    if (toe > 0.0f)
        light_map(base, d);
}

/* Radii and strengths of the detail stage scaled to this image; a copy of
   the edit when any differs. */
const EDIT_PARAMS *detail_edit(const RAW_IMAGE *raw, const EDIT_PARAMS *edit, float scale)
{
    const int is_raw = st_base_curve_applies(raw);
    float chroma = edit_params_noise_chroma(edit, is_raw) * scale;
    const float n = st_noise_floor_level(raw) / 0.005f;
    if (n > 8.0f)
        chroma *= 8.0f;
    else if (n > 1.0f)
        chroma *= n;
    const float luminance = edit_params_noise_luminance(edit, is_raw);
    const float sharpen = edit_params_sharpen_radius(edit) * scale;
    const float smooth = edit_params_smooth_radius(edit) * scale;
    if (chroma == edit->noise_chroma && luminance == edit->noise_luminance &&
        sharpen == edit->sharpen_radius && smooth == edit->smooth_radius)
        return edit;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!copy)
        return nullptr;
    *copy = *edit;
    copy->noise_chroma = chroma;
    copy->noise_luminance = luminance;
    copy->sharpen_radius = sharpen;
    copy->smooth_radius = smooth;
    return copy;
}

} // namespace

float lut_apply(const float *lut, float value)
{
    ORV_ASSERT(lut, 0.0f);
    return lut_at(lut, value);
}

int _pipe_develop_tables(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit,
                         PIPE_DEVELOP_TABLES *tables)
{
    ORV_ASSERT(raw, -1);
    ORV_ASSERT(base, -1);
    ORV_ASSERT(tables, -1);
    DEVELOP *d = new (std::nothrow) DEVELOP();
    if (!d)
        return -1;
    if (!edit) {
        d->owned = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
        if (!d->owned) {
            delete d;
            return -1;
        }
        edit = edit_params_defaults(d->owned);
    }
    prepare(raw, base, edit, d);
    memset(tables, 0, sizeof *tables);
    tables->has_tone = d->bands.tone != nullptr;
    tables->has_curves = d->bands.curves != nullptr;
    tables->has_lmap = d->bands.local != nullptr;
    tables->toe = d->bands.toe;
    tables->margin = d->bands.margin;
    tables->lit = d->lit;
    if (tables->has_tone)
        memcpy(tables->tone, d->tone, sizeof d->tone);
    if (tables->has_curves)
        memcpy(tables->curves, d->curves, sizeof d->curves);
    delete d;
    return 0;
}

namespace {

struct CopyRun {
    const float *from;
    float *to;
    size_t row_floats;
};

void copy_rows(uint64_t first, uint64_t last, void *user)
{
    const CopyRun *c = static_cast<const CopyRun *>(user);
    memcpy(c->to + first * c->row_floats, c->from + first * c->row_floats,
           (size_t)(last - first) * c->row_floats * sizeof(float));
}

/* A new copy of `image`, its rows copied on every core. */
PIPE_IMAGE *copy_of(const PIPE_IMAGE *image)
{
    PIPE_IMAGE *copy = pipe_image_new_uninit(image->width, image->height);
    if (!copy)
        return nullptr;
    memcpy(copy->wb_applied, image->wb_applied, sizeof copy->wb_applied);
    CopyRun run{image->rgb, copy->rgb, (size_t)image->width * 3};
    orv_parallel_for(0, image->height, 32, copy_rows, &run);
    return copy;
}

/* 15-16: defringe and the develop-stage plug-ins. */
void finish(PIPE_IMAGE *work, const EDIT_PARAMS *edit)
{
    if ((edit->defringe_purple > 0.0f || edit->defringe_green > 0.0f) &&
        st_defringe_apply(work, edit->defringe_purple / 100.0f, edit->defringe_green / 100.0f,
                          edit->defringe_core / 100.0f) != 0)
        orv_log(LOG_WARNING, "defringe skipped");
    (void)plugin_host_apply(work, edit); // the image is kept whatever the plug-ins did
}

/* 14: geometry, one resampling pass from the finished frame back, then
   15-16. Takes `work`; the result, or null. */
PIPE_IMAGE *shape(const RAW_IMAGE *raw, PIPE_IMAGE *work, const EDIT_PARAMS *edit)
{
    if (!st_geometry_is_identity(edit, raw->flip)) {
        PIPE_IMAGE *shaped = st_geometry_apply(work, edit, raw->flip);
        pipe_image_free(&work);
        if (!shaped)
            return nullptr;
        work = shaped;
    }
    finish(work, edit);
    return work;
}

/* Stages 1-8: from the base to the picture the retouching starts from, in
   d->work; false on a failure. */
bool develop_to_retouch(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, DEVELOP *d,
                        STAGE_CLOCK &clock)
{
    d->work = pipe_image_new_uninit(base->width, base->height);
    if (!d->work)
        return false;
    PIPE_IMAGE *work = d->work;
    memcpy(work->wb_applied, base->wb_applied, sizeof work->wb_applied);
    PIPE_BANDS &b = d->bands;
    b.base = base;
    b.work = work;
    pipe_image_parallel(work, band_copy, &b);
    clock.mark(PIPE_STAGE_COPY);

    // 1-4: banding, highlight clip levels and reconstruction, astro stretch.
    if (edit->noise_banding > 0.0f && st_banding_apply(raw, work, edit->noise_banding / 100.0f) != 0)
        return false;
    float clips[3];
    if (st_hlrebuild_clips(raw, clips) == 0) {
        for (int c = 0; c < 3; c++)
            if (work->wb_applied[c] > 0.0f)
                clips[c] *= work->wb_applied[c];
        if (st_hlrebuild_apply(work, clips, (unsigned)edit->highlight_mode) != 0)
            return false;
    }
    if (st_stretch_apply(work, edit) != 0)
        return false;
    clock.mark(PIPE_STAGE_HIGHLIGHTS);

    // 5-6: camera colour, tables, lit, light map.
    prepare(raw, base, edit, d);
    clock.mark(PIPE_STAGE_PREPARE);

    // 7: the per-pixel pass, on the device when it takes it.
    const bool toneeq = !all_zero(edit->toneeq, 9);
    ACCEL_EDIT_PASS pass{};
    memcpy(pass.wb, d->wb, sizeof pass.wb);
    pass.has_vignette = has_vignette(edit);
    pass.vig_amount = edit->vignetting;
    pass.vk1 = edit->lens.vignetting[0];
    pass.vk2 = edit->lens.vignetting[1];
    pass.vk3 = edit->lens.vignetting[2];
    pass.has_tone = b.tone != nullptr;
    pass.tone = b.tone;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            pass.matrix[r * 3 + c] = b.m[r][c];
            pass.matrix[9 + r * 3 + c] = b.ms ? b.ms[r][c] : b.m[r][c];
        }
    pass.has_curve = b.curves != nullptr;
    pass.curves = b.curves;
    pass.toe = b.toe;
    pass.margin = b.margin;
    pass.lmap = b.local;
    pass.lmap_w = (int32_t)b.lmap_w;
    pass.lmap_h = (int32_t)b.lmap_h;
    pass.lmap_factor = (int32_t)b.lmap_factor;
    const bool dcp_tables = d->dcp && dcp_has_tables(&d->render);
    if (toneeq || d->icc || dcp_tables || accel_edit_pixels(work, &pass) != 0) {
        // One fused pass over each band, split only where a step needs the
        // whole image in between.
        int pre = PRE_BALANCE | PRE_TONE;
        if (pass.has_vignette) {
            b.pre = PRE_BALANCE;
            pipe_image_parallel(work, band_pixels, &b);
            (void)st_lens_vignetting(work, edit);
            pre = PRE_TONE;
        }
        if (toneeq || d->icc) {
            b.pre = pre;
            pipe_image_parallel(work, band_pixels, &b);
            pre = 0;
        }
        if (toneeq) {
            float weights[3];
            for (int c = 0; c < 3; c++)
                weights[c] = 0.2126f * b.m[0][c] + 0.7152f * b.m[1][c] + 0.0722f * b.m[2][c];
            if (st_toneeq_apply(work, edit->toneeq, weights) != 0)
                orv_log(LOG_WARNING, "tone equaliser skipped");
        }
        int rc = 0;
        if (d->icc)
            rc = camera_icc_apply(d->icc, work);
        if (rc == 0) {
            b.pre = pre;
            b.matrix = 1;
            b.post = !dcp_tables;
            rc = pipe_image_parallel(work, band_pixels, &b);
        }
        if (rc != 0) {
            orv_log(LOG_ERR, "colour space stage failed");
            return false;
        }
        if (dcp_tables) {
            dcp_apply_tables(&d->render, work);
            if (b.toe > 0.0f || b.curves) {
                b.pre = b.matrix = 0;
                b.post = 1;
                pipe_image_parallel(work, band_pixels, &b);
            }
        }
    }
    dcp_render_free(&d->render);
    clock.mark(PIPE_STAGE_PIXELS);

    // 8: contrast, colour balance, selective colour.
    if (pipe_image_parallel(work, band_colour, &b) != 0) {
        orv_log(LOG_ERR, "a colour stage failed");
        return false;
    }
    clock.mark(PIPE_STAGE_COLOUR);
    return true;
}

PIPE_IMAGE *develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, int gamut,
                         const PIPE_IMAGE *retouch_from, PIPE_IMAGE **unretouched, PIPE_IMAGE **unshaped,
                         int *status)
{
    if (status)
        *status = -1;
    if (unshaped)
        *unshaped = nullptr;
    if (unretouched)
        *unretouched = nullptr;
    ORV_ASSERT(raw, nullptr);
    ORV_ASSERT(base, nullptr);
    ORV_ASSERT(base->rgb, nullptr);
    if (retouch_from && (retouch_from->width != base->width || retouch_from->height != base->height))
        return nullptr;
    STAGE_CLOCK clock;
    DEVELOP *d = new (std::nothrow) DEVELOP();
    if (!d)
        return nullptr;
    struct Owner {
        DEVELOP *d;
        ~Owner() { delete d; }
    } owner{d};
    if (!edit) {
        d->owned = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
        if (!d->owned)
            return nullptr;
        edit = edit_params_defaults(d->owned);
    }
    if (retouch_from) {
        // The clamp still needs what prepare works out from the base.
        if (!(d->work = copy_of(retouch_from)))
            return nullptr;
        clock.mark(PIPE_STAGE_COPY);
        prepare(raw, base, edit, d);
        dcp_render_free(&d->render);
        clock.mark(PIPE_STAGE_PREPARE);
    } else {
        if (!develop_to_retouch(raw, base, edit, d, clock))
            return nullptr;
        if (unretouched && !(*unretouched = copy_of(d->work)))
            orv_log(LOG_WARNING, "no memory to keep the picture before its retouching");
    }
    PIPE_IMAGE *work = d->work;
    PIPE_BANDS &b = d->bands;
    b.work = work;
    // 9-11: local corrections, regions, learned denoise.
    const float scale = pipe_pixel_scale(raw, base);
    if (st_local_apply(work, edit) != 0) {
        orv_log(LOG_ERR, "local corrections failed");
        return nullptr;
    }
    if (st_region_apply_keyed(work, edit, raw->path, scale) != 0) {
        orv_log(LOG_ERR, "adjustment regions failed");
        return nullptr;
    }
    if (st_denoise_model_apply(work, edit) != 0)
        orv_log(LOG_ERR, "the denoise model failed, the photograph is shown without it");
    clock.mark(PIPE_STAGE_COLOUR);

    // 12: detail, with strengths and radii scaled to this image.
    const EDIT_PARAMS *dedit = detail_edit(raw, edit, scale);
    if (!dedit) {
        orv_log(LOG_ERR, "detail stage failed");
        return nullptr;
    }
    int detail_rc = 0;
    if (accel_detail_apply(work, dedit) != 0)
        detail_rc = st_detail_apply(work, dedit);
    if (dedit != edit)
        free((void *)dedit);
    if (detail_rc != 0 || st_detail_wavelets(work, edit, scale) != 0) {
        orv_log(LOG_ERR, "detail stage failed");
        return nullptr;
    }

    clock.mark(PIPE_STAGE_DETAIL);

    // 13: clamp.
    PIPE_CLAMP cl{};
    float gm[9];
    const int radius = (raw->width == 0 || base->width == 0) ? 4 : (int)(scale * 4.0f + 0.5f);
    if (gamut != 0 && st_colorspace_gamut_matrix(gamut, gm) == 0) {
        cl.gamut = gm;
    } else if (raw->bayer && pipe_gamut_compress()) {
        // The easing and the shoulder render sensor data as cameras do; a
        // picture that arrives developed keeps its colours and only has
        // those outside the gamut pulled in.
        d->levels = st_highlight_levels(work, radius);
        cl.compress = 1;
    }
    cl.lit = d->lit;
    cl.shoulder_at_white = raw->shoulder_at_white > 0.0f ? raw->shoulder_at_white : 0.2f;
    cl.shoulder_top = raw->shoulder_top > 0.0f ? raw->shoulder_top : 1.2f;
    cl.levels = d->levels;
    cl.work = work;
    cl.look = raw->has_look ? raw->look : nullptr;
    cl.look_weight = raw->look_light;
    cl.bands = &b;
    void *probe_user = nullptr;
    PIPE_CLAMP_PROBE probe = pipe_clamp_probe(&probe_user);
    PIPE_IMAGE *before = nullptr;
    if (probe && (before = pipe_image_new_uninit(work->width, work->height)) != nullptr) {
        memcpy(before->rgb, work->rgb, pipe_image_bytes(work->width, work->height));
        memcpy(before->wb_applied, work->wb_applied, sizeof before->wb_applied);
    }
    pipe_image_parallel(work, band_clamp, &cl);
    if (probe && before)
        probe(before, d->levels, work, probe_user);
    pipe_image_free(&before);
    pipe_buffer_give(d->levels, (size_t)work->width * work->height);
    d->levels = nullptr;
    free(b.local);
    b.local = nullptr;
    clock.mark(PIPE_STAGE_CLAMP);

    if (unshaped && !(*unshaped = copy_of(d->work)))
        orv_log(LOG_WARNING, "no memory to keep the picture before its geometry");
    PIPE_IMAGE *result = shape(raw, d->work, edit);
    d->work = nullptr;
    clock.mark(PIPE_STAGE_GEOMETRY);
    if (!result) {
        pipe_image_free(unshaped);
        return nullptr;
    }
    if (status)
        *status = 0;
    return result;
}

} // namespace

PIPE_IMAGE *pipe_develop_edit_gamut(const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                                    const EDIT_PARAMS *edit, int gamut, int *status)
{
    return develop_edit(raw, base, edit, gamut, nullptr, nullptr, nullptr, status);
}

PIPE_IMAGE *pipe_develop_edit_keep(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit,
                                   PIPE_IMAGE **unshaped, int *status)
{
    return develop_edit(raw, base, edit, 0, nullptr, nullptr, unshaped, status);
}

PIPE_IMAGE *pipe_develop_retouch(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit,
                                 const PIPE_IMAGE *retouch_from, PIPE_IMAGE **unretouched,
                                 PIPE_IMAGE **unshaped, int *status)
{
    PIPE_IMAGE *image = develop_edit(raw, base, edit, 0, retouch_from, unretouched, unshaped, status);
    if (!image && unretouched)
        pipe_image_free(unretouched);
    return image;
}

PIPE_IMAGE *pipe_develop_reshape(const RAW_IMAGE *raw, const PIPE_IMAGE *unshaped, const EDIT_PARAMS *edit,
                                 int *status)
{
    if (status)
        *status = -1;
    ORV_ASSERT(raw, nullptr);
    ORV_ASSERT(unshaped, nullptr);
    ORV_ASSERT(unshaped->rgb, nullptr);
    ORV_ASSERT(edit, nullptr);
    STAGE_CLOCK clock;
    // The resampling reads the kept picture and writes a new one.
    PIPE_IMAGE *work = st_geometry_is_identity(edit, raw->flip) ? copy_of(unshaped)
                                                                : st_geometry_apply(unshaped, edit, raw->flip);
    if (!work)
        return nullptr;
    finish(work, edit);
    clock.mark(PIPE_STAGE_GEOMETRY);
    if (status)
        *status = 0;
    return work;
}

namespace {

/* 1 when a with b's geometry, and with b's spots and regions when asked,
   is the stored edit b; render-time flags are not compared. */
int same_but(const EDIT_PARAMS *a, const EDIT_PARAMS *b, bool retouching)
{
    EDIT_PARAMS *moved = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS));
    if (!moved)
        return 0;
    *moved = *a;
    moved->rotation = b->rotation;
    moved->flip_horizontal = b->flip_horizontal;
    moved->flip_vertical = b->flip_vertical;
    moved->straighten = b->straighten;
    moved->perspective_vertical = b->perspective_vertical;
    moved->perspective_horizontal = b->perspective_horizontal;
    moved->crop = b->crop;
    if (retouching) {
        moved->nb_layers = b->nb_layers;
        memcpy(moved->layers, b->layers, sizeof moved->layers);
        moved->nb_regions = b->nb_regions;
        memcpy(moved->regions, b->regions, sizeof moved->regions);
    }
    const int same = edit_params_equal(moved, b);
    free(moved);
    return same;
}

} // namespace

int pipe_develop_same_before_geometry(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    if (!a || !b)
        return 0;
    // Only the stages from the geometry on read the geometry.
    int same = same_but(a, b, false) && a->denoise_preview == b->denoise_preview;
    // The render-time flags, which the stored edit's comparison leaves out.
    for (int i = 0; same && i < b->nb_layers && i < EDIT_MAX_LAYERS; i++)
        same = a->layers[i].hidden == b->layers[i].hidden;
    for (int i = 0; same && i < b->nb_regions && i < EDIT_MAX_REGIONS; i++)
        same = a->regions[i].show_mask == b->regions[i].show_mask;
    return same;
}

int pipe_develop_same_before_retouch(const EDIT_PARAMS *a, const EDIT_PARAMS *b)
{
    // Only the stages from the local corrections on read the spots and
    // regions (with their render-time flags) and the denoise flag.
    return a && b && same_but(a, b, true);
}

const char *pipe_stage_name(int stage)
{
    static const char *const names[PIPE_STAGE_COUNT] = {"copy", "highlights", "prepare", "pixels",
                                                        "colour", "detail", "clamp", "geometry"};
    return stage >= 0 && stage < PIPE_STAGE_COUNT ? names[stage] : "?";
}

void _pipe_develop_stage_times(PIPE_STAGE_TIMES *times)
{
    stage_times = times;
}

void _pipe_clamp_every_pixel(int on)
{
    clamp_every_pixel.store(on != 0, std::memory_order_relaxed);
}

PIPE_IMAGE *pipe_develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit,
                              int *status)
{
    return pipe_develop_edit_gamut(raw, base, edit, 0, status);
}

PIPE_IMAGE *pipe_develop(const RAW_IMAGE *raw, int size_mode, int *status)
{
    if (status)
        *status = -1;
    PIPE_IMAGE *base = pipe_develop_base(raw, size_mode, status);
    if (!base)
        return nullptr;
    PIPE_IMAGE *out = pipe_develop_edit(raw, base, nullptr, status);
    pipe_image_free(&base);
    return out;
}

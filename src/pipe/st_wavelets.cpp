/* Wavelet layers on the detail stage's plane machinery: split, one a trous
   level per layer with its own threshold and gain, merge. */
#include "pipe/st_wavelets.h"

#include <cmath>

#include "edit/edit_params.h"
#include "orv_log.h"
#include "pipe/st_detail.h"

namespace {

// Also the number of entries read from each of the edit's two wavelet arrays.
constexpr int kLayers = 6;

bool any_above_zero(const float *v)
{
    for (int i = 0; i < kLayers; i++)
        if (v[i] > 0.0f)
            return true;
    return false;
}

/* Layers a reduced image lacks at the fine end: round(log2(1 / scale)). */
int skipped_layers(float scale)
{
    if (!(scale > 0.0f && scale < 1.0f))
        return 0;
    // 0.5 gives 1 and 0.25 gives 2; 0.3 gives log2(3.33) = 1.74, rounded to 2.
    return (int)std::lround(std::log2(1.0 / (double)scale));
}

} // namespace

int st_detail_wavelets_is_identity(const EDIT_PARAMS *edit)
{
    return !edit || (!any_above_zero(edit->wavelet_gain) && !any_above_zero(edit->wavelet_denoise));
}

int st_detail_wavelets(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale)
{
    ORV_ASSERT(image, -1);
    ORV_ASSERT(image->rgb, -1);
    ORV_ASSERT(edit, -1);
    if (st_detail_wavelets_is_identity(edit))
        return 0;
    const uint32_t w = image->width, h = image->height;
    const size_t pixels = (size_t)w * h;
    if (!pixels)
        return 0;
    const int skip = skipped_layers(scale);
    // Measured before the split, and only when some layer has a threshold that needs it.
    const float sigma = any_above_zero(edit->wavelet_denoise) ? st_detail_noise_sigma(image) : 0.0f;

    float *before, *approx, *rows, *kept;
    PIPE_BUFFER_TAKE(before, pixels);
    PIPE_BUFFER_TAKE(approx, pixels);
    PIPE_BUFFER_TAKE(rows, pixels);
    PIPE_BUFFER_TAKE(kept, pixels);
    int rc = 0;
    if (!before || !approx || !rows || !kept) {
        orv_log(LOG_ERR, "wavelet sharpening: cannot allocate its planes");
        rc = -1;
    } else {
        for (int i = 0; i < kLayers; i++) {
            float t = 0.0f, g = 1.0f;
            // Layer i of a reduced image takes setting skip + i, while the noise table goes by the
            // level i actually run. At scale 0.25 layer 0 takes entry 2, and layers 4 and 5 have
            // no entry left and stay neutral.
            if (skip + i < kLayers) {
                // A denoise of 50 gives 1.5 sigma times the layer's noise factor.
                t = edit->wavelet_denoise[skip + i] / 100.0f * 3.0f * sigma * st_detail_layer_noise[i];
                g = edit->wavelet_gain[skip + i] / 100.0f + 1.0f;
            }
            // The calls pass approx, rows and kept along, so the order is fixed: split first,
            // merge last. Neutral layers still run, or a reduced image would miss its merge.
            if (i == 0)
                _st_detail_atrous_split(image, before, approx, rows, kept, t, g);
            else if (i == kLayers - 1)
                _st_detail_atrous_merge(image, before, approx, rows, kept, i, t, g);
            else
                _st_detail_atrous_level(approx, rows, kept, w, h, i, t, g);
        }
    }
    // Success and failure both pass here, so the planes are handed back either way.
    pipe_buffer_give(before, pixels);
    pipe_buffer_give(approx, pixels);
    pipe_buffer_give(rows, pixels);
    pipe_buffer_give(kept, pixels);
    return rc;
}

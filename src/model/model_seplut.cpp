/* Until the model runtime exists the model cannot run; the curve handling
   around it is complete so callers are written once. */
#include "model/model_seplut.h"

#include <stdio.h>

#include "orv_log.h"

namespace {

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

} // namespace

extern "C" int model_seplut_run(const char *model_path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result,
                                char *err, size_t err_size)
{
    if (err && err_size)
        err[0] = 0;
    ORV_ASSERT(model_path, -1);
    ORV_ASSERT(image, -1);
    ORV_ASSERT(result, -1);
    orv_log(LOG_INFO, "model: no runtime to run %s", model_path);
    return -1;
}

extern "C" void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image)
{
    ORV_ASSERT_VOID(result);
    ORV_ASSERT_VOID(image);
}

extern "C" int model_seplut_usable(const MODEL_SEPLUT_RESULT *result)
{
    ORV_ASSERT(result, 0);
    for (const auto &c : result->curves)
        if (!(c[MODEL_SEPLUT_POINTS - 1] - c[0] >= 0.4f))
            return 0;
    return 1;
}

/* The edit's curves hold fewer points than the model gives: sample the
   model's curve at evenly spaced points, ends kept. */
extern "C" void model_seplut_apply(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *e)
{
    ORV_ASSERT_VOID(result);
    ORV_ASSERT_VOID(e);
    const int n = EDIT_CURVE_POINTS;
    for (int ch = 0; ch < 3; ch++) {
        EDIT_CURVE *curve = &e->curves[EDIT_CHANNEL_RED + ch];
        const float *y = result->curves[ch];
        curve->count = n;
        for (int i = 0; i < n; i++) {
            float x = (float)i / (float)(n - 1);
            float pos = x * (MODEL_SEPLUT_POINTS - 1);
            int k = (int)pos;
            if (k >= MODEL_SEPLUT_POINTS - 1)
                k = MODEL_SEPLUT_POINTS - 2;
            float f = pos - (float)k;
            curve->x[i] = x;
            curve->y[i] = clamp01(y[k] + (y[k + 1] - y[k]) * f);
        }
    }
}

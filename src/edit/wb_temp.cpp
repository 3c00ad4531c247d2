/*
 * Turns a colour temperature and tint into red and blue gains relative to green, and searches for
 * the temperature and tint behind given gains. Both directions share one forward path: temperature
 * to a chromaticity on the Planckian locus, to XYZ with Y at 1, through the frame's matrix to
 * camera colour, then green divided by red and by blue. wb_temp_frame fills the frame first; the
 * other calls only read it. Tint scales red and blue alike, so their ratio depends on temperature
 * alone and the estimate can solve the two one after the other.
 */
#include "edit/wb_temp.h"

#include <math.h>
#include <string.h>

namespace {

/* XYZ (D65) to linear sRGB, used when a picture has no camera matrix. */
const float srgb_from_xyz[3][3] = {
    {3.2404542f, -1.5371385f, -0.4985314f},
    {-0.969266f, 1.8760108f, 0.041556f},
    {0.0556434f, -0.2040259f, 1.0572252f},
};

/* Planckian locus chromaticity (Kim et al. cubic approximation). */
void locus_xy(float temperature, float *x_out, float *y_out)
{
    // Beyond 1667 to 25000 K the point is held at the end of the locus. The constants equal the
    // cubic's values there, so the gains do not jump at the limits.
    if (temperature < 1667.0f) {
        *x_out = 0.5646383f;
        *y_out = 0.40288714f;
        return;
    }
    if (temperature > 25000.0f) {
        *x_out = 0.252473f;
        *y_out = 0.25225478f;
        return;
    }
    double t = temperature, t2 = t * t, t3 = t2 * t;
    double x;
    if (t <= 4000.0)
        x = -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910;
    else
        x = -3.0258469e9 / t3 + 2.1070379e6 / t2 + 0.2226347e3 / t + 0.240390;
    double x2 = x * x, x3 = x2 * x;
    double y;
    if (t <= 2222.0)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (t <= 4000.0)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
    *x_out = (float)x;
    *y_out = (float)y;
}

float matrix_magnitude(const float m[3][3])
{
    float s = 0.0f;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            s += fabsf(m[i][j]);
    return s;
}

/* Multipliers of a temperature with tint factor f; false when they cannot be formed. */
bool multipliers_of(const float m[3][3], float temperature, float f, float out[3])
{
    if (matrix_magnitude(m) < 1e-6f)
        return false;
    float x, y;
    locus_xy(temperature, &x, &y);
    if (y < 1e-6f)
        return false;
    float X = x / y, Y = 1.0f, Z = (1.0f - x - y) / y;
    float cam[3];
    for (int i = 0; i < 3; i++)
        cam[i] = m[i][0] * X + m[i][1] * Y + m[i][2] * Z;
    // Negated comparisons also refuse NaN, which a NaN temperature or matrix entry carries this
    // far. The divisions below need all three channels positive.
    if (!(cam[0] > 1e-6f) || !(cam[1] > 1e-6f) || !(cam[2] > 1e-6f))
        return false;
    out[0] = f * cam[1] / cam[0];
    out[1] = 1.0f;
    out[2] = f * cam[1] / cam[2];
    return true;
}

} // namespace

void wb_temp_frame(const float *matrix, const float *as_shot, WB_TEMP_FRAME *frame)
{
    if (!frame)
        return;
    memset(frame, 0, sizeof *frame);
    // Matrix and as-shot values are kept only as a pair: with either one missing, or a matrix that
    // is all but zero, both are replaced.
    if (matrix && as_shot) {
        float s = 0.0f;
        for (int i = 0; i < 9; i++)
            s += fabsf(matrix[i]);
        if (s >= 1e-6f) {
            memcpy(frame->matrix, matrix, sizeof frame->matrix);
            memcpy(frame->as_shot, as_shot, sizeof frame->as_shot);
            frame->fallback = 0;
            return;
        }
    }
    memcpy(frame->matrix, srgb_from_xyz, sizeof frame->matrix);
    float mul[3];
    if (multipliers_of(frame->matrix, WB_TEMP_REFERENCE, 1.0f, mul)) {
        frame->as_shot[0] = mul[0];
        frame->as_shot[1] = 1.0f;
        frame->as_shot[2] = mul[2];
        frame->as_shot[3] = 1.0f;
    } else {
        for (float &v : frame->as_shot)
            v = 1.0f;
    }
    frame->fallback = 1;
}

int wb_temp_multipliers(const WB_TEMP_FRAME *frame, float out[3], float temperature, float tint)
{
    if (!out)
        return -1;
    out[0] = out[1] = out[2] = 1.0f;
    if (!frame)
        return -1;
    // Tint 100 gives a factor of 1.1, tint -100 gives 0.9. The floor keeps the gains positive, so
    // every tint from -900 down acts alike.
    float f = fmaxf(0.1f, 1.0f + tint / 1000.0f);
    float mul[3];
    if (!multipliers_of(frame->matrix, temperature, f, mul))
        return -1;
    memcpy(out, mul, sizeof mul);
    return 0;
}

int wb_temp_multipliers_nearest(const WB_TEMP_FRAME *frame, float out[3], float temperature,
                                float tint)
{
    float t = temperature;
    for (int attempt = 0; attempt < 200; attempt++) {
        if (wb_temp_multipliers(frame, out, t, tint) == 0)
            return 0;
        if (t < WB_TEMP_REFERENCE)
            t *= 1.02f;
        else
            t /= 1.02f;
    }
    return -1;
}

int wb_temp_estimate(const WB_TEMP_FRAME *frame, const float multipliers[3], float out[2])
{
    if (!out)
        return -1;
    out[0] = WB_TEMP_DEFAULT;
    out[1] = 0.0f;
    if (!frame || !multipliers)
        return -1;
    float mr = multipliers[0], mg = multipliers[1], mb = multipliers[2];
    if (!(mr > 0.0f) || !(mg > 0.0f) || !(mb > 0.0f))
        return -1;
    const float target = mr / mb;
    float mul[3];

    float low = 1667.0f;
    // 137 steps of 2 percent are a factor of about 15, enough to carry 1667 K past 25000 K while
    // looking for the lowest temperature the matrix can form.
    for (int i = 0; i < 137; i++) {
        if (multipliers_of(frame->matrix, low, 1.0f, mul))
            break;
        low *= 1.02f;
    }
    float high = 25000.0f;
    while (high > low && !multipliers_of(frame->matrix, high, 1.0f, mul))
        high /= 1.02f;

    float m_low[3], m_high[3];
    if (!multipliers_of(frame->matrix, low, 1.0f, m_low) ||
        !multipliers_of(frame->matrix, high, 1.0f, m_high))
        return -1;
    // Whether red over blue climbs or falls with temperature depends on the matrix, so the two
    // ends set the direction of the bisection. A target outside their range converges on the
    // nearer end.
    const bool rising = m_low[0] / m_low[2] < m_high[0] / m_high[2];

    for (int i = 0; i < 40; i++) {
        float mid = (low + high) * 0.5f;
        float m_mid[3];
        // A gap inside the range ends the search here, reported as success with tint 0.
        if (!multipliers_of(frame->matrix, mid, 1.0f, m_mid)) {
            out[0] = mid;
            out[1] = 0.0f;
            return 0;
        }
        if (rising == (m_mid[0] / m_mid[2] < target))
            low = mid;
        else
            high = mid;
    }
    float temperature = (low + high) * 0.5f;
    out[0] = temperature;
    float k[3];
    // Undoes the tint factor by the geometric mean of the red and blue excess over the tint-free
    // gains: if both are 1.1 times too large, sqrt(1.21) - 1 gives tint 100.
    if (multipliers_of(frame->matrix, temperature, 1.0f, k) && k[0] > 1e-6f && k[2] > 1e-6f)
        out[1] = (sqrtf((mr / mg) / k[0] * (mb / mg) / k[2]) - 1.0f) * 1000.0f;
    return 0;
}

int wb_temp_invert3(const float in[3][3], float out[3][3])
{
    if (!in || !out)
        return -1;
    const float(*m)[3] = in;
    float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (fabsf(det) < 1e-12f)
        return -1;
    // The cofactors, already transposed, are gathered in a local array before out is written, so
    // in and out may be the same matrix.
    float inv[3][3] = {
        {c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
        {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
        {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]},
    };
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            out[i][j] = inv[i][j] / det;
    return 0;
}

/*
 * Converts pixels from camera RGB to linear sRGB primaries and supplies matrices, transfer curves
 * and names for the output gamuts. A gamut matrix is derived from chromaticities: sRGB to XYZ,
 * white adaptation, then XYZ to the target, in double until the final store. The pixel pass works
 * in place and, given a second matrix, blends toward its result by a weight taken from the
 * unconverted pixel. The gamut table is constant, so calls share no changing state and need no
 * order.
 */
#include "pipe/st_colorspace.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipe/pipe_output.h"

namespace {

struct Gamut {
    const char *name;
    double xy[8]; /* red, green, blue, white */
};

// The position is the public gamut index. Entry 0 has to stay sRGB, since the matrix function uses
// it as source and returns identity for it, and the encoder picks its power curves by indexes 1
// and 3.
const Gamut gamuts[ST_GAMUT_COUNT] = {
    {"sRGB", {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}},
    {"Adobe RGB (1998)", {0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290}},
    {"Display P3", {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.3290}},
    {"ProPhoto RGB", {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585}},
};

typedef double M3[3][3];

// Inverts by cofactors over the determinant. inv must not be m, because entries of m are still
// read after the first results are stored; on failure inv is left unwritten.
int invert3(const M3 m, M3 inv)
{
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // Written as a negated comparison so that a NaN determinant is refused along with a near-zero
    // one.
    if (!(fabs(det) >= 1e-15))
        return -1;
    inv[0][0] = c00 / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][0] = c01 / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][0] = c02 / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return 0;
}

void mul3(const M3 a, const M3 b, M3 out)
{
    // The local result lets out be a or b, which the gamut matrix chain below relies on.
    M3 r;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    memcpy(out, r, sizeof r);
}

void mul3v(const M3 a, const double *v, double *out)
{
    double r[3];
    for (int i = 0; i < 3; i++)
        r[i] = a[i][0] * v[0] + a[i][1] * v[1] + a[i][2] * v[2];
    memcpy(out, r, sizeof r);
}

/* RGB to XYZ of primaries and white given as chromaticities. */
int rgb_to_xyz(const double *xy, M3 out)
{
    M3 p;
    for (int c = 0; c < 3; c++) {
        const double x = xy[c * 2], y = xy[c * 2 + 1];
        if (y == 0.0)
            return -1;
        // Each column is a primary's XYZ at Y = 1. For sRGB red, x 0.64 and y 0.33 give about
        // 1.939, 1 and 0.091.
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    const double xw = xy[6], yw = xy[7];
    if (yw == 0.0)
        return -1;
    const double w[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    M3 inv;
    if (invert3(p, inv) != 0)
        return -1;
    // Solves for the amount of each primary that makes RGB (1, 1, 1) land on the white at Y = 1,
    // then scales the columns by it.
    double s[3];
    mul3v(inv, w, s);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r][c] = p[r][c] * s[c];
    return 0;
}

void identity(float *m)
{
    for (int i = 0; i < 9; i++)
        m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

inline float smoothstep(float u) { return u * u * (3.0f - 2.0f * u); }

} // namespace

int st_colorspace_gamut_matrix(int index, float *matrix)
{
    if (!matrix)
        return -1;
    // Written before the checks so that every later failure leaves a usable matrix.
    identity(matrix);
    if (index < 0 || index >= ST_GAMUT_COUNT)
        return -1;
    if (index == 0)
        return 0;
    M3 src, dst, dst_inv;
    if (rgb_to_xyz(gamuts[0].xy, src) != 0 || rgb_to_xyz(gamuts[index].xy, dst) != 0 || invert3(dst, dst_inv) != 0)
        return -1;
    /* Bradford adaptation from D65 to the gamut's white. */
    static const M3 bradford = {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
    // Bradford response of the white 0.3127, 0.3290 in the sRGB row; a change to that white needs
    // new numbers here.
    static const double d65_cone[3] = {0.9413791793313069, 1.0404363829787235, 1.089766595744681};
    M3 bradford_inv;
    if (invert3(bradford, bradford_inv) != 0)
        return -1;
    const double xw = gamuts[index].xy[6], yw = gamuts[index].xy[7];
    const double white[3] = {xw / yw, 1.0, (1.0 - xw - yw) / yw};
    double cone[3];
    mul3v(bradford, white, cone);
    M3 scale = {{cone[0] / d65_cone[0], 0, 0}, {0, cone[1] / d65_cone[1], 0}, {0, 0, cone[2] / d65_cone[2]}};
    M3 adapt, result;
    // Products are stacked from the right: sRGB to XYZ, to cones, scaled, back to XYZ, then to the
    // target RGB. Swapping factors changes the result.
    mul3(scale, bradford, adapt);
    mul3(bradford_inv, adapt, adapt);
    mul3(adapt, src, result);
    mul3(dst_inv, result, result);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            matrix[r * 3 + c] = (float)result[r][c];
    return 0;
}

float st_colorspace_gamut_encode(float value, int index)
{
    const float v = value > 0.0f ? std::min(value, 1.0f) : 0.0f; /* NaN becomes 0 */
    // Index 1 and index 3 are pure powers without a linear toe; the others, unknown indexes
    // included, fall through to the sRGB curve.
    if (index == 1)
        return powf(v, 0.45470694f);
    if (index == 3)
        return powf(v, 1.0f / 1.8f);
    return pipe_output_encode_srgb(v);
}

int st_colorspace_gamut_primaries(int index, double *xy)
{
    if (!xy || index < 0 || index >= ST_GAMUT_COUNT)
        return -1;
    memcpy(xy, gamuts[index].xy, sizeof gamuts[index].xy);
    return 0;
}

const char *st_colorspace_gamut_name(int index)
{
    if (index < 0 || index >= ST_GAMUT_COUNT)
        return gamuts[0].name;
    // Points to a string literal, so the caller must not free it.
    return gamuts[index].name;
}

float st_saturated_matrix_weight(const float *p, float level)
{
    const float c = std::max(p[0], std::max(p[1], p[2]));
    if (!(c > 0.0f))
        return 0.0f;
    float bright = 1.0f;
    // A level that is zero, negative, huge or NaN leaves bright at 1, and saturation alone
    // decides. Otherwise the ramp starts at level and is full at twice level.
    if (level > 0.0f && level < 1e30f) {
        const float t = (c - level) / level;
        bright = t < 0.0f ? 0.0f : std::min(t, 1.0f);
    }
    // A negative lowest channel counts as 0, which keeps s at 1 or less. With level 0.5, the pixel
    // (0.75, 0.375, 0.5) has bright 0.5, s 0.5 and sat about 0.5, so its weight is about 0.25.
    const float s = (c - std::max(std::min(p[0], std::min(p[1], p[2])), 0.0f)) / c;
    const float u = (s - 0.3f) / 0.39999998f;
    const float sat = u < 0.0f ? 0.0f : smoothstep(std::min(u, 1.0f));
    return bright * sat;
}

int st_colorspace_to_srgb(PIPE_IMAGE *image, const float matrix[3][4])
{
    return st_colorspace_to_srgb_saturated(image, matrix, nullptr, 0.0f);
}

int st_colorspace_to_srgb_saturated(PIPE_IMAGE *image, const float matrix[3][4], const float saturated[3][4], float level)
{
    if (!image || !image->rgb || !matrix)
        return -1;
    const size_t n = (size_t)image->width * image->height;
    float *px = image->rgb;
    const float m00 = matrix[0][0], m01 = matrix[0][1], m02 = matrix[0][2];
    const float m10 = matrix[1][0], m11 = matrix[1][1], m12 = matrix[1][2];
    const float m20 = matrix[2][0], m21 = matrix[2][1], m22 = matrix[2][2];
    if (!saturated) {
        for (size_t i = 0; i < n; i++, px += 3) {
            // All three inputs are read before the first store, as the pixel is overwritten in
            // place. Results are not clipped, so negatives and values above 1 pass on.
            const float r = px[0], g = px[1], b = px[2];
            px[0] = m00 * r + m01 * g + m02 * b;
            px[1] = m10 * r + m11 * g + m12 * b;
            px[2] = m20 * r + m21 * g + m22 * b;
        }
        return 0;
    }
    for (size_t i = 0; i < n; i++, px += 3) {
        const float r = px[0], g = px[1], b = px[2];
        // Has to come before the stores below: the weight judges the camera-space pixel, not the
        // converted one.
        const float w = st_saturated_matrix_weight(px, level);
        const float a0 = m00 * r + m01 * g + m02 * b;
        const float a1 = m10 * r + m11 * g + m12 * b;
        const float a2 = m20 * r + m21 * g + m22 * b;
        const float b0 = saturated[0][0] * r + saturated[0][1] * g + saturated[0][2] * b;
        const float b1 = saturated[1][0] * r + saturated[1][1] * g + saturated[1][2] * b;
        const float b2 = saturated[2][0] * r + saturated[2][1] * g + saturated[2][2] * b;
        px[0] = a0 + (b0 - a0) * w;
        px[1] = a1 + (b1 - a1) * w;
        px[2] = a2 + (b2 - a2) * w;
    }
    return 0;
}

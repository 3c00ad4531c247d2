/*
 * Tests the matrices, curves, names and primaries of the output gamuts, then the passes that take
 * camera RGB to sRGB. Gamut matrices are first checked by properties, then against Little CMS
 * transforms built from colord profiles whose tone curves are swapped for straight lines, so that
 * only the matrix part is compared. That comparison is skipped if the profiles haven't been
 * fetched. The last two tests cover the weight given to a second camera matrix on saturated pixels
 * and the pass that blends by it.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "pipe/st_colorspace.h"
#include "test_needs.h"

namespace {

void expect_identity(const float *m)
{
    // In a row-major 3x3 the diagonal sits at indices 0, 4 and 8.
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(m[i], i % 4 == 0 ? 1.0f : 0.0f) << i;
}

// Row-major matrix times column vector. The arrays in and out must not overlap, since out[0] is
// written before in[0] is read for the next row.
void apply(const float *m, const float *in, float *out)
{
    for (int r = 0; r < 3; r++)
        out[r] = m[r * 3] * in[0] + m[r * 3 + 1] * in[1] + m[r * 3 + 2] * in[2];
}

} // namespace

TEST(StColorspace, GamutMatrices)
{
    float m[9];
    EXPECT_EQ(st_colorspace_gamut_matrix(0, m), 0);
    expect_identity(m);
    for (int bad : {4, 9, -1}) {
        // The fill makes sure that an identity found afterwards was written by the call, which has
        // to happen even when it returns -1.
        memset(m, 0x55, sizeof m);
        EXPECT_EQ(st_colorspace_gamut_matrix(bad, m), -1) << bad;
        expect_identity(m);
    }
    EXPECT_EQ(st_colorspace_gamut_matrix(1, nullptr), -1);
    // Gamut 0 is left out because its identity matrix maps red to zero green and blue, which the
    // check for positive channels would reject.
    for (int g = 1; g < ST_GAMUT_COUNT; g++) {
        ASSERT_EQ(st_colorspace_gamut_matrix(g, m), 0);
        for (int r = 0; r < 3; r++) // working white lands on the gamut's white
            EXPECT_NEAR(m[r * 3] + m[r * 3 + 1] + m[r * 3 + 2], 1.0f, 2e-6) << "gamut " << g << " row " << r;
        const float red[3] = {1, 0, 0};
        float out[3];
        apply(m, red, out);
        for (int c = 0; c < 3; c++) // sRGB red lies inside each wider gamut
            EXPECT_GT(out[c], 0.0f) << "gamut " << g << " channel " << c;
    }
}

namespace {

std::string colord_profile(const char *name)
{
    return std::string(VREL_TEST_FETCH_DIR) + "/colord-data/usr/share/color/icc/colord/" + name;
}

/* The profile's colorants with straight-line tone curves: the TRC removed. */
cmsHPROFILE linear_copy(const std::string &path)
{
    // The caller must close the returned profile. Null means that the file couldn't be opened or
    // lacks one of the colorants.
    cmsHPROFILE src = cmsOpenProfileFromFile(path.c_str(), "r");
    if (!src)
        return nullptr;
    cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(out, 4.3);
    cmsSetDeviceClass(out, cmsSigDisplayClass);
    cmsSetColorSpace(out, cmsSigRgbData);
    cmsSetPCS(out, cmsSigXYZData);
    // ICC colorants are stored relative to D50, so this white point suits them unchanged.
    cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    cmsToneCurve *lin = cmsBuildGamma(nullptr, 1.0);
    for (int i = 0; i < 3; i++) {
        // The tag data belongs to src, so it isn't freed here and must be used before src is
        // closed.
        cmsCIEXYZ *xyz = (cmsCIEXYZ *)cmsReadTag(src, colorants[i]);
        if (!xyz) {
            cmsCloseProfile(out);
            // Leaving by break, not by return, lets the curve and the source profile be released
            // below on this path too.
            out = nullptr;
            break;
        }
        cmsWriteTag(out, colorants[i], xyz);
        cmsWriteTag(out, curves[i], lin);
    }
    cmsFreeToneCurve(lin);
    cmsCloseProfile(src);
    return out;
}

} // namespace

TEST(StColorspace, GamutMatricesAgreeWithLittleCms)
{
    if (!std::filesystem::exists(colord_profile("AdobeRGB1998.icc")))
        VREL_SKIP_UNFETCHED("colord-data");
    cmsHPROFILE srgb = linear_copy(colord_profile("sRGB.icc"));
    ASSERT_NE(srgb, nullptr);
    struct Case {
        int gamut;
        const char *file;
    } cases[] = {{1, "AdobeRGB1998.icc"}, {3, "ProPhotoRGB.icc"}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    for (const Case &c : cases) {
        cmsHPROFILE dst = linear_copy(colord_profile(c.file));
        ASSERT_NE(dst, nullptr) << c.file;
        // With straight curves this transform comes down to a 3x3 matrix. Relative colorimetric
        // intent maps white to white, as the gamut matrices do, and the double formats avoid
        // integer rounding.
        cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_DBL, dst, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
        ASSERT_NE(t, nullptr);
        float m[9];
        ASSERT_EQ(st_colorspace_gamut_matrix(c.gamut, m), 0);
        for (int i = 0; i < 500; i++) {
            double in[3] = {dist(rng), dist(rng), dist(rng)}, want[3];
            cmsDoTransform(t, in, want, 1);
            float inf[3] = {(float)in[0], (float)in[1], (float)in[2]}, got[3];
            apply(m, inf, got);
            // The tolerance leaves room for the fixed-point rounding of colorants in the profile
            // files.
            for (int k = 0; k < 3; k++)
                ASSERT_NEAR(got[k], want[k], 1e-3) << c.file << " colour " << in[0] << "," << in[1] << "," << in[2];
        }
        cmsDeleteTransform(t);
        cmsCloseProfile(dst);
    }
    cmsCloseProfile(srgb);
}

TEST(StColorspace, EncodingsNamesAndPrimaries)
{
    // The first two cases sit at the knee of the sRGB curve, where 12.92 x 0.0031308 = 0.04045.
    // For gamut 3 a linear start of slope 16 would give 0.016 at 0.001, while the plain power
    // gives 0.0215.
    struct Case {
        float v;
        int gamut;
        double want;
    } cases[] = {
        {0.0031308f, 0, 0.04045}, {0.0031308f, 2, 0.04045}, {0.5f, 1, std::pow(0.5, 0.45470694)},
        {0.5f, 3, std::pow(0.5, 1 / 1.8)}, {0.001f, 3, std::pow(0.001, 1 / 1.8)}, // no linear segment
        {0.5f, 9, 0.735357}, // unknown: the sRGB curve
    };
    for (const Case &c : cases)
        EXPECT_NEAR(st_colorspace_gamut_encode(c.v, c.gamut), c.want, 1e-5) << c.v << " gamut " << c.gamut;
    // A plain number here checks the curve without relying on the exponent used in the table.
    EXPECT_NEAR(st_colorspace_gamut_encode(0.5f, 1), 0.7297, 1e-4);
    for (int g = 0; g < 5; g++) {
        EXPECT_EQ(st_colorspace_gamut_encode(1.5f, g), 1.0f);
        EXPECT_EQ(st_colorspace_gamut_encode(-0.1f, g), 0.0f);
    }
    const char *names[] = {"sRGB", "Adobe RGB (1998)", "Display P3", "ProPhoto RGB"};
    for (int g = 0; g < 4; g++)
        EXPECT_STREQ(st_colorspace_gamut_name(g), names[g]);
    // An unknown gamut is named sRGB, in line with the identity matrix and the sRGB curve it gets
    // elsewhere.
    EXPECT_STREQ(st_colorspace_gamut_name(7), "sRGB");
    EXPECT_STREQ(st_colorspace_gamut_name(-2), "sRGB");
    // Holds x and y pairs for red, green, blue and white, so index 5 is blue y and index 7 is
    // white y.
    double xy[8];
    ASSERT_EQ(st_colorspace_gamut_primaries(3, xy), 0);
    EXPECT_EQ(xy[0], 0.7347);
    EXPECT_EQ(xy[5], 0.0001);
    EXPECT_EQ(xy[7], 0.3585);
    EXPECT_EQ(st_colorspace_gamut_primaries(4, xy), -1);
    EXPECT_EQ(st_colorspace_gamut_primaries(0, nullptr), -1);
}

TEST(StColorspace, SaturatedMatrixWeight)
{
    // Saturation is the spread over the maximum, with a negative minimum taken as 0: {1, 0.7, 0.7}
    // gives 0.3 and {1, -0.5, 0.5} gives 1. Brightness alone earns no weight, as the bright grey
    // shows. The third expected for level 0.75 equals (1 - 0.75) / 0.75; at 0.25 the same sum
    // gives 3, and the weight stops at 1.
    struct Case {
        const char *what;
        float p[3];
        float level;
        float want;
    } cases[] = {
        {"grey, bright", {5, 5, 5}, 0.25f, 0},
        {"grey, no level", {0.3f, 0.3f, 0.3f}, 0, 0},
        {"black", {0, 0, 0}, 0, 0},
        {"all negative", {-1, -2, -1}, 0, 0},
        {"pure red, level 0.25", {1, 0, 0}, 0.25f, 1},
        {"pure red, level 0.75", {1, 0, 0}, 0.75f, 1.0f / 3},
        {"pure red below the level", {0.5f, 0, 0}, 0.75f, 0},
        {"no level: brightness is full", {1, 0, 0}, 0, 1},
        {"huge level counts as none", {1, 0, 0}, 1e31f, 1},
        {"30% saturation takes nothing", {1, 0.7f, 0.7f}, 0, 0},
        {"50% saturation takes half", {1, 0.5f, 0.5f}, 0, 0.5f},
        {"negative minimum counts as 0", {1, -0.5f, 0.5f}, 0, 1},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(st_saturated_matrix_weight(c.p, c.level), c.want, 1e-6) << c.what;
}

TEST(StColorspace, MatrixPasses)
{
    // The 9s in the fourth column would throw the result far off if a pass read them.
    const float cam[3][4] = {{1.6f, -0.4f, -0.2f, 9}, {-0.3f, 1.5f, -0.2f, 9}, {0.1f, -0.6f, 1.5f, 9}};
    const float sat[3][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}};
    float a[9] = {1, 0, 0, 0.2f, 0.3f, 0.25f, 0.9f, 0.1f, 0.0f}, b[9], c[9];
    // The passes overwrite their pixels, so each one gets its own copy and orig keeps the input.
    memcpy(b, a, sizeof a);
    memcpy(c, a, sizeof a);
    PIPE_IMAGE ia{3, 1, a, {1, 1, 1}}, ib{3, 1, b, {1, 1, 1}}, ic{3, 1, c, {1, 1, 1}};
    const float orig[9] = {1, 0, 0, 0.2f, 0.3f, 0.25f, 0.9f, 0.1f, 0.0f};
    ASSERT_EQ(st_colorspace_to_srgb(&ia, cam), 0);
    for (int i = 0; i < 3; i++)
        for (int r = 0; r < 3; r++) // the fourth column takes no part
            EXPECT_FLOAT_EQ(a[i * 3 + r], cam[r][0] * orig[i * 3] + cam[r][1] * orig[i * 3 + 1] + cam[r][2] * orig[i * 3 + 2]);
    // With the same matrix twice the blend must add exactly zero at any weight, so the result has
    // to match the plain pass byte for byte.
    ASSERT_EQ(st_colorspace_to_srgb_saturated(&ib, cam, cam, 0.25f), 0);
    EXPECT_EQ(memcmp(a, b, sizeof a), 0);
    ASSERT_EQ(st_colorspace_to_srgb_saturated(&ic, cam, sat, 0.25f), 0);
    for (int i = 0; i < 3; i++) {
        // The weight has to come from orig, as c already holds converted colours. Pure red at
        // level 0.25 has weight 1, so it moves all the way from (1.6, -0.3, 0.1) to the second
        // matrix's (2, 0, 0).
        float w = st_saturated_matrix_weight(orig + i * 3, 0.25f); // weight of the pixel before the change
        for (int r = 0; r < 3; r++)
            EXPECT_NEAR(c[i * 3 + r], a[i * 3 + r] + (2 * orig[i * 3 + r] - a[i * 3 + r]) * w, 1e-6) << i;
    }
    EXPECT_EQ(st_colorspace_to_srgb(nullptr, cam), -1);
    EXPECT_EQ(st_colorspace_to_srgb(&ia, nullptr), -1);
    EXPECT_EQ(st_colorspace_to_srgb_saturated(&ia, nullptr, sat, 0), -1);
    ia.rgb = nullptr;
    EXPECT_EQ(st_colorspace_to_srgb(&ia, cam), -1);
    // An image without pixels is a success with nothing to do, unlike one whose buffer is null.
    PIPE_IMAGE empty{0, 0, b, {1, 1, 1}};
    EXPECT_EQ(st_colorspace_to_srgb(&empty, cam), 0);
}

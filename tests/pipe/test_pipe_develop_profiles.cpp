// The develop's camera colour set-up with the profile stores: the edit's
// camera ICC or DNG profile replaces the picture's matrix, DNG tables run
// after the matrix, and names that find nothing fall back to the picture's
// own colour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../camera/store_env.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_develop_edit.h"
#include "raw_synth.h"
#include "tiff_builder.h"

namespace {

TiffEntry srational(uint16_t tag, const std::vector<double> &values)
{
    TiffEntry e{tag, 10, (uint32_t)values.size(), {}, 8};
    for (double v : values) {
        int32_t parts[2] = {(int32_t)std::lround(v * 1000000), 1000000};
        const uint8_t *b = (const uint8_t *)parts;
        e.value.insert(e.value.end(), b, b + 8);
    }
    return e;
}

TiffEntry floats(uint16_t tag, const std::vector<float> &values)
{
    TiffEntry e{tag, 11, (uint32_t)values.size(), {}, 4};
    const uint8_t *b = (const uint8_t *)values.data();
    e.value.assign(b, b + values.size() * 4);
    return e;
}

// A profile for "Canon EOS 5D" whose forward matrix is sRGB to XYZ (D50), so
// white-balanced camera RGB comes out unchanged; with a hue/saturation map
// when `value_scale` is not 1.
std::vector<uint8_t> profile_bytes(float value_scale)
{
    const std::vector<double> cm = {0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931};
    const std::vector<double> fm = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                    0.0606169, 0.0139322, 0.0971045, 0.7141733};
    TiffIfd ifd = {tiff_ascii(50708, "Canon EOS 5D"), srational(50721, cm), tiff_short(50778, {21}),
                   srational(50964, fm)};
    if (value_scale != 1.0f) {
        std::vector<float> map;
        for (int i = 0; i < 6 * 2; i++)
            map.insert(map.end(), {0.0f, 1.0f, value_scale});
        ifd.push_back(tiff_long(50937, {6, 2, 1}));
        ifd.push_back(floats(50938, map));
    }
    return tiff_build(ifd, {}, {}, false, 0x4352);
}

// A camera ICC profile: linear RGB with the sRGB primaries, red and green
// swapped.
std::vector<uint8_t> swapping_icc()
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyY r = {0.64, 0.33, 1.0}, g = {0.30, 0.60, 1.0}, b = {0.15, 0.06, 1.0};
    cmsCIExyYTRIPLE prim = {g, r, b};
    cmsToneCurve *c = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve *curves[3] = {c, c, c};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &prim, curves);
    cmsFreeToneCurve(c);
    cmsSetDeviceClass(p, cmsSigInputClass);
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> out(n);
    cmsSaveProfileToMem(p, out.data(), &n);
    cmsCloseProfile(p);
    return out;
}

class DevelopCameraProfile : public StoreEnv {
protected:
    void SetUp() override
    {
        StoreEnv::SetUp();
        ASSERT_EQ(dcp_init(), 0);
        camera_icc_set_options(1, 0);
        ASSERT_EQ(camera_icc_init(), 0);
        pipe_set_gamut_compress(0);
    }
    void TearDown() override
    {
        pipe_set_gamut_compress(1);
        camera_icc_shutdown();
        dcp_shutdown();
        StoreEnv::TearDown();
    }
};

} // namespace

TEST_F(DevelopCameraProfile, TheEditsProfileReplacesThePicturesMatrix)
{
    write_file(settings + "/icc/swap.icc", swapping_icc());
    write_file(settings + "/dcp/Canon EOS 5D Plain.dcp", profile_bytes(1.0f));
    write_file(settings + "/dcp/Canon EOS 5D Bright.dcp", profile_bytes(2.0f));
    RawPtr raw = raw_synth(40, 40);
    strcpy(raw->make, "Canon");
    strcpy(raw->model, "Canon EOS 5D");
    // The picture's own matrix swaps red and blue.
    raw->rgb_cam[1][1] = raw->rgb_cam[0][2] = raw->rgb_cam[2][0] = 1.0f;
    PIPE_IMAGE *base = pipe_image_new(40, 40);
    for (int i = 0; i < 40 * 40; i++) {
        base->rgb[i * 3] = 0.1f;
        base->rgb[i * 3 + 1] = 0.2f;
        base->rgb[i * 3 + 2] = 0.3f;
    }
    struct Case {
        const char *profile;
        float want[3];
    } cases[] = {
        {"Canon EOS 5D Plain.dcp", {0.1f, 0.2f, 0.3f}},
        {"Canon EOS 5D Bright.dcp", {0.2f, 0.4f, 0.6f}}, // the map's value scale, after the matrix
        {"builtin", {0.3f, 0.2f, 0.1f}},
        {"icc:swap.icc", {0.2f, 0.1f, 0.3f}},
        {"icc:Canon EOS 5D Plain.dcp", {0.3f, 0.2f, 0.1f}}, // no such ICC, no DCP of that whole name
        {"Canon EOS 5D Other.dcp", {0.3f, 0.2f, 0.1f}},
    };
    for (const Case &c : cases) {
        auto edit = std::make_unique<EDIT_PARAMS>();
        edit_params_defaults(edit.get());
        strcpy(edit->dcp_profile, c.profile);
        int status = -1;
        PIPE_IMAGE *out = pipe_develop_edit(raw.get(), base, edit.get(), &status);
        ASSERT_NE(out, nullptr) << c.profile;
        EXPECT_EQ(status, 0);
        const float *p = out->rgb + (20 * 40 + 20) * 3;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], c.want[k], 3e-3f) << c.profile << " channel " << k;
        pipe_image_free(&out);
    }
    pipe_image_free(&base);
}

/*
 * Tests the DCP profile reader, its colour maths and the profile store. Profiles are built in
 * memory as TIFF bytes by dcp_bytes, parsed into a DCP_PROFILE, turned by dcp_prepare into a
 * DCP_RENDER for given white balance multipliers, and checked by sending single pixels through
 * dcp_apply_tables. The store tests write such bytes into user, platform and shipped folders, then
 * ask dcp_list and dcp_for what a camera body gets. They need dcp_init first, which the Dcp
 * fixture does, and a rescan or import before files added after a body's first listing show up.
 * The last groups use real profiles and several threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "edit/wb_temp.h"
#include "log_capture.h"
#include "pipe/pipe_image.h"
#include "store_env.h"
#include "test_needs.h"
#include "tiff_builder.h"

namespace fs = std::filesystem;

namespace {

// Row-major 3 x 3 matrices: the fourth value, -0.43, is the one read back as color_matrix1[1][0].
// dcp_bytes writes cm_d65 as tag 50721; tests that want a second illuminant add cm_a as tag 50722.
const std::vector<double> cm_d65 = {0.6461, -0.0907, -0.0882, -0.43, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931};
const std::vector<double> cm_a = {0.7461, -0.1907, -0.0582, -0.38, 1.1184, 0.2878, -0.0319, 0.1444, 0.7931};
// sRGB to XYZ (D50): maps camera white (1, 1, 1) to the D50 white.
const std::vector<double> fm_white = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                                      0.0606169, 0.0139322, 0.0971045, 0.7141733};

// Stores each value as a signed numerator over 1000000, so 0.6461 becomes 646100/1000000. The
// entry's count is of rationals, eight bytes apiece, not of the 32-bit halves.
TiffEntry srational(uint16_t tag, const std::vector<double> &values)
{
    TiffEntry e{tag, 10, (uint32_t)values.size(), {}, 8};
    for (double v : values) {
        // Rounded rather than cast, because a product that lands just under a whole number would
        // otherwise lose one unit.
        int32_t parts[2] = {(int32_t)std::lround(v * 1000000), 1000000};
        const uint8_t *b = (const uint8_t *)parts;
        e.value.insert(e.value.end(), b, b + 8);
    }
    return e;
}

// Copies the floats' bytes as they lie in memory, four per value, under TIFF type 11.
TiffEntry floats(uint16_t tag, const std::vector<float> &values)
{
    TiffEntry e{tag, 11, (uint32_t)values.size(), {}, 4};
    const uint8_t *b = (const uint8_t *)values.data();
    e.value.assign(b, b + values.size() * 4);
    return e;
}

// A table of (hue shift, saturation scale, value scale) for every node.
std::vector<float> table(int h, int s, int v, const std::function<std::array<float, 3>(int, int, int)> &f)
{
    // Value is the outermost axis, then hue, with saturation running fastest, so a node's entry
    // starts at ((v * H + h) * S + s) * 3. A 6 x 2 x 1 table comes out as 36 floats. The node
    // arithmetic in the real-profile test relies on the same order.
    std::vector<float> out;
    for (int vi = 0; vi < v; vi++)
        for (int hi = 0; hi < h; hi++)
            for (int si = 0; si < s; si++) {
                auto e = f(hi, si, vi);
                out.insert(out.end(), e.begin(), e.end());
            }
    return out;
}

// A profile for "Canon EOS 5D" with a D65 colour matrix and any extra tags.
std::vector<uint8_t> dcp_bytes(const TiffIfd &extra = {}, const std::string &model = "Canon EOS 5D",
                               uint16_t magic = 0x4352, bool big_endian = false)
{
    // The base entries go in a fixed order, model, matrix, illuminant, with the extras behind
    // them. One test patches the illuminant by byte offset, so an entry put in front of it would
    // break that test.
    TiffIfd ifd;
    // An empty string leaves the model tag out altogether, while a string holding one NUL writes
    // the tag with an empty name. The refusal test needs both forms.
    if (!model.empty())
        ifd.push_back(tiff_ascii(50708, model));
    ifd.push_back(srational(50721, cm_d65));
    ifd.push_back(tiff_short(50778, {21}));
    ifd.insert(ifd.end(), extra.begin(), extra.end());
    return tiff_build(ifd, {}, {}, big_endian, magic);
}

// Owns a profile for one scope. It is zeroed first because the destructor also runs after a
// refused load, and because the refusal test expects an empty camera_model then.
struct ProfileHolder {
    DCP_PROFILE p;
    ProfileHolder() { memset(&p, 0, sizeof p); }
    ~ProfileHolder() { dcp_profile_free(&p); }
};

// ProPhoto <-> linear sRGB from the published primaries, for expectations.
struct Spaces {
    // to_pp is the inverse of ProPhoto to XYZ times sRGB to XYZ, and to_srgb is the inverse of
    // that product. Both source matrices have rows summing to the same D50 white (0.96422, 1,
    // 0.82521), so no white adaptation is needed and greys stay grey.
    float to_pp[3][3], to_srgb[3][3];
    Spaces()
    {
        const float pp_xyz[3][3] = {{0.7976749f, 0.1351917f, 0.0313534f},
                                    {0.2880402f, 0.7118741f, 0.0000857f},
                                    {0.0f, 0.0f, 0.82521f}};
        const float srgb_xyz[3][3] = {{0.4360747f, 0.3850649f, 0.1430804f},
                                      {0.2225045f, 0.7168786f, 0.0606169f},
                                      {0.0139322f, 0.0971045f, 0.7141733f}};
        float xyz_pp[3][3];
        wb_temp_invert3(pp_xyz, xyz_pp);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                to_pp[i][j] = 0;
                for (int k = 0; k < 3; k++)
                    to_pp[i][j] += xyz_pp[i][k] * srgb_xyz[k][j];
            }
        wb_temp_invert3(to_pp, to_srgb);
    }
    static std::array<float, 3> mul(const float m[3][3], std::array<float, 3> v)
    {
        return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
                m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
    }
};

std::array<float, 3> hsv_to_rgb(float h, float s, float v)
{
    int i = (int)h % 6;
    float f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

// Runs one ProPhoto pixel through the render's tables; gives ProPhoto back.
std::array<float, 3> through_tables(const DCP_RENDER &render, std::array<float, 3> pp)
{
    // The image handed to dcp_apply_tables holds linear sRGB, whereas the expectations are written
    // in ProPhoto, so the pixel is converted on the way in and again on the way out. The two
    // conversions add float error, which the callers' tolerances must cover.
    static const Spaces sp;
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    auto srgb = Spaces::mul(sp.to_srgb, pp);
    std::copy(srgb.begin(), srgb.end(), img->rgb);
    dcp_apply_tables(&render, img);
    std::array<float, 3> out = Spaces::mul(sp.to_pp, {img->rgb[0], img->rgb[1], img->rgb[2]});
    pipe_image_free(&img);
    return out;
}

void expect_near3(std::array<float, 3> got, std::array<float, 3> want, float tol)
{
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], tol) << "channel " << k;
}

// Wraps the profile store in a StoreEnv: the environment comes up before dcp_init and goes down
// after dcp_shutdown, so the store lives entirely inside it. Tests write their files after SetUp,
// which works because a body's profiles are looked up on first request.
class Dcp : public StoreEnv {
protected:
    void SetUp() override
    {
        StoreEnv::SetUp();
        ASSERT_EQ(dcp_init(), 0);
    }
    void TearDown() override
    {
        dcp_shutdown();
        StoreEnv::TearDown();
    }
    std::string user_dir() const { return settings + "/dcp"; }
    std::vector<std::string> listed(const char *make, const char *model)
    {
        // Room for 40 names is more than the 32 a body may hold, so a list cut at 32 shows the
        // store's own limit and not this buffer's.
        char names[40][DCP_NAME_SIZE];
        int n = dcp_list(make, model, names, 40);
        return std::vector<std::string>(names, names + n);
    }
    // For comparisons where the order of files within a folder is not part of the expectation.
    static std::set<std::string> as_set(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }
};

} // namespace

TEST(DcpLoad, ReadsIlluminantsMatricesTablesAndCurve)
{
    // A second illuminant counts only if its code is known, differs from the first and comes with
    // its own matrix; otherwise temperature2 stays 0. The file's order is kept, so D65 remains
    // first even though it is the higher temperature.
    struct Case {
        const char *what;
        TiffIfd extra;
        int illuminants;
        float t1, t2;
    } cases[] = {
        {"A and D65", {srational(50722, cm_a), tiff_short(50779, {17})}, 2, 6504, 2856},
        {"same illuminant twice", {srational(50722, cm_a), tiff_short(50779, {21})}, 1, 6504, 0},
        {"unknown second", {srational(50722, cm_a), tiff_short(50779, {16})}, 1, 6504, 0},
        {"second without matrix", {tiff_short(50779, {17})}, 1, 6504, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = dcp_bytes(c.extra);
        ProfileHolder h;
        ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/x/Canon EOS 5D Std.dcp", &h.p), 0);
        EXPECT_EQ(h.p.illuminants, c.illuminants);
        EXPECT_EQ(h.p.temperature1, c.t1);
        EXPECT_EQ(h.p.temperature2, c.t2);
        EXPECT_STREQ(h.p.camera_model, "Canon EOS 5D");
        EXPECT_STREQ(h.p.name, "Canon EOS 5D Std.dcp");
        // With no profile name tag (50936) the name falls back to the file name without its
        // extension, while the name field keeps the extension because dcp_for matches on it.
        EXPECT_STREQ(h.p.profile_name, "Canon EOS 5D Std");
        EXPECT_NEAR(h.p.color_matrix1[1][0], -0.43f, 1e-6);
    }

    // Unknown first illuminant, forward matrices, both tables, a curve, a name.
    auto map1 = table(6, 2, 1, [](int, int, int) { return std::array<float, 3>{0, 1, 1}; });
    auto map2 = table(6, 2, 1, [](int, int, int) { return std::array<float, 3>{0, 1, 2}; });
    auto look = table(4, 3, 2, [](int, int, int) { return std::array<float, 3>{5, 1, 1}; });
    // Only the first forward matrix is given, to show it standing in for the second. The look
    // table alone gets an encoding tag (51108), hence srgb_gamma 1 there and 0 on the hue map. Six
    // curve floats make three points.
    TiffIfd full = {srational(50722, cm_a),   tiff_short(50779, {17}),        tiff_ascii(50936, "Faithful"),
                    srational(50964, fm_white), tiff_long(50937, {6, 2, 1}),   floats(50938, map1),
                    floats(50939, map2),        tiff_long(50981, {4, 3, 2}),   floats(50982, look),
                    tiff_long(51108, {1}),      floats(50940, {0, 0, 0.5f, 0.6f, 1, 1})};
    auto bytes = dcp_bytes(full);
    // Byte 42 is 8 of header, 2 of entry count, 24 for the model and matrix entries, then 8 into
    // the third entry, where its short value sits inline. Only the low byte is changed, which is
    // enough in a little-endian file.
    bytes[8 + 2 + 12 * 2 + 8] = 99; // CalibrationIlluminant1 becomes an unknown code
    ProfileHolder h;
    ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/x/p.dcp", &h.p), 0);
    // An unknown first illuminant is read as 6504 K and the profile is kept, unlike an unknown
    // second one, which is dropped.
    EXPECT_EQ(h.p.temperature1, 6504.0f);
    EXPECT_EQ(h.p.illuminants, 2);
    EXPECT_STREQ(h.p.profile_name, "Faithful");
    EXPECT_EQ(h.p.has_forward, 1);
    EXPECT_EQ(0, memcmp(h.p.forward_matrix1, h.p.forward_matrix2, sizeof h.p.forward_matrix1))
        << "a missing second forward matrix is the first";
    EXPECT_EQ(h.p.hue_sat_map.count, 2);
    EXPECT_EQ(h.p.hue_sat_map.srgb_gamma, 0);
    EXPECT_EQ(h.p.look_table.count, 1);
    EXPECT_EQ(h.p.look_table.srgb_gamma, 1);
    EXPECT_EQ(h.p.look_table.val_divisions, 2);
    EXPECT_EQ(h.p.tone_points, 3);
}

TEST(DcpLoad, RefusesWhatIsNotAProfile)
{
    // The cases each miss one requirement: the DCP magic number, a camera model that is not empty,
    // a full nine-value matrix, or a directory at all. In the last, the header points to offset 8
    // of an 8-byte buffer.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"plain TIFF", dcp_bytes({}, "Canon EOS 5D", 42)},
        {"no camera model", dcp_bytes({}, "")},
        {"empty camera model", dcp_bytes({}, std::string(1, '\0'))},
        {"short colour matrix", tiff_build({tiff_ascii(50708, "X"), srational(50721, {1, 0, 0, 0, 1, 0, 0, 0})}, {},
                                           {}, false, 0x4352)},
        {"truncated", std::vector<uint8_t>{'I', 'I', 0x52, 0x43, 8, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        ProfileHolder h;
        EXPECT_EQ(_dcp_load_memory(c.bytes.data(), c.bytes.size(), "/p/a.dcp", &h.p), -1);
        EXPECT_TRUE(log.contains("dcp /p/a.dcp: not a DCP this build can read")) << log.text();
        // A refused load must not leave a half-filled profile behind.
        EXPECT_EQ(h.p.camera_model[0], 0);
    }
    // Either byte order: "MM" then C, R.
    auto be = dcp_bytes({}, "Canon EOS 5D", 0x4352, true);
    EXPECT_EQ(be[2], 'C');
    EXPECT_EQ(be[3], 'R');
    ProfileHolder h;
    EXPECT_EQ(_dcp_load_memory(be.data(), be.size(), "/p/b.dcp", &h.p), 0);
    EXPECT_NEAR(h.p.color_matrix1[0][0], 0.6461f, 1e-6);

    LogCapture log;
    EXPECT_EQ(dcp_load("/nonexistent/x.dcp", &h.p), -1);
    EXPECT_FALSE(log.contains("not a DCP")) << "an unreadable file is not called a bad profile";
}

TEST(DcpLoad, TableDimensionsAndLengthsAreChecked)
{
    // The 18 and 3078 values match 6 x 1 x 1 x 3 and 513 x 2 x 1 x 3 exactly, so those tables fall
    // to their dimensions and not to their length. The last case is the reverse: valid dimensions
    // that need 36 values, given 35.
    struct Case {
        uint32_t h, s, v;
        int values; // data values written; -1: exactly the dimensions
        int count;
        const char *warning;
    } cases[] = {
        {6, 2, 1, -1, 1, nullptr},
        {1, 2, 1, -1, 1, nullptr},
        {6, 1, 1, 18, 0, "table dimensions 6 1 1 ignored"},
        {513, 2, 1, 3078, 0, "table dimensions 513 2 1 ignored"},
        {6, 2, 0, 0, 0, "table dimensions 6 2 0 ignored"},
        {6, 2, 1, 35, 0, "a table does not match its dimensions, ignored"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + "x" + std::to_string(c.s) + "x" + std::to_string(c.v));
        int n = c.values < 0 ? (int)(c.h * c.s * c.v * 3) : c.values;
        TiffIfd extra = {tiff_long(50937, {c.h, c.s, c.v})};
        // With no values the data tag is left out, so the 6 x 2 x 0 case is reported from its
        // dimensions alone.
        if (n > 0)
            extra.push_back(floats(50938, std::vector<float>(n, 1.0f)));
        auto bytes = dcp_bytes(extra);
        LogCapture log;
        ProfileHolder h;
        ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/t.dcp", &h.p), 0) << "only the table is dropped";
        EXPECT_EQ(h.p.hue_sat_map.count, c.count);
        if (c.warning)
            EXPECT_TRUE(log.contains(std::string("dcp /t.dcp: ") + c.warning)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
        // A dropped table must leave no data pointer, as count 0 and stale data would contradict
        // each other.
        if (!c.count) {
            EXPECT_EQ(h.p.hue_sat_map.data[0], nullptr);
        }
    }
}

TEST(DcpCurve, MapsThroughThePoints)
{
    // Pairs of input and output: (0.1, 0), (0.5, 0.7), (0.5, 0.8), (0.9, 1). The repeated 0.5
    // makes a step, and exactly at it the first output, 0.7, wins. Just past it the line starts
    // from 0.8, so 0.7 gives 0.9.
    float curve[] = {0.1f, 0.0f, 0.5f, 0.7f, 0.5f, 0.8f, 0.9f, 1.0f};
    DCP_PROFILE p;
    memset(&p, 0, sizeof p);
    // The profile borrows an array on the stack, which is why it is a plain DCP_PROFILE here: a
    // ProfileHolder would hand it to dcp_profile_free.
    p.tone_curve = curve;
    p.tone_points = 4;
    struct Case {
        // Below the first point the curve holds that point's output. Above the last it goes on
        // with slope one, so 1.5 gives 1.5 - 0.9 + 1 = 1.6 and highlights over 1 are not clipped.
        float in, out;
    } cases[] = {{0.0f, 0.0f}, {0.1f, 0.0f}, {0.3f, 0.35f}, {0.5f, 0.7f}, {0.7f, 0.9f}, {0.9f, 1.0f},
                 {1.5f, 1.6f}, {-2.0f, 0.0f}};
    for (const Case &c : cases)
        EXPECT_NEAR(dcp_curve_map(&p, c.in), c.out, 1e-6) << c.in;
    // A single point has no segment to interpolate along, so the input comes back as it was, just
    // as with no profile.
    p.tone_points = 1;
    EXPECT_EQ(dcp_curve_map(&p, 0.3f), 0.3f);
    EXPECT_EQ(dcp_curve_map(nullptr, 0.3f), 0.3f);
}

TEST_F(Dcp, PrepareBlendsForTheWhiteBalance)
{
    // Equal matrices make the estimate independent of the blend; the maps
    // (value scale 1 under the first illuminant, D65, and 2 under A) show the weights.
    auto map1 = table(6, 2, 1, [](int, int, int) { return std::array<float, 3>{0, 1, 1}; });
    auto map2 = table(6, 2, 1, [](int, int, int) { return std::array<float, 3>{0, 1, 2}; });
    auto bytes = dcp_bytes({srational(50722, cm_d65), tiff_short(50779, {17}), tiff_long(50937, {6, 2, 1}),
                            floats(50938, map1), floats(50939, map2), tiff_long(50981, {6, 2, 1}),
                            floats(50982, map1), floats(50940, {0, 0, 1, 1})});
    ProfileHolder h;
    ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/p.dcp", &h.p), 0);
    float cm[9];
    for (int i = 0; i < 9; i++)
        cm[i] = (float)cm_d65[i];
    // Both illuminants' own temperatures and one between them, so the two ends of the blend are
    // tested as well as the mix.
    for (float kelvin : {2856.0f, 4000.0f, 6504.0f}) {
        SCOPED_TRACE(kelvin);
        WB_TEMP_FRAME frame;
        float one[4] = {1, 1, 1, 1};
        // Works backwards from a known temperature: the frame built from the profile's matrix
        // yields the multipliers for that temperature, and dcp_prepare must recover it from them
        // to within 1%.
        wb_temp_frame(cm, one, &frame);
        float mul[3];
        ASSERT_EQ(wb_temp_multipliers(&frame, mul, kelvin, 0), 0);
        // Four multipliers are expected, and the fourth repeats green.
        float cam_mul[4] = {mul[0], mul[1], mul[2], mul[1]};
        DCP_RENDER r;
        ASSERT_EQ(dcp_prepare(&h.p, cam_mul, 1, 1, &r), 0);
        EXPECT_NEAR(r.temperature, kelvin, kelvin * 0.01);
        // The blend is linear in 1/T, not in T. At 4000 K the first map's weight is about 0.51,
        // giving a value scale near 1.49; a blend linear in kelvin would weigh it 0.31. The weight
        // comes from r.temperature, not kelvin, so the error allowed in the estimate does not
        // spoil the 1e-4 tolerance.
        double w1 = (1.0 / r.temperature - 1.0 / 2856) / (1.0 / 6504 - 1.0 / 2856);
        // At either end the estimate may land just outside the two illuminants, where the nearer
        // map is used alone.
        w1 = std::clamp(w1, 0.0, 1.0);
        ASSERT_NE(r.hue_sat_map, nullptr);
        // Index 2 is the value scale of the first node, the only component in which the two maps
        // differ.
        EXPECT_NEAR(r.hue_sat_map[2], w1 * 1 + (1 - w1) * 2, 1e-4);
        EXPECT_EQ(r.use_look, 1);
        EXPECT_EQ(r.use_curve, 1);
        EXPECT_EQ(dcp_has_tables(&r), 1);
        float expect[3][4];
        float cmm[3][3];
        memcpy(cmm, cm, sizeof cmm);
        // Without a forward matrix, the render's camera matrix must equal what
        // camera_profile_rgb_cam derives from the colour matrix itself.
        ASSERT_EQ(camera_profile_rgb_cam(cmm, expect), 0);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 4; j++)
                EXPECT_NEAR(r.rgb_cam[i][j], expect[i][j], 1e-5);
        dcp_render_free(&r);
        EXPECT_EQ(r.hue_sat_map, nullptr);
    }
    DCP_RENDER r;
    float cam_mul[4] = {2, 1, 1.5f, 1};
    // The two flags ask for the look table and the tone curve, in that order. This profile has
    // both, so zeros here show that the flags alone can turn them off.
    ASSERT_EQ(dcp_prepare(&h.p, cam_mul, 0, 0, &r), 0);
    EXPECT_EQ(r.use_look, 0);
    EXPECT_EQ(r.use_curve, 0);
    dcp_render_free(&r);
    EXPECT_EQ(dcp_prepare(nullptr, cam_mul, 0, 0, &r), -1);
    EXPECT_EQ(dcp_prepare(&h.p, nullptr, 0, 0, &r), -1);
    EXPECT_EQ(dcp_has_tables(nullptr), 0);
}

TEST_F(Dcp, PrepareUsesTheForwardMatrixOrRefusesASingularMatrix)
{
    auto bytes = dcp_bytes({srational(50964, fm_white)});
    ProfileHolder h;
    ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/p.dcp", &h.p), 0);
    DCP_RENDER r;
    float cam_mul[4] = {2, 1, 1.5f, 1};
    ASSERT_EQ(dcp_prepare(&h.p, cam_mul, 1, 1, &r), 0);
    // With one illuminant there is nothing to estimate, so the temperature is that illuminant's,
    // whatever the multipliers.
    EXPECT_EQ(r.temperature, 6504.0f);
    // fm_white is the linear sRGB to XYZ matrix itself, so going on from XYZ to sRGB cancels it
    // and leaves the identity, with a zero fourth column.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(r.rgb_cam[i][j], i == j ? 1.0f : 0.0f, 2e-3) << i << "," << j;
    // Both flags were set, but the profile carries no table or curve to act on.
    EXPECT_EQ(dcp_has_tables(&r), 0);
    dcp_render_free(&r);

    // The middle row is all zeros, so no inverse exists. Loading still succeeds, as it does not
    // test for this; the failure appears in dcp_prepare, whose message gives the file name without
    // its folder.
    auto singular = tiff_build({tiff_ascii(50708, "Canon EOS 5D"), srational(50721, {1, 0, 0, 0, 0, 0, 0, 0, 1})},
                               {}, {}, false, 0x4352);
    ProfileHolder s;
    ASSERT_EQ(_dcp_load_memory(singular.data(), singular.size(), "/q/Flat.dcp", &s.p), 0);
    LogCapture log;
    EXPECT_EQ(dcp_prepare(&s.p, cam_mul, 0, 0, &r), -1);
    EXPECT_TRUE(log.contains("dcp Flat.dcp: its matrix cannot be inverted")) << log.text();
}

TEST_F(Dcp, TablesShiftHueAndScaleSaturationAndValue)
{
    using Entry = std::array<float, 3>;
    // The usual input (0.5, 0.25, 0.25) has hue 0, saturation 0.5 and value 0.5. A shift of +60
    // degrees raises green to 0.5 and one of -60 raises blue. Saturation times 3 would be 1.5 and
    // is clamped to 1, whereas value times 3 stays at 1.5. Pixels with a negative channel, and
    // black, must pass unchanged despite an entry that would alter them.
    struct Case {
        const char *what;
        Entry entry;                // every node of a 6 x 2 x 1 map
        std::array<float, 3> in;    // ProPhoto
        std::array<float, 3> want;  // ProPhoto
    } cases[] = {
        {"identity", {0, 1, 1}, {0.5f, 0.25f, 0.25f}, {0.5f, 0.25f, 0.25f}},
        {"identity grey", {0, 1, 1}, {0.3f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f}},
        {"hue +60 degrees", {60, 1, 1}, {0.5f, 0.25f, 0.25f}, {0.5f, 0.5f, 0.25f}},
        {"hue -60 wraps", {-60, 1, 1}, {0.5f, 0.25f, 0.25f}, {0.5f, 0.25f, 0.5f}},
        {"saturation clamped to 1", {0, 3, 1}, {0.5f, 0.25f, 0.25f}, {0.5f, 0.0f, 0.0f}},
        {"value above 1 kept", {0, 1, 3}, {0.5f, 0.25f, 0.25f}, {1.5f, 0.75f, 0.75f}},
        {"negative channel untouched", {60, 3, 3}, {-0.1f, 0.5f, 0.5f}, {-0.1f, 0.5f, 0.5f}},
        {"black untouched", {60, 3, 3}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The same entry at every node makes the result independent of interpolation, so a failure
        // points to how the entry is applied.
        auto map = table(6, 2, 1, [&](int, int, int) { return c.entry; });
        auto bytes = dcp_bytes({tiff_long(50937, {6, 2, 1}), floats(50938, map)});
        ProfileHolder h;
        ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/p.dcp", &h.p), 0);
        DCP_RENDER r;
        float cam_mul[4] = {2, 1, 1.5f, 1};
        // Both flags are 0, yet the hue and saturation map must still act: only the look table and
        // the curve are optional.
        ASSERT_EQ(dcp_prepare(&h.p, cam_mul, 0, 0, &r), 0);
        expect_near3(through_tables(r, c.in), c.want, 2e-5f);
        dcp_render_free(&r);
    }

    // A look table with two value slices (scale 1 at black, 2 at white): the
    // value axis is sRGB-encoded when the encoding tag says so.
    auto look = table(6, 2, 2, [](int, int, int v) { return Entry{0, 1, v ? 2.0f : 1.0f}; });
    const float grey = 0.21404114f; // sRGB-encodes to 0.5
    for (int encoded : {0, 1}) {
        SCOPED_TRACE(encoded);
        auto bytes = dcp_bytes({tiff_long(50981, {6, 2, 2}), floats(50982, look), tiff_long(51108, {(uint32_t)encoded})});
        ProfileHolder h;
        ASSERT_EQ(_dcp_load_memory(bytes.data(), bytes.size(), "/p.dcp", &h.p), 0);
        DCP_RENDER r;
        float cam_mul[4] = {2, 1, 1.5f, 1};
        ASSERT_EQ(dcp_prepare(&h.p, cam_mul, 1, 0, &r), 0);
        // The grey lies 0.5 of the way between the slices on an encoded axis, so the scale is 1.5,
        // and 0.214 of the way on a linear one, so it is 1.214. The encoding affects only the
        // lookup; the scale multiplies the linear value.
        float scale = encoded ? 1.5f : 1.0f + grey;
        expect_near3(through_tables(r, {grey, grey, grey}), {grey * scale, grey * scale, grey * scale}, 2e-5f);
        // Clearing the flag on a prepared render bypasses the look table. Only the colour space
        // conversions remain, hence the much tighter tolerance.
        r.use_look = 0;
        expect_near3(through_tables(r, {grey, grey, grey}), {grey, grey, grey}, 1e-7f);
        dcp_render_free(&r);
    }
}

TEST_F(Dcp, ListsOnlyProfilesNamedForAndMadeForTheBody)
{
    std::string u = user_dir();
    write_file(u + "/Canon EOS 5D Std.DCP", dcp_bytes());
    // File name and embedded model are compared without regard to case, spaces or punctuation, and
    // the model may come with or without the make.
    write_file(u + "/eos 5d plain model.dcp", dcp_bytes({}, "EOS 5D"));
    write_file(u + "/EOS5D punctuated.dcp", dcp_bytes({}, "canon-eos-5d"));
    // Its file name contains the wanted model, so only the model stored inside the file can keep
    // it out.
    write_file(u + "/Canon EOS 5D Mark II.dcp", dcp_bytes({}, "Canon EOS 5D Mark II"));
    write_file(u + "/Elsewhere.dcp", {'n', 'o', 't'}); // name lacks the model: never opened
    // Passes the name filter, so unlike the file above it is opened, refused and logged.
    write_file(u + "/EOS 5D broken.dcp", {'n', 'o', 't'});
    write_file(u + "/EOS 5D notes.txt", dcp_bytes());
    write_file(u + "/sub/EOS 5D below.dcp", dcp_bytes()); // settings folder: top level only
    // The platform folder is searched up to three folders down; the next file, at four, must not
    // be found. Folders starting with a dot are skipped.
    write_file(platform + "/a/b/c/EOS 5D deep3.dcp", dcp_bytes());
    write_file(platform + "/a/b/c/d/EOS 5D deep4.dcp", dcp_bytes());
    write_file(platform + "/.hidden/EOS 5D hidden.dcp", dcp_bytes());
    write_file(platform + "/Canon EOS 5D Std.DCP", dcp_bytes({}, "Canon EOS 5D")); // same name: first wins
    write_file(resource + "/dcp/EOS 5D shipped.dcp", dcp_bytes());

    LogCapture log;
    auto names = listed("Canon", "EOS 5D");
    EXPECT_EQ(as_set(names), (std::set<std::string>{"Canon EOS 5D Std.DCP", "eos 5d plain model.dcp",
                                                   "EOS5D punctuated.dcp", "EOS 5D deep3.dcp", "EOS 5D shipped.dcp"}));
    EXPECT_FALSE(log.contains("Elsewhere")) << log.text();
    EXPECT_TRUE(log.contains("EOS 5D broken.dcp: not a DCP this build can read"));
    // Counts what is left after the broken file, the other body's profile and the duplicate name
    // are dropped.
    EXPECT_TRUE(log.contains("dcp: 5 profile(s) for Canon EOS 5D"));
    // The user's folder is listed first; the platform folder last.
    EXPECT_EQ(names.back(), "EOS 5D deep3.dcp");
    const DCP_PROFILE *p = dcp_for("Canon", "EOS 5D", "Canon EOS 5D Std.DCP");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->path), u + "/Canon EOS 5D Std.DCP");

    // "!!" has nothing left once punctuation is ignored, and an empty text is contained in any
    // file name, so it must be turned away explicitly.
    for (auto model : {"", "!!"})
        EXPECT_TRUE(listed("Canon", model).empty()) << "an empty filter admits nothing";
    char one[1][DCP_NAME_SIZE];
    // The return value is the number of names written, limited by the caller's room, not the
    // number that exist.
    EXPECT_EQ(dcp_list("Canon", "EOS 5D", one, 1), 1);
    EXPECT_EQ(dcp_list("Canon", "EOS 5D", one, 0), 0);
    EXPECT_EQ(dcp_list("Canon", nullptr, one, 1), 0);
    EXPECT_EQ(dcp_list("Canon", "EOS 5D", nullptr, 1), 0);
}

TEST_F(Dcp, ABodyHoldsAtMost32Profiles)
{
    for (int i = 0; i < 33; i++)
        write_file(user_dir() + "/EOS 5D " + std::to_string(i) + ".dcp", dcp_bytes());
    EXPECT_EQ(listed("Canon", "EOS 5D").size(), 32u);
}

TEST_F(Dcp, DefaultChoiceIsTheUsersThenAdobeStandardThenTheFirst)
{
    write_file(platform + "/Canon EOS 5D Camera Faithful.dcp", dcp_bytes());
    write_file(platform + "/Canon EOS 5D Adobe Standard.dcp", dcp_bytes());
    write_file(user_dir() + "/Canon EOS 5D Mine.dcp", dcp_bytes());
    // No choice, whether empty or null, takes the default. "builtin" and names that match nothing
    // give no profile rather than the default, and the match is exact, so a difference in case
    // alone is a miss.
    struct Step {
        const char *choice;
        const char *want; // null: none
    } steps[] = {
        {"", "Canon EOS 5D Mine.dcp"},
        {nullptr, "Canon EOS 5D Mine.dcp"},
        {"Canon EOS 5D Camera Faithful.dcp", "Canon EOS 5D Camera Faithful.dcp"},
        {"builtin", nullptr},
        {"Canon EOS 5D Other.dcp", nullptr},
        {"canon eos 5d mine.dcp", nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.choice ? s.choice : "(null)");
        const DCP_PROFILE *p = dcp_for("Canon", "Canon EOS 5D", s.choice);
        if (!s.want) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, s.want);
        EXPECT_EQ(p, dcp_for("Canon", "Canon EOS 5D", s.choice)) << "loaded once";
    }
    fs::remove(user_dir() + "/Canon EOS 5D Mine.dcp");
    // Needed because the store would otherwise keep answering from its earlier scan. The profile
    // is then asked for again instead of reusing the old pointer.
    dcp_rescan();
    const DCP_PROFILE *p = dcp_for("Canon", "Canon EOS 5D", "");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Canon EOS 5D Adobe Standard.dcp");
    fs::remove(platform + "/Canon EOS 5D Adobe Standard.dcp");
    dcp_rescan();
    p = dcp_for("Canon", "Canon EOS 5D", "");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Canon EOS 5D Camera Faithful.dcp");
    EXPECT_EQ(dcp_for("Canon", "EOS 7D", ""), nullptr);
    EXPECT_EQ(dcp_for("Canon", nullptr, ""), nullptr);
}

TEST_F(Dcp, BodiesAreCachedUntilRescanOrImport)
{
    write_file(user_dir() + "/EOS 5D one.dcp", dcp_bytes());
    EXPECT_EQ(listed("Canon", "EOS 5D").size(), 1u);
    write_file(user_dir() + "/EOS 5D two.dcp", dcp_bytes());
    // The second file was written after the first listing had filled the cache, so it stays unseen
    // until dcp_rescan.
    EXPECT_EQ(listed("Canon", "EOS 5D").size(), 1u) << "scanned once per run";
    dcp_rescan();
    EXPECT_EQ(listed("Canon", "EOS 5D").size(), 2u);

    std::string src = root + "/incoming";
    auto good = dcp_bytes({}, "Canon EOS 5D");
    write_file(src + "/EOS 5D three.dcp", good);
    // Has the right extension but the plain TIFF magic number, so it counts as refused. The text
    // file and the folder named like a profile count as neither imported nor refused.
    write_file(src + "/plain.DCP", dcp_bytes({}, "Canon EOS 5D", 42));
    write_file(src + "/readme.txt", {'x'});
    fs::create_directories(src + "/folder.dcp");
    LogCapture log;
    // Started at -1 so that the checks prove dcp_import wrote both counts.
    int imported = -1, refused = -1;
    ASSERT_EQ(dcp_import(src.c_str(), &imported, &refused), 0);
    EXPECT_EQ(imported, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(log.contains("dcp " + src + "/plain.DCP refused: not a DCP this build can use, or not copied"))
        << log.text();
    EXPECT_EQ(read_file(user_dir() + "/EOS 5D three.dcp"), good);
    EXPECT_FALSE(fs::exists(user_dir() + "/plain.DCP"));
    EXPECT_EQ(listed("Canon", "EOS 5D").size(), 3u) << "an import rescans";

    EXPECT_EQ(dcp_import(nullptr, &imported, &refused), -1);
    EXPECT_EQ(dcp_import((root + "/missing").c_str(), &imported, &refused), -1);
    // A failed import also resets the counts, which still held 1 and 1 from the good one.
    EXPECT_EQ(imported, 0);
    EXPECT_EQ(refused, 0);
}

// A plain TEST, since the Dcp fixture would have called dcp_init already. Rescan and shutdown must
// be harmless without a store, and a second dcp_init must succeed too.
TEST(DcpStore, NothingBeforeInit)
{
    char names[2][DCP_NAME_SIZE];
    EXPECT_EQ(dcp_list("Canon", "EOS 5D", names, 2), 0);
    EXPECT_EQ(dcp_for("Canon", "EOS 5D", ""), nullptr);
    dcp_rescan();
    dcp_shutdown();
    EXPECT_EQ(dcp_init(), 0);
    EXPECT_EQ(dcp_init(), 0);
    dcp_shutdown();
}

// Real profiles as another raw converter installs them.
class DcpReal : public Dcp {
protected:
    void SetUp() override
    {
        Dcp::SetUp();
        std::string dir = fetched("rawtherapee-data/usr/share/rawtherapee/dcpprofiles");
        if (dir.empty())
            VREL_SKIP_UNFETCHED("rawtherapee-data");
        // Only the parent is created: creating the link fails if something already stands at the
        // platform path. Linking after dcp_init is early enough because nothing has been listed
        // yet.
        fs::create_directories(fs::path(platform).parent_path());
        fs::create_directory_symlink(dir, platform);
    }
};

TEST_F(DcpReal, EachBodyGetsOnlyItsOwnProfile)
{
    // Makes and models are written in several ways, with and without the make in the model. The
    // lists must match exactly: D800 must not bring in D800E, whose file name contains it, and EOS
    // 5DS must not settle for the EOS 5D profile.
    struct Case {
        const char *make, *model, *file;
    } cases[] = {
        {"Canon", "Canon EOS 5D", "Canon EOS 5D.dcp"},
        {"Canon", "EOS 5D Mark II", "Canon EOS 5D Mark II.dcp"},
        {"Canon", "Canon EOS 5D Mark III", "Canon EOS 5D Mark III.dcp"},
        {"NIKON CORPORATION", "NIKON D800", "NIKON D800.dcp"},
        {"Nikon", "D800E", "NIKON D800E.dcp"},
        {"Sony", "ILCE-7M3", "SONY ILCE-7M3.dcp"},
        {"Canon", "EOS 5DS", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        auto names = listed(c.make, c.model);
        if (c.file)
            EXPECT_EQ(names, std::vector<std::string>{c.file});
        else
            EXPECT_TRUE(names.empty());
    }
}

TEST_F(DcpReal, ARealProfilesTablesMoveAPixelAtTheirNodes)
{
    const DCP_PROFILE *p = dcp_for("Nikon", "D800E", "");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->illuminants, 2);
    ASSERT_EQ(p->hue_sat_map.count, 2);
    ASSERT_EQ(p->look_table.count, 1);
    ASSERT_GT(p->tone_points, 1);
    float cam_mul[4] = {2.1f, 1.0f, 1.4f, 1.0f};
    DCP_RENDER r;
    ASSERT_EQ(dcp_prepare(p, cam_mul, 1, 1, &r), 0);
    EXPECT_GT(r.temperature, 2000);
    EXPECT_LT(r.temperature, 12000);

    // One node of a table, the pixel on it, the entry applied by hand.
    auto check_node = [&](const float *data, const DCP_TABLE &t, int hi, int si, int vi) {
        SCOPED_TRACE(std::to_string(hi) + "," + std::to_string(si) + "," + std::to_string(vi));
        // Hue is circular, so its step is 6 / divisions in sixths of a turn. Saturation includes
        // both ends, so it divides by divisions - 1. On a node no neighbour is mixed in, which
        // lets the entry be applied by hand.
        float hue = hi * 6.0f / t.hue_divisions, sat = (float)si / (t.sat_divisions - 1);
        // With one value slice the lookup does not depend on value, so any positive value serves.
        float val = 0.6f;
        if (t.val_divisions > 1) {
            float enc = (float)vi / (t.val_divisions - 1);
            // The nodes are evenly spaced on the encoded axis, so the sRGB curve is undone to get
            // the pixel's linear value: an encoded 0.5 becomes about 0.214.
            val = t.srgb_gamma ? (enc <= 0.04045f ? enc / 12.92f : std::pow((enc + 0.055f) / 1.055f, 2.4f)) : enc;
        }
        const float *e = data + (((size_t)vi * t.hue_divisions + hi) * t.sat_divisions + si) * 3;
        // The entry's shift is in degrees, so it is divided by 60. Adding 6 before fmod keeps the
        // hue positive: hue 0 shifted by -60 becomes 5.
        float h2 = std::fmod(hue + e[0] / 60.0f + 6.0f, 6.0f);
        float s2 = std::clamp(sat * e[1], 0.0f, 1.0f), v2 = val * e[2];
        expect_near3(through_tables(r, hsv_to_rgb(hue, sat, val)), hsv_to_rgb(h2, s2, v2), 2e-4f);
    };
    const DCP_TABLE &map = p->hue_sat_map;
    float *look_data = p->look_table.data[0];
    // The two tables are checked one at a time, since each expectation applies a single entry. The
    // curve was requested as well, yet the expected colours leave it out: dcp_apply_tables must
    // not apply it.
    r.use_look = 0;
    // Saturation nodes start from 1, because at saturation 0 a pixel has no hue to look up.
    for (int hi : {3, map.hue_divisions / 2})
        for (int si : {1, map.sat_divisions / 2})
            check_node(r.hue_sat_map, map, hi, si, 0);
    // Hiding the map leaves the look table alone at work. The pointer has to be put back before
    // dcp_render_free, which would otherwise have no map to release.
    float *kept = r.hue_sat_map;
    r.hue_sat_map = nullptr;
    r.use_look = 1;
    const DCP_TABLE &look = p->look_table;
    for (int hi : {2, look.hue_divisions / 3})
        for (int si : {1, look.sat_divisions - 2})
            for (int vi : {look.val_divisions / 2, look.val_divisions - 2})
                check_node(look_data, look, hi, si, vi);
    r.hue_sat_map = kept;
    EXPECT_NEAR(dcp_curve_map(p, 2.0f), 2.0f - p->tone_curve[2 * (p->tone_points - 1)] +
                                             p->tone_curve[2 * (p->tone_points - 1) + 1], 1e-6);
    dcp_render_free(&r);
}

TEST_F(Dcp, ThreadsShareTheStoreWhileItRescans)
{
    for (int i = 0; i < 4; i++)
        write_file(user_dir() + "/EOS 5D " + std::to_string(i) + ".dcp", dcp_bytes());
    std::vector<std::thread> threads;
    // The threads only count failures; the result is judged once, after all have been joined.
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            char names[8][DCP_NAME_SIZE];
            for (int i = 0; i < 30; i++) {
                // One thread rescans on every third pass while all four read. A list must hold 4
                // names each time, so a half-finished scan must not be visible.
                if (t == 0 && i % 3 == 0)
                    dcp_rescan();
                if (dcp_list("Canon", "EOS 5D", names, 8) != 4)
                    bad++;
                const DCP_PROFILE *p = dcp_for("Canon", "EOS 5D", "EOS 5D 2.dcp");
                // The name is read while another thread may be rescanning, so a profile returned
                // by dcp_for has to stay valid across a rescan.
                if (!p || strcmp(p->name, "EOS 5D 2.dcp") != 0)
                    bad++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

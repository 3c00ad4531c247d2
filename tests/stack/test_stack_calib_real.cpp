// Masters and calibration on a real sky: make_calib.py mosaics a telescope
// frame and writes biases, darks with hot pixels and cosmic-ray hits, and
// flats with vignetting and a dust ring, with the truth beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "raw/img_fits.h"
#include "shell_out.h"
#include "stack/stack_masters.h"
#include "stack_calib_util.h"
#include "test_needs.h"

namespace {

using stack_test::Scratch;

// There is no leading slash, so the same path can be joined to the fetch folder or to the root.
const char *const sky_in_package = "usr/lib/python3/dist-packages/ccdproc/tests/data/a8280271.fits";

// Prefers the fetched package and falls back to an installed one; an empty result makes the test
// skip.
std::string sky_frame()
{
    std::string p = stack_test::fetched("python3-ccdproc", sky_in_package);
    if (p.empty() && std::filesystem::exists(std::string("/") + sky_in_package))
        p = std::string("/") + sky_in_package;
    return p;
}

// Five paths, from stem0.fits to stem4.fits, as make_calib.py names them. The same 5 comes back
// below as the number of frames combined.
std::vector<std::string> names(const Scratch &dir, const char *stem)
{
    std::vector<std::string> v;
    for (int k = 0; k < 5; k++)
        v.push_back(dir / (stem + std::to_string(k) + ".fits"));
    return v;
}

TEST(StackCalibReal, MastersFindTheHotPixelsAndCalibrationRestoresTheSky)
{
    const std::string sky = sky_frame();
    if (sky.empty())
        GTEST_SKIP() << "python3-ccdproc's a8280271.fits is not at hand";
    int status = -1;
    // Just the exit status matters here. Asking for astropy first separates a machine without it,
    // which skips, from a script that breaks, which fails.
    shell_output("/usr/bin/python3 -c 'import astropy.io.fits' 2>&1", &status);
    if (status != 0)
        GTEST_SKIP() << "python3-astropy is not installed";
    Scratch dir;
    const std::string out =
        shell_output("/usr/bin/python3 '" VREL_STACK_TEST_DIR "/make_calib.py' '" + dir.path() + "' '" + sky + "' 2>&1",
                     &status);
    // With its input and astropy both present, the script has no excuse left, so this is a failure
    // and not a skip.
    ASSERT_EQ(status, 0) << out;

    calib_test::Set set;
    set.lists[STACK_KIND_BIAS] = names(dir, "bias-");
    set.lists[STACK_KIND_DARK] = names(dir, "dark60-");
    set.lists[STACK_KIND_FLAT] = names(dir, "flat-");
    STACK_MASTERS m = {};
    // The masters are written beside this prefix as "<prefix>-master-<kind>.fits", the names
    // probed and read back below.
    const std::string prefix = dir / "light";
    ASSERT_EQ(stack_masters_build(set.get(), 0, prefix.c_str(), dir.path().c_str(), nullptr, nullptr, &m), 0);
    for (const char *kind : {"bias", "dark", "flat"})
        EXPECT_EQ(stack_master_probe((prefix + "-master-" + kind + ".fits").c_str(), nullptr, nullptr), 1) << kind;
    // An independent reader sees the same cards and values.
    const std::string read_back = shell_output(
        "/usr/bin/python3 -c 'import sys; from astropy.io import fits; h = fits.open(sys.argv[1]); "
        "c = h[0].header; print(c[\"VRMASTER\"], c[\"NCOMBINE\"], int(c[\"VRFILTRS\"]), c[\"VRCFAROW\"], "
        "h[0].data.shape, \"%.9g\" % h[0].data[0, 0])' '" +
            prefix + "-master-dark.fits' 2>&1",
        &status);
    char want[256];
    // astropy gives the shape as (rows, columns), hence height before width. Nine significant
    // digits identify a float exactly, so equal text means an equal first value.
    snprintf(want, sizeof want, "dark 5 %u %d (%u, %u) %.9g", m.dark.filters, m.dark.cfa_row, m.dark.height,
             m.dark.width, (double)m.dark.v[0]);
    // Cuts the newline that print adds. If the output is nothing but newlines, npos + 1 wraps to 0
    // and leaves an empty string.
    EXPECT_EQ(read_back.substr(0, read_back.find_last_not_of('\n') + 1), want);

    // Every listed hot pixel is found, and nothing else; cosmic-ray hits of
    // single frames are gone from the dark.
    std::vector<size_t> truth;
    std::ifstream list(dir / "truth.txt");
    for (size_t i; list >> i;)
        truth.push_back(i);
    // Sorting serves both the comparison with the defect list and the binary searches further
    // down.
    std::sort(truth.begin(), truth.end());
    ASSERT_NE(m.calib.defects, nullptr);
    EXPECT_EQ(std::vector<size_t>(m.defects.at, m.defects.at + m.defects.count), truth);
    const size_t n = (size_t)m.dark.width * m.dark.height;
    float worst = 0;
    double current = 0;
    for (size_t i = 0; i < n; i++) {
        // Subtracting the bias leaves the signal built up during the exposure, expected to be 120
        // at ordinary sites.
        const float signal = m.dark.v[i] - m.bias.v[i];
        // Hot pixels are left out of the worst case, where their excess is genuine, but they do
        // count in the mean below.
        if (!std::binary_search(truth.begin(), truth.end(), i))
            worst = std::max(worst, std::fabs(signal - 120.0f));
        current += signal;
    }
    EXPECT_LT(worst, 8.0f) << "a cosmic-ray hit survived";
    EXPECT_NEAR(current / (double)n, 120.0, 1.0);

    // The calibrated light is the sky times one gain per colour.
    int code = 0;
    RAW_IMAGE *light = img_fits_read_mosaic((dir / "light.fits").c_str(), &code);
    ASSERT_NE(light, nullptr);
    // The light is changed in place, so the ratios below have to be taken after this call.
    ASSERT_EQ(stack_calibrate(light, &m.calib), 0);
    FITS_PLANE truth_sky = {};
    ASSERT_EQ(img_fits_read_plane((dir / "truth-sky.fits").c_str(), &truth_sky), 0);
    // One list per colour index: the flat may leave a different gain for each colour, so mixing
    // them would hide a good result behind the spread between colours.
    std::vector<float> ratio[4];
    // Faint sky is skipped because noise and rounding to whole counts weigh too much in a ratio
    // there. Hot pixels are skipped because their values were filled in from neighbours.
    for (size_t i = 0; i < n; i++)
        if (truth_sky.v[i] > 300.0f && !std::binary_search(truth.begin(), truth.end(), i))
            ratio[raw_cfa_color(light, (uint32_t)(i / light->width), (uint32_t)(i % light->width))].push_back(
                light->bayer[i] / truth_sky.v[i]);
    for (auto &r : ratio) {
        // A pattern need not use all four indices, and an empty list has no middle value to read.
        if (r.empty())
            continue;
        std::sort(r.begin(), r.end());
        const float mid = r[r.size() / 2];
        // The gain itself is not checked, just that it is constant. With 1000 ratios, entries 10
        // and 990 have to lie within 3% of entry 500, so the extreme hundredth at each end may
        // stray.
        EXPECT_NEAR(r[r.size() / 100] / mid, 1.0f, 0.03f);
        EXPECT_NEAR(r[r.size() * 99 / 100] / mid, 1.0f, 0.03f);
    }
    img_fits_plane_free(&truth_sky);
    raw_image_free(&light);
    stack_masters_free(&m);
}

} // namespace

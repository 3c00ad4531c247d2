// Culling: the measures of real and drawn pictures, and the burst and
// duplicate rules over frames with chosen measures.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cull/cull.h"
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Relative to VREL_TEST_FETCH_DIR, the directory with the fetched packages.
const char *SKIMAGE = "python3-skimage/usr/lib/python3/dist-packages/skimage/data/";

// A measured frame whose hash differs from 0 in `bits` low bits and whose
// signature is `level` everywhere, so the mean difference of two frames is
// the difference of their levels.
CULL_FRAME frame(int64_t id, int64_t time, int bits, int level, float sharpness = 1.0f)
{
    CULL_FRAME f;
    memset(&f, 0, sizeof f);
    f.id = id;
    f.time = time;
    f.measured = 1;
    // Shifting a 64 bit value by 64 is undefined, hence the separate case. The set bits are always
    // the lowest ones, so two frames differ by the difference of their counts: 8 and 16 bits are 8
    // apart.
    f.measure.dhash = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    // The signature has one signed byte per cell, so memset can write negative levels such as -20
    // too.
    memset(f.measure.signature, level, sizeof f.measure.signature);
    f.measure.sharpness = sharpness;
    f.measure.eye_openness = -1.0f;
    return f;
}

struct Grouped {
    std::vector<CULL_GROUP> groups;
    int rc;
};

// Runs cull_group and copies its result into a vector. The call also writes group, best, soft and
// the rest into the frames themselves, which is why they are passed by non-const reference.
Grouped group(std::vector<CULL_FRAME> &frames)
{
    CULL_GROUP *g = nullptr;
    // Starts at a wrong value, so that a null result passes only if the call has set the count to
    // 0 itself.
    size_t n = 99;
    Grouped out;
    out.rc = cull_group(frames.data(), frames.size(), &g, &n);
    if (g)
        out.groups.assign(g, g + n);
    else
        EXPECT_EQ(n, 0u);
    // The array belongs to the caller and is released with free; with no groups the pointer is
    // null, which free accepts.
    free(g);
    return out;
}

std::vector<int> groups_of(const std::vector<CULL_FRAME> &frames)
{
    std::vector<int> out;
    for (const CULL_FRAME &f : frames)
        out.push_back(f.group);
    return out;
}

TEST(CullGroup, BurstAndDuplicateRules)
{
    const int64_t t = 1789812000;
    // Taken together the cases fix the limits. A burst allows 2 seconds, 12 bits and a mean
    // difference of 10; a duplicate allows 6 bits and a difference of 6 at any distance in time. A
    // frame in no group has the number -1.
    struct Case {
        const char *name;
        std::vector<CULL_FRAME> frames;
        std::vector<int> groups; // per frame
        std::vector<int> bursts; // per group
    } cases[] = {
        {"2 s apart, 10 bits, difference 8: a burst", {frame(1, t, 0, 0), frame(2, t + 2, 10, 8)}, {0, 0}, {1}},
        {"3 s apart: neither rule", {frame(1, t, 0, 0), frame(2, t + 3, 10, 8)}, {-1, -1}, {}},
        {"13 bits: no burst", {frame(1, t, 0, 0), frame(2, t + 1, 13, 0)}, {-1, -1}, {}},
        {"difference 11: no burst", {frame(1, t, 0, 0), frame(2, t + 1, 0, 11)}, {-1, -1}, {}},
        {"identical a day apart: duplicates", {frame(1, t, 3, 2), frame(2, t + 86400, 3, 2)}, {0, 0}, {0}},
        {"duplicate limits 6 bits and 6", {frame(1, t, 0, 0), frame(2, t + 86400, 6, 6)}, {0, 0}, {0}},
        {"7 bits is no duplicate", {frame(1, t, 0, 0), frame(2, t + 86400, 7, 0)}, {-1, -1}, {}},
        {"time 0 never bursts", {frame(1, 0, 0, 0), frame(2, 0 + 1, 10, 0)}, {-1, -1}, {}},
        {"time 0 still duplicates", {frame(1, 0, 0, 0), frame(2, t, 2, 1)}, {0, 0}, {0}},
        // 0 and 2 differ by 16 bits; chained through 1 they are one group.
        {"a chain of bursts is one group",
         {frame(1, t, 0, 0), frame(2, t + 1, 8, 5), frame(3, t + 2, 16, 10)},
         {0, 0, 0},
         {1}},
        // Time order, not array order, decides neighbours and numbers.
        {"numbered in time order",
         {frame(1, t + 100, 40, -20), frame(2, t, 0, 0), frame(3, t + 101, 40, -20), frame(4, t + 1, 0, 0)},
         {1, 0, 1, 0},
         {1, 1}},
        // Equal times: the catalog id orders them, so 5 and 7 are neighbours.
        {"same time ordered by id",
         {frame(7, t, 0, 0), frame(9, t, 30, 40), frame(5, t, 12, 10)},
         {0, -1, 0},
         {1}},
    };
    // Not const, because grouping writes its results into the case's own frames.
    for (Case &c : cases) {
        Grouped g = group(c.frames);
        EXPECT_EQ(g.rc, 0) << c.name;
        EXPECT_EQ(groups_of(c.frames), c.groups) << c.name;
        std::vector<int> bursts;
        for (const CULL_GROUP &grp : g.groups)
            bursts.push_back(grp.burst);
        EXPECT_EQ(bursts, c.bursts) << c.name;
    }
}

TEST(CullGroup, BestRatioSoftAndEarliestTime)
{
    const int64_t t = 1789812000;
    // The first two frames are a second apart and form a burst. The third has no time and the
    // fourth comes 7 seconds later, so both join as duplicates, and the mixed group still counts
    // as a burst.
    std::vector<CULL_FRAME> f = {frame(1, t + 2, 0, 0, 50.0f), frame(2, t + 1, 1, 0, 200.0f),
                                 frame(3, 0, 2, 1, 30.0f), frame(4, t + 9, 0, 0, 200.0f)};
    Grouped g = group(f);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].count, 4);
    EXPECT_EQ(g.groups[0].best, 1); // the first of the two sharpest
    // The frame with time 0 is passed over, otherwise the group would start at 0.
    EXPECT_EQ(g.groups[0].time, t + 1);
    EXPECT_EQ(g.groups[0].burst, 1);
    // The ratio is a frame's sharpness over the best one's: 50 / 200 = 0.25 is not soft, 30 / 200
    // = 0.15 is. The last frame ties with the best at 1.0, but the lower index wins.
    const int best[] = {0, 1, 0, 0}, soft[] = {0, 0, 1, 0};
    const float ratio[] = {0.25f, 1.0f, 0.15f, 1.0f};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(f[i].best, best[i]) << i;
        EXPECT_EQ(f[i].soft, soft[i]) << i;
        EXPECT_FLOAT_EQ(f[i].ratio, ratio[i]) << i;
    }

    // Equal sharpness: the lowest index is best, nobody soft. A best of 0:
    // every ratio 1.
    for (float s : {7.0f, 0.0f}) {
        // The third frame has sharpness 0. Against a best of 7 its ratio is 0 and it is soft; when
        // the best is 0 as well there is nothing to divide by, so its ratio is 1 and it is not
        // soft.
        std::vector<CULL_FRAME> same = {frame(1, 0, 0, 0, s), frame(2, 0, 0, 0, s), frame(3, 0, 0, 0, 0.0f)};
        same[1].measure.sharpness = s;
        Grouped e = group(same);
        ASSERT_EQ(e.groups.size(), 1u);
        EXPECT_EQ(e.groups[0].best, 0);
        EXPECT_EQ(e.groups[0].time, 0);
        EXPECT_EQ(same[0].ratio, 1.0f);
        EXPECT_EQ(same[1].ratio, 1.0f);
        EXPECT_EQ(same[2].soft, s > 0 ? 1 : 0);
        EXPECT_EQ(same[2].ratio, s > 0 ? 0.0f : 1.0f);
    }
}

TEST(CullGroup, ClosedEyesUnmeasuredFramesAndArguments)
{
    // Eyes count as closed below 0.17, with 0.17 itself still open. An openness of -1 is no
    // reading, and without measured eyes even 0 does not mean closed.
    struct Eyes {
        int measured;
        float openness;
        int closed;
    } eyes[] = {{1, 0.0f, 1}, {1, 0.1699f, 1}, {1, 0.17f, 0}, {1, -1.0f, 0}, {0, 0.0f, 0}};
    std::vector<CULL_FRAME> f;
    for (const Eyes &e : eyes) {
        // All frames have the same measures and no time, so they meet as duplicates in a single
        // group of 5.
        CULL_FRAME x = frame((int64_t)f.size(), 0, 0, 0);
        x.measure.eyes_measured = e.measured;
        x.measure.eye_openness = e.openness;
        f.push_back(x);
    }
    // An unmeasured frame joins nothing even with equal measures.
    f.push_back(frame(9, 0, 0, 0));
    f.back().measured = 0;
    Grouped g = group(f);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].count, 5);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(f[i].closed_eyes, eyes[i].closed) << i;
    EXPECT_EQ(f[5].group, -1);
    EXPECT_EQ(f[5].closed_eyes, 0);

    std::vector<CULL_FRAME> one = {frame(1, 5, 0, 0)};
    // A leftover group number must be reset to -1 even when there are too few frames to form a
    // group.
    one[0].group = 3;
    Grouped single = group(one);
    EXPECT_EQ(single.rc, 0);
    EXPECT_TRUE(single.groups.empty());
    EXPECT_EQ(one[0].group, -1);

    CULL_GROUP *out = nullptr;
    size_t n = 0;
    EXPECT_EQ(cull_group(one.data(), 1, nullptr, &n), -1);
    EXPECT_EQ(cull_group(one.data(), 1, &out, nullptr), -1);
    // Null frames are treated as an empty input whatever the count says, while a missing output
    // pointer is an error.
    EXPECT_EQ(cull_group(nullptr, 4, &out, &n), 0);
    EXPECT_EQ(out, nullptr);
    // 255 is the widest gap between two signed bytes, 127 and -128, so a missing measure is as
    // different as can be.
    EXPECT_EQ(cull_difference(nullptr, &one[0].measure), 255.0f);
    EXPECT_EQ(cull_distance(0, ~0ull), 64);
}

class CullMeasure : public ::testing::Test {
protected:
    // Allegro is started once for the whole suite, the library before its image addon, which
    // depends on it.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
    }
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vrel-cull-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // With an error code remove_all does not throw on file system errors, so a failed cleanup
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Draws a picture with ImageMagick; the name it was written to.
    std::string draw(const std::string &name, const std::string &args)
    {
        std::string path = dir_ + "/" + name;
        int status = -1;
        // The path is quoted here but the arguments are not, since they hold several options; a
        // caller that passes a file name in them must quote it. Error output is joined to the
        // normal output.
        shell_output("convert " + args + " '" + path + "' 2>&1", &status);
        // ASSERT cannot be used in a function that returns a value, so a failed drawing is
        // recorded and the test goes on.
        EXPECT_EQ(status, 0) << args;
        return path;
    }
    std::string dir_;
};

// Drawn pictures whose measures follow from how they are drawn.
TEST_F(CullMeasure, DrawnPictures)
{
    VREL_SKIP_WITHOUT_TOOL("convert");
    // The gradient runs from black at the top to white at the bottom. Turned by 270 degrees its
    // dark end lies on the left, by 90 degrees on the right, and both pictures become 128 by 96.
    std::string rising = draw("rising.png", "-size 96x128 gradient:black-white -rotate 270");
    std::string falling = draw("falling.png", "-size 96x128 gradient:black-white -rotate 90");
    std::string flat = draw("flat.png", "-size 128x96 xc:gray50");
    std::string checks = draw("checks.png", "-size 128x96 pattern:checkerboard");
    std::string blurred = draw("blurred.png", "-size 128x96 pattern:checkerboard -blur 0x2");
    std::string narrow = draw("narrow.png", "-size 47x96 xc:gray50");
    CULL_MEASURE m;
    char err[128];

    // Brighter to the right: every cell is darker than its right neighbour.
    ASSERT_EQ(cull_measure(rising.c_str(), &m, err, sizeof err), 0) << err;
    EXPECT_EQ(m.dhash, ~0ull);
    EXPECT_LT(m.signature[0], -100);
    EXPECT_GT(m.signature[15], 100);
    // Index 16 * 15 is the first cell of the last row of 16. The brightness changes from left to
    // right alone, so it equals the first cell of the top row.
    EXPECT_EQ(m.signature[0], m.signature[16 * 15]);
    EXPECT_EQ(m.eyes_measured, 0);
    EXPECT_EQ(m.eye_openness, -1.0f);
    CULL_MEASURE back;
    ASSERT_EQ(cull_measure(falling.c_str(), &back, err, sizeof err), 0);
    // No cell is darker than its right neighbour here, so no bit is set, and the distance to the
    // rising picture is the full 64.
    EXPECT_EQ(back.dhash, 0ull);
    EXPECT_EQ(cull_distance(m.dhash, back.dhash), 64);
    EXPECT_GT(cull_difference(&m, &back), 100.0f);

    // Equal neighbours set no bit either, and a picture without edges has a sharpness of exactly
    // 0.
    ASSERT_EQ(cull_measure(flat.c_str(), &m, err, sizeof err), 0);
    EXPECT_EQ(m.sharpness, 0.0f);
    EXPECT_EQ(m.dhash, 0ull);
    for (int8_t v : m.signature)
        ASSERT_EQ(v, 0);

    CULL_MEASURE sharp, soft;
    ASSERT_EQ(cull_measure(checks.c_str(), &sharp, err, sizeof err), 0);
    ASSERT_EQ(cull_measure(blurred.c_str(), &soft, err, sizeof err), 0);
    // Blurring keeps the pattern but softens its edges, so sharpness has to drop more than tenfold
    // without reaching 0.
    EXPECT_GT(sharp.sharpness, 10.0f * soft.sharpness);
    EXPECT_GT(soft.sharpness, 0.0f);

    struct Refused {
        std::string path;
        const char *message;
    } refused[] = {{narrow, "could not be opened"}, {dir_ + "/absent.jpg", "absent.jpg"}};
    for (const Refused &r : refused) {
        // The pattern makes it visible that a failed measurement clears the result instead of
        // leaving old values in it.
        memset(&m, 0x55, sizeof m);
        EXPECT_EQ(cull_measure(r.path.c_str(), &m, err, sizeof err), -1) << r.path;
        EXPECT_NE(std::string(err).find(r.message), std::string::npos) << err;
        EXPECT_EQ(m.dhash, 0ull);
    }
    EXPECT_EQ(cull_measure(nullptr, &m, err, sizeof err), -1);
    // The error buffer may be null with size 0, as the real burst test relies on.
    EXPECT_EQ(cull_measure(flat.c_str(), nullptr, nullptr, 0), -1);
}

// A real burst: a photograph and the same scene shifted by two pixels a
// second later group as a burst; another photograph stays alone; a RAW is
// measured without eyes while the eye model is not ready.
TEST_F(CullMeasure, RealBurstGroups)
{
    fs::path data = fs::path(VREL_TEST_FETCH_DIR) / SKIMAGE;
    if (!fs::exists(data / "rocket.jpg"))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    std::string a = (data / "rocket.jpg").string();
    // Rolling wraps the pixels pushed off one edge round to the other, so the size stays the same
    // and nearly all the content is kept.
    std::string b = draw("rocket-moved.png", "'" + a + "' -roll +2+1");
    std::string c = (data / "retina.jpg").string();
    std::vector<CULL_FRAME> f(3);
    const std::string paths[] = {a, b, c};
    for (int i = 0; i < 3; i++) {
        memset(&f[i], 0, sizeof f[i]);
        f[i].id = i + 1;
        // All three frames lie within 2 seconds, so time alone would allow one burst; the third is
        // kept out by its picture.
        f[i].time = 1789812000 + i;
        ASSERT_EQ(cull_measure(paths[i].c_str(), &f[i].measure, nullptr, 0), 0) << paths[i];
        f[i].measured = 1;
    }
    // 12 bits is the burst limit, so this tells a hash that moved too far from a fault in the
    // grouping.
    EXPECT_LE(cull_distance(f[0].measure.dhash, f[1].measure.dhash), 12);
    Grouped g = group(f);
    ASSERT_EQ(g.groups.size(), 1u);
    EXPECT_EQ(g.groups[0].burst, 1);
    EXPECT_EQ(groups_of(f), (std::vector<int>{0, 0, -1}));

    // The burst has been checked by this point, so a missing RAW file leaves just the remaining
    // measurement untested.
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    CULL_MEASURE m;
    ASSERT_EQ(cull_measure(cr2.c_str(), &m, nullptr, 0), 0);
    EXPECT_GT(m.sharpness, 0.0f);
    EXPECT_EQ(m.eyes_measured, 0);
}

} // namespace

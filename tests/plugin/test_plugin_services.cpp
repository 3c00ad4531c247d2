/*
 * Exercises the services the host offers to plug-ins: text stamps, text measuring, image loading
 * and parallel loops. The Stamps fixture restarts the cache before a test, so equal rgb pointers
 * mean that two requests share one cached picture, and different ones mean separate copies.
 * Pictures from a render or load call go back through host_release, and an opened text set is
 * closed again. Layout is checked against formulas, loaded pixels against ImageMagick's convert,
 * and messages through LogCapture. The closing test needs no fixture, since it runs only the
 * parallel loop and compares entries of the service tables.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "plugin/plugin_services.h"
#include "plugin_env.h"
#include "test_needs.h"

using plugin_env::PluginTest;
namespace fs = std::filesystem;

namespace {

// The font tests need the DejaVu files at this place; some copy them from here into folders of
// their own.
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";

// Zeroing leaves bold, italic, underline, strike, alignment and line spacing at 0, so a test sets
// only what it is about. The style keeps the pointers it is given: the text and font strings must
// outlive it.
VREL_PLUGIN_TEXT_STYLE style(const char *text, uint32_t size, const char *font = nullptr)
{
    VREL_PLUGIN_TEXT_STYLE s;
    memset(&s, 0, sizeof s);
    s.text = text;
    s.size = size;
    s.font = font;
    return s;
}

// Decodes a picture with ImageMagick into four bytes per pixel, read from a pipe in blocks until
// it ends. An error of convert is hidden and yields too few bytes or none, so callers compare the
// size before they index the result.
std::vector<unsigned char> oracle_rgba(const std::string &path)
{
    std::vector<unsigned char> bytes;
    FILE *p = popen(("/usr/bin/convert '" + path + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r");
    if (!p)
        return bytes;
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    pclose(p);
    return bytes;
}

} // namespace

// The cache is restarted for each test after the base fixture is ready, so stamps kept by one test
// cannot decide whether another one finds its text cached.
class Stamps : public PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        plugin_stamps_restart();
    }
};

TEST_F(Stamps, SameTextIsSharedForVersion7AndCopiedForOlder)
{
    VREL_PLUGIN_IMAGE a = {}, b = {}, c = {}, d = {};
    ASSERT_EQ(host_render_text("Vantrel", 24, &a), 0);
    ASSERT_EQ(host_render_text("Vantrel", 24, &b), 0);
    EXPECT_EQ(a.rgb, b.rgb);
    EXPECT_EQ(a.channels, 4u);
    // Callers of the older entry point get pixels of their own: two calls differ from each other
    // and from the shared stamp, though the content is the same byte for byte.
    ASSERT_EQ(host_render_text_v6("Vantrel", 24, &c), 0);
    ASSERT_EQ(host_render_text_v6("Vantrel", 24, &d), 0);
    EXPECT_NE(c.rgb, a.rgb);
    EXPECT_NE(c.rgb, d.rgb);
    ASSERT_EQ(c.width, a.width);
    EXPECT_EQ(memcmp(c.rgb, a.rgb, sizeof(float) * 4 * a.width * a.height), 0);

    // White on transparent: every touched pixel has full colour.
    float ink = 0;
    for (size_t i = 0; i < (size_t)a.width * a.height; i++) {
        const float *px = a.rgb + 4 * i;
        ink += px[3];
        // Colour is not scaled by coverage: even a faint edge pixel has 1 + 1 + 1 = 3, and an
        // untouched one has 0.
        if (px[3] > 0)
            ASSERT_FLOAT_EQ(px[0] + px[1] + px[2], 3.0f) << i;
        else
            ASSERT_FLOAT_EQ(px[0] + px[1] + px[2], 0.0f) << i;
    }
    // The loop above would also pass on a fully transparent stamp; the sum of alpha shows that
    // something was drawn.
    EXPECT_GT(ink, 10.0f);

    for (VREL_PLUGIN_IMAGE *img : {&a, &b, &c, &d}) {
        host_release(img);
        EXPECT_EQ(img->rgb, nullptr);
        EXPECT_EQ(img->width + img->height + img->channels, 0u);
        // Possible because the first release clears the pointer and the sizes; the second call
        // finds nothing to give back.
        host_release(img); // twice does nothing
    }
    host_release(nullptr);

    // A stamp the cache does not hold is reported.
    float fake[8] = {}; // a zero header: "held by the cache"
    // The pixels start at the fifth float, so the four zeros before them lie where the host looks
    // for its header. The remaining four are the single RGBA pixel.
    VREL_PLUGIN_IMAGE twin = {fake + 4, 1, 1, 4};
    LogCapture log;
    host_release(&twin);
    EXPECT_TRUE(log.contains("plugins: a stamp was given back that the host does not hold")) << log.text();
}

TEST_F(Stamps, LongRequestsAreDrawnButNotCached)
{
    // Font path and text together over 1,047 bytes: not cached.
    const std::string font = dejavu + "DejaVuSans.ttf";
    // The font path has 47 bytes, so the texts are 1,000 and 1,001 characters long, one on each
    // side of the limit. The parentheses matter: they select the constructor that repeats a
    // character.
    const std::string fits(1047 - font.size(), 'x'), over(1048 - font.size(), 'x');
    for (const std::string *text : {&fits, &over}) {
        VREL_PLUGIN_TEXT_STYLE s = style(text->c_str(), 8, font.c_str());
        VREL_PLUGIN_IMAGE a = {}, b = {};
        ASSERT_EQ(host_render_text_ex(&s, &a), 0);
        ASSERT_EQ(host_render_text_ex(&s, &b), 0);
        // Only the shorter text may give the same pointer twice. Both stamps are still held here,
        // so an equal address cannot come from memory that was freed and used again.
        EXPECT_EQ(a.rgb == b.rgb, text == &fits) << text->size();
        host_release(&a);
        host_release(&b);
    }
    VREL_PLUGIN_IMAGE out = {};
    VREL_PLUGIN_TEXT_STYLE empty = style("", 10);
    EXPECT_EQ(host_render_text_ex(&empty, &out), -1);
    VREL_PLUGIN_TEXT_STYLE zero = style("x", 0);
    EXPECT_EQ(host_render_text_ex(&zero, &out), -1);
    EXPECT_EQ(host_render_text(nullptr, 10, &out), -1);
    EXPECT_EQ(host_render_text("x", 10, nullptr), -1);
    // None of the refused calls wrote to the output, so there is nothing to release.
    EXPECT_EQ(out.rgb, nullptr);
    int w = 0, h = 0;
    EXPECT_EQ(host_measure_text(nullptr, &w, &h), -1);
}

// The bold sibling is used when the family has one; otherwise bold and
// italic are faked, the bold by extra copies that grow with the size.
TEST_F(Stamps, StyledFacesAndTheirFauxStandIns)
{
    // The two folders differ only in whether the bold file lies beside the regular one, and that
    // decides between the real face and the faked one.
    const std::string family = root + "/family", alone = root + "/alone";
    fs::create_directories(family);
    fs::create_directories(alone);
    fs::copy_file(dejavu + "DejaVuSans.ttf", family + "/DejaVuSans.ttf");
    fs::copy_file(dejavu + "DejaVuSans-Bold.ttf", family + "/DejaVuSans-Bold.ttf");
    fs::copy_file(dejavu + "DejaVuSans.ttf", alone + "/DejaVuSans.ttf");
    const std::string in_family = family + "/DejaVuSans.ttf", lone = alone + "/DejaVuSans.ttf";

    // Expected copies and slant for each request. The copies follow whole-number division, size /
    // 4 / 7: 100 gives 25 / 7 = 3, 55 gives 13 / 7 = 1, and 56 gives 14 / 7 = 2, so 55 and 56 sit
    // on either side of a step.
    struct Case {
        const std::string *font;
        uint32_t size;
        int bold, italic;
        int extra;
        float slant;
    } cases[] = {
        {&in_family, 100, 1, 0, 0, 0.0f},     // the real bold face
        {&in_family, 100, 0, 1, 0, 0.2126f},  // no oblique file: slanted
        {&in_family, 100, 1, 1, 3, 0.2126f},  // no bold oblique: both faked
        {&lone, 100, 1, 0, 3, 0.0f},          // (100 / 4) / 7
        {&lone, 55, 1, 0, 1, 0.0f},
        {&lone, 56, 1, 0, 2, 0.0f},
        {&lone, 20, 0, 0, 0, 0.0f},
    };
    for (const Case &c : cases) {
        VREL_PLUGIN_TEXT_STYLE s = style("Hg", c.size, c.font->c_str());
        s.bold = c.bold;
        s.italic = c.italic;
        PLUGIN_TEXT_SET set;
        ASSERT_EQ(plugin_text_set_open(&s, 0, &set), 0);
        EXPECT_EQ(set.bold_extra, c.extra) << c.size << " " << c.bold << c.italic << " " << *c.font;
        EXPECT_FLOAT_EQ(set.slant, c.slant);
        EXPECT_EQ(set.slant_pad, (int)std::ceil(set.descent * c.slant));
        // A slanted line needs extra room for its ascent and for its descent, each multiplied by
        // the slant and rounded up separately. With a slant of 0 both vanish, and only the widest
        // line and the bold copies remain.
        EXPECT_EQ(set.width, set.bold_extra + set.widest + set.slant_pad + (int)std::ceil(set.ascent * c.slant));
        EXPECT_EQ(set.height, set.line_height);
        plugin_text_set_close(&set);
    }

    // Faux bold draws extra copies: the stamp is wider by them.
    VREL_PLUGIN_TEXT_STYLE plain = style("Hg", 100, lone.c_str()), bold = plain;
    bold.bold = 1;
    int pw, ph, bw, bh;
    ASSERT_EQ(host_measure_text(&plain, &pw, &ph), 0);
    ASSERT_EQ(host_measure_text(&bold, &bw, &bh), 0);
    // 3 is the number of copies from the table above for size 100; the height does not grow.
    EXPECT_EQ(bw, pw + 3);
    EXPECT_EQ(bh, ph);

    // Two lines at spacing 1.5; a size above 4096 is set at 4096.
    VREL_PLUGIN_TEXT_STYLE two = style("one\r\ntwo", 30, lone.c_str());
    two.line_spacing = 1.5f;
    PLUGIN_TEXT_SET set;
    ASSERT_EQ(plugin_text_set_open(&two, 1, &set), 0);
    // The first line takes the spaced height, rounded up, and the last one its plain height: a
    // line height of 35 would give 53 + 35 = 88. The formula holds for two lines only, so it also
    // shows that "\r\n" counts as one break.
    EXPECT_EQ(set.height, (int)std::ceil(1.5f * set.line_height) + set.line_height);
    plugin_text_set_close(&set);
    VREL_PLUGIN_TEXT_STYLE huge = style("x", 10000, lone.c_str()), cap = style("x", 4096, lone.c_str());
    int hw, hh, cw, ch;
    ASSERT_EQ(host_measure_text(&huge, &hw, &hh), 0);
    ASSERT_EQ(host_measure_text(&cap, &cw, &ch), 0);
    EXPECT_EQ(hw, cw);
    EXPECT_EQ(hh, ch);
}

TEST_F(Stamps, MissingFontFallsBackWithAWarningAndLinesAreRuled)
{
    const std::string missing = root + "/nowhere.ttf";
    // The empty line in the middle must be set without failing, and the missing font must not make
    // either call fail.
    VREL_PLUGIN_TEXT_STYLE s = style("A\n\nB", 40, missing.c_str());
    s.underline = 1;
    s.strike = 1;
    s.align = 1;
    LogCapture log;
    // Measuring comes first, while the log is still empty; after the render the absence of the
    // warning could no longer be checked.
    int w = 0, h = 0;
    ASSERT_EQ(host_measure_text(&s, &w, &h), 0);
    EXPECT_FALSE(log.contains("is not here")) << "measuring is quiet";
    VREL_PLUGIN_IMAGE out = {};
    ASSERT_EQ(host_render_text_ex(&s, &out), 0);
    EXPECT_TRUE(log.contains("plugins: the font " + missing + " is not here, the text is set in DejaVu Sans"));
    // A plug-in may reserve space from the measured size, so it has to agree exactly with the
    // stamp, fallback font included.
    ASSERT_EQ((int)out.width, w);
    ASSERT_EQ((int)out.height, h);
    // The underline of the first line is a fully opaque run of rows.
    int full_rows = 0;
    for (uint32_t y = 0; y < out.height; y++) {
        uint32_t opaque = 0;
        for (uint32_t x = 0; x < out.width; x++)
            opaque += out.rgb[4 * ((size_t)y * out.width + x) + 3] == 1.0f;
        // Counts rows that are opaque over the full width, allowing two pixels that are not.
        full_rows += opaque >= out.width - 2;
    }
    EXPECT_GE(full_rows, 2) << "underline and strike of the widest line";
    host_release(&out);
}

// Pictures come back as straight colour: ImageMagick's RGBA bytes over 255.
TEST_F(Stamps, LoadedImagesMatchAnIndependentDecoder)
{
    const std::string dir = std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/";
    if (!fs::exists(dir + "logo.png"))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("convert");
    for (const char *name : {"astronaut.png", "logo.png"}) {
        const std::string path = dir + name;
        VREL_PLUGIN_IMAGE img = {}, again = {};
        ASSERT_EQ(host_load_image(path.c_str(), &img), 0) << name;
        ASSERT_EQ(host_load_image(path.c_str(), &again), 0);
        // The second load returns the pixels of the first, so loaded pictures are shared just as
        // texts are.
        EXPECT_EQ(img.rgb, again.rgb);
        const std::vector<unsigned char> ref = oracle_rgba(path);
        // Must hold before the loop, which uses one index for both buffers. It also stops the test
        // when convert delivered nothing.
        ASSERT_EQ(ref.size(), (size_t)img.width * img.height * 4) << name;
        size_t off = 0;
        double worst = 0;
        for (size_t i = 0; i < ref.size(); i += 4) {
            const float a = ref[i + 3] / 255.0f;
            for (int c = 0; c < 4; c++) {
                // Where alpha is 0 the host returns black, whatever colour the file holds there;
                // elsewhere the colour is the plain byte over 255.
                const float want = c == 3 ? a : a > 0 ? ref[i + c] / 255.0f : 0.0f;
                const double d = std::fabs(img.rgb[i + c] - want);
                worst = std::max(worst, d);
                // Deviations are counted instead of asserted one by one, so a wrong picture gives
                // one message with its worst error and not one for each channel.
                off += d > 1e-6;
            }
        }
        EXPECT_EQ(off, 0u) << name << ": worst " << worst;
        host_release(&img);
        host_release(&again);
    }
    // logo.png is opaque throughout: a partly transparent picture shows that
    // colour comes back straight, not rounded through premultiplying.
    const std::string half = root + "/half.png";
    // With an alpha byte of 64, red 200 premultiplied is 200 * 64 / 255, rounded to 50, and comes
    // back as 50 * 255 / 64, rounded to 199. That error of 1/255 is far above the tolerance below.
    ASSERT_EQ(std::system(("/usr/bin/convert -size 3x2 'xc:rgba(200,100,50,0.25)' '" + half + "'").c_str()), 0);
    VREL_PLUGIN_IMAGE img = {};
    ASSERT_EQ(host_load_image(half.c_str(), &img), 0);
    const std::vector<unsigned char> ref = oracle_rgba(half);
    // 3 * 2 pixels of four bytes.
    ASSERT_EQ(ref.size(), 24u);
    for (size_t i = 0; i < 24; i++) {
        // i - i % 4 + 3 is the alpha of the pixel that i belongs to: for i = 5 it is 5 - 1 + 3 =
        // 7.
        const float a = ref[i - i % 4 + 3] / 255.0f;
        const float want = i % 4 == 3 ? a : ref[i] / 255.0f;
        EXPECT_NEAR(img.rgb[i], want, 1e-6) << i;
    }
    host_release(&img);

    VREL_PLUGIN_IMAGE out = {};
    LogCapture log;
    EXPECT_EQ(host_load_image((root + "/none.png").c_str(), &out), -1);
    EXPECT_TRUE(log.contains("plugins: cannot read the image " + root + "/none.png"));
    EXPECT_EQ(host_load_image("", &out), -1);
    EXPECT_EQ(out.rgb, nullptr);
}

// Fonts are opened and closed on many threads at once.
TEST_F(Stamps, ManyThreadsSetTextsAtOnce)
{
    // The cache stays off for the rest of this test only, as SetUp starts it again for the next
    // one.
    plugin_stamps_stop(); // no cache: every call loads and frees a face
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 6; i++) {
                const std::string text = "thread " + std::to_string(t) + " " + std::to_string(i);
                VREL_PLUGIN_IMAGE out = {};
                if (host_render_text(text.c_str(), 14, &out) != 0)
                    failures++;
                // Also reached after a failed call: out starts out zeroed, and releasing an image
                // without pixels does nothing.
                host_release(&out);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PluginServices, ParallelForCoversTheRangeAndRefusesNoCallback)
{
    std::vector<std::atomic<int>> seen(1000);
    // The callback captures nothing, so it can be passed as a plain function pointer, and the
    // counters travel through user. last is not part of the range. The counters are atomic because
    // ranges may run on several threads.
    auto mark = [](uint64_t first, uint64_t last, void *user) {
        auto *s = (std::vector<std::atomic<int>> *)user;
        for (uint64_t i = first; i < last; i++)
            (*s)[i]++;
    };
    EXPECT_GE(host_parallel_for(0, 1000, 10, mark, &seen), 1);
    // Exactly 1 is required: a gap between ranges would leave a 0, and an overlap would give 2.
    for (auto &s : seen)
        ASSERT_EQ(s.load(), 1);
    // The return value is at least 1 after a run, so 0 tells the caller that nothing was run.
    EXPECT_EQ(host_parallel_for(0, 1000, 10, nullptr, nullptr), 0);
    EXPECT_EQ(plugin_host_services()->render_text, &host_render_text);
    // The version 6 table has its own image loader but shares the styled text function with the
    // current one.
    EXPECT_EQ(plugin_host_services_v6()->load_image, &host_load_image_v6);
    EXPECT_EQ(plugin_host_services_v6()->render_text_ex, &host_render_text_ex);
}

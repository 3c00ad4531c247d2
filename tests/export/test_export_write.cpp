// Writing exported files: every format read back by independent tools,
// output profiles, metadata, and failures that must leave no trace.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/export_deflate.h"
#include "export/export_write.h"
#include "log_capture.h"
#include "orv_thread_pool.h"
#include "pipe/pipe_output.h"
#include "pipe/st_colorspace.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command and returns what it prints on standard output. Standard error is included
// if the command itself redirects it, as several callers do with 2>&1. The exit status from pclose
// is dropped, so callers judge by the text alone.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty string
// rather than an error.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string fetched(const char *rel)
{
    return std::string(VREL_TEST_FETCH_DIR) + "/" + rel;
}

const char *ASTRONAUT = "python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const char *SRGB_ICC = "colord-data/usr/share/color/icc/colord/sRGB.icc";

// pipe_image_free takes the address of a pointer, so the deleter hands it the address of its own
// by-value copy.
struct ImageFree {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageFree>;

// Each test gets a fresh folder and fresh default settings. Within one test, s_ keeps whatever an
// earlier step or loop round assigned, so the order of assignments matters.
class ExportWrite : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Allegro is installed once per process while gtest builds a new fixture for each test, so
        // both steps accept an installation left by an earlier test.
        ASSERT_TRUE(al_is_system_installed() || al_install_system(ALLEGRO_VERSION_INT, nullptr));
        ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/vrel_export_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        export_settings_defaults(&s_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char *name) { return dir_ + "/" + name; }

    // Files in the folder other than the expected ones: leftover temporaries.
    std::vector<std::string> listing()
    {
        // Returns every name in the folder, sorted because directory iteration has no defined
        // order. Tests compare it with the full expected list, so a forgotten temporary shows up
        // as an extra name.
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
    EXPORT_SETTINGS s_;
};

// Returns null when the bitmap can't be loaded, so callers assert on the result before using it.
// The bitmap is destroyed here, and the caller owns the image.
Image astronaut()
{
    ALLEGRO_BITMAP *bmp = al_load_bitmap(fetched(ASTRONAUT).c_str());
    if (!bmp)
        return nullptr;
    Image img(pipe_output_from_bitmap(bmp));
    al_destroy_bitmap(bmp);
    return img;
}

// Linear pixels from sRGB bytes, one per given colour.
Image swatches(const std::vector<std::array<int, 3>> &colours, uint32_t side)
{
    // The colours stand side by side as squares, and x / side picks the colour of a column. Four
    // colours with side 8 give a 32 by 8 image, where x = 20 falls in colour 2.
    Image img(pipe_image_new(side * (uint32_t)colours.size(), side));
    for (uint32_t y = 0; y < img->height; y++)
        for (uint32_t x = 0; x < img->width; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[(y * img->width + x) * 3 + c] = pipe_output_decode_srgb(colours[x / side][c] / 255.0f);
    return img;
}

// Fixed-seed pseudo-random samples, so repeated runs write the same pixels. The 32-bit product
// wraps by design. The top 24 bits are divided by 2^24, which a float holds exactly, so values
// stay in [0, 1). The first step gives x = 87628868, then 342300 after the shift, or about 0.0204.
Image noise(uint32_t w, uint32_t h)
{
    Image img(pipe_image_new(w, h));
    uint32_t x = 12345;
    for (size_t i = 0; i < (size_t)w * h * 3; i++) {
        x = x * 1664525u + 1013904223u;
        img->rgb[i] = (float)(x >> 8) / 16777216.0f;
    }
    return img;
}

// Pixels that differ; a Targa stored bottom-up is turned upright first.
std::string ae(const std::string &a, const std::string &b)
{
    // compare prints its metric on standard error, hence the redirection, and null: throws the
    // difference picture away. Callers expect exactly "0", so an error message in the output fails
    // the check as well.
    return run("convert '" + b + "' -auto-orient png:- | compare -metric AE '" + a + "' - null: 2>&1");
}

} // namespace

// Starts from an 8-bit sRGB photo, so a lossless writer must return exactly the source bytes after
// the trip through linear floats. Reading back is left to ImageMagick and tiffinfo, so a mistake
// shared by the project's own reader and writer can't hide.
TEST_F(ExportWrite, AstronautReadsBackPixelIdentical)
{
    if (!fs::exists(fetched(ASTRONAUT)))
        VREL_SKIP_UNFETCHED("python3-skimage");
    Image img = astronaut();
    ASSERT_TRUE(img);
    const struct {
        int format;
        const char *name;
    } cases[] = {{EXPORT_PNG, "a.png"}, {EXPORT_TIFF, "a.tif"}, {EXPORT_BMP, "a.bmp"},
                 {EXPORT_TARGA, "a.tga"}, {EXPORT_PCX, "a.pcx"}, {EXPORT_WEBP, "a.webp"}};
    for (auto &c : cases) {
        s_.format = c.format;
        s_.quality = 100; // lossless WebP
        s_.tiff_deflate = 1;
        s_.tiff_predictor = 1;
        ASSERT_EQ(export_write_image(img.get(), path(c.name).c_str(), &s_, nullptr), EXPORT_OK) << c.name;
        EXPECT_EQ(ae(fetched(ASTRONAUT), path(c.name)), "0") << c.name;
    }
    // 16 bits: the Deflate and predictor TIFF holds what the PNG holds.
    s_.bit_depth = 16;
    s_.format = EXPORT_PNG;
    ASSERT_EQ(export_write_image(img.get(), path("b.png").c_str(), &s_, nullptr), EXPORT_OK);
    s_.format = EXPORT_TIFF;
    ASSERT_EQ(export_write_image(img.get(), path("b.tif").c_str(), &s_, nullptr), EXPORT_OK);
    // "srgb" rather than "srgba" also shows that no alpha channel was written.
    EXPECT_EQ(run("identify -format '%z %[channels]' " + path("b.tif")), "16 srgb");
    EXPECT_EQ(ae(path("b.png"), path("b.tif")), "0");
    std::string info = run("tiffinfo " + path("b.tif") + " 2>&1");
    EXPECT_NE(info.find("AdobeDeflate"), std::string::npos) << info;
    EXPECT_NE(info.find("Predictor: horizontal differencing"), std::string::npos) << info;
    // The exact list proves two things at once: each export landed under its own name, and none
    // left a temporary behind.
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.bmp", "a.pcx", "a.png", "a.tga", "a.tif", "a.webp", "b.png",
                                                   "b.tif"}));
}

// The 16-bit writers compress on every core: what libtiff, ImageMagick and
// pngcheck read back is exactly the encoder's samples, and the bytes are the
// same as with no helper thread at all.
TEST_F(ExportWrite, ParallelDeflateKeepsEveryPixel)
{
    if (!fs::exists(fetched(ASTRONAUT)))
        VREL_SKIP_UNFETCHED("python3-skimage");
    VREL_SKIP_WITHOUT_TOOL("pngcheck");
    Image photo = astronaut();
    ASSERT_TRUE(photo);
    // At 16 bits a pixel takes 6 bytes, so this image holds 700 * 1300 * 6 = 5460000 bytes of
    // samples, enough to be split among threads.
    Image tall = noise(700, 1300); // several blocks of rows, the last one short
    Image odd = noise(333, 1111);  // odd rows of bytes, the last block short
    Image low = noise(101, 7);     // fewer rows than one block
    Image thin = noise(1, 5);      // nothing to difference
    s_.bit_depth = 16;
    s_.tiff_deflate = 1;
    s_.tiff_predictor = 1;
    const struct {
        const PIPE_IMAGE *image;
        int format, level;
        const char *name;
    } cases[] = {{photo.get(), EXPORT_TIFF, 6, "p.tif"}, {photo.get(), EXPORT_PNG, 6, "p.png"},
                 {tall.get(), EXPORT_TIFF, 6, "n.tif"},  {tall.get(), EXPORT_PNG, 9, "n.png"},
                 {tall.get(), EXPORT_PNG, 0, "s.png"},  {odd.get(), EXPORT_TIFF, 6, "o.tif"},
                 {odd.get(), EXPORT_PNG, 6, "o.png"},   {low.get(), EXPORT_TIFF, 6, "l.tif"},
                 {low.get(), EXPORT_PNG, 6, "l.png"},   {thin.get(), EXPORT_TIFF, 6, "t.tif"},
                 {thin.get(), EXPORT_PNG, 6, "t.png"}};
    for (auto &c : cases) {
        s_.format = c.format;
        s_.png_level = c.level;
        // The second name carries a leading "1" so that both files exist side by side; with one
        // name the second export would find it taken.
        std::string out = path(c.name), alone = path((std::string("1") + c.name).c_str());
        ASSERT_EQ(export_write_image(c.image, out.c_str(), &s_, nullptr), EXPORT_OK) << c.name;
        // A budget of 0 makes the second export run without helper threads. An ASSERT returns from
        // the test at once, so both results are kept in variables and checked after the call with
        // -1; otherwise a failure here would leave later tests running without helpers.
        const int64_t budget = _orv_parallel_set_budget(0);
        const int code = export_write_image(c.image, alone.c_str(), &s_, nullptr);
        _orv_parallel_set_budget(-1);
        ASSERT_GE(budget, 0);
        ASSERT_EQ(code, EXPORT_OK) << c.name;
        EXPECT_EQ(slurp(out), slurp(alone)) << c.name;

        // The expected samples come from the project's own encode_row_16, so this part tests
        // compression, row differencing and file layout, not the colour arithmetic.
        std::vector<unsigned short> want((size_t)c.image->width * c.image->height * 3);
        EXPORT_ENCODING enc{};
        st_colorspace_gamut_matrix(0, enc.matrix);
        for (uint32_t y = 0; y < c.image->height; y++)
            encode_row_16(c.image, &enc, (int)y, &want[(size_t)y * c.image->width * 3]);
        // LSB order matches the in-memory shorts of a little-endian machine, which the memcmp
        // below depends on.
        std::string raw = run("convert " + out + " -depth 16 -endian LSB rgb:-");
        // The size is asserted first because memcmp takes its length from raw: a longer dump would
        // read past want, and a shorter one would compare just a part.
        ASSERT_EQ(raw.size(), want.size() * 2) << c.name;
        EXPECT_EQ(memcmp(raw.data(), want.data(), raw.size()), 0) << c.name;
        EXPECT_EQ(run("identify -format '%w %h %z' " + out),
                  std::to_string(c.image->width) + " " + std::to_string(c.image->height) + " 16");
        if (c.format == EXPORT_TIFF) {
            // The order of the redirections matters: standard error goes to the pipe first, then
            // standard output is discarded, so what remains is warnings and errors. -D makes
            // tiffinfo read the image data too.
            std::string info = run("tiffinfo -D " + out + " 2>&1 >/dev/null");
            EXPECT_EQ(info, "") << c.name;
        } else {
            std::string check = run("pngcheck " + out + " 2>&1");
            // rfind with position 0 is a starts-with test; the rest of pngcheck's line varies with
            // the file.
            EXPECT_EQ(check.rfind("OK:", 0), 0u) << check;
        }
    }
}

// The joined stream is one zlib stream of every row whatever the threads,
// and a piece the sink refuses stops the stream: nothing after it is written.
TEST_F(ExportWrite, ParallelDeflateJoinsAndStopsAtARefusedPiece)
{
    struct Job {
        std::string stream;
        // pieces counts from 0, so the default -1 never matches and that job refuses nothing.
        int pieces = 0, refuse_at = -1;
        // Atomic because the sink sets it while a row callback on another thread may be polling
        // it.
        std::atomic<bool> refusal_given{false};
    };
    const uint32_t ROWS = 20000;
    const size_t ROW = 1001; // about twenty blocks: more than the slots of the ring
    // 1048576 / 1001 gives 1047 rows, so 20000 rows make 19 full blocks and a last one of 107
    // rows.
    const uint32_t BLOCK_ROWS = (1u << 20) / ROW; // the writer's blocks of 1 MiB
    EXPORT_DEFLATE d = {};
    d.rows = ROWS;
    d.row_bytes = ROW;
    d.scratch_bytes = ROW;
    d.level = 1;
    d.strategy = Z_DEFAULT_STRATEGY;
    // Both callbacks are lambdas without captures, so that they can be stored as plain function
    // pointers. They may still read ROW and BLOCK_ROWS because these are constant expressions;
    // what changes from run to run has to travel through user.
    d.row = [](void *user, uint32_t y, int, unsigned char *scratch) -> const unsigned char * {
        // The block after the refused one finishes only once the refusal is
        // given: with threads to spare it would then be next in line to write.
        Job *j = (Job *)user;
        // Row 4 * 1047 = 4188 is the first of block 4, right after the refused block 3. The wait
        // is bounded at 2000 sleeps of 1 ms, about two seconds, so the test can't hang if the
        // refusal never comes. j is null when the test calls this function directly for its
        // comparison.
        if (j && j->refuse_at == 3 && y == 4 * BLOCK_ROWS)
            for (int i = 0; i < 2000 && !j->refusal_given.load(); i++)
                usleep(1000);
        // Each byte depends on x and y alone, so any thread can make a row and the test can make
        // it again later. For x = 100, y = 997 the sum is 700 + 2991 + 194 = 3885, stored as 45.
        for (size_t x = 0; x < ROW; x++)
            scratch[x] = (unsigned char)((x * 7 + y * 3 + (x * y >> 9)) & 0xFF);
        return scratch;
    };
    d.sink = [](void *user, const unsigned char *bytes, size_t n) -> int {
        Job *j = (Job *)user;
        // The count goes up before the decision, so a refused piece is counted too. With refuse_at
        // = 3 the first three pieces are kept and the fourth call returns 0.
        if (j->pieces++ == j->refuse_at) {
            j->refusal_given.store(true);
            return 0;
        }
        j->stream.append((const char *)bytes, n);
        return 1;
    };
    Job all, alone, refused;
    d.user = &all;
    ASSERT_EQ(export_deflate_rows(&d), EXPORT_DEFLATE_OK);
    EXPECT_GT(all.pieces, 12);
    // One byte more than the rows need, so that a stream one byte too long shows up as a wrong
    // length rather than as a full buffer.
    std::vector<unsigned char> back((size_t)ROWS * ROW + 1), row(ROW);
    uLongf got = (uLongf)back.size();
    // got is the buffer size going in and the decompressed length coming out. Z_OK requires a
    // complete stream with a matching checksum, so a bad join between blocks fails here.
    ASSERT_EQ(uncompress(back.data(), &got, (const Bytef *)all.stream.data(), (uLong)all.stream.size()), Z_OK);
    ASSERT_EQ(got, (uLongf)ROWS * ROW);
    // The step of 997 is smaller than a block's 1047 rows, so each full block has at least one row
    // checked, and row 19940 falls in the short last one.
    for (uint32_t y = 0; y < ROWS; y += 997)
        ASSERT_EQ(memcmp(back.data() + (size_t)y * ROW, d.row(nullptr, y, 1, row.data()), ROW), 0) << y;

    const int64_t budget = _orv_parallel_set_budget(0);
    d.user = &alone;
    const int code = export_deflate_rows(&d);
    _orv_parallel_set_budget(-1);
    ASSERT_GE(budget, 0);
    EXPECT_EQ(code, EXPORT_DEFLATE_OK);
    EXPECT_EQ(alone.stream, all.stream);

    refused.refuse_at = 3;
    d.user = &refused;
    EXPECT_EQ(export_deflate_rows(&d), EXPORT_DEFLATE_EWRITE);
    // Three accepted pieces plus the refused one. A fifth call would mean that a block finished
    // later was still offered after the refusal.
    EXPECT_EQ(refused.pieces, 4);
    // What was written before the refusal must be the exact beginning of the full stream, so order
    // held up to that point.
    EXPECT_EQ(refused.stream, all.stream.substr(0, refused.stream.size()));
}

// Exports known sRGB colours in each wide gamut, then has ImageMagick convert from the embedded
// profile to sRGB. Getting the first values back shows that the pixels and the profile agree; a
// wrong matrix or a mismatched profile would shift the colours.
TEST_F(ExportWrite, ProfilesTurnBackIntoTheSrgbValues)
{
    if (!fs::exists(fetched(SRGB_ICC)))
        VREL_SKIP_UNFETCHED("colord-data");
    const std::vector<std::array<int, 3>> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
    Image img = swatches(colours, 8);
    for (int gamut = 1; gamut <= 3; gamut++) {
        for (int format : {EXPORT_JPEG, EXPORT_PNG, EXPORT_TIFF}) {
            s_.format = format;
            s_.gamut = gamut;
            s_.quality = 95;
            // Value 2 is full-resolution chroma, so the edges between swatches don't bleed into
            // each other through subsampling.
            s_.jpeg_chroma = 2;
            s_.bit_depth = 16;
            std::string out = path("p") + export_format_extension(format);
            ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, nullptr), EXPORT_OK);
            std::string ppm = path("p.ppm");
            run("convert " + out + " -profile " + fetched(SRGB_ICC) + " -depth 8 " + ppm);
            std::string bytes = slurp(ppm);
            // A PPM has a short text header before its pixels, so the file must be longer than the
            // 768 bytes of 32 * 8 pixels. This check keeps the subtraction below inside the
            // buffer.
            ASSERT_GT(bytes.size(), 32u * 8 * 3);
            // The pixels are the last 768 bytes, so counting back from the end avoids parsing the
            // header.
            const unsigned char *px = (const unsigned char *)bytes.data() + bytes.size() - 32 * 8 * 3;
            // JPEG is 8 bits, where one ProPhoto level of sRGB blue's zero
            // channels is worth 8 sRGB levels near black: the best any
            // 8-bit ProPhoto file can do, before the JPEG's own loss.
            int limit = format != EXPORT_JPEG ? 2 : gamut == 3 ? 16 : 4;
            // Samples row 4 at the middle of each swatch. For colour 2 that is column 20, pixel 4
            // * 32 + 20 = 148, starting at byte 444.
            for (size_t k = 0; k < colours.size(); k++)
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(px[(4 * 32 + k * 8 + 4) * 3 + c], colours[k][c], limit)
                        << "gamut " << gamut << " format " << format << " colour " << k;
            // The next gamut uses the same names. Overwriting is off, so a remaining export would
            // be refused, and a stale PPM could be read in place of a new one.
            fs::remove(out);
            fs::remove(ppm);
        }
    }
    // sRGB carries no profile anywhere.
    s_.gamut = 0;
    for (int format : {EXPORT_JPEG, EXPORT_PNG, EXPORT_TIFF}) {
        s_.format = format;
        std::string out = path("q") + export_format_extension(format);
        ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, nullptr), EXPORT_OK);
        EXPECT_EQ(run("exiftool -s3 -ICC_Profile:ProfileDescription " + out), "") << out;
    }
}

TEST_F(ExportWrite, JpegOptionsAndMetadata)
{
    Image img = noise(64, 48);
    EXPORT_META meta;
    export_meta_defaults(&meta);
    // The angle brackets must be escaped in the XMP packet, and the accented letters must pass
    // through as UTF-8.
    snprintf(meta.metadata.title, sizeof meta.metadata.title, "Zo\xc3\xab <at> \xc3\x89glise");
    // A lone 0xE9 byte is not valid UTF-8. The tags expected below hold U+FFFD in its place, the
    // bytes EF BF BD, which keeps the XMP packet valid.
    snprintf(meta.metadata.artist, sizeof meta.metadata.artist, "Jos\xe9");
    snprintf(meta.metadata.keywords[0], METADATA_KEYWORD_SIZE, "Places|Europe|France");
    meta.metadata.keyword_count = 1;
    meta.iso = 400;
    meta.exposure = 1.0 / 8000;
    meta.has_gps = 1;
    // EXIF stores the hemisphere apart from the number, so -33.8568 must come back as reference S
    // with 33.8568.
    meta.latitude = -33.8568;
    meta.longitude = 151.2153;
    const struct {
        // The samplings are 4:2:0, 4:2:2 and 4:4:4 for chroma 0, 1 and 2. Process 0 is baseline
        // and 2 is progressive, so coding 1 must still give a baseline file.
        int chroma, coding;
        const char *sampling, *process;
    } cases[] = {{0, 0, "2x2,1x1,1x1", "0"}, {1, 1, "2x1,1x1,1x1", "0"}, {2, 2, "1x1,1x1,1x1", "2"}};
    s_.format = EXPORT_JPEG;
    s_.gamut = 1;
    // A JPEG here holds 8 bits a sample whatever is asked for, which the " 8" in the identify
    // check confirms.
    s_.bit_depth = 16;
    for (auto &c : cases) {
        s_.jpeg_chroma = c.chroma;
        s_.jpeg_coding = c.coding;
        std::string out = path("m.jpg");
        ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, &meta), EXPORT_OK);
        EXPECT_EQ(run("identify -format '%[jpeg:sampling-factor] %z' " + out), std::string(c.sampling) + " 8");
        EXPECT_EQ(run("exiftool -s3 -n -EncodingProcess " + out), std::string(c.process) + "\n");
        fs::remove(out);
    }
    std::string out = path("m.jpg");
    ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, &meta), EXPORT_OK);
    // -G1 puts the precise group before each tag, so the list below also checks where a value is
    // stored. The padding in those strings is exiftool's own column layout and must match exactly.
    std::string tags = run("exiftool -a -G1 -n -s " + out);
    for (const char *want : {"[IFD0]          Orientation                     : 1",
                             "[ExifIFD]       ISO                             : 400",
                             "[ExifIFD]       ExposureTime                    : 0.00013",
                             "[GPS]           GPSLatitudeRef                  : S",
                             "[GPS]           GPSLatitude                     : 33.8568",
                             "[XMP-dc]        Title                           : Zo\xc3\xab <at> \xc3\x89glise",
                             "[XMP-dc]        Creator                         : Jos\xef\xbf\xbd",
                             "[XMP-lr]        HierarchicalSubject             : Places|Europe|France",
                             "[ICC-header]    ProfileClass                    : mntr",
                             "[ICC_Profile]   ProfileDescription              : Adobe RGB (1998)"})
        EXPECT_NE(tags.find(want), std::string::npos) << want << "\n" << tags;
    // The status of a shell pipeline is that of its last command, so 0 means xmllint found the
    // extracted packet well formed.
    EXPECT_EQ(system(("exiftool -b -XMP " + out + " | xmllint --noout - 2>/dev/null").c_str()), 0);
    std::string v3 = run("exiftool -v3 " + out);
    EXPECT_NE(v3.find("ICC_Profile chunk 1 of 1"), std::string::npos) << v3;
}

// A reader that trusts EXIF ColorSpace over the profile shows a wide-gamut
// picture desaturated: only sRGB may say sRGB.
TEST_F(ExportWrite, ExifColourSpaceFollowsTheOutputSpace)
{
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    Image img = noise(16, 8);
    EXPORT_META meta;
    export_meta_defaults(&meta);
    // In EXIF, ColorSpace 1 means sRGB and 65535 means uncalibrated, which sends a reader to the
    // embedded profile.
    const struct {
        int gamut;
        const char *space, *profile;
    } cases[] = {{0, "1", ""},
                 {1, "65535", "Adobe RGB (1998)"},
                 {2, "65535", "Display P3"},
                 {3, "65535", "ProPhoto RGB"}};
    s_.format = EXPORT_JPEG;
    for (auto &c : cases) {
        // Adds the gamut to the message of any failure in this round.
        SCOPED_TRACE(c.gamut);
        s_.gamut = c.gamut;
        const std::string out = path("space.jpg");
        ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, &meta), EXPORT_OK);
        EXPECT_EQ(run("exiftool -s3 -n -ExifIFD:ColorSpace " + out), std::string(c.space) + "\n");
        const std::string profile = run("exiftool -s3 -ICC_Profile:ProfileDescription " + out);
        EXPECT_NE(profile.find(c.profile), std::string::npos) << profile;
        fs::remove(out);
    }
}

// A PNG's Keywords are flat, as the JPEG's dc:subject: every level of a
// hierarchy a keyword of its own, each once.
TEST_F(ExportWrite, PngKeywordsGoInFlat)
{
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    Image img = noise(8, 4);
    EXPORT_META meta;
    export_meta_defaults(&meta);
    // The literal is split before "d" because a hex escape takes every hex digit that follows:
    // unsplit, \xb3 and d would be read as one number.
    const char *keywords[] = {"Zo\xc3\xab", "\xc5\x81\xc3\xb3" "d\xc5\xba", "\xe6\x9d\xb1\xe4\xba\xac",
                              "Places|Europe|Poland|\xc5\x81\xc3\xb3" "d\xc5\xba"};
    for (const char *k : keywords)
        snprintf(meta.metadata.keywords[meta.metadata.keyword_count++], METADATA_KEYWORD_SIZE, "%s", k);
    // The hierarchy adds Places, Europe and Poland; its last level equals the second keyword and
    // is not repeated. First appearance sets the order.
    const std::string flat = "Zo\xc3\xab, \xc5\x81\xc3\xb3" "d\xc5\xba, \xe6\x9d\xb1\xe4\xba\xac, Places, Europe, Poland";
    s_.format = EXPORT_PNG;
    const std::string out = path("k.png");
    ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, &meta), EXPORT_OK);
    EXPECT_EQ(run("exiftool -b -PNG:Keywords " + out), flat);
    // The JPEG of the same record says the same.
    s_.format = EXPORT_JPEG;
    const std::string jpeg = path("k.jpg");
    ASSERT_EQ(export_write_image(img.get(), jpeg.c_str(), &s_, &meta), EXPORT_OK);
    // exiftool ends the line with -s3 but not with -b, hence the newline here and none in the PNG
    // check.
    EXPECT_EQ(run("exiftool -s3 -XMP-dc:Subject " + jpeg), flat + "\n");
}

TEST_F(ExportWrite, PngTextsAndDepths)
{
    Image img = noise(8, 4);
    EXPORT_META meta;
    export_meta_defaults(&meta);
    snprintf(meta.metadata.title, sizeof meta.metadata.title, "Zo\xc3\xab \xc3\x89glise");
    snprintf(meta.metadata.artist, sizeof meta.metadata.artist, "Plain Author");
    s_.format = EXPORT_PNG;
    // Asks for 32 bits, which PNG doesn't offer; the file is expected to hold 8, as checked below.
    s_.bit_depth = 32;
    std::string out = path("t.png");
    ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, &meta), EXPORT_OK);
    EXPECT_EQ(run("exiftool -b -Title " + out), "Zo\xc3\xab \xc3\x89glise");
    std::string v = run("exiftool -v1 " + out);
    EXPECT_NE(v.find("iTXt"), std::string::npos) << v;
    EXPECT_NE(v.find("tEXt"), std::string::npos) << v; // the ASCII author
    EXPECT_EQ(run("identify -format %z " + out), "8");
    // 16 bits: the samples are big-endian in the file.
    Image grey = swatches({{255, 255, 255}}, 2);
    s_.bit_depth = 16;
    ASSERT_EQ(export_write_image(grey.get(), out.c_str(), &s_, nullptr), EXPORT_EWRITE); // taken, no overwrite
    s_.overwrite = 1;
    ASSERT_EQ(export_write_image(grey.get(), out.c_str(), &s_, nullptr), EXPORT_OK);
    EXPECT_EQ(run("convert " + out + " -depth 16 -format '%[fx:int(65535*r+0.5)]' info:"), "65535");
    EXPECT_EQ(run("identify -format %z " + out), "16");
}

TEST_F(ExportWrite, WebpQualityAndTheConfigurationPutBack)
{
    Image img = noise(32, 32);
    // Allegro reads its WebP quality from this process-wide configuration, so an export must leave
    // the caller's value as it found it.
    ALLEGRO_CONFIG *config = al_get_system_config();
    ASSERT_NE(config, nullptr);
    al_set_config_value(config, "image", "webp_quality_level", "55");
    s_.format = EXPORT_WEBP;
    const struct {
        // Quality 100 selects lossless coding, the VP8L chunk, and 99 is already lossy. The lossy
        // chunk's code is "VP8 " with a trailing space, since RIFF codes are four characters long.
        int quality;
        const char *chunk;
    } cases[] = {{100, "VP8L"}, {99, "VP8 "}};
    for (auto &c : cases) {
        s_.quality = c.quality;
        std::string out = path(c.quality == 100 ? "l.webp" : "y.webp");
        ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, nullptr), EXPORT_OK);
        EXPECT_NE(run("exiftool -v1 " + out).find(std::string("RIFF '") + c.chunk + "' chunk"), std::string::npos) << c.chunk;
        EXPECT_STREQ(al_get_config_value(config, "image", "webp_quality_level"), "55");
    }
    // The other half of the rule: a key that was absent before the export must be absent again
    // afterwards, not left behind with some value.
    al_remove_config_key(config, "image", "webp_quality_level");
    ASSERT_EQ(export_write_image(img.get(), path("z.webp").c_str(), &s_, nullptr), EXPORT_OK);
    EXPECT_EQ(al_get_config_value(config, "image", "webp_quality_level"), nullptr);
}

namespace {

struct TiffDir {
    std::vector<std::array<uint32_t, 4>> entries; // tag, type, count, value
    // Returns 0xFFFFFFFF for a tag that isn't there, and has() relies on that, so a tag really
    // holding this number would count as absent.
    uint32_t value(uint16_t tag) const
    {
        for (auto &e : entries)
            if (e[0] == tag)
                return e[3];
        return 0xFFFFFFFF;
    }
    bool has(uint16_t tag) const { return value(tag) != 0xFFFFFFFF; }
};

// Reads the directory of a little-endian TIFF without libtiff. It expects the directory right
// after the 8-byte header: the entry count at byte 8, then 12 bytes an entry from byte 10, so
// entry 2 starts at 34.
TiffDir tiff_dir(const std::string &bytes)
{
    // The cast to uint8_t stops bytes of 0x80 and above from being sign-extended into the upper
    // bits.
    auto rd16 = [&](size_t at) { return (uint32_t)(uint8_t)bytes[at] | (uint32_t)(uint8_t)bytes[at + 1] << 8; };
    auto rd32 = [&](size_t at) { return rd16(at) | rd16(at + 2) << 16; };
    TiffDir d;
    uint32_t n = rd16(8);
    for (uint32_t i = 0; i < n; i++) {
        size_t e = 10 + 12 * i;
        uint32_t type = rd16(e + 2), count = rd32(e + 4);
        // A single SHORT (type 3) fills just the first two bytes of the four-byte field. Otherwise
        // all four are read, and they hold either the value itself or a file offset when the data
        // doesn't fit.
        uint32_t v = type == 3 && count == 1 ? rd16(e + 8) : rd32(e + 8);
        d.entries.push_back({rd16(e), type, count, v});
    }
    return d;
}

} // namespace

TEST_F(ExportWrite, TiffLayouts)
{
    Image img = noise(1, 5);
    EXPORT_META meta;
    export_meta_defaults(&meta);
    snprintf(meta.metadata.caption, sizeof meta.metadata.caption, "A caption");
    snprintf(meta.metadata.artist, sizeof meta.metadata.artist, "Jo");
    meta.capture_time = 1789000000;
    s_.format = EXPORT_TIFF;
    const struct {
        int bits, deflate, predictor, gamut;
        bool meta;
        // The plain layout has 13 entries. Predictor adds one and the metadata four, giving 18,
        // and a profile makes 19. The float case has 13 plus Predictor and SampleFormat, so 15.
        size_t entries;
        uint32_t predictor_value;
    } cases[] = {
        {8, 0, 1, 0, false, 13, 0xFFFFFFFF}, // predictor without Deflate: no tag
        {16, 1, 1, 0, true, 18, 2},  // one-pixel rows, differenced nothing
        {16, 1, 1, 2, true, 19, 2},  // with a profile
        {32, 1, 1, 2, false, 15, 1}, // floats: SampleFormat, never a profile
    };
    for (auto &c : cases) {
        s_.bit_depth = c.bits;
        s_.tiff_deflate = c.deflate;
        s_.tiff_predictor = c.predictor;
        s_.gamut = c.gamut;
        std::string out = path("t.tif");
        ASSERT_EQ(export_write_image(img.get(), out.c_str(), &s_, c.meta ? &meta : nullptr), EXPORT_OK);
        std::string bytes = slurp(out);
        TiffDir d = tiff_dir(bytes);
        EXPECT_EQ(d.entries.size(), c.entries) << c.bits;
        // Tag 317 is Predictor: 2 means horizontal differencing and 1 means none.
        EXPECT_EQ(d.value(317), c.predictor_value);
        // Tag 273 is the strip offset and 279 its byte count, so the pixel data must be a single
        // strip that runs to the very end of the file.
        EXPECT_EQ(d.value(279), bytes.size() - d.value(273));
        EXPECT_EQ(d.has(34675), c.gamut != 0 && c.bits != 32);
        if (c.meta) {
            // "Jo" with its terminator is three bytes, which fit in the value field, so no offset
            // is stored. Read as a little-endian number, J (0x4A) and o (0x6F) give 0x6F4A.
            EXPECT_EQ(d.value(315), (uint32_t)('J' | 'o' << 8)); // inside the entry
        }
        std::string info = run("tiffinfo " + out + " 2>&1");
        // Leaving out the first letter matches both "Error" and "error"; the next check does the
        // same for warnings.
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;
        EXPECT_EQ(info.find("arning"), std::string::npos) << info;
        if (c.bits == 32) {
            EXPECT_NE(info.find("Sample Format: IEEE floating point"), std::string::npos) << info;
            // Linear and unclamped: the noise itself, read back by libtiff.
            std::string txt = run("convert -define quantum:format=floating-point " + out +
                                  " -depth 32 -format '%[fx:p{0,3}.g]' info:");
            // The image is one pixel wide, so index 3 * 3 + 1 is the green sample of row 3, the
            // same point as p{0,3}.g. Gamut 2 is set, yet the floats must be the image's own
            // values.
            EXPECT_NEAR(std::stod(txt), img->rgb[3 * 3 + 1], 1e-5) << txt;
        }
        if (c.deflate && c.bits == 16) {
            // 16-bit predictor on a one-pixel row: nothing differenced, so
            // the samples equal the encoder's own.
            unsigned short row[3];
            EXPORT_ENCODING enc{};
            enc.gamut = c.gamut;
            st_colorspace_gamut_matrix(c.gamut, enc.matrix);
            // Encodes row 2 with the gamut of this case, to compare its red sample with what
            // ImageMagick reads at p{0,2}.
            encode_row_16(img.get(), &enc, 2, row);
            std::string px = run("convert " + out + " -depth 16 -format '%[fx:int(65535*p{0,2}.r+0.5)]' info:");
            EXPECT_EQ(px, std::to_string(row[0]));
        }
        fs::remove(out);
    }
}

TEST_F(ExportWrite, BadArgumentsAndAnUnwritableFolder)
{
    Image img = noise(4, 4);
    EXPECT_EQ(export_write_image(nullptr, path("x.jpg").c_str(), &s_, nullptr), EXPORT_EARG);
    EXPECT_EQ(export_write_image(img.get(), nullptr, &s_, nullptr), EXPORT_EARG);
    EXPECT_EQ(export_write_image(img.get(), path("x.jpg").c_str(), nullptr, nullptr), EXPORT_EARG);
    // A folder that is a plain file: no one, root included, writes there.
    std::ofstream(path("plain")) << "x";
    for (int format : {EXPORT_JPEG, EXPORT_PNG, EXPORT_TIFF, EXPORT_BMP}) {
        // A new capture for each format, so that a message logged by an earlier one can't satisfy
        // this check.
        LogCapture log;
        s_.format = format;
        std::string out = path("plain/x") + export_format_extension(format);
        EXPECT_EQ(export_write_image(img.get(), out.c_str(), &s_, nullptr), EXPORT_EWRITE);
        EXPECT_TRUE(log.contains("cannot open " + out + " for writing")) << log.text();
    }
}

// Simulates a full disk with a file size limit in a child process, for each of four formats. The
// failed export must report a write error, keep the earlier file byte for byte and leave no
// temporary.
TEST_F(ExportWrite, AFullDiskLeavesNoTraceAndTheEarlierFile)
{
    // Noise compresses badly, so the output should outgrow the 64 KiB limit; the uncompressed
    // 16-bit TIFF alone needs 400 * 300 * 6 = 720000 bytes.
    Image img = noise(400, 300);
    for (int format : {EXPORT_JPEG, EXPORT_PNG, EXPORT_TIFF, EXPORT_WEBP}) {
        std::string out = path("full") + export_format_extension(format);
        {
            // The inner scope closes the stream, so the earlier file is complete on disk before
            // the fork.
            std::ofstream f(out, std::ios::binary);
            f << "an earlier export";
        }
        // Flushes stdio first, so the child doesn't start with a copy of output still waiting in
        // the buffers.
        fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // By default SIGXFSZ kills a process that exceeds the limit. Ignored, it lets the
            // write fail with an error, which is the path under test.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {65536, 65536};
            // The hard limit is lowered too and can't normally be raised again, so it is set in
            // the child and not in the test process.
            setrlimit(RLIMIT_FSIZE, &lim);
            EXPORT_SETTINGS s;
            export_settings_defaults(&s);
            s.format = format;
            s.quality = 99;
            s.overwrite = 1;
            s.bit_depth = 16;
            s.tiff_deflate = 0;
            // _exit skips destructors and exit handlers, so the child can't run the fixture's
            // clean-up and delete the folder the parent still checks. The result code travels back
            // as the exit status.
            _exit(export_write_image(img.get(), out.c_str(), &s, nullptr));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "format " << format << " signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), EXPORT_EWRITE) << format;
        EXPECT_EQ(slurp(out), "an earlier export") << format;
        EXPECT_EQ(listing(), std::vector<std::string>{fs::path(out).filename()}) << format;
        fs::remove(out);
    }
}

TEST_F(ExportWrite, ANameTakenMeanwhileGoesToTheNextName)
{
    Image img = noise(4, 4);
    // Allocated zeroed with calloc and released through raw_image_free at the end. Its path lies
    // in the test folder, which is where the exported files are expected.
    RAW_IMAGE *photo = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    snprintf(photo->path, sizeof photo->path, "%s/IMG_1.CR3", dir_.c_str());
    snprintf(photo->name, sizeof photo->name, "IMG_1.CR3");
    EXPORT_NAME_INFO info;
    export_name_info_init(&info, photo, 1);
    s_.format = EXPORT_PNG;
    char got[1024];
    ASSERT_EQ(export_write_image_named(img.get(), &s_, nullptr, &info, got, sizeof got), EXPORT_OK);
    EXPECT_EQ(std::string(got), path("IMG_1.png"));
    // The same call with the same info again: the plain name now exists, so the writer must move
    // on to "-1" and report the name it really used through got.
    ASSERT_EQ(export_write_image_named(img.get(), &s_, nullptr, &info, got, sizeof got), EXPORT_OK);
    EXPECT_EQ(std::string(got), path("IMG_1-1.png"));
    // "IMG_1-1.png" sorts first because '-' comes before '.' in ASCII.
    EXPECT_EQ(listing(), (std::vector<std::string>{"IMG_1-1.png", "IMG_1.png"}));
    raw_image_free(&photo);
}

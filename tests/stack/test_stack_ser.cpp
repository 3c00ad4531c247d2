// SER files as frame sources. The files come from make_ser.py (moon.png and
// astronaut.png); ffmpeg's own SER demuxer decodes them independently.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "raw/raw_open.h"
#include "shell_out.h"
#include "stack/stack_options.h"
#include "stack/stack_ser.h"
#include "stack_test_util.h"
#include "test_needs.h"

using namespace stack_test;

namespace {

// Opens SER files as frame sources and compares their pictures, mosaics, header texts, times and
// log lines with known values. The fixture prepares a shared folder of generated files once per
// test process, and its tests then only read from it. Two of them decode the same file with ffmpeg
// and compare sample by sample. The plain StackSer tests need no tools: they build small files in
// memory, write them to a scratch folder and check refusals, byte order and filter words.
class SerFiles : public ::testing::Test {
protected:
    // The files are written once per build tree and version of the script
    // (every test runs in a process of its own, several at once): into a
    // folder of their own, renamed into place when complete.
    static void SetUpTestSuite()
    {
        std::string moon = skimage_picture("moon.png"), astronaut = skimage_picture("astronaut.png");
        // Only ends the preparation, with made_ still false. SetUp repeats the checks for each
        // test and turns a missing tool or picture into a skip.
        if (moon.empty() || astronaut.empty() || !vrel_tool_installed("convert") ||
            !vrel_tool_installed("python3"))
            return;
        const std::string script = VREL_STACK_TEST_DIR "/make_ser.py";
        const char *build = getenv("VREL_BUILD_DIR");
        std::string base = build && *build ? build : "";
        // Without a build folder, unset or empty, the files go to a scratch folder that is kept
        // until TearDownTestSuite.
        if (base.empty()) {
            scratch_ = new Scratch();
            base = scratch_->path();
        }
        std::error_code ec;
        // Size and modification time of the script are part of the name, so an edited script gets
        // a new folder instead of the files of the old one.
        dir_ = base + "/test-ser-" + std::to_string(fs::file_size(script, ec)) + "-" +
               std::to_string(fs::last_write_time(script, ec).time_since_epoch().count());
        // The folder gets this name only by the rename below, after the script has finished, so
        // its existence means that the files are complete.
        if (fs::is_directory(dir_, ec)) {
            made_ = true;
            return;
        }
        // Made under the same base as the final folder, because rename cannot move a folder to
        // another file system. mkdtemp replaces the X's in the string itself, so work then holds
        // the real path.
        std::string work = base + "/test-ser-XXXXXX";
        if (!mkdtemp(work.data()))
            return;
        int status = -1;
        shell_output("python3 '" + script + "' '" + work + "' '" + moon + "' '" + astronaut + "' 2>&1", &status);
        // Renaming onto a folder that has files in it fails. If two processes get this far
        // together, the later one therefore deletes its own copy and uses the other's.
        if (status != 0 || rename(work.c_str(), dir_.c_str()) != 0)
            fs::remove_all(work, ec); // failed, or another test process was first
        // Tests for the folder and not for the result of the rename, so losing that race still
        // counts as made. A failed script does not.
        made_ = status == 0 && fs::is_directory(dir_, ec);
    }
    static void TearDownTestSuite()
    {
        // scratch_ is null when the build folder was used, and deleting null does nothing.
        delete scratch_;
        scratch_ = nullptr;
    }
    void SetUp() override
    {
        if (skimage_picture("moon.png").empty())
            VREL_SKIP_UNFETCHED("python3-skimage");
        VREL_SKIP_WITHOUT_TOOL("convert");
        VREL_SKIP_WITHOUT_TOOL("python3");
        ASSERT_TRUE(made_) << "make_ser.py failed";
    }
    static std::string file(const char *name) { return dir_ + "/" + name; }

    // Static because SetUpTestSuite runs before a fixture object exists, and every test gets an
    // object of its own.
    static Scratch *scratch_;
    static std::string dir_;
    static bool made_;
};

Scratch *SerFiles::scratch_ = nullptr;
std::string SerFiles::dir_;
bool SerFiles::made_ = false;

uint16_t swap16(uint16_t v)
{
    // The shift is done in int and the cast cuts off what passes 16 bits: 0x1234 becomes 0x123400
    // | 0x12, which is cut to 0x3412.
    return (uint16_t)(v << 8 | v >> 8);
}

} // namespace

// Every picture kind decodes as ffmpeg's demuxer reads it (its own sample
// format, no conversion), scaled by the file's depth, except where the sniff
// rightly overrides a lying flag.
TEST_F(SerFiles, PicturesEqualFfmpegs)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    struct Case {
        const char *name;
        unsigned frames, bits, planes;
        bool ffmpeg_big; // the byte order ffmpeg reads, from the file's flag
        bool swapped;    // the data says otherwise
        // The file stores blue first and ffmpeg hands the samples out in that order, so the
        // comparison has to turn the channel index round.
        bool bgr;
    } cases[] = {
        {"mono8.ser", 3, 8, 1, false, false, false},
        {"mono12_le.ser", 3, 12, 1, false, false, false},
        {"mono16_le.ser", 3, 16, 1, false, false, false},
        {"mono16_be.ser", 3, 16, 1, true, false, false},
        {"mono16_lying.ser", 3, 16, 1, false, true, false},
        {"rgb8.ser", 2, 8, 3, false, false, false},
        {"bgr16_le.ser", 2, 16, 3, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        int code = -1;
        Source src{stack_source_ser(file(c.name).c_str(), 0, &code)};
        ASSERT_EQ(code, STACK_OK);
        ASSERT_EQ(stack_source_count(src.get()), c.frames);
        EXPECT_EQ(log.contains("read big endian, against its flag"), c.swapped);
        // The shorter text also catches an override in the other direction, which the check above
        // would miss for files whose flag is right.
        EXPECT_EQ(log.contains("against its flag"), c.swapped);
        EXPECT_STREQ(stack_source_name(src.get(), 0), "");

        std::string bytes = shell_output("ffmpeg -v error -i '" + file(c.name) + "' -f rawvideo -");
        // Bytes per sample: 12-bit samples take two bytes, like 16-bit ones.
        const unsigned width = c.bits > 8 ? 2 : 1;
        const size_t samples = (size_t)160 * 120 * c.planes;
        // The indices below rely on this size. mono12_le.ser gives 160 * 120 samples * 2 bytes * 3
        // frames = 115200; another size means that ffmpeg failed or converted the samples.
        ASSERT_EQ(bytes.size(), samples * width * c.frames);
        const unsigned char *b = (const unsigned char *)bytes.data();
        // The full scale follows the file's depth and not its storage: 12 bits give 4095, so a
        // sample of 4095 must decode to 1.0.
        const double max = (1 << c.bits) - 1;
        for (unsigned k = 0; k < c.frames; k++) {
            PIPE_IMAGE *img = nullptr;
            ASSERT_EQ(stack_source_read(src.get(), k, &img), STACK_OK);
            Image image{img};
            ASSERT_EQ(image->width, 160u);
            size_t bad = 0;
            for (size_t p = 0; p < (size_t)160 * 120; p++)
                for (unsigned ch = 0; ch < 3; ch++) {
                    // Skips the earlier frames, then the earlier pixels. In rgb8.ser, frame 1,
                    // pixel 2, channel 1 is 57600 + 6 + 1 = 57607. A mono file has one sample per
                    // pixel, which all three channels must equal.
                    size_t i = k * samples + p * c.planes + (c.planes == 1 ? 0 : c.bgr ? 2 - ch : ch);
                    unsigned v = b[i * width];
                    if (width == 2) {
                        // Joins the two bytes in the order of the file's flag, as ffmpeg does.
                        // Where the data contradicts the flag, the next line swaps them to match
                        // what the reader should have found.
                        v = c.ffmpeg_big ? v << 8 | b[i * 2 + 1] : b[i * 2 + 1] << 8 | v;
                        v = c.swapped ? swap16((uint16_t)v) : v;
                    }
                    // Counting the differences gives one message per frame instead of up to 57600.
                    bad += fabs(image->rgb[p * 3 + ch] - v / max) > 1.0 / 65535.0;
                }
            EXPECT_EQ(bad, 0u) << "frame " << k;
        }
    }
}

// Colour-filter files: the mosaic equals ffmpeg's undemosaiced samples, the
// filter word places the colours of the file's ID.
TEST_F(SerFiles, MosaicsEqualFfmpegs)
{
    VREL_SKIP_WITHOUT_TOOL("ffmpeg");
    struct Case {
        const char *name;
        int colour;
        unsigned width, height, frames;
        bool big;
        // The largest sample value; it also tells below whether a sample takes one byte or two.
        float white;
        // The numbers index the letters of cdesc, "RGBG": 0 is red, 2 is blue, and 1 and 3 are the
        // two greens, which are kept apart.
        int cfa[4]; // colours at (0,0), (0,1), (1,0), (1,1)
    } cases[] = {
        {"bayer8_rggb.ser", 8, 160, 120, 2, false, 255, {0, 1, 3, 2}},
        {"bayer9_grbg16_le.ser", 9, 160, 120, 2, false, 65535, {1, 0, 2, 3}},
        {"bayer10_gbrg16_be.ser", 10, 160, 120, 2, true, 65535, {3, 2, 0, 1}},
        {"bayer11_bggr8.ser", 11, 160, 120, 2, false, 255, {2, 3, 1, 0}},
        {"bayer8_odd641.ser", 8, 641, 481, 1, false, 255, {0, 1, 3, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int code = -1;
        Source src{stack_source_ser(file(c.name).c_str(), 0, &code)};
        ASSERT_EQ(code, STACK_OK);
        std::string bytes = shell_output("ffmpeg -v error -i '" + file(c.name) + "' -f rawvideo -");
        const bool wide = c.white > 255;
        ASSERT_EQ(bytes.size(), (size_t)c.width * c.height * c.frames * (wide ? 2 : 1));
        // Odd sizes are rounded down to even ones, so the mosaic consists of whole 2x2 blocks:
        // 641x481 becomes 640x480.
        const unsigned w = c.width & ~1u, h = c.height & ~1u;
        for (unsigned k = 0; k < c.frames; k++) {
            RAW_IMAGE *r = nullptr;
            ASSERT_EQ(stack_source_read_raw(src.get(), k, &r), STACK_OK);
            Raw raw{r};
            ASSERT_EQ(raw->width, w);
            ASSERT_EQ(raw->height, h);
            EXPECT_EQ(raw->white, c.white);
            EXPECT_STREQ(raw->cdesc, "RGBG");
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(raw_cfa_color(raw.get(), i / 2, i % 2), c.cfa[i]);
            // Row 7 and column 1 are both odd, so the colour must be that of (1,1); this checks
            // that the pattern repeats beyond the first block.
            EXPECT_EQ(raw_cfa_color(raw.get(), 7, 1), c.cfa[3]);
            size_t bad = 0;
            // Frames lie in the file at their full size, so the offset uses c.width and c.height
            // and not the even w and h.
            const unsigned char *f = (const unsigned char *)bytes.data() + (size_t)k * c.width * c.height * (wide ? 2 : 1);
            for (unsigned y = 0; y < h; y++)
                for (unsigned x = 0; x < w; x++) {
                    size_t at = (size_t)y * c.width + x; // the file's full row stride
                    unsigned want = wide ? (c.big ? f[2 * at] << 8 | f[2 * at + 1] : f[2 * at + 1] << 8 | f[2 * at])
                                         : f[at];
                    // The mosaic holds the file's sample values unscaled, so they are compared
                    // exactly. Its rows are packed to the even width: in the 641 pixel file the
                    // first sample of row 1 is number 641 in the file and number 640 here.
                    bad += raw->bayer[(size_t)y * w + x] != want;
                }
            EXPECT_EQ(bad, 0u) << "frame " << k;
        }
        // The developed frame has the mosaic's even size; the picture goes along.
        PIPE_IMAGE *img = nullptr;
        RAW_IMAGE *pic = nullptr;
        // One call returns both the developed frame and the picture with its metadata; the caller
        // owns the two and frees them separately.
        ASSERT_EQ(stack_source_read_with(src.get(), 0, &img, &pic), STACK_OK);
        Image image{img};
        Raw picture{pic};
        EXPECT_EQ(image->width, w);
        EXPECT_EQ(image->height, h);
        ASSERT_TRUE(picture && picture->bayer);
    }
}

TEST_F(SerFiles, HeaderTextsTimeAndNoSensorData)
{
    int code = -1;
    Source src{stack_source_ser(file("mono8.ser").c_str(), 5, &code)};
    ASSERT_EQ(code, STACK_OK);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *pic = nullptr;
    ASSERT_EQ(stack_source_read_with(src.get(), 2, &img, &pic), STACK_OK);
    Image image{img};
    Raw picture{pic};
    EXPECT_STREQ(picture->model, "Cam?era");
    EXPECT_STREQ(picture->lens, "C8 ?dge");
    EXPECT_STREQ(picture->artist, "Ann Observer");
    // Only the file name is kept, without its folder.
    EXPECT_STREQ(picture->name, "mono8.ser");
    EXPECT_EQ(picture->timestamp, 1700000000); // the local time, no UTC given
    // A mono file still gives a picture for its metadata, but without a mosaic. Asking for the raw
    // frame is therefore refused instead of returning an empty one.
    EXPECT_EQ(picture->bayer, nullptr);
    RAW_IMAGE *none = nullptr;
    EXPECT_EQ(stack_source_read_raw(src.get(), 0, &none), STACK_ENOTRAW);
    // The file holds frames 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(stack_source_read(src.get(), 3, &img), STACK_EARG);

    Source utc{stack_source_ser(file("mono12_le.ser").c_str(), 0, &code)};
    ASSERT_EQ(stack_source_read_with(utc.get(), 0, &img, &pic), STACK_OK);
    // img and pic are used again for the next file, so each result goes to an owner before the
    // pointers are overwritten.
    Image i2{img};
    Raw p2{pic};
    EXPECT_EQ(p2->timestamp, 1700000000);
    // A text missing from the header is an empty string and not null.
    EXPECT_STREQ(p2->model, "");
    Source none_given{stack_source_ser(file("mono16_le.ser").c_str(), 0, &code)};
    ASSERT_EQ(stack_source_read_with(none_given.get(), 0, &img, &pic), STACK_OK);
    Image i3{img};
    Raw p3{pic};
    EXPECT_EQ(p3->timestamp, 0);
}

TEST_F(SerFiles, ShortFileOpensWithTheFramesItHolds)
{
    LogCapture log;
    int code = -1;
    std::string path = file("truncated.ser");
    Source src{stack_source_ser(path.c_str(), 0, &code)};
    ASSERT_EQ(code, STACK_OK);
    // The count is what the file really holds and not the 1000 of its header, so a loop over it
    // stays within the data.
    EXPECT_EQ(stack_source_count(src.get()), 998u);
    EXPECT_TRUE(log.contains("stack: " + path + " says 1000 frames and holds 998")) << log.text();
    PIPE_IMAGE *img = nullptr;
    // 997 is the last frame held; reading it shows that the count does not include a partly stored
    // one.
    ASSERT_EQ(stack_source_read(src.get(), 997, &img), STACK_OK);
    pipe_image_free(&img);
}

namespace {

// Builds a 178-byte header without frame data. Six 32-bit numbers follow from byte 18, lowest byte
// first: colour 18, byte order flag 22, width 26, height 30, bits 34, frames 38. A width of 65536
// is stored as 00 00 01 00. The remaining bytes stay 0, so texts and times are empty. Callers
// append the samples themselves.
std::vector<unsigned char> ser_header(int colour, int little, int w, int h, int bits, int frames)
{
    std::vector<unsigned char> b(178, 0);
    // Copies the 14 letters without the terminating zero.
    memcpy(b.data(), "LUCAM-RECORDER", 14);
    const int32_t fields[] = {colour, little, w, h, bits, frames};
    for (int i = 0; i < 6; i++)
        for (int k = 0; k < 4; k++)
            b[18 + 4 * i + k] = (unsigned char)((uint32_t)fields[i] >> (8 * k));
    return b;
}

} // namespace

// Files made here: refusals with their texts, and the byte-order sniff.
TEST(StackSer, RefusalsAndTheirTexts)
{
    Scratch dir;
    // The first two rows fail before the layout is looked at: 200 bytes with the wrong identifier,
    // and 100 bytes, which is less than a header. The next five have a valid identifier and one
    // unusable number each. The last announces two frames with no data behind the header, which is
    // refused, while a file holding at least one frame opens with fewer than it says.
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        // 9 is the code whose text is "not a file of frames this program reads".
        int code;
        const char *line; // after "stack: <path>"
    } cases[] = {
        {"not SER", std::vector<unsigned char>(200, 'x'), 9, " is not a SER file"},
        {"short", std::vector<unsigned char>(100, 0), 9, " is not a SER file"},
        {"colour 7", ser_header(7, 1, 4, 4, 8, 1), 9, ": a SER layout not read (colour 7, 4x4, 8 bits, 1 frames)"},
        {"width 1", ser_header(0, 1, 1, 4, 8, 1), 9, ": a SER layout not read (colour 0, 1x4, 8 bits, 1 frames)"},
        {"width 65536", ser_header(0, 1, 65536, 4, 8, 1), 9,
         ": a SER layout not read (colour 0, 65536x4, 8 bits, 1 frames)"},
        {"17 bits", ser_header(0, 1, 4, 4, 17, 1), 9, ": a SER layout not read (colour 0, 4x4, 17 bits, 1 frames)"},
        {"no frames", ser_header(0, 1, 4, 4, 8, 0), 9, ": a SER layout not read (colour 0, 4x4, 8 bits, 0 frames)"},
        {"holds none", ser_header(0, 1, 4, 4, 8, 2), 9, ": 0 frames"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / "x.ser";
        put_bytes(path, c.bytes);
        // Made anew for each row: the rows write to the same path, so a line left from an earlier
        // one could satisfy the check.
        LogCapture log;
        int code = -1;
        EXPECT_EQ(stack_source_ser(path.c_str(), 0, &code), nullptr);
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.contains("stack: " + path + c.line)) << log.text();
    }
    int code = -1;
    LogCapture log;
    EXPECT_EQ(stack_source_ser((dir / "missing.ser").c_str(), 0, &code), nullptr);
    // A file that cannot be read has its own code, apart from the 9 for contents that are not
    // understood.
    EXPECT_EQ(code, STACK_EDECODE);
    EXPECT_TRUE(log.contains("stack: " + (dir / "missing.ser") + " could not be read"));
    EXPECT_EQ(stack_source_ser(nullptr, 0, &code), nullptr);
    EXPECT_EQ(code, STACK_EARG);
}

TEST(StackSer, ByteOrderSniffAndBgr)
{
    Scratch dir;
    // A smooth 16-bit ramp: big-endian samples under a little-endian flag.
    std::vector<unsigned char> f = ser_header(0, 1, 16, 4, 16, 1);
    // The values rise evenly from 1000 to 19900 only if read big endian. Read as the flag says,
    // the first two, 1000 (0x03E8) and 1300 (0x0514), become 59395 and 5125, and such jumps let
    // the reader tell the orders apart.
    for (int i = 0; i < 64; i++) {
        uint16_t v = (uint16_t)(1000 + 300 * i);
        f.push_back((unsigned char)(v >> 8));
        f.push_back((unsigned char)v);
    }
    std::string path = dir / "ramp.ser";
    put_bytes(path, f);
    LogCapture log;
    int code = -1;
    Source src{stack_source_ser(path.c_str(), 0, &code)};
    ASSERT_EQ(code, STACK_OK);
    EXPECT_TRUE(log.contains("stack: " + path + ": read big endian, against its flag"));
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_source_read(src.get(), 0, &img), STACK_OK);
    Image image{img};
    // Index 15 is the red sample of pixel 5, whose value is 1000 + 300 * 5 = 2500. Read in the
    // flag's order it would be another number.
    EXPECT_FLOAT_EQ(image->rgb[3 * 5], (float)(2500.0 / 65535.0));

    // BGR: the first sample of a pixel is blue.
    std::vector<unsigned char> b = ser_header(101, 1, 2, 2, 8, 1);
    for (int i = 0; i < 4; i++)
        b.insert(b.end(), {10, 20, 30});
    std::string bgr = dir / "bgr.ser";
    put_bytes(bgr, b);
    Source s2{stack_source_ser(bgr.c_str(), 0, &code)};
    ASSERT_EQ(stack_source_read(s2.get(), 0, &img), STACK_OK);
    Image i2{img};
    // The pixel is stored as 10, 20, 30, so red must be 30 and blue 10. The middle sample is green
    // in either order and would prove nothing.
    EXPECT_FLOAT_EQ(i2->rgb[0], 30.0f / 255.0f);
    EXPECT_FLOAT_EQ(i2->rgb[2], 10.0f / 255.0f);
}

TEST(StackSer, FilterWords)
{
    // Each byte of the word repeats the 2x2 pattern of the ID.
    EXPECT_EQ(stack_ser_filters(8), 0xb4b4b4b4u);
    // A byte holds four colours of two bits, lowest first, for (0,0), (0,1), (1,0) and (1,1). 0xe1
    // is 11 10 00 01 in binary and so reads 1, 0, 2, 3: green, red, blue, second green, as in the
    // row for ID 9 in MosaicsEqualFfmpegs.
    EXPECT_EQ(stack_ser_filters(9), 0xe1e1e1e1u);
    EXPECT_EQ(stack_ser_filters(10), 0x4b4b4b4bu);
    EXPECT_EQ(stack_ser_filters(11), 0x1e1e1e1eu);
    // ID 0 is mono, and a word of 0 means that there is no colour filter.
    EXPECT_EQ(stack_ser_filters(0), 0u);
}

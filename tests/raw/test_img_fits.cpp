/*
 * Tests the FITS readers and writers, mostly on files built byte by byte in memory. Card helpers
 * make the header text, samples() encodes the data, and fits_bytes() joins them into padded blocks
 * that the fixture writes to a temporary folder. The tests then compare pixels, planes, mosaics,
 * header values, return codes and log messages with values worked out by hand. Written files are
 * read back, compared with the expected header cards and passed to fitsverify when it is
 * installed. The last sample-file test decodes real files independently of the reader.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_common.h"
#include "orv_str.h"
#include "raw/img_fits.h"
#include "test_needs.h"
#include "vrel_version.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// A header card is exactly 80 characters with no line ending. Longer text is cut and shorter text
// is filled with blanks, so "END" becomes END and 77 spaces.
std::string card(const std::string &text)
{
    std::string c = text.substr(0, 80);
    c.resize(80, ' ');
    return c;
}

// The keyword fills columns 1 to 8, "= " columns 9 and 10, and the number is right-aligned to end
// in column 30. The blanks up to column 80 are added later by card().
std::string int_card(const char *key, long long v)
{
    char buf[81];
    snprintf(buf, sizeof buf, "%-8s= %20lld", key, v);
    return buf;
}

// SIMPLE, BITPIX and the axes of a grey (planes 0: NAXIS 2) or planed picture.
std::vector<std::string> axes(int bitpix, long long w, long long h, long long planes = 0)
{
    // Planes 0 leaves NAXIS3 out altogether, while planes 1 still gives a three-axis header. The
    // cards stand in the order FITS demands, with SIMPLE first.
    std::vector<std::string> c = {"SIMPLE  =                    T", int_card("BITPIX", bitpix),
                                  int_card("NAXIS", planes ? 3 : 2), int_card("NAXIS1", w),
                                  int_card("NAXIS2", h)};
    if (planes)
        c.push_back(int_card("NAXIS3", planes));
    return c;
}

// Samples in file order, big-endian of the BITPIX type.
Bytes samples(int bitpix, const std::vector<double> &values)
{
    Bytes out;
    for (double v : values) {
        uint64_t bits = 0;
        // The sign of BITPIX marks floating point, so the sample size comes from its absolute
        // value: -32 gives 4 bytes.
        int bytes = std::abs(bitpix) / 8;
        if (bitpix == 8)
            bits = (uint8_t)v;
        else if (bitpix == 16)
            bits = (uint16_t)(int16_t)v;
        else if (bitpix == 32)
            bits = (uint32_t)(int32_t)v;
        else if (bitpix == -32) {
            // The value is narrowed to float first and its bit pattern copied, so that the shifts
            // below work on the IEEE bits and not on a converted number.
            float f = (float)v;
            uint32_t b;
            memcpy(&b, &f, 4);
            bits = b;
        } else
            memcpy(&bits, &v, 8);
        // The highest byte goes out first. A stored -32768 at BITPIX 16 has the bits 0x8000 and
        // becomes the bytes 80 00.
        for (int i = bytes - 1; i >= 0; i--)
            out.push_back((uint8_t)(bits >> (8 * i)));
    }
    return out;
}

// Header cards (END added) and data, each padded to whole blocks.
Bytes fits_bytes(const std::vector<std::string> &cards, const Bytes &data, bool end = true)
{
    std::string head;
    for (const std::string &c : cards)
        head += card(c);
    // Without END the header is still padded to a whole block, which lets tests build a header
    // that just stops.
    if (end)
        head += card("END");
    // Rounds up to a multiple of 2880: six cards are 480 bytes and become 2880, while 2880 stays
    // as it is. Headers are padded with blanks, data with zero bytes.
    head.resize((head.size() + 2879) / 2880 * 2880, ' ');
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
    // The header is already whole blocks, so with empty data nothing is added and the file ends
    // right after the header.
    out.resize((out.size() + 2879) / 2880 * 2880, 0);
    return out;
}

Bytes read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Owns a plane record and frees it when the scope ends, also when a failed ASSERT leaves the test
// early.
struct Plane {
    FITS_PLANE p{};
    ~Plane() { img_fits_plane_free(&p); }
    std::string key(const char *k)
    {
        // One whole card of 80 characters and the terminator fit here. "(none)" keeps a keyword
        // that was not found apart from one whose value is empty.
        char buf[81];
        return img_fits_plane_key(&p, k, buf, sizeof buf) ? buf : "(none)";
    }
};

// Owns a decoded picture for the length of a scope. It is built straight from the reader's
// returned pointer, which may be null after a refusal.
struct Image {
    PIPE_IMAGE *img = nullptr;
    ~Image() { pipe_image_free(&img); }
    // Pixels are three interleaved floats, row after row from the top. In a picture 5 wide, red at
    // x 1, y 2 is element (2 * 5 + 1) * 3 = 33. The cast keeps the product out of 32-bit
    // arithmetic.
    float at(uint32_t x, uint32_t y, int c) const { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }
};

// Owns a mosaic in the same way as Image owns a picture.
struct Raw {
    RAW_IMAGE *raw = nullptr;
    ~Raw() { raw_image_free(&raw); }
};

// Gives each test an empty folder of its own, so a test can also check that a failed write left
// nothing there.
class FitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel-fits-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string &name, const Bytes &bytes)
    {
        std::string path = dir + "/" + name;
        // An existing file is replaced, so table-driven tests can use one name again and again.
        // The unnamed stream closes at the end of this statement, before a reader opens the path.
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }
    std::string dir;
};

// The fetched Debian package folder, or "" when it was not fetched.
std::string fetched(const char *package, const char *relative)
{
    fs::path p = fs::path(VREL_TEST_FETCH_DIR) / package / relative;
    return fs::exists(p) ? p.string() : "";
}

// fitsverify's verdict on one file: "" when it accepts the file without
// warnings, "skip" when it is missing, else its report.
std::string fitsverify(const std::string &path)
{
    const char *args[] = {path.c_str(), nullptr};
    ORV_STR *out = nullptr;
    // The status starts at a value that is neither success nor 127, so if it is left unset the
    // result counts as a failure.
    int status = -1, flags = 0;
    orv_spawn_capture("fitsverify", args, 20000, 0, &out, &status, &flags);
    // The text is copied before the captured buffer is freed on the next line.
    std::string text = out && out->data ? std::string(out->data, out->written) : "";
    free_orvstr_nolog(&out);
    if (status == 127)
        return "skip";
    // Both are required: the exit status must be 0 and the report must say that there were no
    // warnings, since a warning also matters here.
    if (status == 0 && text.find("0 warning(s) and 0 error(s)") != std::string::npos)
        return "";
    // An empty report from a failed run gets a text of its own, because "" would read as
    // acceptance.
    return text.empty() ? "fitsverify failed" : text;
}

} // namespace

TEST_F(FitsTest, IntegerAndFloatSamplesMapByBitpixAndBzero)
{
    // Each stored value is multiplied by BSCALE, BZERO is added, and integers are divided by the
    // full scale of their type. At 16 bits with BZERO 32768 the range is 0 to 65535, so 32767
    // becomes 1. Without it the divisor is 32767, negatives stay negative, and 32667 with BZERO
    // 100 also reaches 1. "1.0D2" is a Fortran-style exponent. NaN and infinity become 0.
    struct Case {
        int bitpix;
        const char *extra; // BZERO / BSCALE cards or ""
        std::vector<double> stored;
        std::vector<float> expect;
    } cases[] = {
        {8, "", {0, 255}, {0.0f, 1.0f}},
        {16, "BZERO   =              32768.0", {-32768, 32767}, {0.0f, 1.0f}},
        {16, "", {32767, -32767}, {1.0f, -1.0f}},
        {16, "BZERO   =                  1.0D2", {0, 32667}, {100.0f / 32767, 1.0f}},
        {16, "BSCALE  =                  2.0", {100, -100}, {200.0f / 32767, -200.0f / 32767}},
        {32, "BZERO   =           2147483648", {-2147483648.0, 2147483647}, {0.0f, 1.0f}},
        {32, "", {2147483647, 0}, {1.0f, 0.0f}},
        {-32, "", {0.25, 0.75}, {0.25f, 0.75f}},
        {-64, "", {0.125, NAN}, {0.125f, 0.0f}},
        {-32, "", {INFINITY, 0.5}, {0.0f, 0.5f}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> cards = axes(c.bitpix, 2, 1);
        if (c.extra[0])
            cards.push_back(c.extra);
        std::string path = write("s.fits", fits_bytes(cards, samples(c.bitpix, c.stored)));
        int code = -1;
        // A grey file fills the three channels with the same value, which the loop below checks.
        Image im{img_fits_read(path.c_str(), &code)};
        ASSERT_EQ(code, 0) << c.bitpix << " " << c.extra;
        ASSERT_NE(im.img, nullptr);
        for (uint32_t x = 0; x < 2; x++)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(im.at(x, 0, ch), c.expect[x], 1e-6) << c.bitpix << " " << c.extra << " x " << x;
    }
}

TEST_F(FitsTest, FloatCountsAreRescaledOnlyWhenMostValuesExceedOne)
{
    // The first two cases have three of four samples above 1, so they count as sensor values and
    // are divided by 65535, or by the largest sample when that is greater. In the last case two of
    // four is not a majority, so 900 stays 900.
    struct Case {
        const char *what;
        std::vector<double> stored;
        double divisor;
    } cases[] = {
        {"16-bit counts", {65535, 30000, 1000, 0.5}, 65535},
        {"larger than 16 bits", {100000, 30000, 1000, 0.5}, 100000},
        {"within 0 to 1", {1.0, 0.5, 0.25, 0.0}, 1},
        {"exactly half above 1", {900, 300, 0.5, 0.25}, 1},
    };
    for (const Case &c : cases) {
        std::string path = write("f.fits", fits_bytes(axes(-32, 4, 1), samples(-32, c.stored)));
        int code = -1;
        Image im{img_fits_read(path.c_str(), &code)};
        ASSERT_EQ(code, 0) << c.what;
        for (uint32_t x = 0; x < 4; x++)
            EXPECT_NEAR(im.at(x, 0, 1), c.stored[x] / c.divisor, 1e-6) << c.what << " x " << x;
    }
}

TEST_F(FitsTest, RowOrderAndPlanes)
{
    // Two rows of one column; plane values differ so RGB placement shows.
    std::vector<double> rgb_data = {0, 10, 20, 30, 40, 50}; // r: 0 10, g: 20 30, b: 40 50
    // Stored red is 0, then 10. Without ROWORDER the file counts as bottom-up, so its first row
    // lands at the bottom and the top pixel is 10. TOP-DOWN keeps the stored order and puts 0 at
    // the top.
    struct Case {
        const char *roworder;
        int planes;
        float top_red, bottom_red;
    } cases[] = {
        {nullptr, 0, 10, 0},
        {"ROWORDER= 'BOTTOM-UP'", 0, 10, 0},
        {"ROWORDER= 'TOP-DOWN'", 0, 0, 10},
        {"ROWORDER= 'TOP-DOWN'", 3, 0, 10},
        {nullptr, 3, 10, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> cards = axes(8, 1, 2, c.planes);
        if (c.roworder)
            cards.push_back(c.roworder);
        // Planes are stored one after another, so the first two values alone make the grey file
        // and all six the RGB one.
        std::vector<double> data(rgb_data.begin(), rgb_data.begin() + (c.planes ? 6 : 2));
        std::string path = write("r.fits", fits_bytes(cards, samples(8, data)));
        int code = -1;
        Image im{img_fits_read(path.c_str(), &code)};
        ASSERT_EQ(code, 0);
        SCOPED_TRACE(std::string(c.roworder ? c.roworder : "no ROWORDER") + " planes " + std::to_string(c.planes));
        // Multiplying by 255 undoes the 8-bit scaling and gives back the stored number.
        EXPECT_FLOAT_EQ(im.at(0, 0, 0) * 255, c.top_red);
        EXPECT_FLOAT_EQ(im.at(0, 1, 0) * 255, c.bottom_red);
        // In the RGB data green is red plus 20 and blue is red plus 40, so a plane put in the
        // wrong channel shows. Grey repeats red, hence no offset.
        float offset = c.planes ? 20 : 0;
        EXPECT_FLOAT_EQ(im.at(0, 0, 1) * 255, c.top_red + offset);
        EXPECT_FLOAT_EQ(im.at(0, 0, 2) * 255, c.top_red + 2 * offset);
    }
}

TEST_F(FitsTest, BadHeadersAnswerTheirCodes)
{
    std::string one_card_short(2880, ' ');
    // Code 2 stands for a file that is missing or ends too early, 3 for a header that is not
    // usable FITS, and 4 for a valid layout that is not supported. A null `logged` means that the
    // log is not checked. The short-data case promises 2000 * 2 * 2 = 8000 bytes, more than the
    // single padded block it gets. In the last case 65536 * 65536 is 2^32, which would wrap to 0
    // in 32-bit arithmetic and hide the missing data.
    struct Case {
        const char *what;
        Bytes bytes;
        int code;
        const char *logged;
    } cases[] = {
        {"empty file", {}, 3, nullptr},
        {"first card not SIMPLE", fits_bytes({"BITPIX  =                    8", "SIMPLE  =                    T"}, {}), 3,
         nullptr},
        {"SIMPLE false", fits_bytes({"SIMPLE  =                    F", int_card("BITPIX", 8)}, {}), 3, nullptr},
        {"no END, header stops", fits_bytes(axes(8, 1, 1), {}, false), 2, nullptr},
        {"BITPIX 12", fits_bytes(axes(12, 1, 1), Bytes(2, 0)), 4, "FITS: BITPIX 12 is not one this reader knows"},
        {"NAXIS3 2", fits_bytes(axes(8, 1, 1, 2), Bytes(2, 0)), 4,
         "FITS: 3 axes, 2 planes: only a grey or an RGB image is read"},
        {"NAXIS 1", fits_bytes({"SIMPLE  =                    T", int_card("BITPIX", 8), int_card("NAXIS", 1),
                                int_card("NAXIS1", 4)},
                               Bytes(4, 0)),
         4, "FITS: 1 axes, 0 planes"},
        {"NAXIS1 70000", fits_bytes(axes(8, 70000, 1), {}), 3, nullptr},
        {"NAXIS2 0", fits_bytes(axes(8, 4, 0), {}), 3, nullptr},
        {"data stop short", fits_bytes(axes(16, 2000, 2), Bytes(100, 0)), 2, "the FITS data stop short"},
        {"huge promise, no data", fits_bytes(axes(-64, 65536, 65536, 3), {}), 2, "the FITS data stop short"},
    };
    for (const Case &c : cases) {
        std::string path = write("bad.fits", c.bytes);
        // A new capture for each case, so that a message from an earlier file cannot satisfy this
        // check.
        LogCapture log;
        int code = -1;
        Image im{img_fits_read(path.c_str(), &code)};
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(im.img, nullptr) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.text();
        }
    }
    int code = -1;
    EXPECT_EQ(img_fits_read(nullptr, &code), nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(img_fits_read((dir + "/missing.fits").c_str(), &code), nullptr);
    EXPECT_EQ(code, 2);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(img_fits_size(nullptr, &w, &h), 1);
    EXPECT_EQ(img_fits_size((dir + "/missing.fits").c_str(), &w, &h), 2);
}

TEST_F(FitsTest, NoEndWithinAThousandBlocksIsNotFits)
{
    std::vector<std::string> cards = axes(8, 1, 1);
    // A block holds 36 cards, so this makes a header of exactly 1000 full blocks with no END.
    cards.resize(36 * 1000, "COMMENT   filler");
    Bytes bytes = fits_bytes(cards, {}, false);
    // One more block lets the file go on past the limit. Were it to end there, the answer could be
    // the code for a header that stops early instead of 3.
    bytes.resize(bytes.size() + 2880, ' ');
    std::string path = write("long.fits", bytes);
    EXPECT_EQ(img_fits_size(path.c_str(), nullptr, nullptr), 3);
}

TEST_F(FitsTest, TwoBlockHeaderCountsItsCardsAndFindsTheData)
{
    std::vector<std::string> cards = axes(16, 3, 2);
    cards.push_back("BZERO   =                32768");
    // With END there are 40 cards. The first block takes 36, so END is the fourth card of the
    // second block and the data start at byte 5760.
    while (cards.size() < 39)
        cards.push_back("COMMENT   padding card " + std::to_string(cards.size()));
    std::string path = write("two.fits", fits_bytes(cards, samples(16, {-32768, 0, 32767, 1, 2, 3})));
    uint32_t w = 0, h = 0;
    EXPECT_EQ(img_fits_size(path.c_str(), &w, &h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    Plane pl;
    ASSERT_EQ(img_fits_read_plane(path.c_str(), &pl.p), 0);
    EXPECT_EQ(pl.p.card_count, 40u);
    // card_count includes END, which is why the card at index 39 is still inside the counted
    // range.
    EXPECT_EQ(memcmp(pl.p.cards + 39 * 80, "END     ", 8), 0);
    EXPECT_EQ(pl.p.bottom_up, 1);
    // Bottom-up: the file's first row is the plane's last.
    EXPECT_FLOAT_EQ(pl.p.v[3], 0.0f);
    // Plane values are physical values without scaling to 0..1: a stored 0 plus BZERO 32768 stays
    // 32768. The file's second row comes first in memory, so v[0] is 1 + 32768.
    EXPECT_FLOAT_EQ(pl.p.v[4], 32768.0f);
    EXPECT_FLOAT_EQ(pl.p.v[5], 65535.0f);
    EXPECT_FLOAT_EQ(pl.p.v[0], 32769.0f);

    // Reading the header alone fills the size and the cards but leaves the sample pointer null.
    Plane head;
    ASSERT_EQ(img_fits_read_header(path.c_str(), &head.p), 0);
    EXPECT_EQ(head.p.v, nullptr);
    EXPECT_EQ(head.p.width, 3);
    EXPECT_EQ(head.p.card_count, 40u);
}

TEST_F(FitsTest, PlaneReadersRefuseRgbAndLeaveTheRecordEmpty)
{
    std::string path = write("rgb.fits", fits_bytes(axes(8, 1, 1, 3), Bytes(3, 0)));
    LogCapture log;
    Plane pl;
    EXPECT_EQ(img_fits_read_plane(path.c_str(), &pl.p), 4);
    EXPECT_TRUE(log.contains(path + ": 3 planes, one was expected"));
    EXPECT_EQ(pl.p.cards, nullptr);
    EXPECT_EQ(pl.p.card_count, 0u);
    // The record is used again after a refusal, so both readers must leave it in a state that can
    // be passed in once more.
    EXPECT_EQ(img_fits_read_header(path.c_str(), &pl.p), 4);
    EXPECT_EQ(pl.p.cards, nullptr);
    EXPECT_EQ(img_fits_read_plane(path.c_str(), nullptr), 1);
    EXPECT_EQ(img_fits_read_plane(nullptr, &pl.p), 1);
    img_fits_plane_free(&pl.p); // an empty record is fine
    img_fits_plane_free(nullptr);
    // A grey file stored as one plane of three axes is fine.
    std::string one = write("one.fits", fits_bytes(axes(8, 1, 1, 1), Bytes(1, 7)));
    ASSERT_EQ(img_fits_read_plane(one.c_str(), &pl.p), 0);
    // The byte 7 comes back as 7, not as 7 / 255, unlike in the picture reader.
    EXPECT_FLOAT_EQ(pl.p.v[0], 7.0f);
}

TEST_F(FitsTest, PlaneKeyMatchesWholeKeywordsWithValues)
{
    std::vector<std::string> cards = axes(8, 1, 1);
    // EXPTIMES begins with the wanted keyword but is another one, and the second card has no
    // equals sign, so neither may answer for EXPTIME. Of the two real EXPTIME cards the first
    // wins. In OBJECT the doubled quotes become one, the trailing blanks go, and the text after
    // the closing quote is a comment.
    cards.insert(cards.end(), {
                                  "EXPTIMES=                  9.0",
                                  "EXPTIME   120.0 without the equals sign",
                                  "EXPTIME =                 30.5 / seconds",
                                  "EXPTIME =                 99.0 / a second one",
                                  "OBJECT  = 'M 31 ''core''  '    / quoted",
                                  "EMPTY   =",
                                  "exptime =                  1.0",
                              });
    std::string path = write("k.fits", fits_bytes(cards, Bytes(1, 0)));
    Plane pl;
    ASSERT_EQ(img_fits_read_header(path.c_str(), &pl.p), 0);
    EXPECT_EQ(pl.key("EXPTIME"), "30.5");
    EXPECT_EQ(pl.key("OBJECT"), "M 31 'core'");
    EXPECT_EQ(pl.key("EMPTY"), "");
    // Matching is case-sensitive: the lower-case card has its own value and does not mix with
    // EXPTIME.
    EXPECT_EQ(pl.key("exptime"), "1.0");
    EXPECT_EQ(pl.key("EXPTIM"), "(none)");
    EXPECT_EQ(pl.key(""), "(none)");
    // A keyword has at most eight characters, so a longer one cannot match a card.
    EXPECT_EQ(pl.key("TOOLONGKEY"), "(none)");
    // A buffer that is too small still counts as found: it gets three characters and the
    // terminator, and the old content is overwritten.
    char small[4] = "xyz";
    EXPECT_EQ(img_fits_plane_key(&pl.p, "OBJECT", small, sizeof small), 1);
    EXPECT_STREQ(small, "M 3");
}

TEST_F(FitsTest, MosaicRecognitionAndShifts)
{
    // The shifts say where red sits relative to an RGGB pattern: BGGR has it at row 1, column 1,
    // and GBRG at row 1, column 0. Flipping a bottom-up file moves the pattern too. GRBG has red
    // in even stored rows; with 4 rows, row 0 becomes row 3 and the shift is 1, while with 5 rows
    // it becomes row 4 and the shift is 0. Offsets work modulo 2, so -1 equals 1.
    struct Case {
        const char *bayerpat; // nullptr: no card
        int height;
        const char *roworder;
        const char *offsets;
        int mosaic;
        uint32_t row_shift, col_shift;
    } cases[] = {
        {"'RGGB'", 4, "ROWORDER= 'TOP-DOWN'", nullptr, 1, 0, 0},
        {"'rggb'", 4, "ROWORDER= 'TOP-DOWN'", nullptr, 1, 0, 0},
        {"'BGGR'", 4, "ROWORDER= 'TOP-DOWN'", nullptr, 1, 1, 1},
        {"'GBRG'", 4, "ROWORDER= 'TOP-DOWN'", nullptr, 1, 1, 0},
        {"'GRBG'", 4, nullptr, nullptr, 1, 1, 1},
        {"'GRBG'", 5, nullptr, nullptr, 1, 0, 1},
        {"'RGGB'", 4, "ROWORDER= 'TOP-DOWN'", "XBAYROFF=                    1", 1, 0, 1},
        {"'RGGB'", 4, "ROWORDER= 'TOP-DOWN'", "YBAYROFF=                   -1", 1, 1, 0},
        {"'RGGBX'", 4, nullptr, nullptr, 0, 0, 0},
        {"'RGB'", 4, nullptr, nullptr, 0, 0, 0},
        {nullptr, 4, nullptr, nullptr, 0, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<std::string> cards = axes(16, 4, c.height);
        cards.push_back("BZERO   =                32768");
        if (c.bayerpat)
            cards.push_back(std::string("BAYERPAT= ") + c.bayerpat);
        if (c.roworder)
            cards.push_back(c.roworder);
        if (c.offsets)
            cards.push_back(c.offsets);
        // The samples are zero because this test looks at the pattern alone.
        std::string path = write("m.fits", fits_bytes(cards, samples(16, std::vector<double>(4 * c.height, 0))));
        SCOPED_TRACE(std::string(c.bayerpat ? c.bayerpat : "none") + " height " + std::to_string(c.height));
        EXPECT_EQ(img_fits_is_mosaic(path.c_str()), c.mosaic);
        int code = -1;
        Raw r{img_fits_read_mosaic(path.c_str(), &code)};
        // A refused file has no mosaic to look into, so the loop moves on before raw is used.
        if (!c.mosaic) {
            EXPECT_EQ(code, 4);
            EXPECT_EQ(r.raw, nullptr);
            continue;
        }
        ASSERT_EQ(code, 0);
        EXPECT_EQ(r.raw->cfa_row, c.row_shift);
        EXPECT_EQ(r.raw->cfa_col, c.col_shift);
        // The filter word is the same for each pattern; the difference is carried by the two
        // shifts.
        EXPECT_EQ(r.raw->filters, 0x94949494u);
    }
    // An RGB file is not a mosaic, and says why.
    std::string rgb = write("rgb.fits", fits_bytes(axes(8, 1, 1, 3), Bytes(3, 0)));
    LogCapture log;
    EXPECT_EQ(img_fits_is_mosaic(rgb.c_str()), 0);
    EXPECT_TRUE(log.contains("3 planes, one was expected"));
    EXPECT_EQ(img_fits_is_mosaic(nullptr), 0);
}

TEST_F(FitsTest, MosaicSamplesAndFacts)
{
    // In the first float case no value exceeds 1, so samples are scaled by 65535: 0.5 gives
    // 32767.5 and rounds to 32768, and -0.25 is held at 0. In the second, three of four exceed 1,
    // so they are taken as counts: 4095.6 rounds to 4096 and 70000 is held at 65535.
    struct Case {
        int bitpix;
        const char *extra;
        std::vector<double> stored; // 2 x 2, top-down
        std::vector<uint16_t> expect;
        float white;
    } cases[] = {
        {8, "", {0, 255, 17, 128}, {0, 255, 17, 128}, 255},
        {16, "BZERO   =                32768", {-32768, 32767, -32767, 0}, {0, 65535, 1, 32768}, 65535},
        {-32, "", {0.0, 1.0, 0.5, -0.25}, {0, 65535, 32768, 0}, 65535},
        {-32, "", {0.0, 4095.6, 70000.0, 2.0}, {0, 4096, 65535, 2}, 65535},
    };
    for (const Case &c : cases) {
        std::vector<std::string> cards = axes(c.bitpix, 2, 2);
        if (c.extra[0])
            cards.push_back(c.extra);
        // TOP-DOWN with RGGB needs no flip and no shift, so the expected samples stand in stored
        // order.
        cards.insert(cards.end(), {"BAYERPAT= 'RGGB'", "ROWORDER= 'TOP-DOWN'", "EXPOSURE=                 12.5",
                                   "INSTRUME= 'ZWO ASI294MC Pro'", "DATE-OBS= '2024-03-05T21:14:07.250'"});
        std::string path = write("cam.fits", fits_bytes(cards, samples(c.bitpix, c.stored)));
        LogCapture log(LOG_NOTICE);
        int code = -1;
        Raw r{img_fits_read_mosaic(path.c_str(), &code)};
        ASSERT_EQ(code, 0) << c.bitpix;
        SCOPED_TRACE(c.bitpix);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(r.raw->bayer[i], c.expect[i]) << i;
        EXPECT_EQ(r.raw->white, c.white);
        EXPECT_EQ(r.raw->width, 2u);
        EXPECT_STREQ(r.raw->cdesc, "RGBG");
        // These cards say nothing about the camera's colour, so the checked multiplier is 1 and
        // the checked matrix entries are those of an identity.
        EXPECT_FLOAT_EQ(r.raw->cam_mul[3], 1.0f);
        EXPECT_FLOAT_EQ(r.raw->rgb_cam[1][1], 1.0f);
        EXPECT_FLOAT_EQ(r.raw->rgb_cam[0][1], 0.0f);
        EXPECT_FLOAT_EQ(r.raw->shutter, 12.5f);
        EXPECT_STREQ(r.raw->model, "ZWO ASI294MC Pro");
        // DATE-OBS is read as UTC and its fraction dropped: 21:14:07.250 gives the same second as
        // 21:14:07.
        EXPECT_EQ(r.raw->timestamp, 1709673247);
        EXPECT_STREQ(r.raw->name, "cam.fits");
        EXPECT_EQ(std::string(r.raw->path), path);
        EXPECT_TRUE(log.contains("cam.fits: 2x2 Bayer FITS, CFA shift 0 0"));
    }
}

TEST(FitsCards, BuildersFormatTheirCards)
{
    // Room for a full card of 80 characters and its terminator; the builders do not pad to column
    // 80.
    char buf[81];
    img_fits_card_number(buf, "EXPTIME", 30.5, "seconds");
    EXPECT_STREQ(buf, "EXPTIME =                 30.5 / seconds");
    img_fits_card_number(buf, "GAIN", 120, nullptr);
    EXPECT_STREQ(buf, "GAIN    =                  120");
    img_fits_card_number(buf, "LONGKEYWORD", 1, "");
    // The keyword is cut to eight characters, and an empty comment leaves out the slash just as a
    // null one does.
    EXPECT_STREQ(buf, "LONGKEYW=                    1");
    img_fits_card_number(buf, "X", 1, std::string(60, 'c').c_str());
    // Number and keyword take 30 columns and " / " takes 3, which leaves 47 of the 60 comment
    // characters.
    EXPECT_EQ(strlen(buf), 30u + 3 + 47);

    // Text is padded to at least eight characters inside the quotes. Quotes, control characters
    // and bytes outside ASCII turn into blanks, so the two-byte accented letter below leaves two.
    img_fits_card_string(buf, "IMAGETYP", "Dark", "frame kind");
    EXPECT_STREQ(buf, "IMAGETYP= 'Dark    ' / frame kind");
    img_fits_card_string(buf, "FILTER", "L'X", nullptr);
    EXPECT_STREQ(buf, "FILTER  = 'L X     '");
    img_fits_card_string(buf, "NOTE", "tab\there\xc3\xa9", nullptr);
    EXPECT_STREQ(buf, "NOTE    = 'tab here  '");
    img_fits_card_string(buf, "EMPTY", nullptr, nullptr);
    EXPECT_STREQ(buf, "EMPTY   = '        '");
    img_fits_card_string(buf, "LONG", std::string(70, 'v').c_str(), std::string(50, 'c').c_str());
    // The value is cut to 60 characters. Keyword, quotes and value then fill 72 columns, the slash
    // with its blanks 3, and the comment gets the remaining 5.
    EXPECT_EQ(std::string(buf), "LONG    = '" + std::string(60, 'v') + "' / " + std::string(5, 'c'));
}

TEST_F(FitsTest, WriteThenReadRoundTripsAndVerifies)
{
    PIPE_IMAGE *img = pipe_image_new(5, 3);
    ASSERT_NE(img, nullptr);
    // 101 is prime, so the 45 values differ from each other and a swapped row, column or channel
    // shows. None exceeds 1, so reading does not rescale them and they can be compared exactly.
    for (size_t i = 0; i < 5 * 3 * 3; i++)
        img->rgb[i] = (float)((i * 37) % 101) / 100.0f;
    FITS_INFO info{};
    info.exposure_time = 300;
    info.time = 1709673247;
    // The quotes and the control character must each come out as a blank, which gives "Cam  one  "
    // in the INSTRUME card below.
    snprintf(info.camera, sizeof info.camera, "Cam 'one'\x01");
    info.frame_count = 24;
    std::string path = dir + "/stack.fits";
    ASSERT_EQ(img_fits_write(img, path.c_str(), &info), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size % 2880, 0);
    // One block for the 14 header cards and one for the data, whose 5 * 3 * 3 * 4 = 180 bytes are
    // padded.
    EXPECT_EQ(st.st_size, 2880 * 2);

    int code = -1;
    Image back{img_fits_read(path.c_str(), &code)};
    ASSERT_EQ(code, 0);
    ASSERT_EQ(back.img->width, 5u);
    ASSERT_EQ(back.img->height, 3u);
    for (size_t i = 0; i < 5 * 3 * 3; i++)
        EXPECT_EQ(back.img->rgb[i], img->rgb[i]) << i;

    Bytes bytes = read_file(path);
    std::string head(bytes.begin(), bytes.begin() + 2880);
    std::vector<std::string> expect = {
        "SIMPLE  =                    T / conforms to FITS standard",
        "BITPIX  =                  -32 / IEEE single precision float",
        "NAXIS   =                    3 / red, green and blue planes",
        "NAXIS1  =                    5 / width",
        "NAXIS2  =                    3 / height",
        "NAXIS3  =                    3 / planes",
        "EXTEND  =                    T",
        "ROWORDER= 'BOTTOM-UP'          / first row is the bottom of the image",
        std::string("SWCREATE= '") + "Vantrel " + VREL_VERSION_TEXT + "'",
        "EXPTIME =           300.000000 / seconds, one frame",
        "DATE-OBS= '2024-03-05T21:14:07' / UTC",
        "INSTRUME= 'Cam  one  '",
        "STACKCNT=                   24 / frames stacked",
        "END",
    };
    // Each expected text is padded by card() and compared over the full 80 columns, so stray
    // characters after the value would show too.
    for (size_t i = 0; i < expect.size(); i++)
        EXPECT_EQ(head.substr(i * 80, 80), card(expect[i])) << i;
    EXPECT_EQ(head.substr(expect.size() * 80), std::string(2880 - expect.size() * 80, ' '));
    std::string verdict = fitsverify(path);
    EXPECT_TRUE(verdict.empty() || verdict == "skip") << verdict;

    // Without facts only the fixed cards; a file already there is replaced.
    ASSERT_EQ(img_fits_write(img, path.c_str(), nullptr), 0);
    bytes = read_file(path);
    // Nine fixed cards, SIMPLE to SWCREATE, come before END when no facts are given.
    EXPECT_EQ(std::string(bytes.begin() + 9 * 80, bytes.begin() + 9 * 80 + 3), "END");
    pipe_image_free(&img);
}

TEST_F(FitsTest, WritePlaneCardsBlocksAndRoundTrip)
{
    const uint32_t w = 3, h = 2;
    // Values below 0 and far above 1 must come back unchanged, as planes are not normalised.
    const float v[] = {0.5f, -2.0f, 1e6f, 3.25f, 0.0f, 1.0f};
    // Eight fixed cards and END make nine. With 27 extra cards the header has 36 and just fills a
    // block, one more starts a second, and 64 make 73 cards and three blocks.
    struct Case {
        size_t extra;
        size_t blocks;
    } cases[] = {{0, 1}, {27, 1}, {28, 2}, {64, 3}};
    for (const Case &c : cases) {
        std::vector<std::string> store;
        for (size_t i = 0; i < c.extra; i++) {
            char buf[81];
            img_fits_card_number(buf, ("K" + std::to_string(i)).c_str(), (double)i, "extra");
            store.push_back(buf);
        }
        // The pointers are collected after `store` is complete, because growing that vector can
        // move its strings and leave earlier pointers dangling.
        std::vector<const char *> cards;
        for (const std::string &s : store)
            cards.push_back(s.c_str());
        std::string path = dir + "/master" + std::to_string(c.extra) + ".fits";
        ASSERT_EQ(img_fits_write_plane(v, w, h, path.c_str(), cards.data(), cards.size()), 0);
        Bytes bytes = read_file(path);
        // The extra block holds the six samples.
        EXPECT_EQ(bytes.size(), (c.blocks + 1) * 2880) << c.extra;
        Plane pl;
        ASSERT_EQ(img_fits_read_plane(path.c_str(), &pl.p), 0);
        EXPECT_EQ(pl.p.card_count, 9 + c.extra);
        EXPECT_EQ(pl.p.bottom_up, 0);
        EXPECT_EQ(pl.key("ROWORDER"), "TOP-DOWN");
        EXPECT_EQ(pl.key("SWCREATE"), std::string("Vantrel ") + VREL_VERSION_TEXT);
        if (c.extra) {
            EXPECT_EQ(pl.key(("K" + std::to_string(c.extra - 1)).c_str()), std::to_string(c.extra - 1));
        }
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(pl.p.v[i], v[i]) << i;
        std::string verdict = fitsverify(path);
        EXPECT_TRUE(verdict.empty() || verdict == "skip") << c.extra << ": " << verdict;
    }
    // A null entry leaves no gap.
    const char *cards[] = {"IMAGETYP= 'Bias    '", nullptr, "GAIN    =                  100"};
    std::string path = dir + "/gap.fits";
    ASSERT_EQ(img_fits_write_plane(v, w, h, path.c_str(), cards, 3), 0);
    Plane pl;
    ASSERT_EQ(img_fits_read_header(path.c_str(), &pl.p), 0);
    // The nine cards of a plain header plus the two that are not null.
    EXPECT_EQ(pl.p.card_count, 11u);
    EXPECT_EQ(pl.key("GAIN"), "100");
}

TEST_F(FitsTest, WritersRefuseBadArgumentsAndLeaveNothingBehind)
{
    const float v[] = {1, 2};
    PIPE_IMAGE *img = pipe_image_new(1, 2);
    PIPE_IMAGE empty{};
    std::string path = dir + "/w.fits";
    EXPECT_EQ(img_fits_write(nullptr, path.c_str(), nullptr), 1);
    EXPECT_EQ(img_fits_write(img, nullptr, nullptr), 1);
    EXPECT_EQ(img_fits_write(&empty, path.c_str(), nullptr), 1);
    EXPECT_EQ(img_fits_write_plane(nullptr, 1, 2, path.c_str(), nullptr, 0), 1);
    EXPECT_EQ(img_fits_write_plane(v, 0, 2, path.c_str(), nullptr, 0), 1);
    // A card count of 3 without a card array is refused, not treated as no cards.
    EXPECT_EQ(img_fits_write_plane(v, 1, 2, path.c_str(), nullptr, 3), 1);
    // The arguments are checked before the output is opened, so the refused calls create no file.
    EXPECT_FALSE(fs::exists(path));

    LogCapture log;
    std::string nowhere = dir + "/no/such/folder/w.fits";
    EXPECT_EQ(img_fits_write(img, nowhere.c_str(), nullptr), 2);
    EXPECT_EQ(img_fits_write_plane(v, 1, 2, nowhere.c_str(), nullptr, 0), 2);
    EXPECT_TRUE(log.contains("cannot open " + nowhere + " for writing"));
    // The folder must still be empty, so neither a partial file nor a missing parent folder was
    // made there.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
    pipe_image_free(&img);
}

TEST_F(FitsTest, DebianSampleFiles)
{
    std::string scale = fetched("python3-astropy", "usr/lib/python3/dist-packages/astropy/io/fits/tests/data/scale.fits");
    std::string arange = fetched("python3-astropy", "usr/lib/python3/dist-packages/astropy/io/fits/tests/data/arange.fits");
    std::string m51gz = fetched("libastro-fits-cfitsio-perl", "usr/share/doc/libastro-fits-cfitsio-perl/examples/m51.fits.gz");
    if (scale.empty() || arange.empty() || m51gz.empty())
        VREL_SKIP_UNFETCHED("python3-astropy or libastro-fits-cfitsio-perl");

    // 16-bit with BSCALE and BZERO 1500: each value from the stored words.
    Bytes raw = read_file(scale);
    int code = -1;
    Image im{img_fits_read(scale.c_str(), &code)};
    ASSERT_EQ(code, 0);
    ASSERT_EQ(im.img->width, 20u);
    ASSERT_EQ(im.img->height, 21u);
    const double bscale = 0.045777764213996, bzero = 1500.0;
    for (uint32_t k = 0; k < 21; k += 5)
        for (uint32_t x = 0; x < 20; x += 3) {
            // The data start after two header blocks, at byte 5760, with 20 samples of two bytes
            // in a row.
            size_t at = 5760 + ((size_t)k * 20 + x) * 2;
            int16_t s = (int16_t)(raw[at] << 8 | raw[at + 1]);
            // File row k is picture row 20 - k, as the 21 rows are stored bottom-up. The expected
            // value is computed from the raw bytes, without help from the reader.
            EXPECT_NEAR(im.at(x, 20 - k, 0), (s * bscale + bzero) / 32767.0, 1e-6) << k << " " << x;
        }
    Plane pl;
    ASSERT_EQ(img_fits_read_header(scale.c_str(), &pl.p), 0);
    EXPECT_EQ(pl.key("DATASET"), "2MASS");
    EXPECT_EQ(pl.key("CDATE"), "Wed Feb 25 11:57:05 2009");

    // Seven planes: neither grey nor RGB.
    LogCapture log;
    Image none{img_fits_read(arange.c_str(), &code)};
    EXPECT_EQ(code, 4);
    EXPECT_TRUE(log.contains("FITS: 3 axes, 7 planes: only a grey or an RGB image is read"));

    // m51: 32-bit counts, unpacked here from its gzip copy.
    gzFile gz = gzopen(m51gz.c_str(), "rb");
    ASSERT_NE(gz, nullptr);
    Bytes m51;
    char chunk[65536];
    int n;
    // gzread returns 0 at the end and a negative number on an error; both stop the loop.
    while ((n = gzread(gz, chunk, sizeof chunk)) > 0)
        m51.insert(m51.end(), chunk, chunk + n);
    gzclose(gz);
    std::string m51path = write("m51.fits", m51);
    Image galaxy{img_fits_read(m51path.c_str(), &code)};
    ASSERT_EQ(code, 0);
    ASSERT_EQ(galaxy.img->width, 384u);
    ASSERT_EQ(galaxy.img->height, 384u);
    float largest = 0;
    for (uint32_t k = 0; k < 384; k += 7) {
        // Here the header is a single block, and column 100 of 384 four-byte samples is checked.
        size_t at = 2880 + ((size_t)k * 384 + 100) * 4;
        // The casts let the top byte be shifted into bit 31 without overflowing a signed int.
        int32_t s = (int32_t)((uint32_t)m51[at] << 24 | (uint32_t)m51[at + 1] << 16 | (uint32_t)m51[at + 2] << 8 | m51[at + 3]);
        EXPECT_FLOAT_EQ(galaxy.at(100, 383 - k, 2), (float)(s / 2147483647.0)) << k;
        // The largest value is kept to prove, after the loop, that the comparisons did not run
        // over zeros alone.
        largest = std::max(largest, galaxy.at(100, 383 - k, 2));
    }
    EXPECT_GT(largest, 0.0f);
}

// Integer mosaics are read straight to counts: each must be the plane
// reader's value rounded and held to 16 bits, in the plane's row order.
TEST_F(FitsTest, MosaicCountsAreThePlaneValuesRounded)
{
    // The cases lie around the rounding and the two limits. With BZERO 70000 a stored -4465 gives
    // exactly 65535 and -4466 gives 65534. With BZERO 32768.5 a stored 0 gives a half, which
    // rounds up to 32769. With BSCALE 0.5 and BZERO 10.25 a stored 1 gives 10.75 and so 11, while
    // -30 gives -4.75 and is held at 0.
    struct Case {
        int bitpix;
        std::vector<std::string> extra;
        std::vector<double> stored; // 3 x 2
    } cases[] = {
        {8, {}, {0, 255, 17, 128, 1, 254}},
        {16, {"BZERO   =                32768"}, {-32768, 32767, -32767, 0, 100, -100}},
        {16, {}, {-5, 32767, 0, 1, -32768, 513}},
        {16, {"BZERO   =                 -100"}, {99, 100, 101, 32767, -32768, 65}},
        {16, {"BZERO   =                70000"}, {-4465, -4466, 0, 32767, -32768, -69999}},
        {16, {"BZERO   =              32768.5"}, {0, -1, 100, 32767, -32768, 7}},
        {16, {"BSCALE  =                  0.5", "BZERO   =                 10.25"}, {1, 2, 3, -30, 32767, 7}},
        {32, {"BZERO   =           2147483648"}, {-2147483647.0, 0, 65535 - 2147483648.0, 7, 1, -2}},
        {32, {"ROWORDER= 'BOTTOM-UP'"}, {70000, -1, 65535, 65536, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "BITPIX " << c.bitpix << " " << (c.extra.empty() ? "" : c.extra[0]));
        std::vector<std::string> cards = axes(c.bitpix, 3, 2);
        cards.insert(cards.end(), c.extra.begin(), c.extra.end());
        // The pattern card makes the mosaic reader accept the file; the plane reader takes the
        // same file as ordinary grey data.
        cards.push_back("BAYERPAT= 'RGGB'");
        std::string path = write("counts.fits", fits_bytes(cards, samples(c.bitpix, c.stored)));
        Plane plane;
        ASSERT_EQ(img_fits_read_plane(path.c_str(), &plane.p), 0);
        int code = -1;
        Raw r{img_fits_read_mosaic(path.c_str(), &code)};
        ASSERT_EQ(code, 0);
        for (size_t i = 0; i < 6; i++) {
            const float v = plane.p.v[i];
            // The limits are tested before the cast, because converting a float outside the range
            // of uint16_t is undefined.
            const uint16_t want = v <= 0.0f ? 0 : v >= 65535.0f ? 65535 : (uint16_t)(v + 0.5f);
            EXPECT_EQ(r.raw->bayer[i], want) << i << ": plane " << v;
        }
    }
    // Data cut short: refused as the plane reader refuses it.
    std::vector<std::string> cards = axes(16, 3, 2);
    cards.push_back("BAYERPAT= 'RGGB'");
    // With empty data the file is just its header block, so the promised 12 bytes are missing.
    Bytes head = fits_bytes(cards, {});
    std::string path = write("cut.fits", head);
    int code = -1;
    Raw r{img_fits_read_mosaic(path.c_str(), &code)};
    EXPECT_EQ(r.raw, nullptr);
    EXPECT_EQ(code, 2);
}

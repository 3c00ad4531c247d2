/*
 * Tests the reader that collects camera facts, texts, position, picture size and XMP from TIFF,
 * JPEG, PNG and CR3-like data. Most tests build a small stream in memory with the builder helpers,
 * pass it through from_bytes into a Tags record and compare the fields. The RawTagsFiles tests
 * write such streams to a temporary directory and go through the path-based calls instead. The
 * last group compares results with exiftool, LibRaw and RawTherapee, and skips where a sample or
 * tool is absent, apart from the RawTherapee test, which fails on CI without its tool. Expected
 * times are local times, so they follow the time zone of the machine.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dng_builder.h"
#include "raw/raw_open.h"
#include "raw/raw_tags.h"
#include "test_needs.h"
#include "tiff_builder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one record for the length of a scope. Zeroing comes first so that the destructor's
// raw_tags_free finds null pointers even if the record was never filled; subsec starts at -1
// because 0 is a valid reading.
struct Tags {
    RAW_TAGS t;
    Tags()
    {
        memset(&t, 0, sizeof t);
        t.subsec = -1;
    }
    ~Tags() { raw_tags_free(&t); }
    RAW_TAGS *operator->() { return &t; }
};

void from_bytes(const Bytes &b, Tags &tags)
{
    raw_tags_from_bytes(b.data(), b.size(), &tags.t);
}

// Builds the expected value in the machine's own time zone. tm counts years from 1900 and months
// from 0, and tm_isdst = -1 lets mktime work out whether summer time applied. mktime also carries
// overflowing fields, so 23:59:60 on 29 February 2020 becomes 00:00:00 on 1 March.
int64_t local_time(int y, int mo, int d, int h, int mi, int s)
{
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

TiffIfd full_ifd0()
{
    return {tiff_ascii(315, "  Ann Example  "), tiff_ascii(33432, "(c) 2024 Ann\r\n"),
            tiff_ascii(270, "A heron"), tiff_ascii(271, "Canon"), tiff_ascii(272, "Canon EOS 30D")};
}

TiffIfd full_exif()
{
    return {tiff_short(34855, {640}),
            tiff_rational(33437, {{22, 1}}),
            tiff_rational(33434, {{1, 400}}),
            tiff_rational(37386, {{50, 1}}),
            tiff_short(34850, {1}),
            tiff_short(37383, {6}),
            tiff_ascii(42036, "EF-S18-55mm f/3.5-5.6"),
            tiff_ascii(42033, "1530910263"),
            tiff_ascii(36867, "2009:07:21 13:03:20"),
            tiff_ascii(37521, "25")};
}

// Writes a position as degrees, minutes and hundredths of a second: 0.125 becomes 0, 7 and
// 3000/100. Rounding to a hundredth can shift a value by about 1.4e-6 degrees, more than the 1e-6
// the tests allow, so pick coordinates that convert exactly. The altitude is fixed at 1234/10, and
// alt_ref 1 puts it below sea level.
TiffIfd gps_block(double lat, double lon, const char *lat_ref = "N", const char *lon_ref = "E",
                  uint8_t alt_ref = 0)
{
    auto dms = [](double v) {
        uint32_t d = (uint32_t)v;
        double m = (v - d) * 60;
        uint32_t mi = (uint32_t)m;
        uint32_t s100 = (uint32_t)lround((m - mi) * 60 * 100);
        return std::vector<std::pair<uint32_t, uint32_t>>{{d, 1}, {mi, 1}, {s100, 100}};
    };
    return {tiff_ascii(1, lat_ref), tiff_rational(2, dms(lat)), tiff_ascii(3, lon_ref),
            tiff_rational(4, dms(lon)), tiff_byte(5, {alt_ref}), tiff_rational(6, {{1234, 10}})};
}

TEST(RawTags, TiffStreamInBothByteOrders)
{
    // The same facts must come out of either byte order; the flag is printed with the first check
    // to tell the two rounds apart.
    for (bool be : {false, true}) {
        Tags tags;
        Bytes tiff = tiff_build(full_ifd0(), full_exif(), gps_block(51.5, 0.125, "S", "W", 1), be);
        from_bytes(tiff, tags);
        EXPECT_STREQ(tags->artist, "Ann Example") << be;
        EXPECT_STREQ(tags->copyright, "(c) 2024 Ann");
        EXPECT_STREQ(tags->description, "A heron");
        EXPECT_STREQ(tags->make, "Canon");
        EXPECT_STREQ(tags->model, "EOS 30D") << "the make is not repeated";
        EXPECT_FLOAT_EQ(tags->iso, 640);
        EXPECT_FLOAT_EQ(tags->aperture, 22);
        EXPECT_FLOAT_EQ(tags->shutter, 0.0025f);
        EXPECT_FLOAT_EQ(tags->focal, 50);
        EXPECT_EQ(tags->exposure_program, 1);
        EXPECT_EQ(tags->metering_mode, 6);
        EXPECT_STREQ(tags->lens, "EF-S18-55mm f/3.5-5.6");
        EXPECT_STREQ(tags->serial, "1530910263");
        EXPECT_EQ(tags->timestamp, local_time(2009, 7, 21, 13, 3, 20));
        EXPECT_EQ(tags->subsec, 250);
        ASSERT_EQ(tags->has_gps, 1);
        // The references S and W turn the stored positive angles negative, as the altitude
        // reference 1 does with 123.4.
        EXPECT_NEAR(tags->latitude, -51.5, 1e-6);
        EXPECT_NEAR(tags->longitude, -0.125, 1e-6);
        EXPECT_NEAR(tags->altitude, -123.4, 1e-6);
        EXPECT_EQ(tags->width, 0u) << "no size tags in this stream";
    }
}

TEST(RawTags, SubsecondsText)
{
    // The text is the decimal part of a second, so its leading zeros count: "7" is 0.7 s or 700
    // ms, while "07" is 70 ms. Digits after the third do not add to the result. Blanks around the
    // number are allowed but not inside it, and "000" is a known 0, unlike the -1 for unusable
    // text.
    struct Case {
        const char *text;
        int ms;
    } cases[] = {{"7", 700},     {"07", 70},  {" 123 ", 123}, {"123456", 123}, {"12a", -1},
                 {"", -1},       {"  ", -1},  {"-5", -1},     {"1 2", -1},     {"000", 0}};
    for (const Case &c : cases) {
        Tags tags;
        from_bytes(tiff_build({tiff_ascii(271, "X")}, {tiff_ascii(37521, c.text)}), tags);
        EXPECT_EQ(tags->subsec, c.ms) << "'" << c.text << "'";
    }
}

TEST(RawTags, CaptureTime)
{
    // An original time of zeros counts as absent and lets the digitized time step in; a usable
    // original wins over it. Month 13, hour 24, the year 1899 and a date without a time are
    // refused, and 0 then stands for no time. Second 60 is accepted as a leap second.
    struct Case {
        const char *original, *digitized;
        int64_t expect;
    } cases[] = {
        {"0000:00:00 00:00:00", "2020:02:29 23:59:60", local_time(2020, 2, 29, 23, 59, 60)},
        {"2020:13:01 00:00:00", nullptr, 0},
        {"1899:12:31 10:00:00", nullptr, 0},
        {"2020:01:01 24:00:00", nullptr, 0},
        {"2020:01:01", nullptr, 0},
        {"    :  :     :  :  ", "garbage", 0},
        {"2021:06:01 08:30:00", "2000:01:01 00:00:00", local_time(2021, 6, 1, 8, 30, 0)},
    };
    for (const Case &c : cases) {
        TiffIfd exif = {tiff_ascii(36867, c.original)};
        if (c.digitized)
            exif.push_back(tiff_ascii(36868, c.digitized));
        Tags tags;
        from_bytes(tiff_build({tiff_ascii(271, "X")}, exif), tags);
        EXPECT_EQ(tags->timestamp, c.expect) << c.original;
    }
}

TEST(RawTags, GpsAcceptance)
{
    // Latitude 0 together with longitude 0 is taken as no position, but a single zero is a real
    // place on the equator or the prime meridian. The limits 90 and 180 themselves are still
    // accepted.
    struct Case {
        double lat, lon;
        int has;
    } cases[] = {{0, 0, 0}, {0, 5, 1}, {10, 0, 1}, {91, 5, 0}, {45, 181, 0}, {90, 180, 1}};
    for (const Case &c : cases) {
        Tags tags;
        from_bytes(tiff_build({tiff_ascii(271, "X")}, {}, gps_block(c.lat, c.lon)), tags);
        EXPECT_EQ(tags->has_gps, c.has) << c.lat << "," << c.lon;
        if (c.has) {
            EXPECT_NEAR(tags->latitude, c.lat, 1e-6);
            EXPECT_NEAR(tags->longitude, c.lon, 1e-6);
            EXPECT_NEAR(tags->altitude, 123.4, 1e-6);
        }
    }
    // Fewer than three values for the latitude: no position.
    Tags tags;
    from_bytes(tiff_build({tiff_ascii(271, "X")}, {},
                          {tiff_rational(2, {{10, 1}, {0, 1}}), tiff_rational(4, {{1, 1}, {0, 1}, {0, 1}})}),
               tags);
    EXPECT_EQ(tags->has_gps, 0);
}

TEST(RawTags, Boilerplate)
{
    // The comparison minds upper and lower case but not the white space around the text. Empty,
    // blank and null texts count as boilerplate too, since they say nothing about the picture.
    struct Case {
        const char *text;
        int boiler;
    } cases[] = {{"OLYMPUS DIGITAL CAMERA", 1}, {"OLYMPUS DIGITAL CAMERA ", 1},
                 {"  SONY DSC\r\n", 1},         {"olympus digital camera", 0},
                 {"Default", 1},                {"default", 0},
                 {"PENTAX Image", 1},           {"", 1},
                 {"   ", 1},                    {"A heron", 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(raw_tags_boilerplate(c.text), c.boiler) << "'" << c.text << "'";
        // The reader has to apply the same rule: a boilerplate description leaves the field empty,
        // and a real one is kept.
        Tags tags;
        from_bytes(jpeg_with_exif(tiff_build({tiff_ascii(270, c.text)})), tags);
        EXPECT_EQ(tags->description[0] != '\0', !c.boiler) << "'" << c.text << "'";
    }
    EXPECT_EQ(raw_tags_boilerplate(nullptr), 1);
}

// Texts that are not UTF-8 are read as Latin-1; UTF-8 stays as it is.
TEST(RawTags, TextsThatAreNotUtf8AreLatin1)
{
    struct Case {
        const char *bytes;
        size_t size;
        const char *text;
    } const cases[] = {
        {"J\xFCrgen Caf\xE9", 64, "J\u00FCrgen Caf\u00E9"},
        {"J\u00FCrgen Caf\u00E9", 64, "J\u00FCrgen Caf\u00E9"},
        {"\xA9 2009 \xC3", 64, "\u00A9 2009 \u00C3"},   // a lone lead byte: the whole text is Latin-1
        {"\xED\xA0\x80", 64, "\u00ED\u00A0\u0080"}, // an encoded surrogate is no UTF-8 either
        {"plain", 64, "plain"},
        {"Caf\xE9", 5, "Caf"},       // a character that does not fit is left out whole
        {"Caf\u00E9s", 6, "Caf\u00E9"},
        {"", 8, ""},
    };
    // The size includes the terminator. "Caf" plus a two-byte character plus the terminator needs
    // 3 + 2 + 1 = 6 bytes, so a size of 5 stops after "Caf" and a size of 6 holds the character
    // but not the "s" behind it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        char out[64];
        // The buffer is filled with a letter so that a missing terminator shows up as extra text.
        memset(out, 'x', sizeof out);
        raw_tags_text(out, c.size, c.bytes);
        EXPECT_STREQ(out, c.text);
    }
    // A null source must still clear what the buffer held before.
    char out[4] = "x";
    raw_tags_text(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");

    Tags tags;
    // The description's literal is split before its last "e" because a hex escape takes in as many
    // hex digits as follow; unsplit, the "e" would become part of the character code.
    from_bytes(jpeg_with_exif(tiff_build({tiff_ascii(315, "J\xFCrgen Caf\xE9"), tiff_ascii(33432, "\xA9 J\xFCrgen"),
                                          tiff_ascii(270, "Stra\xDF" "e"), tiff_ascii(271, "M\xE4ker")})),
               tags);
    EXPECT_STREQ(tags->artist, "J\u00FCrgen Caf\u00E9");
    EXPECT_STREQ(tags->copyright, "\u00A9 J\u00FCrgen");
    EXPECT_STREQ(tags->description, "Stra\u00DFe");
    EXPECT_STREQ(tags->make, "M\u00E4ker");
}

TEST(RawTags, ValuesOutOfRangeAreSkipped)
{
    // ISO 0, a fraction with denominator 0, an absurd focal length, exposure program 256 and a
    // lens tag holding a number instead of text are each passed over, and the fields keep their
    // zeroed state. Metering mode 255 is the contrast: it is still in range and must be stored.
    Tags tags;
    from_bytes(tiff_build({tiff_ascii(271, "X")},
                          {tiff_short(34855, {0}), tiff_rational(33437, {{1, 0}}),
                           tiff_long(37386, {2000000000u}), tiff_short(34850, {256}),
                           tiff_short(37383, {255}), tiff_short(42036, {5})}),
               tags);
    EXPECT_EQ(tags->iso, 0);
    EXPECT_EQ(tags->aperture, 0);
    EXPECT_EQ(tags->focal, 0);
    EXPECT_EQ(tags->exposure_program, 0);
    EXPECT_EQ(tags->metering_mode, 255);
    EXPECT_STREQ(tags->lens, "");
}

// A JPEG with an APP1 Exif segment of each stream, in that order, before its scan.
Bytes jpeg_with_two_exif(const Bytes &a, const Bytes &b)
{
    Bytes out = jpeg_with_exif(a);
    const Bytes second = jpeg_with_exif(b);
    // The segment is made of marker and length (4), the "Exif" signature with its two zero bytes
    // (6) and the stream itself.
    const size_t app1 = 4 + 6 + b.size();
    // Both offsets start after the two-byte start marker. The insertion point lies just behind the
    // first file's segment, and the copied range is the second file's segment without that file's
    // own start marker.
    out.insert(out.begin() + (long)(2 + 4 + 6 + a.size()), second.begin() + 2, second.begin() + 2 + (long)app1);
    return out;
}

TEST(RawTags, FirstValueWins)
{
    // Two EXIF segments in one JPEG: the first one's facts stay.
    Bytes both = jpeg_with_two_exif(tiff_build({tiff_ascii(272, "First"), tiff_ascii(315, "A")}, {tiff_short(34855, {100})}),
                                    tiff_build({tiff_ascii(272, "Second"), tiff_ascii(33432, "C")}, {tiff_short(34855, {200})}));
    Tags tags;
    from_bytes(both, tags);
    EXPECT_STREQ(tags->model, "First");
    EXPECT_FLOAT_EQ(tags->iso, 100);
    EXPECT_STREQ(tags->artist, "A");
    EXPECT_STREQ(tags->copyright, "C") << "an empty field still takes a later value";

    // Once artist, copyright and subseconds are known, later EXIF blocks are skipped.
    Bytes ab = jpeg_with_two_exif(tiff_build({tiff_ascii(315, "A"), tiff_ascii(33432, "C")}, {tiff_ascii(37521, "5")}),
                                  tiff_build({tiff_ascii(272, "Late")}));
    Tags skipped;
    from_bytes(ab, skipped);
    EXPECT_EQ(skipped->subsec, 500);
    EXPECT_STREQ(skipped->model, "");
}

// Bytes that look like EXIF but are not the picture's own give no facts: a
// JPEG comment, a PNG text chunk, a second picture appended after the scan.
TEST(RawTags, OnlyThePicturesOwnMetadataCounts)
{
    // Make "Other" and orientation 6 act as markers: if either turns up in a result, this stream
    // was read.
    const Bytes turned = tiff_build({tiff_ascii(271, "Other"), tiff_short(274, {6})});
    Bytes exif_text = {'E', 'x', 'i', 'f', 0, 0};
    exif_text.insert(exif_text.end(), turned.begin(), turned.end());

    Bytes comment = jpeg_with_exif({}, 40, 30);
    // A JPEG segment's length is big-endian and counts its own two bytes but not the marker, hence
    // the size plus 2.
    Bytes com = {0xFF, 0xFE, (uint8_t)((exif_text.size() + 2) >> 8), (uint8_t)(exif_text.size() + 2)};
    com.insert(com.end(), exif_text.begin(), exif_text.end());
    comment.insert(comment.begin() + 2, com.begin(), com.end());

    Bytes text = png_with_exif({}, 40, 30);
    // A PNG length counts the data alone, without type or CRC: 8 bytes for the keyword "Comment"
    // with its zero, then the EXIF text.
    Bytes chunk = {0, 0, (uint8_t)((exif_text.size() + 8) >> 8), (uint8_t)(exif_text.size() + 8), 't', 'E', 'X', 't'};
    chunk.insert(chunk.end(), {'C', 'o', 'm', 'm', 'e', 'n', 't', 0});
    chunk.insert(chunk.end(), exif_text.begin(), exif_text.end());
    chunk.insert(chunk.end(), 4, 0);
    // The chunk goes in behind the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type,
    // 13 data, 4 CRC), because IHDR has to come first.
    text.insert(text.begin() + 8 + 25, chunk.begin(), chunk.end());

    Bytes appended = jpeg_with_exif(tiff_build({tiff_ascii(271, "Own")}), 40, 30);
    const Bytes second = jpeg_with_exif(turned, 20, 10);
    appended.insert(appended.end(), second.begin(), second.end());

    // The picture's own, for contrast: an APP1 segment, and an eXIf chunk
    // after the pixels, which other readers take too.
    const Bytes own = jpeg_with_exif(turned, 40, 30);
    Bytes late = png_with_exif({}, 40, 30);
    Bytes exif_chunk = {0, 0, (uint8_t)(turned.size() >> 8), (uint8_t)turned.size(), 'e', 'X', 'I', 'f'};
    exif_chunk.insert(exif_chunk.end(), turned.begin(), turned.end());
    // The CRC is filled with zeros and not computed, so this case relies on the reader taking the
    // chunk without checking it.
    exif_chunk.insert(exif_chunk.end(), 4, 0);
    Bytes idat = {0, 0, 0, 2, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0, 0, 0};
    // The last 12 bytes are the empty IEND chunk. Inserting ahead of it twice puts the pixel data
    // first and the EXIF chunk after it.
    late.insert(late.end() - 12, idat.begin(), idat.end());
    late.insert(late.end() - 12, exif_chunk.begin(), exif_chunk.end());

    struct Case {
        const char *what;
        const Bytes &bytes;
        const char *make;
        int orientation;
    } const cases[] = {
        {"JPEG comment", comment, "", 0},
        {"PNG text chunk", text, "", 0},
        {"appended picture", appended, "Own", 0},
        {"JPEG's own", own, "Other", 6},
        {"PNG eXIf after the pixels", late, "Other", 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tags tags;
        from_bytes(c.bytes, tags);
        EXPECT_STREQ(tags->make, c.make);
        EXPECT_EQ(tags->orientation, c.orientation);
        // The size must come from the outer picture in each case; the appended one measures 20 by
        // 10 and would give itself away here.
        EXPECT_EQ(tags->width, 40u);
        EXPECT_EQ(tags->height, 30u);
    }
}

// Broken directories of a TIFF give what can be read and no more.
TEST(RawTags, BrokenTiffDirectories)
{
    // Takes the stream by value, so the good one stays intact for the other cases, and overwrites
    // four bytes in little-endian order, which matches how tiff_build wrote it here.
    auto patched = [](Bytes b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            b[at + i] = (uint8_t)(v >> (8 * i));
        return b;
    };
    const Bytes good = tiff_build({tiff_ascii(271, "Maker name"), tiff_ascii(272, "M1")}, {tiff_short(34855, {400})});
    // IFD0 at 8: three entries (make, model, EXIF pointer); the make's value is out of line.
    struct Case {
        const char *what;
        Bytes bytes;
        const char *make, *model;
        float iso;
    } const cases[] = {
        {"whole", good, "Maker name", "M1", 400},
        {"directory past the end", patched(good, 4, 1u << 30), "", "", 0},
        {"directory in the last byte", patched(good, 4, (uint32_t)good.size() - 1), "", "", 0},
        {"absurd count", [&] { Bytes b = good; b[8] = 0xFF; b[9] = 0xFF; return b; }(), "", "", 0},
        {"value past the end", patched(good, 8 + 2 + 8, 1u << 30), "", "M1", 400},
        {"EXIF pointer past the end", patched(good, 8 + 2 + 24 + 8, 1u << 30), "Maker name", "M1", 0},
        {"EXIF pointer back to IFD0", patched(good, 8 + 2 + 24 + 8, 8), "Maker name", "M1", 0},
    };
    // Damage stays local where it can: a bad value or EXIF pointer costs that fact alone, but a
    // directory whose count claims 65535 entries gives nothing. The pointer back to IFD0 must
    // neither loop nor yield an ISO.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Tags tags;
        from_bytes(c.bytes, tags);
        EXPECT_STREQ(tags->make, c.make);
        EXPECT_STREQ(tags->model, c.model);
        EXPECT_FLOAT_EQ(tags->iso, c.iso);
    }
}

TEST(RawTags, BlockFinder)
{
    RAW_TAGS_BLOCK blocks[16];
    Bytes tiff = tiff_build({tiff_ascii(271, "X")});
    EXPECT_EQ(raw_tags_blocks(tiff.data(), tiff.size(), blocks, 16), 1);
    // Kind 0 marks data that is itself a TIFF stream, so the block covers the whole input.
    EXPECT_EQ(blocks[0].kind, 0);
    EXPECT_EQ(blocks[0].data, tiff.data());
    EXPECT_EQ(blocks[0].size, tiff.size());

    Bytes jpeg = jpeg_with_exif(tiff);
    ASSERT_EQ(raw_tags_blocks(jpeg.data(), jpeg.size(), blocks, 16), 1);
    EXPECT_EQ(blocks[0].kind, 1);
    // The stream begins after the start marker (2), the segment's marker and length (4) and the
    // "Exif" signature (6). The block's size runs on to the end of the data, not to the end of the
    // segment.
    EXPECT_EQ(blocks[0].data, jpeg.data() + 12);
    EXPECT_EQ(blocks[0].size, jpeg.size() - 12);

    Bytes png = png_with_exif(tiff);
    ASSERT_EQ(raw_tags_blocks(png.data(), png.size(), blocks, 16), 1);
    EXPECT_EQ(blocks[0].kind, 1);
    EXPECT_EQ(blocks[0].data[0], 'I');

    // CR3-like boxes, in the order CMT1..CMT4 whatever their file order.
    Bytes cr3(16, 0);
    // Each name is followed directly by a TIFF stream. The file order 3, 1, 4, 2 differs from the
    // expected order, so a finder that reported boxes as it met them would fail.
    for (const char *box : {"CMT3", "CMT1", "CMT4", "CMT2"}) {
        cr3.insert(cr3.end(), box, box + 4);
        cr3.insert(cr3.end(), tiff.begin(), tiff.end());
    }
    ASSERT_EQ(raw_tags_blocks(cr3.data(), cr3.size(), blocks, 16), 4);
    // The first box shares kind 0 with a plain TIFF, and kind 1 is missing because it belongs to
    // "Exif" blocks.
    int kinds[4] = {0, 2, 3, 4};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(blocks[i].kind, kinds[i]);
        EXPECT_EQ(memcmp(blocks[i].data - 4, "CMT", 3), 0);
    }
    EXPECT_EQ(raw_tags_blocks(cr3.data(), cr3.size(), blocks, 2), 2) << "capacity holds";

    // A box name or an "Exif" too near the end gives no block.
    Bytes tail = {'x', 'x', 'C', 'M', 'T', '1', 1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes after the box name are too few, and the same goes for the "Exif" signature
    // below; there a ninth byte is enough to turn the count from 0 to 1.
    EXPECT_EQ(raw_tags_blocks(tail.data(), tail.size(), blocks, 16), 0);
    Bytes exif_tail = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_EQ(raw_tags_blocks(exif_tail.data(), exif_tail.size(), blocks, 16), 0);
    exif_tail.push_back(0);
    EXPECT_EQ(raw_tags_blocks(exif_tail.data(), exif_tail.size(), blocks, 16), 1);

    // At most eight "Exif" blocks.
    Bytes many;
    for (int i = 0; i < 10; i++)
        many.insert(many.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(raw_tags_blocks(many.data(), many.size(), blocks, 16), 8);

    // Null data, a null result array and a capacity of 0 each report no blocks.
    EXPECT_EQ(raw_tags_blocks(nullptr, 10, blocks, 16), 0);
    EXPECT_EQ(raw_tags_blocks(tiff.data(), tiff.size(), nullptr, 16), 0);
    EXPECT_EQ(raw_tags_blocks(tiff.data(), tiff.size(), blocks, 0), 0);
}

TEST(RawTags, Cr3MakerAndExifBoxes)
{
    // The picture style is read from index 10 of tag 160, so an array of 12 values holds it.
    std::vector<uint16_t> values(12, 0);
    values[10] = 131;
    Bytes cmt3 = tiff_build({tiff_short(160, values)});
    // CMT2 is the EXIF directory of a CR3.
    Bytes cmt2 = tiff_build({tiff_short(34850, {3}), tiff_short(37383, {6}), tiff_ascii(37521, "42")});
    Bytes cr3 = {0, 0, 0, 8, 'f', 't', 'y', 'p'};
    cr3.insert(cr3.end(), {'C', 'M', 'T', '2'});
    cr3.insert(cr3.end(), cmt2.begin(), cmt2.end());
    cr3.insert(cr3.end(), {'C', 'M', 'T', '3'});
    cr3.insert(cr3.end(), cmt3.begin(), cmt3.end());
    Tags tags;
    from_bytes(cr3, tags);
    EXPECT_EQ(tags->picture_style, 131);
    EXPECT_EQ(tags->subsec, 420);
    EXPECT_EQ(tags->exposure_program, 3);
    EXPECT_EQ(tags->metering_mode, 6);

    // Cut to 10 values, the array ends at index 9. The style must then stay 0 and nothing may be
    // read past the array.
    values.resize(10);
    Bytes short_cmt3 = tiff_build({tiff_short(160, values)});
    Bytes cr3b = {'C', 'M', 'T', '3'};
    cr3b.insert(cr3b.end(), short_cmt3.begin(), short_cmt3.end());
    Tags none;
    from_bytes(cr3b, none);
    EXPECT_EQ(none->picture_style, 0);
}

TEST(RawTags, PictureSize)
{
    struct Case {
        const char *what;
        Bytes bytes;
        uint32_t w, h;
    } cases[] = {
        {"png", png_with_exif({}, 640, 480), 640, 480},
        {"jpeg", jpeg_with_exif({}, 300, 200), 300, 200},
        {"jpeg after exif", jpeg_with_exif(tiff_build({tiff_ascii(271, "X")}), 1024, 768), 1024, 768},
        {"tiff", tiff_build({tiff_long(256, {4000}), tiff_short(257, {3000})}), 4000, 3000},
        {"tiff big-endian", tiff_build({tiff_long(256, {7}), tiff_long(257, {9})}, {}, {}, true), 7, 9},
        {"tiff not 42", tiff_build({tiff_long(256, {7}), tiff_long(257, {9})}, {}, {}, false, 43), 0, 0},
        {"tiff zero width", tiff_build({tiff_long(256, {0}), tiff_long(257, {9})}), 0, 0},
        {"tiff huge", tiff_build({tiff_long(256, {4000000000u}), tiff_long(257, {9})}), 0, 0},
    };
    // The TIFF cases with the number 43 in place of 42, a zero width or a width of four billion
    // leave both sides at 0, so a caller never sees half a size.
    for (const Case &c : cases) {
        Tags tags;
        from_bytes(c.bytes, tags);
        EXPECT_EQ(tags->width, c.w) << c.what;
        EXPECT_EQ(tags->height, c.h) << c.what;
    }
    // A progressive frame header after a Huffman table (C4 is not a frame).
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x03, 0x00, 0xFF, 0xC2, 0x00, 0x0B, 0x08,
                  0x00, 0x10, 0x00, 0x20, 0x01, 0x01, 0x11, 0x00};
    Tags t1;
    from_bytes(jpeg, t1);
    // The header stores the height before the width: 0x0010 is 16 and 0x0020 is 32. To get there
    // the reader has to step over the table by its length of 3.
    EXPECT_EQ(t1->width, 32u);
    EXPECT_EQ(t1->height, 16u);
    // A frame header cut short, and a segment length below 2: no size, no crash.
    Bytes cut(jpeg.begin(), jpeg.begin() + 14);
    // The 14 bytes end right after the height, so the frame header is recognised but has no width.
    Tags t2;
    from_bytes(cut, t2);
    EXPECT_EQ(t2->width, 0u);
    // A length of 1 is impossible because the length counts its own two bytes. The reader has to
    // stop there and not go on to the well-formed 9 by 9 frame header behind it.
    Bytes bad = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0, 0, 11, 8, 0, 9, 0, 9};
    Tags t3;
    from_bytes(bad, t3);
    EXPECT_EQ(t3->width, 0u);
}

TEST(RawTags, XmpSearch)
{
    const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    struct Case {
        std::string text;
        std::string expect;
    } cases[] = {
        {"junk " + packet + " tail", packet},
        // Only the first opening text is tried, up to the first closing one after it.
        {"<x:xmpmeta first " + packet, "<x:xmpmeta first " + packet},
        {"before </x:xmpmeta> <x:xmpmeta never closed", ""},
        {"nothing here at all", ""},
        {"<x:xmpmeta", ""},
    };
    for (const Case &c : cases) {
        Bytes b(c.text.begin(), c.text.end());
        Tags tags;
        from_bytes(b, tags);
        // Without a complete packet the pointer stays null and the length 0. With one, the text is
        // terminated and xmp_len leaves the terminator out.
        if (c.expect.empty()) {
            EXPECT_EQ(tags->xmp, nullptr) << c.text;
            EXPECT_EQ(tags->xmp_len, 0u);
        } else {
            ASSERT_NE(tags->xmp, nullptr) << c.text;
            EXPECT_EQ(std::string(tags->xmp), c.expect);
            EXPECT_EQ(tags->xmp_len, c.expect.size());
        }
    }
}

// Gives each test a fresh directory and removes it with its contents afterwards. The process id in
// the name keeps test programs running side by side apart.
class RawTagsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vrel-tags-" + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string &name, const Bytes &b)
    {
        fs::path p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of the statement and
        // the file is complete before its path is returned.
        std::ofstream(p, std::ios::binary).write((const char *)b.data(), (std::streamsize)b.size());
        return p;
    }
    fs::path dir_;
};

// Facts are read where the file keeps them, however far in: a TIFF's
// directory after its pixels (as libtiff writes it), a JPEG's EXIF after
// large segments, a PNG's XMP after its pixels.
TEST_F(RawTagsFiles, MetadataIsReadWhereTheFileKeepsIt)
{
    const TiffIfd ifd0 = {tiff_ascii(271, "Canon"), tiff_ascii(272, "Canon EOS 30D"), tiff_short(274, {6}),
                          tiff_long(256, {480}), tiff_long(257, {500})};
    const TiffIfd exif = {tiff_ascii(36867, "2009:07:21 13:03:20")};
    const std::string packet = "<x:xmpmeta><rdf:RDF/></x:xmpmeta>";
    Bytes tiff = tiff_build(ifd0, exif, {}, false, 42, 720000);

    Bytes jpeg = jpeg_with_exif(tiff_build(ifd0, exif), 500, 480);
    // The length 0xFFF0 leaves out the two marker bytes, hence the resize to 2 + 0xFFF0 = 65522.
    // Five such segments push the EXIF segment back by 327610 bytes.
    Bytes app2 = {0xFF, 0xE2, 0xFF, 0xF0};
    app2.resize(2 + 0xFFF0, 0x55);
    for (int i = 0; i < 5; i++)
        jpeg.insert(jpeg.begin() + 2, app2.begin(), app2.end());

    Bytes png = png_with_exif(tiff_build(ifd0, exif), 480, 500);
    // 0x000493E0 is 300000, the size of the data; the resize adds 8 bytes for length and type and
    // 4 for the CRC.
    Bytes idat = {0, 0x04, 0x93, 0xE0, 'I', 'D', 'A', 'T'};
    idat.resize(8 + 300000 + 4, 0);
    png.insert(png.end() - 12, idat.begin(), idat.end());
    png = png_with_xmp(png, packet);

    struct Case {
        const char *name;
        const Bytes &bytes;
        bool xmp;
    } const cases[] = {{"far.tif", tiff, false}, {"far.jpg", jpeg, false}, {"far.png", png, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 300000u);
        const fs::path path = write(c.name, c.bytes);
        Tags tags;
        ASSERT_EQ(raw_read_tags(path.c_str(), &tags.t), 0);
        EXPECT_STREQ(tags->make, "Canon");
        EXPECT_STREQ(tags->model, "EOS 30D");
        EXPECT_EQ(tags->timestamp, local_time(2009, 7, 21, 13, 3, 20));
        EXPECT_EQ(tags->orientation, 6);
        // The JPEG is 500 by 480 and the other two are 480 by 500, so the product is compared.
        EXPECT_EQ(tags->width * tags->height, 480u * 500u);
        // The call that reads just the flip from a path must agree with the orientation found by
        // the full read.
        EXPECT_EQ(raw_tags_read_flip(path.c_str()), raw_tags_flip(6));
        if (c.xmp) {
            ASSERT_NE(tags->xmp, nullptr);
            EXPECT_EQ(std::string(tags->xmp), packet);
        }
    }
}

TEST_F(RawTagsFiles, FailuresAndReset)
{
    Tags tags;
    // Leftover text from an earlier use must not survive, even when the file cannot be opened.
    strcpy(tags->model, "stale");
    EXPECT_EQ(raw_read_tags((dir_ / "missing.jpg").c_str(), &tags.t), -1);
    EXPECT_STREQ(tags->model, "") << "the record is zeroed first";
    EXPECT_EQ(tags->subsec, -1);
    EXPECT_EQ(raw_read_tags(write("empty.jpg", {}).c_str(), &tags.t), -1);
    EXPECT_EQ(raw_read_tags(nullptr, &tags.t), -1);
    EXPECT_EQ(raw_read_tags(dir_.c_str(), nullptr), -1);
    EXPECT_EQ(raw_read_tags(write("t.tif", tiff_build({tiff_ascii(271, "Maker")})).c_str(),
                            &tags.t),
              0);
    EXPECT_STREQ(tags->make, "Maker");
    // Freeing twice must be harmless, since the destructor of Tags frees the same record once
    // more.
    raw_tags_free(&tags.t);
    raw_tags_free(&tags.t);
    raw_tags_free(nullptr);
}

// A JPEG names its camera as LibRaw names the camera of a RAW with the same
// Make and Model tags, so that one body has one name in the catalog.
TEST_F(RawTagsFiles, OneCameraOneNameAsLibRawGivesIt)
{
    // No expected names are written down: the DNG goes through LibRaw, and its answer is what the
    // JPEG with the same two tags is measured against.
    struct Case {
        const char *make, *model;
    } const cases[] = {
        {"Canon", "Canon EOS 30D"},          {"NIKON CORPORATION", "NIKON D750"},
        {"OLYMPUS IMAGING CORP.", "E-M5"},   {"PENTAX Corporation", "PENTAX K-5"},
        {"FUJIFILM", "X-T3"},                {"SONY", "ILCE-7M3"},
        {"Canon", "PowerShot G7 X"},         {"samsung", "SM-G991B"},
        {"Google", "Pixel 7"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.make) + " / " + c.model);
        DngSpec spec;
        spec.make = c.make;
        spec.model = c.model;
        const std::string dng = (dir_ / ("c" + std::to_string(n) + ".dng")).string();
        ASSERT_TRUE(write_bytes(dng, dng_build(spec)));
        // The counter moves on here, after both names have used it, so the DNG and the JPEG of one
        // camera share a number.
        const fs::path jpg = write("c" + std::to_string(n++) + ".jpg",
                                   jpeg_with_exif(tiff_build({tiff_ascii(271, c.make), tiff_ascii(272, c.model)})));
        RAW_INFO raw, picture;
        ASSERT_EQ(raw_read_info(dng.c_str(), &raw), RAW_OK);
        ASSERT_EQ(raw_read_info(jpg.c_str(), &picture), RAW_OK);
        EXPECT_STREQ(picture.make, raw.make);
        EXPECT_STREQ(picture.model, raw.model);
    }
}

// Runs a program with an argument vector and returns its standard output.
bool run_capture(const std::vector<std::string> &args, std::string &out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached if the program could not be started. _exit leaves without running the exit
        // handlers or flushing the buffers copied from the test process, and 127 makes the caller
        // see a failure.
        _exit(127);
    }
    // The parent has to give up its write end, or the read loop below would never see the end of
    // the output.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // The output is drained before waiting for the child, which could otherwise block on a full
    // pipe while the parent waits for it to end.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Holds exiftool's answer for one file and frees it at the end of the scope. Call read first; the
// pointers that item returns belong to the tree and end with it.
struct ExifTool {
    cJSON *root = nullptr;
    ~ExifTool() { cJSON_Delete(root); }
    bool read(const std::string &path)
    {
        std::string out;
        // -j asks for JSON, -n for plain numbers instead of formatted text, and -G1 puts the group
        // before each name, which gives keys such as "IFD0:Make".
        if (!run_capture({"exiftool", "-j", "-n", "-G1", path}, out))
            return false;
        cJSON *arr = cJSON_Parse(out.c_str());
        if (!cJSON_IsArray(arr))
            return false;
        root = arr;
        return true;
    }
    const cJSON *item(const char *key)
    {
        return cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(root, 0), key);
    }
    double number(const char *key)
    {
        const cJSON *i = item(key);
        // A missing key gives NAN, which equals nothing, so a float comparison fails instead of
        // passing by accident.
        return cJSON_IsNumber(i) ? i->valuedouble : NAN;
    }
    std::string text(const char *key)
    {
        const cJSON *i = item(key);
        return cJSON_IsString(i) ? i->valuestring : "";
    }
};

int64_t exif_local(const std::string &t)
{
    int y, mo, d, h, mi, s;
    // Text that does not parse gives -1, while the reader leaves 0 for an unknown time, so two
    // missing dates do not pass as agreement.
    if (sscanf(t.c_str(), "%d:%d:%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6)
        return -1;
    return local_time(y, mo, d, h, mi, s);
}

TEST(RawTagsRealFile, CanonCr2AgreesWithExiftool)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    ExifTool et;
    ASSERT_TRUE(et.read(cr2.string()));
    Tags tags;
    ASSERT_EQ(raw_read_tags(cr2.c_str(), &tags.t), 0);
    EXPECT_EQ(std::string(tags->make), et.text("IFD0:Make"));
    // LibRaw's name of the model, which does not repeat the make.
    std::string model = et.text("IFD0:Model");
    // The added blank makes sure that a whole word is cut: "Canon EOS 30D" loses "Canon ", but a
    // model that merely starts with the same letters keeps them.
    const std::string make = et.text("IFD0:Make") + " ";
    if (model.compare(0, make.size(), make) == 0)
        model.erase(0, make.size());
    EXPECT_EQ(std::string(tags->model), model);
    EXPECT_FLOAT_EQ(tags->shutter, (float)et.number("ExifIFD:ExposureTime"));
    EXPECT_FLOAT_EQ(tags->aperture, (float)et.number("ExifIFD:FNumber"));
    EXPECT_FLOAT_EQ(tags->iso, (float)et.number("ExifIFD:ISO"));
    EXPECT_FLOAT_EQ(tags->focal, (float)et.number("ExifIFD:FocalLength"));
    EXPECT_EQ(tags->exposure_program, (int)et.number("ExifIFD:ExposureProgram"));
    EXPECT_EQ(tags->metering_mode, (int)et.number("ExifIFD:MeteringMode"));
    EXPECT_EQ(tags->timestamp, exif_local(et.text("ExifIFD:DateTimeOriginal")));
    EXPECT_EQ(tags->width, (uint32_t)et.number("IFD0:ImageWidth"));
    EXPECT_EQ(tags->height, (uint32_t)et.number("IFD0:ImageHeight"));
    EXPECT_EQ(tags->has_gps, 0);
    // -1 is the starting value and means that no subseconds were found.
    EXPECT_EQ(tags->subsec, -1);
}

TEST_F(RawTagsFiles, JpegWrittenByExiftool)
{
    fs::path jpg = write("w.jpg", jpeg_with_exif({}, 40, 30));
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    std::string out;
    // A stream written by another program checks the reader against more than the test's own
    // builders. The "#" in -GPSAltitudeRef#=1 passes the raw number, where 1 means below sea
    // level, and subseconds "04" stand for 40 ms.
    ASSERT_TRUE(run_capture({"exiftool", "-q", "-overwrite_original", "-Artist=Jo Doe",
                             "-Copyright=CC BY", "-ImageDescription=Harbour at dusk",
                             "-DateTimeOriginal=2023:05:06 07:08:09", "-SubSecTimeOriginal=04",
                             "-GPSLatitude=12.5", "-GPSLatitudeRef=S", "-GPSLongitude=77.25",
                             "-GPSLongitudeRef=W", "-GPSAltitude=15", "-GPSAltitudeRef#=1",
                             "-XMP-dc:Title=Harbour", jpg.string()},
                            out))
        << out;
    Tags tags;
    ASSERT_EQ(raw_read_tags(jpg.c_str(), &tags.t), 0);
    EXPECT_STREQ(tags->artist, "Jo Doe");
    EXPECT_STREQ(tags->copyright, "CC BY");
    EXPECT_STREQ(tags->description, "Harbour at dusk");
    EXPECT_EQ(tags->timestamp, local_time(2023, 5, 6, 7, 8, 9));
    EXPECT_EQ(tags->subsec, 40);
    ASSERT_EQ(tags->has_gps, 1);
    EXPECT_NEAR(tags->latitude, -12.5, 1e-6);
    EXPECT_NEAR(tags->longitude, -77.25, 1e-6);
    EXPECT_NEAR(tags->altitude, -15, 1e-6);
    EXPECT_EQ(tags->width, 40u);
    EXPECT_EQ(tags->height, 30u);
    ASSERT_NE(tags->xmp, nullptr);
    EXPECT_NE(std::string(tags->xmp).find("Harbour"), std::string::npos);
    // Searching backwards from position 0 can match at the very start alone, so this checks that
    // the text begins with the opening tag and carries no packet wrapper before it.
    EXPECT_EQ(std::string(tags->xmp).rfind("<x:xmpmeta", 0), 0u);
}

} // namespace

namespace {

// RawTherapee's TIFF of the CR2 (cropped, to be quick), its directory after
// its pixels as libtiff writes it: the facts are the CR2's.
TEST_F(RawTagsFiles, RawTherapeeTiffOfTheCr2HasItsFacts)
{
    fs::path cr2 = fs::path(VREL_TEST_FETCH_DIR) / "rawtran-doc/usr/share/doc/rawtran/IMG_5952.CR2";
    if (!fs::exists(cr2))
        VREL_SKIP_UNFETCHED("rawtran-doc");
    // A missing converter skips the test on a developer's machine but fails it on CI, so that the
    // comparison cannot quietly drop out there.
    if (!vrel_tool_installed("rawtherapee-cli")) {
        if (vrel_test_on_ci())
            FAIL() << "rawtherapee-cli missing; with CI set the peer must be installed";
        GTEST_SKIP() << "rawtherapee-cli missing";
    }
    // The crop sets the 400 by 300 size expected at the end, and the fast method keeps the
    // conversion short.
    const std::string profile = "[Version]\nAppVersion=5.9\nVersion=346\n\n[RAW Bayer]\nMethod=fast\n\n"
                                "[Crop]\nEnabled=true\nX=0\nY=0\nW=400\nH=300\nFixedRatio=false\n";
    const fs::path pp3 = write("quick.pp3", Bytes(profile.begin(), profile.end()));
    const fs::path tif = dir_ / "rt.tif";
    std::string out;
    // -Y allows overwriting, -t asks for a TIFF, and -c comes last because the input files follow
    // it.
    ASSERT_TRUE(run_capture({"rawtherapee-cli", "-q", "-o", tif.string(), "-p", pp3.string(), "-t", "-Y", "-c",
                             cr2.string()},
                            out))
        << out;
    std::ifstream in(tif, std::ios::binary);
    uint8_t head[8] = {};
    in.read((char *)head, 8);
    ASSERT_EQ(memcmp(head, "II*\0", 4), 0);
    // Bytes 4 to 7 hold the directory's offset, lowest byte first, as the "II" mark just checked
    // says. An offset above 256 KiB proves that the facts lie far into the file; otherwise the
    // test would not cover what it is meant to.
    ASSERT_GT((uint32_t)head[4] | (uint32_t)head[5] << 8 | (uint32_t)head[6] << 16 | (uint32_t)head[7] << 24,
              262144u)
        << "the directory follows the pixels";

    Tags raw, tiff;
    ASSERT_EQ(raw_read_tags(cr2.c_str(), &raw.t), 0);
    ASSERT_EQ(raw_read_tags(tif.c_str(), &tiff.t), 0);
    // Without a real time in the CR2, two zeros would agree below and prove nothing.
    ASSERT_NE(raw->timestamp, 0);
    EXPECT_EQ(tiff->timestamp, raw->timestamp);
    EXPECT_STREQ(tiff->make, raw->make);
    EXPECT_STREQ(tiff->model, raw->model);
    EXPECT_FLOAT_EQ(tiff->iso, raw->iso);
    EXPECT_EQ(tiff->width, 400u);
    EXPECT_EQ(tiff->height, 300u);
}

} // namespace

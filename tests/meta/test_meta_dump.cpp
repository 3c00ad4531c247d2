/*
 * Writes small image files byte by byte into a temporary folder, reads them back with
 * meta_dump_read and compares the group, name and value rows it returns. The TIFF, JPEG and PNG
 * builders supply the input, a Dump holds the C result and frees it, and its helpers turn the rows
 * into strings that gtest can compare and print. Later tests cover the row limit, refused paths
 * and meta_file_read, which merges XMP with the tags. The last test tags a real photograph with
 * exiftool and uses that tool's own reading as the expected answer.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "meta/meta_dump.h"
#include "meta/meta_file.h"
#include "orv_common.h"
#include "orv_str.h"
#include "planted.h"
#include "test_needs.h"
#include "tiff_builder.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Strings are copied out of the C rows, so a Row stays valid after the dump it came from is freed.
struct Row {
    std::string group, name, value;
    bool operator==(const Row &o) const { return group == o.group && name == o.name && value == o.value; }
};

// gtest finds this by argument lookup and prints the rows readably when a comparison of whole
// lists fails.
std::ostream &operator<<(std::ostream &os, const Row &r)
{
    return os << r.group << " | " << r.name << " | " << r.value;
}

// Owns one result of meta_dump_read. The braces zero the struct, so the destructor has a defined
// value to free even when the read was refused or never ran. Each successful read in these tests
// gets a Dump of its own.
struct Dump {
    META_DUMP d{};
    ~Dump() { meta_dump_free(&d); }
    // An empty group name selects every row. File order is kept, which lets the tests compare
    // whole lists and so catch extra, missing and swapped rows alike.
    std::vector<Row> rows(const std::string &group = "") const
    {
        std::vector<Row> out;
        for (uint64_t i = 0; i < d.count; i++)
            if (group.empty() || group == d.rows[i].group)
                out.push_back({d.rows[i].group, d.rows[i].name, d.rows[i].value});
        return out;
    }
    // The first match wins, so a tag that occurs twice needs rows() to see the second one. A
    // missing row gives "(none)", which makes absence testable as an ordinary string.
    std::string value(const std::string &group, const std::string &name) const
    {
        for (const Row &r : rows(group))
            if (r.name == name)
                return r.value;
        return "(none)";
    }
    // Groups in the order they first appear.
    std::vector<std::string> groups() const
    {
        // Only neighbouring repeats are merged. A group whose rows were split by another group
        // would appear twice, so comparing this list also checks that each group is in one piece.
        std::vector<std::string> out;
        for (const Row &r : rows())
            if (out.empty() || out.back() != r.group)
                out.push_back(r.group);
        return out;
    }
};

// Builds an entry of TIFF type 7 (UNDEFINED), where the count is the number of bytes. Passing a
// std::string lets the value hold zero bytes, provided the caller gives its length.
TiffEntry undefined(uint16_t tag, const std::string &bytes)
{
    return TiffEntry{tag, 7, (uint32_t)bytes.size(), Bytes(bytes.begin(), bytes.end()), 1};
}

// A second APP1 EXIF segment placed right after the first JPEG marker.
Bytes with_second_exif(Bytes jpeg, const Bytes &tiff)
{
    // The big-endian segment length counts its own two bytes and the six of the Exif header, but
    // not the marker: a 300-byte TIFF block gives 308, stored as 01 34. The sum has to fit in 16
    // bits.
    Bytes seg = {0xFF, 0xE1, (uint8_t)((tiff.size() + 8) >> 8), (uint8_t)(tiff.size() + 8), 'E', 'x', 'i', 'f', 0, 0};
    seg.insert(seg.end(), tiff.begin(), tiff.end());
    // After the first segment (SOI + APP1), before the quantisation table.
    size_t first_len = (size_t)jpeg[4] << 8 | jpeg[5];
    // The insertion point is computed before the vector grows, as insert may move the storage.
    jpeg.insert(jpeg.begin() + 4 + (long)first_len, seg.begin(), seg.end());
    return jpeg;
}

// Takes the program as the first argument and the rest as its arguments. The list must not be
// empty, and the strings it points to must live until the call returns.
bool run_capture(std::vector<const char *> args, std::string &out)
{
    const char *program = args[0];
    args.erase(args.begin());
    // The spawned program's argument list ends at a null pointer, so this must be the last element
    // added.
    args.push_back(nullptr);
    ORV_STR *text = nullptr;
    int status = -1;
    int ok = orv_spawn_capture(program, args.data(), 30000, 0, &text, &status, nullptr);
    // The output is copied with its length before the buffer is freed on the next line; no output
    // becomes an empty string.
    out = text && text->data ? std::string(text->data, text->written) : "";
    free_orvstr_nolog(&text);
    return ok == 1;
}

// Gives each test a directory of its own, so file names can be reused between tests and nothing
// remains after TearDown.
class MetaDumpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vrel-dump-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string &name, const Bytes &bytes)
    {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Writing the same name again replaces the old content, which
        // the loops below rely on.
        std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }
    std::string dir;
};

} // namespace

TEST_F(MetaDumpTest, JpegListsFileThenIfd0ExifAndGpsInOrder)
{
    // Orientation 6 and the fraction 56/10 are chosen because they come out as words and as f/5.6,
    // which shows that values are formatted and not just copied.
    Bytes tiff = tiff_build({tiff_ascii(271, "Canon"), tiff_short(274, {6})},
                            {tiff_rational(33434, {{1, 250}}), tiff_rational(33437, {{56, 10}})});
    // A later EXIF block adds only the GPS list the first one lacks.
    Bytes later = tiff_build({tiff_ascii(271, "Other")}, {tiff_rational(33434, {{1, 8}})},
                             {tiff_ascii(1, "N"), tiff_rational(2, {{48, 1}, {51, 1}, {2988, 100}})});
    // The later block repeats Make and ExposureTime with other values. Neither "Other" nor 1/8 may
    // show up in the lists below, since the first block already has those directories.
    std::string path = write("photo.jpg", with_second_exif(jpeg_with_exif(tiff, 40, 30), later));
    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    EXPECT_EQ(dump.groups(), (std::vector<std::string>{"File", "IFD0", "EXIF", "GPS"}));
    std::vector<Row> file = dump.rows("File");
    ASSERT_EQ(file.size(), 5u);
    EXPECT_EQ(file[0], (Row{"File", "Name", "photo.jpg"}));
    EXPECT_EQ(file[1], (Row{"File", "Folder", dir}));
    EXPECT_EQ(file[2], (Row{"File", "Size", std::to_string(fs::file_size(path)) + " bytes"}));
    EXPECT_EQ(file[3].name, "Modified");
    // The time depends on when the test runs, so only the length of its text is checked.
    EXPECT_EQ(file[3].value.size(), 19u);
    EXPECT_EQ(file[4], (Row{"File", "Pixels", "40 x 30"}));
    EXPECT_EQ(dump.rows("IFD0"), (std::vector<Row>{{"IFD0", "Make", "Canon"},
                                                   {"IFD0", "Orientation", "quarter turn clockwise to right it (6)"}}));
    EXPECT_EQ(dump.rows("EXIF"),
              (std::vector<Row>{{"EXIF", "ExposureTime", "1/250 s"}, {"EXIF", "FNumber", "f/5.6"}}));
    // Three fractions make one coordinate: 48/1 degrees, 51/1 minutes and 2988/100 = 29.88
    // seconds.
    EXPECT_EQ(dump.rows("GPS"), (std::vector<Row>{{"GPS", "GPSLatitudeRef", "N"},
                                                  {"GPS", "GPSLatitude", "48 deg 51' 29.88\""}}));
    EXPECT_EQ(dump.d.truncated, 0);
}

// The dump reads the directories where the file keeps them, as the facts do:
// a TIFF's after its pixels, and not EXIF-like bytes in a JPEG comment.
TEST_F(MetaDumpTest, DirectoriesAreListedWhereTheFileKeepsThem)
{
    // The artist is stored with the single bytes FC and E9, which are not valid UTF-8 on their
    // own; the check at the end expects them recoded.
    const Bytes tiff = tiff_build({tiff_ascii(271, "Canon"), tiff_short(274, {6}), tiff_ascii(315, "J\xFCrgen Caf\xE9")},
                                  {tiff_ascii(36867, "2009:07:21 13:03:20")}, {}, false, 42, 720000);
    Bytes comment = jpeg_with_exif({}, 40, 30);
    // FF FE is the JPEG comment marker. The two length bytes stay zero here and are filled in once
    // the block has been appended.
    Bytes com = {0xFF, 0xFE, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const Bytes block = tiff_build({tiff_ascii(271, "Other")});
    com.insert(com.end(), block.begin(), block.end());
    // The length leaves out the two marker bytes. Only its low byte is written, so the block must
    // stay small enough for the length to be at most 255.
    com[3] = (uint8_t)(com.size() - 2);
    // Offset 2 is right behind SOI, so the comment comes before every other segment and a plain
    // search for the Exif bytes would meet it first.
    comment.insert(comment.begin() + 2, com.begin(), com.end());
    struct Case {
        const char *name;
        const Bytes &bytes;
        std::vector<std::string> groups;
    } const cases[] = {
        {"far.tif", tiff, {"File", "IFD0", "EXIF"}},
        {"comment.jpg", comment, {"File"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Dump dump;
        ASSERT_EQ(meta_dump_read(write(c.name, c.bytes).c_str(), &dump.d), 0);
        EXPECT_EQ(dump.groups(), c.groups);
    }
    Dump dump;
    // Reads the file that the loop above wrote, so this part has to come after it.
    ASSERT_EQ(meta_dump_read((dir + "/far.tif").c_str(), &dump.d), 0);
    EXPECT_EQ(dump.value("IFD0", "Artist"), "J\u00FCrgen Caf\u00E9") << "Latin-1 shown as the facts read it";
    EXPECT_EQ(dump.value("IFD0", "Make"), "Canon");
    EXPECT_EQ(dump.value("IFD0", "Orientation"), "quarter turn clockwise to right it (6)");
    EXPECT_EQ(dump.value("EXIF", "DateTimeOriginal"), "2009:07:21 13:03:20");
}

// Covers one formatting rule per entry, including values that have no word and fall back to the
// plain number. Some tags are repeated on purpose, and every occurrence must give its own row in
// file order.
TEST_F(MetaDumpTest, ValueFormats)
{
    std::vector<uint32_t> strips(12);
    // Twelve offsets, 1000 to 12000, are more than the eight a row shows; the rest is replaced by
    // dots and the total count.
    for (uint32_t i = 0; i < 12; i++)
        strips[i] = 1000 * (i + 1);
    // Trailing spaces are dropped from text, while each control character becomes one space, so
    // the CR LF pair leaves two. Tag 61000 has no known name and is listed as its hexadecimal
    // number, 0xEE48.
    TiffIfd ifd0 = {
        tiff_ascii(305, "Editor 2.0   "),
        tiff_ascii(270, "line\tone\r\ntwo"),
        tiff_long(273, strips),
        tiff_short(274, {9}),
        tiff_short(296, {3}),
        tiff_rational(282, {{300, 1}}),
        tiff_rational(318, {{3127, 10000}, {329, 1000}}),
        tiff_byte(700, std::vector<uint8_t>(20, 'x')),
        tiff_byte(18246, {5}),
        tiff_short(61000, {7}),
        undefined(50341, "P"),
        undefined(34377, "abcdef"),
    };
    // User comments begin with an eight-byte character code that is not part of the text. The
    // explicit lengths 21 and 13 include it, because a literal with zero bytes would otherwise be
    // cut at the first one.
    TiffIfd exif = {
        tiff_rational(33434, {{5, 2}}),
        tiff_rational(33437, {{0, 1}}),
        tiff_short(34850, {3}),
        tiff_short(34855, {400}),
        undefined(36864, "0231"),
        tiff_short(37383, {5}),
        tiff_short(37385, {25}),
        tiff_short(37385, {16}),
        tiff_rational(37386, {{35, 1}}),
        tiff_rational(41989, {{525, 10}}),
        undefined(37510, std::string("ASCII\0\0\0Hello there  ", 21)),
        undefined(37510, std::string("ASCII\0\0\0caf\xc3\xa9", 13)),
        tiff_short(40961, {1}),
        tiff_short(40961, {65535}),
        tiff_short(40961, {2}),
        tiff_short(41986, {2}),
        tiff_short(41987, {1}),
        tiff_short(41990, {3}),
        tiff_short(41990, {4}),
        tiff_rational(33434, {{0, 1}}),
        tiff_rational(37380, {{1, 3}}),
    };
    // The longitude has two fractions where a coordinate needs three, so it must be shown as plain
    // numbers and not as degrees.
    TiffIfd gps = {
        tiff_byte(0, {2, 3, 0, 0}),
        tiff_rational(4, {{2, 1}, {17, 1}}),
        undefined(27, std::string("ASCII\0\0\0GPS", 11)),
        tiff_rational(6, {{1234567, 1000}}),
    };
    std::string path = write("formats.tif", tiff_build(ifd0, exif, gps, true));
    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    // Orientation 9 is outside the range that has words and stays a bare number. The one-byte
    // undefined value "P" is shown as its byte value, 80, while the longer settings block is only
    // counted.
    EXPECT_EQ(dump.rows("IFD0"),
              (std::vector<Row>{
                  {"IFD0", "Software", "Editor 2.0"},
                  {"IFD0", "ImageDescription", "line one  two"},
                  {"IFD0", "StripOffsets", "1000 2000 3000 4000 5000 6000 7000 8000 ... (12 values)"},
                  {"IFD0", "Orientation", "9"},
                  {"IFD0", "ResolutionUnit", "centimetres (3)"},
                  {"IFD0", "XResolution", "300"},
                  {"IFD0", "WhitePoint", "0.3127 0.329"},
                  {"IFD0", "XMP", "(20 bytes, not decoded)"},
                  {"IFD0", "Rating", "5"},
                  {"IFD0", "0xEE48", "7"},
                  {"IFD0", "PrintIM", "80"},
                  {"IFD0", "PhotoshopSettings", "(6 bytes, not decoded)"},
              }));
    // Flash is decided by its lowest bit: 25 is odd and means fired, 16 is even and means not
    // fired. A zero exposure time or aperture is shown as a bare 0, without a unit or f/. The
    // second user comment claims ASCII but holds bytes above 127, so it is not decoded.
    EXPECT_EQ(dump.rows("EXIF"), (std::vector<Row>{
                                     {"EXIF", "ExposureTime", "2.5 s"},
                                     {"EXIF", "FNumber", "0"},
                                     {"EXIF", "ExposureProgram", "aperture priority (3)"},
                                     {"EXIF", "ISO", "400"},
                                     {"EXIF", "ExifVersion", "0231"},
                                     {"EXIF", "MeteringMode", "pattern (5)"},
                                     {"EXIF", "Flash", "fired (25)"},
                                     {"EXIF", "Flash", "did not fire (16)"},
                                     {"EXIF", "FocalLength", "35 mm"},
                                     {"EXIF", "FocalLengthIn35mmFormat", "52.5 mm"},
                                     {"EXIF", "UserComment", "Hello there"},
                                     {"EXIF", "UserComment", "(13 bytes, not decoded)"},
                                     {"EXIF", "ColorSpace", "sRGB (1)"},
                                     {"EXIF", "ColorSpace", "uncalibrated (65535)"},
                                     {"EXIF", "ColorSpace", "2"},
                                     {"EXIF", "ExposureMode", "auto bracket (2)"},
                                     {"EXIF", "WhiteBalance", "manual (1)"},
                                     {"EXIF", "SceneCaptureType", "night (3)"},
                                     {"EXIF", "SceneCaptureType", "4"},
                                     {"EXIF", "ExposureTime", "0"},
                                     {"EXIF", "ExposureCompensation", "0.333333"},
                                 }));
    // Fractions are printed with six significant digits: 1234567/1000 = 1234.567 becomes 1234.57.
    EXPECT_EQ(dump.rows("GPS"), (std::vector<Row>{
                                    {"GPS", "GPSVersionID", "2 3 0 0"},
                                    {"GPS", "GPSLongitude", "2 17"},
                                    {"GPS", "GPSProcessingMethod", "GPS"},
                                    {"GPS", "GPSAltitude", "1234.57"},
                                }));
}

// A pointer to the EXIF or GPS directory written as a double that is no
// offset inside the block lists nothing for it, and IFD0 still lists.
TEST_F(MetaDumpTest, PointersThatAreNoOffsetListNothing)
{
    // NaN, -8 and 1e30 have no valid conversion to an unsigned offset, so the range must be
    // checked while the value is still a double. The last one converts well, but 4 lies inside the
    // eight-byte TIFF header.
    const struct {
        const char *what;
        double at;
    } cases[] = {{"not a number", std::nan("")}, {"negative", -8}, {"past the end", 1e30}, {"in the header", 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes at(8);
        memcpy(at.data(), &c.at, 8);
        // The same eight bytes serve as the EXIF pointer (34665) and the GPS pointer (34853), both
        // of type 12, DOUBLE. They are given as ordinary IFD0 entries, so tiff_build gets no real
        // directory to point to.
        const TiffIfd ifd0 = {tiff_ascii(305, "Editor"), TiffEntry{34665, 12, 1, at, 8},
                              TiffEntry{34853, 12, 1, at, 8}};
        const std::string path = write("pointers.tif", tiff_build(ifd0));
        Dump dump;
        ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
        EXPECT_EQ(dump.value("IFD0", "Software"), "Editor");
        EXPECT_TRUE(dump.rows("EXIF").empty());
        EXPECT_TRUE(dump.rows("GPS").empty());
    }
}

TEST_F(MetaDumpTest, Cr3BoxesGiveIfd0ExifAndGpsButNoMakerNotes)
{
    // The four size bytes in front of the name stay zero, so the rows expected below cannot depend
    // on a true box length.
    auto box = [](const char *name, const Bytes &tiff) {
        Bytes out = {0, 0, 0, 0, (uint8_t)name[0], (uint8_t)name[1], (uint8_t)name[2], (uint8_t)name[3]};
        out.insert(out.end(), tiff.begin(), tiff.end());
        return out;
    };
    // A complete ftyp box of 24 bytes with the brand "crx ", placed first as the file's signature.
    Bytes bytes = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'c', 'r', 'x', ' ', 0, 0, 0, 1, 'c', 'r', 'x', ' ', 'i', 's', 'o', 'm'};
    // CMT3 and CMT4 both use tag 1. Only the one in CMT4 may be listed as GPSLatitudeRef, which
    // shows that the box name decides the group. The group list below proves that CMT3 gives no
    // rows.
    for (const Bytes &b : {box("CMT1", tiff_build({tiff_ascii(272, "Canon EOS R5")})),
                           box("CMT2", tiff_build({tiff_short(34855, {800})})),
                           box("CMT3", tiff_build({tiff_short(1, {5})})),
                           box("CMT4", tiff_build({tiff_ascii(1, "S")}))})
        bytes.insert(bytes.end(), b.begin(), b.end());
    std::string path = write("shot.cr3", bytes);
    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    EXPECT_EQ(dump.groups(), (std::vector<std::string>{"File", "IFD0", "EXIF", "GPS"}));
    EXPECT_EQ(dump.rows("IFD0"), (std::vector<Row>{{"IFD0", "Model", "Canon EOS R5"}}));
    EXPECT_EQ(dump.rows("EXIF"), (std::vector<Row>{{"EXIF", "ISO", "800"}}));
    EXPECT_EQ(dump.rows("GPS"), (std::vector<Row>{{"GPS", "GPSLatitudeRef", "S"}}));
}

TEST_F(MetaDumpTest, XmpRowsAndAPacketThatDoesNotParse)
{
    const std::string good = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"4\"/></rdf:RDF></x:xmpmeta>";
    // The element "unclosed" is never ended, so the XML is malformed. The read still succeeds and
    // reports the packet as one row with its size, 42 bytes.
    const std::string bad = "<x:xmpmeta><rdf:RDF><unclosed></x:xmpmeta>";
    struct Case {
        const char *what;
        std::string packet;
        std::vector<Row> expect;
    } cases[] = {
        {"well-formed", good, {{"XMP", "xmp:Rating", "4"}}},
        {"not well-formed",
         bad,
         {{"XMP", "Packet",
           "(" + std::to_string(bad.size()) + " bytes, not listed: the file there is not XMP, left alone)"}}},
    };
    for (const Case &c : cases) {
        std::string path = write("x.png", png_with_xmp(png_with_exif({}), c.packet));
        Dump dump;
        ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0) << c.what;
        EXPECT_EQ(dump.rows("XMP"), c.expect) << c.what;
        // The PNG is built with an empty EXIF block, so no directory group may appear beside the
        // packet.
        EXPECT_EQ(dump.groups(), (std::vector<std::string>{"File", "XMP"})) << c.what;
    }
}

// A file in no image format is not an error: the call returns 0 and the Pixels row is simply
// missing.
TEST_F(MetaDumpTest, FileWithoutTagsListsOnlyFileRows)
{
    Bytes text(3000, 'a');
    std::string path = write("notes.txt", text);
    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    EXPECT_EQ(dump.groups(), (std::vector<std::string>{"File"}));
    EXPECT_EQ(dump.value("File", "Size"), "3000 bytes");
    EXPECT_EQ(dump.value("File", "Pixels"), "(none)");

    // An empty file: no directory rows either.
    std::string empty = write("empty.jpg", {});
    Dump none;
    ASSERT_EQ(meta_dump_read(empty.c_str(), &none.d), 0);
    EXPECT_EQ(none.groups(), (std::vector<std::string>{"File"}));
    EXPECT_EQ(none.value("File", "Size"), "0 bytes");
}

// Checks where the list stops: 4 File rows and 1020 tags make 1024, and the other 80 tags are
// dropped with the truncated flag set. Reaching the limit is still a success.
TEST_F(MetaDumpTest, MoreThan1024RowsAreCut)
{
    TiffIfd ifd0;
    for (uint16_t t = 0; t < 1100; t++)
        ifd0.push_back(tiff_short((uint16_t)(40000 + t), {t}));
    std::string path = write("many.tif", tiff_build(ifd0));
    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    EXPECT_EQ(dump.d.count, 1024u);
    EXPECT_EQ(dump.d.truncated, 1);
    std::vector<Row> rows = dump.rows();
    EXPECT_EQ(rows.front().group, "File");
    // Four File rows (a TIFF without a size gives no Pixels row), then IFD0 in file order.
    EXPECT_EQ(rows[4], (Row{"IFD0", "0x9C40", "0"}));
    // The last row kept is the entry with index 1019, whose tag is 40000 + 1019 = 41019, or
    // 0xA03B.
    EXPECT_EQ(rows.back(), (Row{"IFD0", "0xA03B", "1019"}));
}

// One Dump can serve several calls here because a refused read leaves it with no rows to free.
// Null is also accepted, both as the output and by meta_dump_free.
TEST_F(MetaDumpTest, RefusalsLeaveTheDumpEmpty)
{
    Dump dump;
    EXPECT_EQ(meta_dump_read(nullptr, &dump.d), -1);
    EXPECT_EQ(meta_dump_read("", &dump.d), -1);
    EXPECT_EQ(meta_dump_read((dir + "/missing.jpg").c_str(), &dump.d), -1);
    EXPECT_EQ(dump.d.rows, nullptr);
    EXPECT_EQ(dump.d.count, 0u);
    EXPECT_EQ(meta_dump_read(dir.c_str(), &dump.d), -1); // only regular files are read
    EXPECT_EQ(meta_dump_read("x", nullptr), -1);
    meta_dump_free(nullptr);
}

TEST_F(MetaDumpTest, PlantedFilesAreRefusedAtOnce)
{
    for (const PlantedFile &f : planted_files()) {
        SCOPED_TRACE(f.name);
        std::string path = dir + "/" + f.name;
        ASSERT_TRUE(plant(path, f.kind));
        // Both the refusal and its speed are checked. The Dump lives inside the callable, so it is
        // freed there too, and the result is true only for a return value of -1.
        EXPECT_TRUE(returns_within(5, [&] {
            Dump dump;
            return meta_dump_read(path.c_str(), &dump.d) == -1;
        }));
    }
}

// The choice between XMP and tags is made per field: a packet that has a rating but no creator
// still leaves the artist to the EXIF tag.
TEST_F(MetaDumpTest, MetaFileReadPrefersXmpFieldByField)
{
    auto jpeg = [&](const std::string &xmp_props) {
        Bytes bytes = jpeg_with_exif(tiff_build({tiff_ascii(315, "Tag Artist"), tiff_ascii(33432, "Tag Copyright"),
                                                 tiff_ascii(270, "Tag caption")},
                                                {tiff_ascii(37521, "250")}));
        std::string packet = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                             "xmp:Rating=\"3\" xmp:Label=\"Green\">" +
                             xmp_props + "</rdf:Description></rdf:RDF></x:xmpmeta>";
        return jpeg_with_xmp(bytes, packet);
    };
    struct Case {
        const char *what;
        std::string props;
        const char *artist;
    } cases[] = {
        {"XMP creator", "<dc:creator><rdf:Seq><rdf:li>Xmp Person</rdf:li></rdf:Seq></dc:creator>", "Xmp Person"},
        {"no XMP creator", "", "Tag Artist"},
    };
    for (const Case &c : cases) {
        std::string path = write("m.jpg", jpeg(c.props));
        METADATA m;
        // 99 is none of the expected results, so a value the call failed to write would be
        // noticed.
        int rating = 99, label = 99, msec = 99;
        ASSERT_EQ(meta_file_read(path.c_str(), &m, &rating, &label, &msec), 0) << c.what;
        EXPECT_STREQ(m.artist, c.artist) << c.what;
        EXPECT_STREQ(m.copyright, "Tag Copyright") << c.what;
        EXPECT_STREQ(m.caption, "Tag caption") << c.what;
        EXPECT_EQ(rating, 3) << c.what;
        EXPECT_EQ(label, 3) << c.what;
        EXPECT_EQ(msec, 250) << c.what;
    }
    METADATA m;
    int rating = 99, label = 99, msec = 99;
    // A failed read still sets the outputs to their "nothing known" values, -1 for rating and
    // milliseconds and 0 for the label. Each output pointer may also be null.
    EXPECT_EQ(meta_file_read((dir + "/missing.jpg").c_str(), &m, &rating, &label, &msec), -1);
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(label, 0);
    EXPECT_EQ(msec, -1);
    EXPECT_EQ(meta_file_read((dir + "/missing.jpg").c_str(), nullptr, nullptr, nullptr, nullptr), -1);
}

// A real photograph tagged by exiftool; exiftool's own reading is the oracle.
TEST_F(MetaDumpTest, RealJpegAgreesWithExiftool)
{
    fs::path photo = fs::path(VREL_TEST_FETCH_DIR) / "python3-skimage/usr/lib/python3/dist-packages/skimage/data/rocket.jpg";
    if (!fs::exists(photo))
        VREL_SKIP_UNFETCHED("python3-skimage");
    std::string path = dir + "/rocket.jpg";
    // exiftool rewrites the file in place, so it works on a copy and leaves the fetched photograph
    // alone.
    fs::copy_file(photo, path);
    VREL_SKIP_WITHOUT_TOOL("exiftool");
    std::string out;
    // A # after a tag name makes exiftool take the raw number instead of its wording, for example
    // 8 for the orientation.
    ASSERT_TRUE(run_capture({"exiftool", "-q", "-overwrite_original", "-Make=Rocket Corp", "-Model=Launch Cam",
                      "-Artist=A. Tester", "-Orientation#=8", "-ExposureTime=1/500", "-FNumber=8",
                      "-ISO=100", "-ExposureProgram#=2", "-MeteringMode#=3", "-ExifIFD:Flash#=9", "-FocalLength=200",
                      "-DateTimeOriginal=2021:05:06 07:08:09", "-UserComment=launch day", "-WhiteBalance#=0",
                      "-GPSLatitude=28.5729", "-GPSLatitudeRef=N", "-GPSLongitude=80.649", "-GPSLongitudeRef=W",
                      "-GPSAltitude=3", path.c_str()},
                     out))
        << out;
    // JSON output with raw numbers (-n) and the specific group in front of each name (-G1), which
    // gives keys such as ExifIFD:ISO.
    ASSERT_TRUE(run_capture({"exiftool", "-j", "-n", "-G1", "-a", path.c_str()}, out));
    cJSON *root = cJSON_Parse(out.c_str());
    ASSERT_TRUE(cJSON_IsArray(root));
    // Borrowed from root, like every item looked up in it, so all checks must run before
    // cJSON_Delete at the end.
    const cJSON *tags = cJSON_GetArrayItem(root, 0);

    Dump dump;
    ASSERT_EQ(meta_dump_read(path.c_str(), &dump.d), 0);
    EXPECT_EQ(dump.groups(), (std::vector<std::string>{"File", "IFD0", "EXIF", "GPS"}));
    EXPECT_EQ(dump.value("File", "Pixels"), "640 x 427");

    // exiftool's group and tag names beside ours for the rows shown as plain values.
    const std::map<std::string, std::string> groups = {{"IFD0", "IFD0"}, {"EXIF", "ExifIFD"}, {"GPS", "GPS"}};
    int compared = 0;
    for (const Row &r : dump.rows()) {
        if (r.group == "File")
            continue;
        // Row names have to match exiftool's exactly; a row it does not know stops the test at the
        // assertion below.
        std::string key = groups.at(r.group) + ":" + r.name;
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(tags, key.c_str());
        ASSERT_NE(item, nullptr) << "exiftool has no " << key;
        // Only values that are strings in the JSON are compared as they stand. Numbers are checked
        // after the loop, where the expected text is built from them.
        if (cJSON_IsString(item) && r.value.find("not decoded") == std::string::npos &&
            r.name.find("Version") == std::string::npos) {
            EXPECT_EQ(r.value, item->valuestring) << key;
            compared++;
        }
    }
    // Guards against a loop that passes because it skipped nearly everything.
    EXPECT_GE(compared, 6);
    // Formatted rows from exiftool's numbers.
    auto number = [&](const char *key) {
        // A missing or non-numeric tag gives NaN, which cannot produce the expected text or pass
        // the nearness check.
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(tags, key);
        return cJSON_IsNumber(item) ? item->valuedouble : NAN;
    };
    char buf[64];
    // The exposure comes back as 0.002, and 1 / 0.002 gives the 500 in "1/500 s".
    snprintf(buf, sizeof buf, "1/%.0f s", 1.0 / number("ExifIFD:ExposureTime"));
    EXPECT_EQ(dump.value("EXIF", "ExposureTime"), buf);
    snprintf(buf, sizeof buf, "f/%.6g", number("ExifIFD:FNumber"));
    EXPECT_EQ(dump.value("EXIF", "FNumber"), buf);
    snprintf(buf, sizeof buf, "%.6g mm", number("ExifIFD:FocalLength"));
    EXPECT_EQ(dump.value("EXIF", "FocalLength"), buf);
    EXPECT_EQ(dump.value("EXIF", "ISO"), std::to_string((int)number("ExifIFD:ISO")));
    EXPECT_EQ(dump.value("EXIF", "Flash"), "fired (" + std::to_string((int)number("ExifIFD:Flash")) + ")");
    EXPECT_EQ(dump.value("EXIF", "MeteringMode"), "spot (3)");
    EXPECT_EQ(dump.value("EXIF", "ExposureProgram"), "program (2)");
    EXPECT_EQ(dump.value("IFD0", "Orientation"), "quarter turn counter clockwise to right it (8)");
    EXPECT_EQ(dump.value("EXIF", "UserComment"), "launch day");
    double d, m, s;
    ASSERT_EQ(sscanf(dump.value("GPS", "GPSLongitude").c_str(), "%lf deg %lf' %lf\"", &d, &m, &s), 3);
    // 80.649 degrees is 80 deg 38' 56.4". The seconds are printed rounded, which the tolerance of
    // 0.00001 degrees (0.036 seconds) allows for. The sign is removed because west is kept in the
    // separate reference row.
    EXPECT_NEAR(d + m / 60 + s / 3600, std::fabs(number("GPS:GPSLongitude")), 1e-5);
    cJSON_Delete(root);
}

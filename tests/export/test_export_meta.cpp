// The EXIF block and the XMP packet written into exported files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "export/export_meta.h"
#include "vrel_version.h"

namespace {

// One decoded TIFF directory. The map gives access by tag but sorts its keys, so the order in
// which the tags were written is kept separately and can be checked.
struct Ifd {
    struct Value {
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    std::map<uint16_t, Value> entries;
    std::vector<uint16_t> order;
};

// Both readers take the low byte first, matching the "II" byte order mark that the block is
// expected to carry.
uint32_t rd16(const uint8_t *p) { return p[0] | (p[1] << 8); }
uint32_t rd32(const uint8_t *p) { return rd16(p) | (rd16(p + 2) << 16); }

// Reads one directory of the TIFF structure that follows "Exif\0\0".
Ifd read_ifd(const std::vector<uint8_t> &block, uint32_t offset)
{
    // Bytes per element, indexed by TIFF type: byte and ASCII 1, short 2, long 4, rational 8,
    // undefined 1. Only these types can be read here.
    static const int size_of[] = {0, 1, 1, 2, 4, 8, 0, 1};
    // Offsets inside the block count from the TIFF header, which starts after the six bytes of
    // "Exif\0\0".
    const uint8_t *t = block.data() + 6;
    Ifd ifd;
    uint32_t n = rd16(t + offset);
    for (uint32_t i = 0; i < n; i++) {
        // A two-byte entry count comes first, then 12 bytes per entry: tag at 0, type at 2,
        // element count at 4, value or offset at 8.
        const uint8_t *e = t + offset + 2 + 12 * i;
        Ifd::Value v{(uint16_t)rd16(e + 2), rd32(e + 4), {}};
        size_t len = (size_t)size_of[v.type] * v.count;
        // A value of at most four bytes sits in the entry itself; a longer one, such as a single
        // 8-byte rational, is found through the offset stored there.
        const uint8_t *at = len <= 4 ? e + 8 : t + rd32(e + 8);
        v.bytes.assign(at, at + len);
        ifd.entries[(uint16_t)rd16(e)] = v;
        ifd.order.push_back((uint16_t)rd16(e));
    }
    // The four bytes after the last entry point to a following directory; zero ends the chain.
    EXPECT_EQ(rd32(t + offset + 2 + 12 * n), 0u);
    return ifd;
}

std::vector<uint8_t> exif_of(const EXPORT_META &m)
{
    std::vector<uint8_t> buf(4096);
    size_t size = 0;
    EXPECT_EQ(export_meta_exif(&m, buf.data(), buf.size(), &size), 0);
    buf.resize(size);
    return buf;
}

// Numerators and denominators alternate in the result, so one rational gives two numbers.
std::vector<uint32_t> rationals(const Ifd::Value &v)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 4 <= v.bytes.size(); i += 4)
        out.push_back(rd32(&v.bytes[i]));
    return out;
}

std::string xmp_of(const EXPORT_META &m)
{
    std::vector<char> buf(24576);
    size_t size = 0;
    EXPECT_EQ(export_meta_xmp(&m, buf.data(), buf.size(), &size), 0);
    return std::string(buf.data(), size);
}

// The file stays on disk under the returned name, and the caller has to unlink it.
std::string temp_file(const std::string &content)
{
    char name[] = "/tmp/vrel_xmp_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    return name;
}

// True only when xmllint parses the packet and exits with 0; a machine without xmllint therefore
// gets false as well.
bool xmllint_accepts(const std::string &packet)
{
    std::string path = temp_file(packet);
    int rc = system(("xmllint --noout " + path + " 2>/dev/null").c_str());
    unlink(path.c_str());
    return rc == 0;
}

} // namespace

TEST(ExportExif, DefaultsGiveTheFixedEntriesOnly)
{
    EXPORT_META m;
    export_meta_defaults(&m);
    std::vector<uint8_t> b = exif_of(m);
    ASSERT_GT(b.size(), 14u);
    // After the marker come the byte order, the number 42 (the asterisk) and the offset 8, which
    // puts the first directory right behind the header. The length is given because the text
    // contains zero bytes.
    EXPECT_EQ(memcmp(b.data(), "Exif\0\0II*\0\x08\0\0\0", 14), 0);
    Ifd ifd0 = read_ifd(b, 8);
    EXPECT_EQ(ifd0.order, (std::vector<uint16_t>{274, 305, 34665}));
    std::string software((const char *)ifd0.entries[305].bytes.data());
    EXPECT_EQ(software, std::string(VREL_PRODUCT_NAME) + " " + VREL_VERSION_TEXT);
    Ifd exif = read_ifd(b, rd32(ifd0.entries[34665].bytes.data()));
    EXPECT_EQ(exif.order, (std::vector<uint16_t>{36864, 40961}));
    EXPECT_EQ(std::string((const char *)exif.entries[36864].bytes.data(), 4), "0230");
    // Nothing after the Exif IFD: no GPS directory.
    size_t text = software.size() + 1 + ((software.size() + 1) & 1);
    // Marker, header, first directory with three entries and its software text, then the Exif
    // directory with two entries whose values fit inline. The text counts its terminator and is
    // padded to an even length, so 12 letters take 14 bytes.
    EXPECT_EQ(b.size(), 6 + 8 + (2 + 12 * 3 + 4 + text) + (2 + 12 * 2 + 4));

    // A buffer one byte too short must fail without touching the size or the buffer's first byte;
    // 77 and 0xAB make a write visible.
    size_t size = 77;
    std::vector<uint8_t> small(b.size() - 1, 0xAB);
    EXPECT_EQ(export_meta_exif(&m, small.data(), small.size(), &size), -1);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(small[0], 0xAB);
    EXPECT_EQ(export_meta_exif(nullptr, small.data(), small.size(), &size), -1);
}

TEST(ExportExif, CameraValuesAndGps)
{
    // Exposure is stored in units of 1/100000 second: 1/8000 is 12.5 units and rounds to 13. An
    // ISO of 0, or one too large for a 16-bit value such as 102400, gets no entry.
    struct Case {
        double exposure, iso, focal;
        std::vector<uint32_t> time;
        bool has_iso;
    } cases[] = {
        {1.0 / 8000, 100, 50, {13, 100000}, true},
        {30, 0, 50, {3000000, 100000}, false},
        {0.5, 102400, 50, {50000, 100000}, false},
    };
    for (const Case &c : cases) {
        EXPORT_META m;
        export_meta_defaults(&m);
        m.exposure = c.exposure;
        m.iso = c.iso;
        m.focal = c.focal;
        m.aperture = 2.8;
        snprintf(m.make, sizeof m.make, "Maker");
        snprintf(m.lens, sizeof m.lens, "A 50mm lens");
        m.has_gps = 1;
        m.latitude = -33.8568;
        m.longitude = 151.2153;
        m.altitude = -12.345;
        std::vector<uint8_t> b = exif_of(m);
        Ifd ifd0 = read_ifd(b, 8);
        EXPECT_EQ(ifd0.order, (std::vector<uint16_t>{271, 274, 305, 34665, 34853}));
        Ifd exif = read_ifd(b, rd32(ifd0.entries[34665].bytes.data()));
        EXPECT_EQ(rationals(exif.entries[33434]), c.time);
        EXPECT_EQ(rationals(exif.entries[33437]), (std::vector<uint32_t>{280, 100}));
        EXPECT_EQ(rationals(exif.entries[37386]), (std::vector<uint32_t>{5000, 100}));
        EXPECT_EQ(exif.entries.count(34855), c.has_iso ? 1u : 0u);
        EXPECT_EQ(std::string((const char *)exif.entries[42036].bytes.data()), "A 50mm lens");
        Ifd gps = read_ifd(b, rd32(ifd0.entries[34853].bytes.data()));
        EXPECT_EQ(gps.order, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(std::string((const char *)gps.entries[1].bytes.data()), "S");
        // The sign moves to the reference letter, and 33.8568 becomes 33 degrees; 0.8568 * 60 =
        // 51.408 gives 51 minutes, and 0.408 * 60 = 24.48 seconds is stored as 24480/1000.
        EXPECT_EQ(rationals(gps.entries[2]), (std::vector<uint32_t>{33, 1, 51, 1, 24480, 1000}));
        EXPECT_EQ(std::string((const char *)gps.entries[3].bytes.data()), "E");
        // Reference 1 means below sea level, so the altitude itself is positive: 12.345 in
        // hundredths is 1234.5, rounded to 1235.
        EXPECT_EQ(gps.entries[5].bytes[0], 1);
        EXPECT_EQ(rationals(gps.entries[6]), (std::vector<uint32_t>{1235, 100}));
        // The block ends with the GPS directory.
        EXPECT_EQ(b.size(), 6 + rd32(ifd0.entries[34853].bytes.data()) + 2 + 12 * 7 + 4 + 24 + 24 + 8);
    }
}

TEST(ExportXmp, TextsAreEscapedAndKeywordsFlattened)
{
    EXPORT_META m;
    export_meta_defaults(&m);
    // The tab is dropped without a space in its place, so "chips" and "here" run together.
    snprintf(m.metadata.title, sizeof m.metadata.title, "Fish <&> chips\there");
    // The flat subject list gets every level of a keyword path once. "france" differs from
    // "France" only in case and is not repeated there, but the hierarchical list keeps both
    // entries.
    snprintf(m.metadata.keywords[0], METADATA_KEYWORD_SIZE, "Places|Europe|France");
    snprintf(m.metadata.keywords[1], METADATA_KEYWORD_SIZE, "france");
    m.metadata.keyword_count = 2;
    std::string x = xmp_of(m);
    EXPECT_NE(x.find(">Fish &lt;&amp;&gt; chipshere</rdf:li>"), std::string::npos) << x;
    EXPECT_NE(x.find("<dc:subject><rdf:Bag><rdf:li>Places</rdf:li><rdf:li>Europe</rdf:li><rdf:li>France</rdf:li>"
                     "</rdf:Bag></dc:subject>"),
              std::string::npos)
        << x;
    EXPECT_NE(x.find("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|France</rdf:li><rdf:li>france</rdf:li>"),
              std::string::npos)
        << x;
    EXPECT_EQ(x.find('\n'), std::string::npos);
    EXPECT_TRUE(xmllint_accepts(x));

    size_t size = 5;
    std::vector<char> small(x.size() - 1);
    EXPECT_EQ(export_meta_xmp(&m, small.data(), small.size(), &size), -1);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(export_meta_xmp(&m, small.data(), 0, &size), -1);
}

TEST(ExportXmp, BytesThatAreNotUtf8StillGiveAWellFormedPacket)
{
    EXPORT_META m;
    export_meta_defaults(&m);
    // Each broken sequence must come out as U+FFFD (EF BF BD), while the valid two-byte character
    // at the end of the city has to survive next to the broken ones.
    snprintf(m.metadata.artist, sizeof m.metadata.artist, "Jos\xe9");        // Latin-1
    snprintf(m.metadata.title, sizeof m.metadata.title, "Caf\xc3");          // half of an e-acute
    snprintf(m.metadata.city, sizeof m.metadata.city, "\xed\xa0\x80 \xc0\xaf Zo\xc3\xab"); // surrogate, overlong
    m.has_gps = 1;
    m.latitude = -33.8568;
    m.longitude = 151.2153;
    std::string x = xmp_of(m);
    EXPECT_NE(x.find("<rdf:li>Jos\xef\xbf\xbd</rdf:li>"), std::string::npos) << x;
    EXPECT_NE(x.find(">Caf\xef\xbf\xbd</rdf:li>"), std::string::npos) << x;
    EXPECT_NE(x.find("Zo\xc3\xab</photoshop:City>"), std::string::npos) << x;
    // XMP keeps degrees and decimal minutes with the hemisphere letter: 0.8568 * 60 = 51.4080 and
    // 0.2153 * 60 = 12.9180.
    EXPECT_NE(x.find("<exif:GPSLatitude>33,51.4080S</exif:GPSLatitude><exif:GPSLongitude>151,12.9180E"),
              std::string::npos)
        << x;
    EXPECT_TRUE(xmllint_accepts(x)) << x;
}

TEST(ExportXmp, AFullCaptionOfEntitiesAndWideCharactersStaysWhole)
{
    EXPORT_META m;
    export_meta_defaults(&m);
    std::string caption;
    // Each turn adds six bytes, and the limit leaves room for them and the terminator, so snprintf
    // cuts nothing. Escaping turns those six bytes into 13, so the packet needs more than twice
    // the caption's size.
    while (caption.size() + 7 < sizeof m.metadata.caption)
        caption += "\xc3\xa9&\xc3\xa9<";
    snprintf(m.metadata.caption, sizeof m.metadata.caption, "%s", caption.c_str());
    std::string x = xmp_of(m);
    EXPECT_TRUE(xmllint_accepts(x));
    EXPECT_NE(x.find(">\xc3\xa9&amp;\xc3\xa9&lt;"), std::string::npos);
    // The last entity directly before the closing tag shows that the end of the caption was not
    // lost.
    EXPECT_NE(x.find("&lt;</rdf:li></rdf:Alt></dc:description>"), std::string::npos);
}

/*
 * Assembles small TIFF streams in memory and checks what the parser accepts, drops and converts.
 * Tests describe directory entries as data, the build helper lays them out in either byte order,
 * and a test may then damage single bytes or cut the stream short. The result is parsed, queried
 * by tag and freed. Malformed headers or directories make the whole parse fail, while a bad entry
 * is left out and its neighbours survive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_tiff.h"

namespace {

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    // The build helper copies these bytes as they are, so for a big-endian stream the caller must
    // swap them first.
    std::vector<uint8_t> values; // raw value bytes in the stream's order
    // Wider than the 32-bit field it fills, so that -1 can mean "not set" while offsets up to
    // 0xFFFFFFFF remain usable. When set, the value bytes are not written anywhere.
    int64_t force_offset = -1;   // stored offset when set
};

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v, bool be)
{
    b[at] = be ? (uint8_t)(v >> 8) : (uint8_t)v;
    b[at + 1] = be ? (uint8_t)v : (uint8_t)(v >> 8);
}

// Big-endian puts the top byte first (shifts 24, 16, 8, 0), little-endian the bottom one (0, 8,
// 16, 24). 70000 is 0x00011170, stored as 00 01 11 70 or 70 11 01 00.
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v, bool be)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (be ? 24 - 8 * i : 8 * i));
}

// Header, one directory at 8, then out-of-line values after it.
std::vector<uint8_t> build(const std::vector<Entry> &entries, bool be = false, uint16_t magic = 42,
                           size_t declared = 0)
{
    // A non-zero declared count replaces the real one and must not be smaller than it, since the
    // loop below fills one slot per entry.
    size_t n = declared ? declared : entries.size();
    // 8 header bytes, a 2-byte count, 12 bytes per entry and a 4-byte link to the next directory,
    // left at zero to mean there is none. One entry with inline values gives 26 bytes.
    std::vector<uint8_t> b(8 + 2 + 12 * n + 4, 0);
    b[0] = b[1] = be ? 'M' : 'I';
    put16(b, 2, magic, be);
    put32(b, 4, 8, be);
    put16(b, 8, (uint32_t)n, be);
    for (size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        size_t at = 10 + 12 * i;
        put16(b, at, e.tag, be);
        put16(b, at + 2, e.type, be);
        put32(b, at + 4, e.count, be);
        // Values of up to 4 bytes sit in the entry's own offset field, starting at its first byte.
        // A forced offset takes the other branch whatever the size.
        if (e.values.size() <= 4 && e.force_offset < 0) {
            std::copy(e.values.begin(), e.values.end(), b.begin() + (long)(at + 8));
        } else {
            // The current end of the stream is where the values are about to be appended, so this
            // must be read before the insert.
            uint32_t off = e.force_offset >= 0 ? (uint32_t)e.force_offset : (uint32_t)b.size();
            put32(b, at + 8, off, be);
            if (e.force_offset < 0)
                b.insert(b.end(), e.values.begin(), e.values.end());
        }
    }
    return b;
}

std::vector<uint8_t> le16s(std::initializer_list<uint16_t> v)
{
    std::vector<uint8_t> out;
    for (auto x : v) {
        out.push_back((uint8_t)x);
        out.push_back((uint8_t)(x >> 8));
    }
    return out;
}

std::vector<uint8_t> le32s(std::initializer_list<uint32_t> v)
{
    std::vector<uint8_t> out;
    for (auto x : v)
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(x >> (8 * i)));
    return out;
}

} // namespace

TEST(Tiff, RefusedStreams)
{
    auto good = build({{256, 3, 1, le16s({7})}});
    auto seven = std::vector<uint8_t>(good.begin(), good.begin() + 7);
    auto im = good, mi = good, off4 = good, nothing = good;
    im[1] = 'M';
    mi[0] = 'M';
    // The low byte of the little-endian directory offset: it moves from 8 to 4, which lies inside
    // the header.
    off4[4] = 4;
    auto zero = build({}, false, 42, 0);
    zero[8] = 0;
    // One more than the 4096 entries that the next test expects to be accepted.
    std::vector<Entry> many(4097, Entry{1, 3, 1, le16s({1})});
    auto too_many = build(many);
    // One byte short of the single 12-byte entry that the count promises.
    auto truncated = std::vector<uint8_t>(good.begin(), good.begin() + 8 + 2 + 11);
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } cases[] = {{"7 bytes", seven}, {"IM", im}, {"MI", mi}, {"offset 4", off4}, {"0 entries", zero},
                 {"4097 entries", too_many}, {"entries past the end", truncated}};
    for (auto &c : cases) {
        ORV_TIFF *t = orv_tiff_parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(t, nullptr) << c.name;
        // The pointer is null here, so this also exercises freeing nothing.
        orv_tiff_free(&t);
    }
    LogCapture cap(7);
    EXPECT_EQ(orv_tiff_parse(nullptr, 100), nullptr);
    EXPECT_TRUE(cap.contains("if( !(data) ) assert"));
    // The directory would start on the last byte, leaving no room for its 2-byte count.
    EXPECT_EQ(orv_tiff_parse_ifd(good.data(), good.size(), good.size() - 1), nullptr);
}

TEST(Tiff, LargestDirectoryAndOddMagic)
{
    std::vector<Entry> many(4096, Entry{1, 3, 1, le16s({1})});
    auto b = build(many, false, 43);
    ORV_TIFF *t = orv_tiff_parse(b.data(), b.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nb_entries, 4096u);
    // A magic number other than 42 is reported to the caller, not refused.
    EXPECT_EQ(t->magic, 43);
    orv_tiff_free(&t);
    EXPECT_EQ(t, nullptr);
    // Freeing resets the pointer, so a second call finds null and has nothing to do.
    orv_tiff_free(&t);
    orv_tiff_free(nullptr);
}

TEST(Tiff, InlineAndOutOfLineValues)
{
    for (bool be : {false, true}) {
        // Values are written in the stream's order by swapping the LE helpers.
        auto order = [be](std::vector<uint8_t> v, size_t width) {
            // Reverses each group of width bytes. The width is that of one stored number, so a
            // rational is swapped as two 4-byte halves, but a double as 8 bytes in one piece.
            if (be)
                for (size_t i = 0; i + width <= v.size(); i += width)
                    std::reverse(v.begin() + (long)i, v.begin() + (long)(i + width));
            return v;
        };
        auto b = build({{1, 3, 2, order(le16s({10, 20}), 2)},
                        {2, 4, 1, order(le32s({70000}), 4)},
                        {3, 1, 4, {1, 2, 3, 4}},
                        {4, 3, 3, order(le16s({5, 6, 7}), 2)},
                        {5, 5, 1, order(le32s({1, 0}), 4)},
                        {6, 10, 1, order(le32s({(uint32_t)-3, 2}), 4)},
                        {7, 8, 1, order(le16s({0xFFFF}), 2)},
                        {8, 3, 1, order(le16s({0xFFFF}), 2)},
                        {9, 6, 1, {0x80}},
                        {10, 9, 1, order(le32s({0xFFFFFFFE}), 4)},
                        {11, 11, 1, order(le32s({0x3FC00000}), 4)},
                        {12, 12, 1, order(le32s({0, 0x40090000}), 8)},
                        {13, 5, 1, order(le32s({3, 4}), 4)}},
                       be);
        ORV_TIFF *t = orv_tiff_parse(b.data(), b.size());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->big_endian, be ? 1 : 0);
        // An inline value's offset points into the entry itself: 10 bytes to the first entry plus
        // 8 to its value field is 18, and two entries later it is 42.
        EXPECT_EQ(orv_tiff_find(t, 1)->offset, 8u + 2 + 8);
        EXPECT_EQ(orv_tiff_find(t, 3)->offset, 8u + 2 + 24 + 8);
        // Three 2-byte values need 6 bytes, too many for the entry, so they lie beyond the 13
        // entries.
        EXPECT_GT(orv_tiff_find(t, 4)->offset, 8u + 2 + 12 * 13);
        // The same bits read differently by type: 0xFFFF is -1 as a signed short (tag 7) and 65535
        // as an unsigned one (tag 8). A rational divides its halves, -3/2 giving -1.5, and a zero
        // denominator gives 0 (tag 5).
        struct {
            uint16_t tag;
            std::vector<double> want;
        } cases[] = {{1, {10, 20}},  {2, {70000}}, {3, {1, 2, 3, 4}}, {4, {5, 6, 7}}, {5, {0}},
                     {6, {-1.5}},    {7, {-1}},    {8, {65535}},      {9, {-128}},   {10, {-2}},
                     {11, {1.5}},    {12, {3.125}}, {13, {0.75}}};
        for (auto &c : cases) {
            double out[8] = {0};
            ASSERT_EQ(orv_tiff_get_doubles(t, c.tag, out, 8), c.want.size()) << c.tag;
            for (size_t i = 0; i < c.want.size(); i++)
                EXPECT_EQ(out[i], c.want[i]) << "tag " << c.tag << " value " << i << (be ? " MM" : " II");
        }
        // With room for one value, one is written and returned and the second slot keeps its -9.
        // The count still reports all three.
        double one[2] = {-9, -9};
        EXPECT_EQ(orv_tiff_get_doubles(t, 4, one, 1), 1u);
        EXPECT_EQ(one[0], 5);
        EXPECT_EQ(one[1], -9);
        EXPECT_EQ(orv_tiff_count(t, 4), 3u);
        EXPECT_EQ(orv_tiff_count(t, 99), 0u);
        orv_tiff_free(&t);
    }
}

TEST(Tiff, EntriesRunningPastTheStreamAreDropped)
{
    // 8 bytes of values stored at an offset whose end is one byte past the stream.
    auto probe = build({{1, 3, 1, le16s({1})}, {2, 12, 1, {}, 0}, {3, 3, 1, le16s({3})}});
    // The stream has 50 bytes, so this is 43, and 8 bytes from there end at 51. Forced offsets
    // append nothing, which keeps both builds the same size.
    uint32_t past = (uint32_t)probe.size() - 7;
    auto b = build({{1, 3, 1, le16s({1})}, {2, 12, 1, {}, past}, {3, 3, 1, le16s({3})}});
    ASSERT_EQ(b.size(), probe.size());
    ORV_TIFF *t = orv_tiff_parse(b.data(), b.size());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nb_entries, 2u);
    EXPECT_EQ(orv_tiff_find(t, 2), nullptr);
    EXPECT_NE(orv_tiff_find(t, 3), nullptr);
    orv_tiff_free(&t);

    // Each entry fails for its own reason: an offset far outside, types 0 and 13 outside the known
    // range, a count of zero, and a count whose size, 0x40000000 times 4, wraps to 0 in 32 bits.
    auto only_bad = build({{2, 12, 1, {}, 0xFFFFFFF0}, {5, 0, 1, {}}, {6, 13, 1, {}}, {7, 3, 0, {}},
                           {8, 4, 0x40000000, {}, 8}});
    t = orv_tiff_parse(only_bad.data(), only_bad.size());
    // Losing every entry still yields a valid, empty directory.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nb_entries, 0u);
    orv_tiff_free(&t);
}

TEST(Tiff, TextAndDuplicates)
{
    const char *text = "Camera";
    // Six letters and the terminating zero.
    std::vector<uint8_t> ascii(text, text + 7);
    // Tag 271 appears twice and the first one must win. Tag 272 has a zero in the middle, so its
    // text ends at "ab" despite a count of 5.
    auto b = build({{271, 2, 7, ascii}, {272, 2, 5, {'a', 'b', 0, 'c', 'd'}}, {271, 2, 3, {'x', 'y', 0}},
                    {273, 3, 1, le16s({1})}});
    ORV_TIFF *t = orv_tiff_parse(b.data(), b.size());
    ASSERT_NE(t, nullptr);
    char buf[32];
    EXPECT_EQ(orv_tiff_get_ascii(t, 271, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "Camera");
    EXPECT_EQ(orv_tiff_get_ascii(t, 272, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "ab");
    // Text that does not fit is cut to leave room for the terminator and still counts as success.
    EXPECT_EQ(orv_tiff_get_ascii(t, 271, buf, 4), 0);
    EXPECT_STREQ(buf, "Cam");
    EXPECT_EQ(orv_tiff_get_ascii(t, 271, buf, 1), 0);
    EXPECT_STREQ(buf, "");
    strcpy(buf, "junk");
    // A tag that is not text fails but leaves an empty string, so stale contents such as "junk"
    // are not mistaken for a result.
    EXPECT_EQ(orv_tiff_get_ascii(t, 273, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(orv_tiff_get_ascii(t, 999, buf, sizeof buf), -1);
    buf[0] = 'q';
    // With a size of 0 there is no room even for a terminator, so the buffer must stay untouched.
    EXPECT_EQ(orv_tiff_get_ascii(t, 271, buf, 0), -1);
    EXPECT_EQ(buf[0], 'q');
    double d[4];
    EXPECT_EQ(orv_tiff_get_doubles(t, 271, d, 4), 0u);
    EXPECT_EQ(orv_tiff_count(t, 271), 7u);
    LogCapture cap(7);
    EXPECT_EQ(orv_tiff_get_doubles(nullptr, 271, d, 4), 0u);
    EXPECT_TRUE(cap.contains("if( !(tiff) ) assert"));
    EXPECT_EQ(orv_tiff_get_doubles(t, 273, nullptr, 4), 0u);
    EXPECT_TRUE(cap.contains("if( !(out) ) assert"));
    orv_tiff_free(&t);
}

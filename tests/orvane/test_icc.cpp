/*
 * Wraps a made-up ICC profile in hand-built JPEG, PNG, WebP and TIFF files, and checks that the
 * reader hands back the same bytes or the right refusal. The builders return byte strings, which
 * from_buffer and from_file pass to the two entry points and turn into a Result. A return code of
 * 1 means a profile was found, 0 that there is none to report, and -1 that the input is broken.
 * Where a refusal should say why, a LogCapture is opened before the call and searched afterwards.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "orv_icc.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// A profile-shaped block: size field, "acsp" at 36, deterministic body.
Bytes fake_profile(size_t n)
{
    // The i >> 9 term matters: i * 131 alone repeats every 256 bytes, so equal-sized chunks would
    // look alike and a wrong order could pass. The header fields go in after the fill, which would
    // overwrite them, and n must be at least 40 for the signature to fit.
    Bytes p(n, 0);
    for (size_t i = 0; i < n; i++)
        p[i] = (char)(i * 131 + (i >> 9));
    p[0] = (char)(n >> 24);
    p[1] = (char)(n >> 16);
    p[2] = (char)(n >> 8);
    p[3] = (char)n;
    memcpy(&p[36], "acsp", 4);
    return p;
}

void be16(Bytes &b, size_t v) { b.append({(char)(v >> 8), (char)v}); }
void be32(Bytes &b, size_t v) { b.append({(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}); }
void le32(Bytes &b, size_t v) { b.append({(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}); }

// The length field counts itself (2), the identifier with its final zero (12), and the two number
// bytes, hence 16. It has only 16 bits, so data may hold at most 65519 bytes.
Bytes app2(int seq, int count, const Bytes &data)
{
    Bytes s("\xFF\xE2", 2);
    be16(s, data.size() + 16);
    s += std::string("ICC_PROFILE\0", 12);
    s += (char)seq;
    s += (char)count;
    return s + data;
}

// The length field includes its own two bytes, so 65533 is the largest payload that fits.
Bytes comment_segment(size_t payload)
{
    Bytes s("\xFF\xFE", 2);
    be16(s, payload + 2);
    return s + Bytes(payload, 'c');
}

// A JPEG whose profile is cut into `count` chunks, given in `order` (1-based).
Bytes jpeg_with(const Bytes &profile, int count, const std::vector<int> &order, const Bytes &before = "")
{
    Bytes j("\xFF\xD8", 2);
    j += before;
    // Rounds up so that count parts cover the whole profile; substr shortens the last one. A part
    // number one above count still works when the division is exact: 3000 bytes in 2 parts puts
    // part 3 at offset 3000, which gives an empty string rather than an exception.
    size_t part = (profile.size() + count - 1) / count;
    for (int seq : order)
        j += app2(seq, count, profile.substr((size_t)(seq - 1) * part, part));
    j += "\xFF\xDA";
    be16(j, 2);
    return j + "\xFF\xD9";
}

// The checksum is written as zero, so the cases that expect a profile hold only while the reader
// does not verify it.
Bytes png_chunk(const char *type, const Bytes &data)
{
    Bytes c;
    be32(c, data.size());
    c += type;
    c += data;
    be32(c, 0);
    return c;
}

Bytes png_with(const Bytes &iccp_data, bool after_idat = false)
{
    Bytes p("\x89PNG\r\n\x1a\n", 8);
    p += png_chunk("IHDR", Bytes(13, 0));
    if (after_idat)
        p += png_chunk("IDAT", "x");
    p += png_chunk("iCCP", iccp_data);
    return p + png_chunk("IEND", "");
}

// compressBound gives the worst-case size; compress then sets n to the bytes really written, and
// the string is cut to that.
Bytes zlib_of(const Bytes &data)
{
    uLongf n = compressBound((uLong)data.size());
    Bytes out(n, 0);
    compress((Bytef *)out.data(), &n, (const Bytef *)data.data(), (uLong)data.size());
    out.resize(n);
    return out;
}

// A chunk of odd length gets a padding byte that its own size field leaves out but the RIFF size
// includes, because that is taken from the finished body.
Bytes webp_with(const std::vector<std::pair<const char *, Bytes>> &chunks)
{
    Bytes body = "WEBP";
    for (auto &[code, data] : chunks) {
        body += code;
        le32(body, data.size());
        body += data;
        if (data.size() & 1)
            body += '\0';
    }
    Bytes w = "RIFF";
    le32(w, body.size());
    return w + body;
}

// Little-endian TIFF with one directory holding the profile tag.
Bytes tiff_with(const Bytes &profile, uint16_t type)
{
    // The directory starts right after the 8-byte header. Tag 34675 is 0x8773, stored low byte
    // first, and the type's high byte is fixed at 0, so type must stay below 256.
    Bytes t("II*\0", 4);
    le32(t, 8);
    t += (char)1;
    t += (char)0;
    t.append({(char)(34675 & 0xff), (char)(34675 >> 8), (char)type, 0});
    le32(t, profile.size());
    // The profile follows the header (8), the entry count (2), one entry (12) and the
    // next-directory offset (4), so it starts at byte 26.
    le32(t, 8 + 2 + 12 + 4);
    le32(t, 0);
    return t + profile;
}

struct Result {
    int rc;
    Bytes icc;
};

Result from_buffer(const Bytes &b)
{
    // Both outputs start with junk, so a failing call that does not reset them cannot go
    // unnoticed.
    uint8_t *icc = (uint8_t *)1;
    size_t len = 7;
    int rc = orv_icc_from_buffer((const uint8_t *)b.data(), b.size(), &icc, &len);
    Result r{rc, icc ? Bytes((char *)icc, len) : Bytes()};
    if (rc != 1) {
        EXPECT_EQ(icc, nullptr);
        EXPECT_EQ(len, 0u);
    }
    free(icc);
    return r;
}

Result from_file(const Bytes &b)
{
    char path[] = "/tmp/vrel-icc-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    // The temporary stream is flushed and closed at the end of this statement, before the reader
    // opens the path.
    std::ofstream(path, std::ios::binary) << b;
    uint8_t *icc = nullptr;
    size_t len = 0;
    int rc = orv_icc_from_file(path, &icc, &len);
    Result r{rc, icc ? Bytes((char *)icc, len) : Bytes()};
    free(icc);
    fs::remove(path);
    return r;
}

} // namespace

TEST(Icc, ProfileCheck)
{
    Bytes p = fake_profile(200);
    EXPECT_EQ(orv_icc_is_profile((const uint8_t *)p.data(), p.size()), 1);
    EXPECT_EQ(orv_icc_is_profile((const uint8_t *)p.data(), 199), 0); // header claims more than given
    EXPECT_EQ(orv_icc_is_profile((const uint8_t *)p.data(), 131), 0);
    EXPECT_EQ(orv_icc_is_profile(nullptr, 200), 0);
    Bytes q = p;
    q[36] = 'x';
    EXPECT_EQ(orv_icc_is_profile((const uint8_t *)q.data(), q.size()), 0);
    // Here the size field itself says 131 while 141 bytes are given, so the minimum applies to the
    // claimed size as well as to the length passed in.
    Bytes small = fake_profile(131);
    EXPECT_EQ(orv_icc_is_profile((const uint8_t *)(small + Bytes(10, 0)).data(), 141), 0);
}

TEST(Icc, JpegChunksAreReassembledInOrder)
{
    // 216 KiB cannot fit in one segment; four chunks of 55296 bytes can.
    Bytes profile = fake_profile(216 * 1024);
    Bytes jpeg = jpeg_with(profile, 4, {3, 1, 4, 2});
    for (auto get : {from_buffer, from_file}) {
        Result r = get(jpeg);
        EXPECT_EQ(r.rc, 1);
        EXPECT_TRUE(r.icc == profile);
    }
    // A profile that starts after 1 MiB of other segments is reached by
    // growing the file's read buffer.
    Bytes filler;
    // Each segment takes 65004 bytes with its marker and length, so 17 make 1105068 bytes, just
    // past 1 MiB; 16 would fall short.
    for (int i = 0; i < 17; i++)
        filler += comment_segment(65000);
    Result late = from_file(jpeg_with(profile, 4, {1, 2, 3, 4}, filler));
    EXPECT_EQ(late.rc, 1);
    EXPECT_TRUE(late.icc == profile);
    // Cut in the middle of the chunks: the buffer has no answer yet.
    EXPECT_EQ(from_buffer(jpeg.substr(0, jpeg.size() / 2)).rc, 0);
}

TEST(Icc, BrokenJpegChunks)
{
    Bytes profile = fake_profile(3000);
    Bytes not_profile = profile;
    not_profile[36] = 'x';
    // The repeated-chunk case supplies three chunks for a count of three, so counting alone would
    // not catch it.
    struct {
        const char *what;
        Bytes jpeg;
        std::string message;
    } cases[] = {
        {"missing chunk", jpeg_with(profile, 4, {1, 2, 4}), "icc: JPEG profile has 3 of 4 chunks"},
        {"chunks 1 and 3 of 3", jpeg_with(profile, 3, {1, 3}), "icc: JPEG profile has 2 of 3 chunks"},
        {"repeated chunk", jpeg_with(profile, 3, {1, 1, 2}), "icc: JPEG profile chunks do not agree"},
        {"sequence above count", jpeg_with(profile, 2, {1, 3}), "icc: JPEG profile chunks do not agree"},
        {"not a profile", jpeg_with(not_profile, 2, {1, 2}), "icc: the JPEG's profile chunks do not make a profile"},
    };
    for (auto &c : cases) {
        // A new capture for each case keeps an earlier message from satisfying a later check.
        LogCapture cap(7);
        EXPECT_EQ(from_buffer(c.jpeg).rc, -1) << c.what;
        EXPECT_TRUE(cap.contains(c.message)) << c.what << ": " << cap.text();
    }
    EXPECT_EQ(from_buffer(jpeg_with(profile, 1, {})).rc, 0);
}

TEST(Icc, LongJpegWithoutProfile)
{
    Bytes jpeg("\xFF\xD8", 2);
    // Segments of 65537 bytes are added until 20 MiB is passed, which takes 320 of them.
    while (jpeg.size() < 20u * 1024 * 1024)
        jpeg += comment_segment(65533);
    EXPECT_EQ(from_file(jpeg).rc, 0);
}

TEST(Icc, PngWebpAndTiff)
{
    Bytes profile = fake_profile(5000);
    // An iCCP chunk holds a name, a zero byte, a compression method byte that must be 0, and then
    // the zlib stream.
    Bytes iccp = Bytes("sRGB\0\0", 6) + zlib_of(profile);
    Bytes not_profile = profile;
    not_profile[36] = 'x';
    Bytes vp8x_iccp = webp_with({{"VP8X", Bytes(10, 0)}, {"ICCP", profile}, {"VP8 ", "data"}});
    struct {
        const char *what;
        Bytes file;
        int rc;
        std::string message;
    } cases[] = {
        {"png", png_with(iccp), 1, ""},
        {"png iccp after idat", png_with(iccp, true), 0, ""},
        {"png broken header", png_with(Bytes("sRGB\0\1", 6) + zlib_of(profile)), -1,
         "icc: a PNG iCCP chunk with a broken header"},
        {"png empty name", png_with(Bytes("\0\0", 2) + zlib_of(profile)), -1, "broken header"},
        {"png not a profile", png_with(Bytes("x\0\0", 3) + zlib_of(not_profile)), -1,
         "icc: a PNG iCCP chunk that does not inflate to a profile"},
        {"png truncated stream", png_with(Bytes("x\0\0", 3) + zlib_of(profile).substr(0, 100)), -1,
         "does not inflate to a profile"},
        {"webp", vp8x_iccp, 1, ""},
        {"webp simple", webp_with({{"VP8 ", "data"}, {"ICCP", profile}}), 0, ""},
        {"webp bad profile", webp_with({{"ICCP", not_profile}}), -1,
         "icc: an embedded profile of 5000 bytes is not a valid profile"},
        {"tiff undefined", tiff_with(profile, 7), 1, ""},
        {"tiff byte", tiff_with(profile, 1), 1, ""},
        {"other", Bytes("GIF89a-------"), 0, ""},
    };
    for (auto &c : cases) {
        for (auto get : {from_buffer, from_file}) {
            LogCapture cap(7);
            Result r = get(c.file);
            EXPECT_EQ(r.rc, c.rc) << c.what;
            if (c.rc == 1) {
                EXPECT_TRUE(r.icc == profile) << c.what;
            }
            if (!c.message.empty()) {
                EXPECT_TRUE(cap.contains(c.message)) << c.what << ": " << cap.text();
            }
        }
    }
    // A profile tag of type ASCII: the file reader refuses it.
    LogCapture cap(7);
    EXPECT_EQ(from_file(tiff_with(profile, 2)).rc, -1);
    EXPECT_TRUE(cap.contains("icc: the TIFF's profile tag does not hold a profile"));
    // The buffer reader reports the same tag as no profile instead of an error, so the two entry
    // points are not interchangeable here.
    EXPECT_EQ(from_buffer(tiff_with(profile, 2)).rc, 0);
    // Truncated PNG: the buffer may hold the profile further on.
    EXPECT_EQ(from_buffer(png_with(iccp).substr(0, 60)).rc, 0);

    cap.clear();
    uint8_t *icc;
    size_t len;
    EXPECT_EQ(orv_icc_from_buffer(nullptr, 10, &icc, &len), -1);
    EXPECT_TRUE(cap.contains("if( !(data) ) assert"));
    EXPECT_EQ(orv_icc_from_file("/nonexistent/file.jpg", &icc, &len), -1);
}

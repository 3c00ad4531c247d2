/*
 * Checks SHA-256 in its one-shot, streaming, file and hex forms, and holds them to one shared
 * table of digests. Messages are rebuilt from their length alone, so the table stores a length and
 * a digest, and the results are compared as hex text. The streaming form follows init, updates,
 * then final, with a fresh context for each run. The file test picks table rows by index, so the
 * order of the rows matters.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "orv_sha256.h"

namespace {

// n bytes of "abc...zabc...", the messages the reference digests were made from.
std::string message(size_t n)
{
    // Creates n zero bytes first, so length 0 gives an empty string and the loop does not run.
    std::string m(n, 0);
    for (size_t k = 0; k < n; k++)
        m[k] = (char)('a' + k % 26);
    return m;
}

std::string hex_of(const uint8_t digest[32])
{
    // 64 hex digits plus the terminator, which the conversion to std::string relies on.
    char hex[65];
    orv_sha256_hex(digest, hex);
    return hex;
}

// Digests from coreutils' sha256sum of message(n).
const struct {
    // The lengths sit around the 64-byte block: 55 bytes plus the 0x80 marker and the 8-byte bit
    // count fill one block exactly, 56 spills into a second, and 119 is 64 + 55. Rows 0 and 8 are
    // used by index in the tests below, so new rows belong at the end.
    size_t length;
    const char *digest;
} reference[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {55, "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
    {56, "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
    {63, "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
    {64, "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
    {65, "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
    {119, "faef67da856d6fd9c8d12f9ed0a4fefd3cf0ce085ab43e2907418d457e3c354b"},
    {1000000, "1fa51eae26c4db865aca1af630e5fa892611eb6dad42accaf4e9c8745f7177bf"},
};

} // namespace

TEST(OrvSha256, OneShotAndStreamingMatchTheReference)
{
    for (const auto &r : reference) {
        std::string m = message(r.length);
        uint8_t digest[32];
        orv_sha256(m.data(), m.size(), digest);
        EXPECT_EQ(hex_of(digest), r.digest) << r.length;

        // Uneven pieces cross every block boundary differently.
        for (size_t piece : {1, 7, 63, 64, 65, 4096}) {
            ORV_SHA256_CTX ctx;
            orv_sha256_init(&ctx);
            // For the empty message this loop makes no call, so the digest comes from init, one
            // zero-length update and final.
            for (size_t at = 0; at < m.size(); at += piece)
                orv_sha256_update(&ctx, m.data() + at, std::min(piece, m.size() - at));
            orv_sha256_update(&ctx, m.data(), 0); // empty updates change nothing
            uint8_t streamed[32];
            orv_sha256_final(&ctx, streamed);
            EXPECT_EQ(hex_of(streamed), r.digest) << r.length << " in pieces of " << piece;
        }
    }
    uint8_t digest[32];
    orv_sha256(nullptr, 5, digest); // null bytes: the empty message
    EXPECT_EQ(hex_of(digest), reference[0].digest);

    // FIPS 180-4's long test message: one million "a".
    std::string a(1000000, 'a');
    orv_sha256(a.data(), a.size(), digest);
    EXPECT_EQ(hex_of(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(OrvSha256, FileDigest)
{
    // A writable array, since mkstemp puts the real name in place of the X characters.
    char path[] = "/tmp/orv_sha.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    uint8_t digest[32];
    // The file exists but has no bytes yet, so the digest must be that of the empty message.
    ASSERT_EQ(orv_sha256_file(path, digest), 0);
    EXPECT_EQ(hex_of(digest), reference[0].digest);

    // Larger than one read piece, and not a multiple of it.
    std::string m = message(1000000);
    ASSERT_EQ(write(fd, m.data(), m.size()), (ssize_t)m.size());
    close(fd);
    ASSERT_EQ(orv_sha256_file(path, digest), 0);
    EXPECT_EQ(hex_of(digest), reference[8].digest);
    unlink(path);

    // The file is gone by now. The fill pattern shows whether a failed call writes to the digest.
    memset(digest, 0x5a, sizeof digest);
    EXPECT_EQ(orv_sha256_file(path, digest), -1);
    for (uint8_t b : digest)
        ASSERT_EQ(b, 0x5a); // untouched
    EXPECT_EQ(orv_sha256_file(nullptr, digest), -1);
    EXPECT_EQ(orv_sha256_file("/", digest), -1); // a read error
}

TEST(OrvSha256, HexFormKeepsLeadingZeros)
{
    uint8_t digest[32] = {0x0a, 0xff, 0x00, 0x10};
    // One byte more than the 65 needed, so a write past the terminator would change the last 'x'.
    char hex[66];
    memset(hex, 'x', sizeof hex);
    orv_sha256_hex(digest, hex);
    EXPECT_EQ(std::string(hex, 8), "0aff0010");
    EXPECT_EQ(hex[64], 0);
    EXPECT_EQ(hex[65], 'x');
    EXPECT_EQ(std::string(hex).size(), 64u);
}

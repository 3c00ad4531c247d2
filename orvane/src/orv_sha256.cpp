/* SHA-256 as FIPS 180-4 defines it; the digest is big-endian. */
#include "orv_sha256.h"
#include "orv_files.h"

#include <stdio.h>
#include <string.h>

#include <new>

namespace {

// Bytes enter through orv_sha256_update, which hands full 64-byte blocks to _sha256_block and
// keeps the remainder in the context; orv_sha256_final pads that remainder, hashes it and writes
// the digest out. A context needs orv_sha256_init first, and again after a final before it can
// take another message. Between calls block_len stays below 64, which the padding relies on. The
// one-shot and whole-file forms drive the same three calls.
const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1..31, since n = 0 would shift by 32, which is undefined; the calls here use
// constants from 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

} // namespace

void _sha256_block(ORV_SHA256_CTX *ctx, const uint8_t block[64])
{
    uint32_t w[64];
    // Words are assembled byte by byte as big-endian, so the result does not depend on the host's
    // byte order.
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
               (uint32_t)block[4 * i + 2] << 8 | (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    // Each round shifts the eight working words one place, so the assignments must run from h down
    // to a or an old value would be lost.
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

void orv_sha256_init(ORV_SHA256_CTX *ctx)
{
    if (!ctx)
        return;
    static const uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, H0, sizeof H0);
    ctx->total = 0;
    memset(ctx->block, 0, sizeof ctx->block);
    ctx->block_len = 0;
}

void orv_sha256_update(ORV_SHA256_CTX *ctx, const void *data, size_t length)
{
    if (!ctx || !data || length == 0)
        return;
    const uint8_t *p = (const uint8_t *)data;
    ctx->total += length;
    // Held bytes precede the new ones: with 60 held and 10 arriving, 4 complete the block and the
    // other 6 are stored at the end.
    if (ctx->block_len > 0) {
        size_t take = 64 - ctx->block_len;
        if (take > length)
            take = length;
        memcpy(ctx->block + ctx->block_len, p, take);
        ctx->block_len += take;
        p += take;
        length -= take;
        if (ctx->block_len < 64)
            return;
        _sha256_block(ctx, ctx->block);
        ctx->block_len = 0;
    }
    for (; length >= 64; p += 64, length -= 64)
        _sha256_block(ctx, p);
    memcpy(ctx->block, p, length);
    ctx->block_len = length;
}

void orv_sha256_final(ORV_SHA256_CTX *ctx, uint8_t out[32])
{
    if (!ctx || !out)
        return;
    uint64_t bits = ctx->total * 8;
    ctx->block[ctx->block_len++] = 0x80;
    // The length field takes the last 8 bytes, so the marker must end by byte 56. A tail of 55
    // bytes fits in one block; 56 bytes make block_len 57 and need a second one.
    if (ctx->block_len > 56) {
        memset(ctx->block + ctx->block_len, 0, 64 - ctx->block_len);
        _sha256_block(ctx, ctx->block);
        ctx->block_len = 0;
    }
    memset(ctx->block + ctx->block_len, 0, 56 - ctx->block_len);
    for (int i = 0; i < 8; i++)
        ctx->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    _sha256_block(ctx, ctx->block);
    ctx->block_len = 0;
    for (int i = 0; i < 8; i++) {
        out[4 * i] = (uint8_t)(ctx->state[i] >> 24);
        out[4 * i + 1] = (uint8_t)(ctx->state[i] >> 16);
        out[4 * i + 2] = (uint8_t)(ctx->state[i] >> 8);
        out[4 * i + 3] = (uint8_t)ctx->state[i];
    }
}

// The update ignores NULL data or a zero length, so such a call gives the digest of the empty
// message.
void orv_sha256(const void *data, size_t length, uint8_t out[32])
{
    if (!out)
        return;
    ORV_SHA256_CTX ctx;
    orv_sha256_init(&ctx);
    orv_sha256_update(&ctx, data, length);
    orv_sha256_final(&ctx, out);
}

int orv_sha256_file(const char *path, uint8_t out[32])
{
    if (!path || !out)
        return -1;
    FILE *in = orv_file_fopen_regular(path);
    if (!in)
        return -1;
    ORV_SHA256_CTX ctx;
    orv_sha256_init(&ctx);
    static const size_t piece = 65536;
    uint8_t *buf = new (std::nothrow) uint8_t[piece];
    if (!buf) {
        fclose(in);
        return -1;
    }
    size_t got;
    // A short read ends the loop, at end of file or on an error, and ferror tells the two apart. A
    // file of exactly 65536 bytes takes one more read of 0 bytes, which update ignores.
    do {
        got = fread(buf, 1, piece, in);
        orv_sha256_update(&ctx, buf, got);
    } while (got == piece);
    int failed = ferror(in);
    delete[] buf;
    fclose(in);
    if (failed)
        return -1;
    orv_sha256_final(&ctx, out);
    return 0;
}

void orv_sha256_hex(const uint8_t digest[32], char out[65])
{
    if (!digest || !out)
        return;
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[64] = 0;
}

/* SHA-256 (FIPS 180-4): streaming, one-shot, whole file and hex form. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ORV_SHA256_CTX {
    uint32_t state[8];
    uint64_t total;
    uint8_t block[64];
    uint64_t block_len;
} ORV_SHA256_CTX;

void orv_sha256_init(ORV_SHA256_CTX *ctx);
void orv_sha256_update(ORV_SHA256_CTX *ctx, const void *data, size_t length);
void orv_sha256_final(ORV_SHA256_CTX *ctx, uint8_t out[32]);
void orv_sha256(const void *data, size_t length, uint8_t out[32]);
/* 0 with the digest of the file's content, -1 (output untouched) on failure. */
int orv_sha256_file(const char *path, uint8_t out[32]);
/* 64 lower-case hex digits and a NUL. */
void orv_sha256_hex(const uint8_t digest[32], char out[65]);
void _sha256_block(ORV_SHA256_CTX *ctx, const uint8_t block[64]);

#ifdef __cplusplus
}
#endif

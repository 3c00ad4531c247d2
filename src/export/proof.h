/* The view transform and soft proofing: what the screen shows of an 8-bit
   sRGB picture through the monitor's profile and, when proofing, through an
   output device's profile, with the colours that device cannot reach
   painted magenta.

   Little CMS is called only while opening: the transform is sampled into a
   33 x 33 x 33 table and, for the gamut warning, a bit per 8-bit colour.
   Applying it is integer table work that any number of threads may do at
   once on the same PROOF. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PROOF_GRID 33
#define PROOF_TABLE_BYTES (PROOF_GRID * PROOF_GRID * PROOF_GRID * 3)
#define PROOF_MASK_BYTES (1u << 21) /* one bit per colour of 2^24 */
#define PROOF_NAME_SIZE 128

typedef struct PROOF {
    /* entry (i, j, k) at i + 33 j + 1089 k holds the transform of
       (g(i), g(j), g(k)), g(n) = (n * 255 + 16) / 32 */
    unsigned char *table;
    /* bit (index & 7) of byte index / 8, index = b * 65536 + g * 256 + r;
       null without the gamut warning */
    unsigned char *mask;
    char name[PROOF_NAME_SIZE];
} PROOF;

/* Any non-zero is on; read only by transforms opened afterwards. */
void proof_set_bpc(int on);
int proof_available(void);
/* proof_path null or empty: a plain view transform, which needs monitor
   bytes. monitor null: an sRGB monitor. intent 1 relative colorimetric,
   anything else perceptual. Null on failure with the reason in `error`. */
PROOF *proof_open_display(const char *proof_path, const void *monitor, size_t monitor_size, int intent,
                          int gamut_warning, char *error, size_t error_size);
PROOF *proof_open(const char *proof_path, int intent, int gamut_warning, char *error, size_t error_size);
/* In place on R, G, B, A pixels; alpha is left alone. Rows start `pitch`
   bytes apart, which may be negative (a bitmap stored bottom-up). */
void proof_apply(const PROOF *proof, unsigned char *pixels, int width, int height, int pitch);
const char *proof_name(const PROOF *proof);
void proof_close(PROOF **proof);

#ifdef __cplusplus
}
#endif

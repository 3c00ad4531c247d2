/* The view transform: Little CMS samples it once, the pixels go through
   integer trilinear interpolation of the table afterwards. */
#include "export/proof.h"

#include <errno.h>
#include <lcms2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/vrel_platform.h"
#include "orv_log.h"
#include "orv_str.h"
#include "orv_thread_pool.h"

namespace {

// Opening resolves the profiles, builds one or two Little CMS transforms, samples them into the
// table and the optional mask of a PROOF, and lets go of everything else. From then on proof_apply
// reads just those two buffers, testing the mask before it interpolates. The black point switch is
// shared state, read once per opening, so a PROOF already open keeps the setting it was built
// with. Work over colours and rows is split on the thread pool, with bands that never write the
// same bytes.
std::atomic<int> use_bpc{0};

constexpr int PLANE = 65536; /* colours of one blue plane */

// The format must hold exactly one %s, which takes `arg`. A null buffer or a zero size drops the
// message, and a long one is cut to fit.
void set_error(char *error, size_t error_size, const char *format, const char *arg)
{
    if (error && error_size)
        snprintf(error, error_size, format, arg);
}

const char *base_name(const char *path)
{
    const char *name = vrel_platform_basename(path);
    return name ? name : "";
}

/* A file's name, cut between characters, and what is wrong with it. */
void set_file_error(char *error, size_t error_size, const char *path, const char *what)
{
    const char *name = base_name(path);
    if (error && error_size)
        snprintf(error, error_size, "%.*s %s", orv_str_utf8_cut(name, 100), name, what);
}

/* The two transforms and the profiles of one opening; closed on every road out. */
struct Opening {
    // Null means nothing to release, so an early return is correct however far the opening got.
    cmsHPROFILE proof = nullptr;
    cmsHPROFILE monitor = nullptr;
    cmsHPROFILE srgb = nullptr;
    cmsHTRANSFORM main = nullptr;
    cmsHTRANSFORM gamut = nullptr;

    // Runs once by hand, before the sampling, and again from the destructor; nulling the handles
    // makes the second run do nothing.
    void close_profiles()
    {
        for (cmsHPROFILE *p : {&proof, &monitor, &srgb})
            if (*p) {
                cmsCloseProfile(*p);
                *p = nullptr;
            }
    }
    ~Opening()
    {
        if (main)
            cmsDeleteTransform(main);
        if (gamut)
            cmsDeleteTransform(gamut);
        close_profiles();
    }
};

/* 0 with the table filled, -1 without memory for the grid. */
int fill_table(cmsHTRANSFORM main, unsigned char *table)
{
    unsigned char *grid = static_cast<unsigned char *>(malloc(PROOF_TABLE_BYTES));
    if (!grid)
        return -1;
    unsigned char *e = grid;
    // Red runs fastest and blue slowest. apply_rows computes its table offsets from this order, so
    // the two must change together.
    for (int k = 0; k < PROOF_GRID; k++)
        for (int j = 0; j < PROOF_GRID; j++)
            for (int i = 0; i < PROOF_GRID; i++, e += 3) {
                // Spreads 0..255 over 33 points, rounded to nearest: i = 0 gives 0, 1 gives 8, 16
                // gives 128 and 32 gives 8176 / 32 = 255, so both ends are hit exactly.
                e[0] = (unsigned char)((i * 255 + 16) / 32);
                e[1] = (unsigned char)((j * 255 + 16) / 32);
                e[2] = (unsigned char)((k * 255 + 16) / 32);
            }
    // The size is a count of pixels, not bytes: 35937 of them.
    cmsDoTransform(main, grid, table, PROOF_GRID * PROOF_GRID * PROOF_GRID);
    free(grid);
    return 0;
}

// Shared by all bands. `failed` goes from 0 to 1 and never back, so one band without memory fails
// the whole opening.
struct MaskJob {
    cmsHTRANSFORM main;
    cmsHTRANSFORM gamut;
    unsigned char *mask;
    std::atomic<int> failed{0};
};

/* Blue planes [first, end): a colour the gamut check paints magenta is out
   of gamut unless the main transform paints it magenta too. */
void mask_planes(uint64_t first, uint64_t end, void *user)
{
    // A blue plane covers 65536 / 8 = 8192 whole mask bytes, so bands of different planes never
    // share a byte and the plain |= below needs no lock.
    MaskJob *job = static_cast<MaskJob *>(user);
    unsigned char *in = static_cast<unsigned char *>(malloc(3 * PLANE));
    unsigned char *checked = static_cast<unsigned char *>(malloc(3 * PLANE));
    unsigned char *again = static_cast<unsigned char *>(malloc(3 * PLANE));
    static_assert(3 * PLANE == 196608);
    if (!in || !checked || !again) {
        job->failed.store(1);
        free(in);
        free(checked);
        free(again);
        return;
    }
    for (uint64_t b = first; b < end; b++) {
        for (int i = 0; i < PLANE; i++) {
            // Refilled for each plane, because gathering the candidates overwrites the front of
            // `in`. The low byte of i is red and the high byte green.
            in[3 * i] = (unsigned char)(i & 255);
            in[3 * i + 1] = (unsigned char)(i >> 8);
            in[3 * i + 2] = (unsigned char)b;
        }
        cmsDoTransform(job->gamut, in, checked, PLANE);
        // Gather the candidates at the front of `in`, keeping their (r, g) in
        // the two first bytes.
        int count = 0;
        for (int i = 0; i < PLANE; i++) {
            const unsigned char *o = checked + 3 * i;
            // The alarm colour set at opening, 65535, 0, 65535, comes out as 255, 0, 255 in 8
            // bits.
            if (o[0] == 255 && o[1] == 0 && o[2] == 255) {
                in[3 * count] = (unsigned char)(i & 255);
                in[3 * count + 1] = (unsigned char)(i >> 8);
                in[3 * count + 2] = (unsigned char)b;
                count++;
            }
        }
        if (count == 0)
            continue;
        cmsDoTransform(job->main, in, again, (cmsUInt32Number)count);
        for (int n = 0; n < count; n++) {
            const unsigned char *o = again + 3 * n;
            // Without the gamut check this colour comes out magenta as well, so the paint proves
            // nothing and the bit stays clear.
            if (o[0] == 255 && o[1] == 0 && o[2] == 255)
                continue;
            // The index apply_rows uses: r = 3, g = 2, b = 1 gives 65536 + 512 + 3 = 66051, which
            // is bit 3 of byte 8256.
            uint32_t index = (uint32_t)b * 65536u + (uint32_t)in[3 * n + 1] * 256u + in[3 * n];
            job->mask[index >> 3] |= (unsigned char)(1u << (index & 7));
        }
    }
    free(in);
    free(checked);
    free(again);
}

// The profile's own description wins; the fallback serves a null profile or an empty description.
// The cut at 127 leaves room for the terminator.
void name_from(cmsHPROFILE profile, char *name, const char *fallback)
{
    char text[PROOF_NAME_SIZE] = "";
    if (profile)
        cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    text[sizeof text - 1] = '\0';
    const char *shown = text[0] ? text : fallback;
    snprintf(name, PROOF_NAME_SIZE, "%.*s", orv_str_utf8_cut(shown, 127), shown);
}

// Also takes a half-built PROOF from a failed opening, since free accepts null.
void free_proof(PROOF *p)
{
    if (!p)
        return;
    free(p->table);
    free(p->mask);
    free(p);
}

/* Where a row starts, whichever way the rows run. */
inline unsigned char *row_at(unsigned char *pixels, int pitch, int y)
{
    // The offset is widened before multiplying, so a large picture does not overflow int and a
    // negative pitch steps back from row 0.
    return pixels + (ptrdiff_t)pitch * y;
}

struct ApplyJob {
    const PROOF *proof;
    unsigned char *pixels;
    int width;
    int pitch;
};

/* Cell and weight (in 1/256) of a channel value; 255 reads the last cell whole. */
struct Axis {
    uint8_t cell[256];
    uint16_t weight[256];
    Axis()
    {
        for (int v = 0; v < 256; v++) {
            // Position in 1/256 of a cell, 32 cells across. v = 128 gives q = 4112, so cell 16
            // with weight 16.
            int q = v * 8192 / 255;
            int c = q / 256, w = q % 256;
            // v = 255 gives q = 8192, cell 32, whose upper neighbour would lie past the table.
            // Cell 31 with weight 256 reads the same last entry; that weight is why the type is 16
            // bits wide.
            if (c == 32) {
                c = 31;
                w = 256;
            }
            cell[v] = (uint8_t)c;
            weight[v] = (uint16_t)w;
        }
    }
};
const Axis axis;

/* The steps of the trilinear formula written as sums of non-negative terms
   (a * 256 + w * (b - a) = a * (256 - w) + b * w), which keeps the whole
   sum within 32 unsigned bits: at most 255 * 2^24 + 2^23. */
inline unsigned lerp_channel(const unsigned char *e, int c, unsigned wr, unsigned wg, unsigned wb)
{
    // Byte steps to the next green entry (99) and the next blue entry (3267); the next red one is
    // 3 bytes on.
    constexpr int G = 3 * PROOF_GRID, B = 3 * PROOF_GRID * PROOF_GRID;
    unsigned vr = 256 - wr, vg = 256 - wg, vb = 256 - wb;
    // Red is blended first, along four edges of the cell; in the names the first digit is the
    // green side and the second the blue side.
    unsigned t00 = e[c] * vr + e[3 + c] * wr;
    unsigned t10 = e[G + c] * vr + e[G + 3 + c] * wr;
    unsigned t01 = e[B + c] * vr + e[B + 3 + c] * wr;
    unsigned t11 = e[B + G + c] * vr + e[B + G + 3 + c] * wr;
    unsigned u0 = t00 * vg + t10 * wg;
    unsigned u1 = t01 * vg + t11 * wg;
    // Three weights of 8 bits each scale the sum by 2^24, and 2^23 rounds it: a cell whose corners
    // all hold 200 returns 200.
    unsigned v = (u0 * vb + u1 * wb + (1u << 23)) >> 24;
    return v > 255 ? 255 : v;
}

void apply_rows(uint64_t first, uint64_t end, void *user)
{
    const ApplyJob *job = static_cast<const ApplyJob *>(user);
    const unsigned char *table = job->proof->table;
    const unsigned char *mask = job->proof->mask;
    for (uint64_t y = first; y < end; y++) {
        unsigned char *p = row_at(job->pixels, job->pitch, (int)y);
        for (int x = 0; x < job->width; x++, p += 4) {
            // The colour is read before any channel is written, because the result replaces it in
            // place and all three outputs need all three inputs.
            int r = p[0], g = p[1], b = p[2];
            if (mask) {
                uint32_t index = (uint32_t)b << 16 | (uint32_t)g << 8 | (uint32_t)r;
                if (mask[index >> 3] >> (index & 7) & 1) {
                    p[0] = 255;
                    p[1] = 0;
                    p[2] = 255;
                    continue;
                }
            }
            // The cell's lowest corner; lerp_channel reaches the other seven from here.
            const unsigned char *e =
                table + 3 * (axis.cell[r] + PROOF_GRID * axis.cell[g] + PROOF_GRID * PROOF_GRID * axis.cell[b]);
            unsigned wr = axis.weight[r], wg = axis.weight[g], wb = axis.weight[b];
            p[0] = (unsigned char)lerp_channel(e, 0, wr, wg, wb);
            p[1] = (unsigned char)lerp_channel(e, 1, wr, wg, wb);
            p[2] = (unsigned char)lerp_channel(e, 2, wr, wg, wb);
        }
    }
}

} // namespace

extern "C" void proof_set_bpc(int on)
{
    use_bpc.store(on ? 1 : 0, std::memory_order_release);
}

extern "C" int proof_available(void)
{
    return 1;
}

// The caller owns the result and releases it with proof_close. `error` is emptied first, so after
// success it holds an empty string.
extern "C" PROOF *proof_open_display(const char *proof_path, const void *monitor, size_t monitor_size, int intent,
                                     int gamut_warning, char *error, size_t error_size)
{
    if (error && error_size)
        error[0] = '\0';
    bool proofing = proof_path && proof_path[0];
    cmsUInt32Number bpc = use_bpc.load(std::memory_order_acquire) ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    // Turns off the transform's one-pixel cache; mask_planes runs the same transforms from several
    // threads at once.
    cmsUInt32Number flags = cmsFLAGS_NOCACHE | bpc;
    Opening o;
    if (proofing) {
        o.proof = cmsOpenProfileFromFile(proof_path, "r");
        struct stat st;
        // stat is asked only after the open failed, and just to tell a missing file from an
        // unreadable one; errno is read straight after it.
        if (!o.proof && stat(proof_path, &st) != 0 && errno == ENOENT) {
            set_file_error(error, error_size, proof_path, "was not found");
            return nullptr;
        }
        if (!o.proof) {
            set_file_error(error, error_size, proof_path, "is not an ICC profile this can read");
            return nullptr;
        }
        // Without this flag Little CMS ignores the proof profile and builds a plain transform.
        flags |= cmsFLAGS_SOFTPROOFING;
    } else {
        if (!monitor) {
            set_error(error, error_size, "%s", "no proof profile is set");
            return nullptr;
        }
        // With no output device there is no gamut to leave; the later tests of gamut_warning rely
        // on this being 0.
        gamut_warning = 0;
    }
    if (monitor) {
        o.monitor = cmsOpenProfileFromMem(monitor, (cmsUInt32Number)monitor_size);
        // Pixels are written as three 8-bit RGB channels, so a profile of another colour space is
        // refused here.
        if (!o.monitor || cmsGetColorSpace(o.monitor) != cmsSigRgbData) {
            set_error(error, error_size, "%s", "the monitor profile is not an RGB ICC profile this can read");
            return nullptr;
        }
    }
    o.srgb = cmsCreate_sRGBProfile();
    PROOF *proof = nullptr;
    if (o.srgb)
        ORV_CALLOC(proof, 1, PROOF);
    PROOF *p = proof;
    if (!p) {
        set_error(error, error_size, "%s", "out of memory");
        return nullptr;
    }
    cmsHPROFILE target = o.monitor ? o.monitor : o.srgb;
    if (proofing) {
        int rendering = intent == 1 ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
        // The chosen intent governs the step from sRGB to the device; the step on to the screen is
        // relative colorimetric in both cases.
        o.main = cmsCreateProofingTransform(o.srgb, TYPE_RGB_8, target, TYPE_RGB_8, o.proof, rendering,
                                            INTENT_RELATIVE_COLORIMETRIC, flags);
        if (o.main && gamut_warning) {
            cmsUInt16Number alarm[cmsMAXCHANNELS] = {65535, 0, 65535};
            cmsSetAlarmCodes(alarm);
            // Same arguments as the main transform plus the gamut check, so comparing the two
            // outputs isolates the painted colours.
            o.gamut = cmsCreateProofingTransform(o.srgb, TYPE_RGB_8, target, TYPE_RGB_8, o.proof, rendering,
                                                 INTENT_RELATIVE_COLORIMETRIC, flags | cmsFLAGS_GAMUTCHECK);
        }
    } else {
        o.main = cmsCreateTransform(o.srgb, TYPE_RGB_8, target, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    }
    bool usable = o.main && (!gamut_warning || o.gamut);
    if (usable) {
        p->table = static_cast<unsigned char *>(malloc(PROOF_TABLE_BYTES));
        // Zeroed because mask_planes only sets bits; a clear bit means the colour is within the
        // gamut.
        if (gamut_warning)
            p->mask = static_cast<unsigned char *>(calloc(PROOF_MASK_BYTES, 1));
        usable = p->table && (!gamut_warning || p->mask);
    }
    // Has to come before the profiles are closed, as the description is read from them.
    if (proofing)
        name_from(o.proof, p->name, base_name(proof_path));
    else
        name_from(o.monitor, p->name, "the monitor's profile");
    // Finished transforms no longer need their profiles.
    o.close_profiles();
    if (usable) {
        usable = fill_table(o.main, p->table) == 0;
        if (usable && gamut_warning) {
            MaskJob job{o.main, o.gamut, p->mask};
            orv_parallel_for(0, 256, 8, mask_planes, &job);
            usable = !job.failed.load();
        }
    }
    if (!usable) {
        free_proof(p);
        if (proofing)
            set_file_error(error, error_size, proof_path, "cannot be used for the view");
        else
            set_error(error, error_size, "%s", "the monitor profile");
        return nullptr;
    }
    orv_log(LOG_NOTICE, "view transform: %s%s%s%s", p->name,
            proofing ? (intent == 1 ? ", relative colorimetric" : ", perceptual") : "",
            p->mask ? ", gamut warning" : "", monitor ? ", to the monitor's profile" : "");
    return p;
}

// Always aims at an sRGB screen, so an empty path fails here instead of giving a plain view
// transform.
extern "C" PROOF *proof_open(const char *proof_path, int intent, int gamut_warning, char *error, size_t error_size)
{
    return proof_open_display(proof_path, nullptr, 0, intent, gamut_warning, error, error_size);
}

extern "C" void proof_apply(const PROOF *proof, unsigned char *pixels, int width, int height, int pitch)
{
    if (!proof || !proof->table || !pixels || width <= 0 || height <= 0)
        return;
    ApplyJob job{proof, pixels, width, pitch};
    orv_parallel_for(0, (uint64_t)height, 16, apply_rows, &job);
}

extern "C" const char *proof_name(const PROOF *proof)
{
    return proof ? proof->name : "";
}

// Nulls the caller's pointer, so closing twice does nothing. No proof_apply may still be running
// on it.
extern "C" void proof_close(PROOF **proof)
{
    if (!proof || !*proof)
        return;
    free_proof(*proof);
    *proof = nullptr;
}

// The frames, stacks and measures of bench/peers.sh's deep-sky and focus
// rows, so that ours and the peers work on the same files:
//
//   peers_tool sky DIR COUNT        RGGB 16-bit FITS lights of 6000 x 4000
//   peers_tool focus DIR COUNT      16-bit TIFF frames of 3000 x 2000
//   peers_tool stack deep|focus FILE...   our stack entry point, whole
//   peers_tool measure FILE         stars found and background noise
//
// The lights share one star field, each dithered by a few pixels and turned
// by a few hundredths of a degree; a disc around the centre is kept free of
// stars so that the noise of any result is measured on sky alone.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "export/export_settings.h"
#include "export/export_write.h"
#include "pipe/pipe_image.h"
#include "raw/img_fits.h"
#include "stack/stack_run.h"
#include "stack/stack_stars.h"

namespace {

const unsigned SKY_W = 6000, SKY_H = 4000, FOCUS_W = 3000, FOCUS_H = 2000;
const double SKY_LEVEL = 1000, SKY_NOISE = 24, STAR_SIGMA = 1.5;
const int QUIET_RADIUS = 400, PATCH = 200; // star-free disc, measured square's half side

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    double uniform() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Irwin-Hall of four: near enough to a normal deviate for sensor noise.
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508; }
};

struct Star {
    double x, y, flux;
};

std::vector<Star> star_field()
{
    std::vector<Star> stars;
    Rng r(42);
    while (stars.size() < 3000) {
        const double x = 30 + r.uniform() * (SKY_W - 60), y = 30 + r.uniform() * (SKY_H - 60);
        if (hypot(x - SKY_W / 2.0, y - SKY_H / 2.0) < QUIET_RADIUS)
            continue;
        // Few bright stars, many faint ones, as a real field.
        stars.push_back({x, y, 800.0 * pow(r.uniform() + 0.002, -1.2)});
    }
    return stars;
}

bool write_fits16(const std::string &path, const std::vector<uint16_t> &v, unsigned w, unsigned h)
{
    std::string head;
    auto card = [&](const char *text) {
        char c[81];
        snprintf(c, sizeof c, "%-80s", text);
        head += c;
    };
    char line[81];
    card("SIMPLE  =                    T");
    card("BITPIX  =                   16");
    card("NAXIS   =                    2");
    snprintf(line, sizeof line, "NAXIS1  = %20u", w);
    card(line);
    snprintf(line, sizeof line, "NAXIS2  = %20u", h);
    card(line);
    card("BZERO   =                32768");
    card("BSCALE  =                    1");
    card("BAYERPAT= 'RGGB    '");
    card("EXPTIME =                 60.0");
    card("END");
    head.resize((head.size() + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK, ' ');
    std::vector<unsigned char> data(((size_t)w * h * 2 + FITS_BLOCK - 1) / FITS_BLOCK * FITS_BLOCK, 0);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        const uint16_t s = (uint16_t)(v[i] - 32768); // two's complement of value - BZERO
        data[2 * i] = (unsigned char)(s >> 8);
        data[2 * i + 1] = (unsigned char)s;
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() && fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// Light k: sky with noise, the field moved by the frame's dither and turn.
bool write_light(const std::string &path, const std::vector<Star> &stars, int k)
{
    Rng r(1000 + k);
    const double dx = k ? (r.uniform() - 0.5) * 16 : 0, dy = k ? (r.uniform() - 0.5) * 16 : 0;
    const double a = (k % 5 - 2) * 0.03 * M_PI / 180, c = cos(a), s = sin(a);
    const double cx = SKY_W / 2.0, cy = SKY_H / 2.0;
    std::vector<float> sky((size_t)SKY_W * SKY_H);
    for (float &p : sky)
        p = (float)(SKY_LEVEL + SKY_NOISE * r.normal());
    const double two_s2 = 2 * STAR_SIGMA * STAR_SIGMA;
    for (const Star &st : stars) {
        const double x = c * (st.x - cx) - s * (st.y - cy) + cx + dx;
        const double y = s * (st.x - cx) + c * (st.y - cy) + cy + dy;
        const double peak = st.flux / (M_PI * two_s2);
        for (long Y = lround(y) - 6; Y <= lround(y) + 6; Y++)
            for (long X = lround(x) - 6; X <= lround(x) + 6; X++)
                if (X >= 0 && Y >= 0 && X < (long)SKY_W && Y < (long)SKY_H)
                    sky[(size_t)Y * SKY_W + X] += (float)(peak * exp(-((X - x) * (X - x) + (Y - y) * (Y - y)) / two_s2));
    }
    std::vector<uint16_t> v(sky.size());
    for (size_t i = 0; i < sky.size(); i++)
        v[i] = (uint16_t)std::clamp(lround(sky[i]), 0L, 65535L);
    return write_fits16(path, v, SKY_W, SKY_H);
}

// Runs make(k) for k < count on three threads; false when one failed.
template <class F> bool on_three_threads(int count, F make)
{
    std::vector<char> ok(count, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; t++)
        pool.emplace_back([&, t] {
            for (int k = t; k < count; k += 3)
                ok[k] = make(k);
        });
    for (auto &th : pool)
        th.join();
    return std::all_of(ok.begin(), ok.end(), [](char o) { return o; });
}

std::string numbered(const char *dir, const char *stem, int k, const char *ext)
{
    char name[64];
    snprintf(name, sizeof name, "/%s-%02d%s", stem, k + 1, ext);
    return std::string(dir) + name;
}

int make_sky(const char *dir, int count)
{
    const auto stars = star_field();
    return on_three_threads(count, [&](int k) { return write_light(numbered(dir, "light", k, ".fits"), stars, k); }) ? 0 : 1;
}

// Focus frame k of n: a scene of dots over a smooth ground, sharp in its own
// band of rows and blurred with the distance from it, moved by a pixel or two.
bool write_focus(const std::string &path, int k, int n)
{
    PIPE_IMAGE *img = pipe_image_new(FOCUS_W, FOCUS_H);
    if (!img)
        return false;
    const double dx = (k * 7 % 5) * 0.6, dy = (k * 3 % 5) * 0.6, band = (k + 0.5) / n;
    for (unsigned y = 0; y < FOCUS_H; y++) {
        const double sharp = std::max(0.0, 1 - fabs((double)y / FOCUS_H - band) * n);
        for (unsigned x = 0; x < FOCUS_W; x++) {
            const double X = x - dx, Y = y - dy;
            const double v = 0.35 + 0.15 * sin(X * 0.021 + Y * 0.013) + 0.08 * sharp * sin(X * 0.9) * cos(Y * 0.7);
            float *p = img->rgb + ((size_t)y * FOCUS_W + x) * 3;
            p[0] = (float)v;
            p[1] = (float)(v * 0.9);
            p[2] = (float)(v * 0.8);
        }
    }
    Rng r(77);
    for (int i = 0; i < 4000; i++) {
        const double x = r.uniform() * FOCUS_W + dx, y = r.uniform() * FOCUS_H + dy, bright = 0.2 + 0.4 * r.uniform();
        const double sigma = 0.8 + 4.0 * fabs(y / FOCUS_H - band), two_s2 = 2 * sigma * sigma;
        const long rad = lround(3 * sigma) + 1;
        for (long Y = lround(y) - rad; Y <= lround(y) + rad; Y++)
            for (long X = lround(x) - rad; X <= lround(x) + rad; X++)
                if (X >= 0 && Y >= 0 && X < (long)FOCUS_W && Y < (long)FOCUS_H) {
                    const float add = (float)(bright * 1.5 / sigma * exp(-((X - x) * (X - x) + (Y - y) * (Y - y)) / two_s2));
                    for (int c = 0; c < 3; c++)
                        img->rgb[((size_t)Y * FOCUS_W + X) * 3 + c] += add;
                }
    }
    for (float &m : img->wb_applied)
        m = 1.0f;
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.format = EXPORT_TIFF;
    s.bit_depth = 16;
    s.overwrite = 1;
    const int code = export_write_image(img, path.c_str(), &s, nullptr);
    pipe_image_free(&img);
    return code == EXPORT_OK;
}

int make_focus(const char *dir, int count)
{
    return on_three_threads(count, [&](int k) { return write_focus(numbered(dir, "focus", k, ".tif"), k, count); }) ? 0 : 1;
}

int stack(const char *mode, char **paths, size_t count)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = strcmp(mode, "deep") == 0 ? STACK_MODE_DEEP_SKY : STACK_MODE_FOCUS;
    char out[1024];
    size_t used = 0;
    const int code = stack_files(paths, count, &o, 0, nullptr, nullptr, nullptr, &used, out, sizeof out);
    if (code != STACK_OK) {
        fprintf(stderr, "stack: %s\n", stack_strerror(code));
        return 1;
    }
    printf("%s\n%zu frames\n", out, used);
    return 0;
}

// Stars above five deviations of the whole result, and the noise of the
// star-free patch at the centre as a robust sigma over its median level, so
// that results on different scales compare.
int measure(const char *path)
{
    int code = 0;
    PIPE_IMAGE *img = img_fits_read(path, &code);
    if (!img) {
        fprintf(stderr, "%s: not read (code %d)\n", path, code);
        return 1;
    }
    STACK_PLANE *luma = stack_luma(img);
    pipe_image_free(&img);
    if (!luma)
        return 1;
    STACK_STAR_LIST list = {};
    stack_stars_find(luma, 0, &list, 5);
    std::vector<float> patch;
    const long cx = luma->width / 2, cy = luma->height / 2;
    for (long y = cy - PATCH; y < cy + PATCH; y++)
        for (long x = cx - PATCH; x < cx + PATCH; x++)
            patch.push_back(luma->v[(size_t)y * luma->width + x]);
    auto median = [](std::vector<float> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    const float level = median(patch);
    std::vector<float> dev(patch.size());
    for (size_t i = 0; i < patch.size(); i++)
        dev[i] = fabsf(patch[i] - level);
    const double sigma = 1.4826 * median(dev);
    printf("%zu %.3g\n", list.count, level != 0 ? sigma / fabs(level) : 0.0);
    stack_stars_free(&list);
    stack_plane_free(&luma);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && strcmp(argv[1], "sky") == 0)
        return make_sky(argv[2], atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "focus") == 0)
        return make_focus(argv[2], atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "stack") == 0)
        return stack(argv[2], argv + 3, (size_t)(argc - 3));
    if (argc == 3 && strcmp(argv[1], "measure") == 0)
        return measure(argv[2]);
    fprintf(stderr, "usage: peers_tool sky|focus DIR COUNT | stack deep|focus FILE... | measure FILE\n");
    return 2;
}

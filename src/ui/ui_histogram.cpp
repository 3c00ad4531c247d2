/* The shown picture's histogram. The end bins collect every clipped pixel,
   so they are kept out of the peak that scales the drawing: one blown sky
   would otherwise flatten everything else into the floor. */
#include "ui/ui_histogram.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_primitives.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/app_state.h"
#include "orv_gui.h"
#include "pipe/pipe_output.h"

namespace {

struct Histogram {
    uint64_t bins[3][256];
    uint64_t clipped_black[3];
    uint64_t clipped_white[3];
    uint64_t peak;
    int valid;
};

Histogram hist;

static_assert(sizeof(PIPE_HISTOGRAM) == 774 * sizeof(uint64_t), "the histogram input is 774 counts");

} // namespace

extern "C" void ui_histogram_set(const uint64_t *values)
{
    memset(&hist, 0, sizeof hist);
    if (!values)
        return;
    memcpy(hist.bins, values, sizeof hist.bins);
    memcpy(hist.clipped_black, values + 768, sizeof hist.clipped_black);
    memcpy(hist.clipped_white, values + 771, sizeof hist.clipped_white);
    for (int c = 0; c < 3; c++)
        for (int i = 1; i <= 254; i++)
            hist.peak = std::max(hist.peak, hist.bins[c][i]);
    hist.valid = 1;
}

extern "C" void ui_histogram_update(const PIPE_IMAGE *image)
{
    PIPE_HISTOGRAM counts;
    if (!image || pipe_output_histogram(image, &counts) != 0) {
        ui_histogram_set(nullptr);
        return;
    }
    ui_histogram_set(&counts.bin[0][0]);
}

extern "C" void ui_histogram_clear(APP_STATE *app)
{
    memset(&hist, 0, sizeof hist);
    if (app && app->gui)
        orv_gui_mark_dirty(app->gui);
}

extern "C" uint64_t ui_histogram_bin(int channel, int index)
{
    if (channel < 0 || channel > 2 || index < 0 || index > 255)
        return 0;
    return hist.bins[channel][index];
}

extern "C" void ui_histogram_clipped(int channel, uint64_t *black, uint64_t *white)
{
    if (channel < 0 || channel > 2)
        return;
    if (black)
        *black = hist.clipped_black[channel];
    if (white)
        *white = hist.clipped_white[channel];
}

extern "C" uint64_t ui_histogram_peak(void)
{
    return hist.peak;
}

extern "C" int ui_histogram_valid(void)
{
    return hist.valid;
}

extern "C" void ui_histogram_draw(float x, float y, float w, float h, float alpha)
{
    if (!hist.valid || hist.peak == 0 || !(w > 0) || !(h > 0))
        return;
    const double peak = (double)hist.peak;
    // Each channel's 255 segments in one drawing call, as the one-pixel
    // lines al_draw_line makes (two triangles each): on a software renderer
    // a call costs far more than the pixels it covers.
    static std::vector<ALLEGRO_VERTEX> v;
    for (int c = 0; c < 3; c++) {
        ALLEGRO_COLOR colour = al_map_rgba_f(c == 0 ? alpha : 0, c == 1 ? alpha : 0, c == 2 ? alpha : 0, alpha);
        auto point_y = [&](int k) { return y + h - (float)std::min(1.0, (double)hist.bins[c][k] / peak) * h; };
        v.clear();
        auto corner = [&](float px, float py) { v.push_back(ALLEGRO_VERTEX{px, py, 0, 0, 0, colour}); };
        for (int i = 1; i <= 255; i++) {
            const float x1 = x + (i - 1) / 255.0f * w, y1 = point_y(i - 1), x2 = x + i / 255.0f * w, y2 = point_y(i);
            const float len = hypotf(x2 - x1, y2 - y1);
            if (!(len > 0.0f))
                continue;
            const float tx = 0.5f * (y2 - y1) / len, ty = -0.5f * (x2 - x1) / len;
            corner(x1 + tx, y1 + ty), corner(x1 - tx, y1 - ty), corner(x2 - tx, y2 - ty);
            corner(x1 + tx, y1 + ty), corner(x2 - tx, y2 - ty), corner(x2 + tx, y2 + ty);
        }
        if (!v.empty())
            al_draw_prim(v.data(), nullptr, nullptr, 0, (int)v.size(), ALLEGRO_PRIM_TRIANGLE_LIST);
    }
    // One row per channel; a bar at the left for clipped blacks, at the right for clipped whites.
    const float row = h / 3;
    for (int c = 0; c < 3; c++) {
        ALLEGRO_COLOR colour = al_map_rgba_f(c == 0 ? 0.9f : 0, c == 1 ? 0.9f : 0, c == 2 ? 0.9f : 0, 0.9f);
        float top = y + c * row + 1, bottom = y + (c + 1) * row - 1;
        if (hist.clipped_black[c])
            al_draw_filled_rectangle(x + 1, top, x + 4, bottom, colour);
        if (hist.clipped_white[c])
            al_draw_filled_rectangle(x + w - 4, top, x + w - 1, bottom, colour);
    }
}

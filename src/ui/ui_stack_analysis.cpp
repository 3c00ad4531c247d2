/* The image stack window's lucky-imaging analysis: starting and stopping the
   grading job, following its progress, taking its result, and drawing the
   curve of the grades and the reference with its alignment points.

   The job holds the addresses of the record's stop flag and progress; both
   sides go through jobs_cell_get/jobs_cell_set, so neither reads a torn or
   stale word.

   Sections: freeing; the analysis line and the points; starting; results;
   drawing; entry points. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "app/vrel_jobs_analyse.h"
#include "orv_log.h"
#include "orv_str.h"
#include "pipe/pipe_output.h"
#include "platform/vrel_platform.h"
#include "stack/stack_lucky_points.h"
#include "ui/ui_stack.h"
#include "ui/ui_stack_private.h"

namespace {

StackWindow &S = stack_w;
/* The whole percent the analysis line last showed; -1 for none. */
int last_percent = -1;

bool usable(const APP_STATE *state)
{
    return S.built && state && state->gui;
}

int slider_int(APP_STATE *state, int row)
{
    // Sliders hold floating-point values, so rounding keeps a setting such as 24.9999 from being
    // cut to 24.
    return (int)lround(orv_gui_slider_get_value(state->gui, S.ids.controls[row]));
}

} // namespace

/* ---- Freeing ------------------------------------------------------------- */

void stack_free_analysis(void)
{
    // Each pointer is cleared and each count zeroed along with its buffer, because the draw
    // callbacks test these fields to decide what to show, and a second call must find nothing left
    // to free.
    free(S.grades);
    S.grades = nullptr;
    free(S.curve);
    S.curve = nullptr;
    S.graded = 0;
    stack_plane_free(&S.plane);
    if (S.bitmap)
        al_destroy_bitmap(S.bitmap);
    S.bitmap = nullptr;
    free(S.points);
    S.points = nullptr;
    S.point_count = 0;
}

// Abandons a running job without waiting for it. The new serial makes its late result fail the
// comparison in ui_stack_handle_job, so running has to be cleared here: that result will no longer
// do it.
void stack_forget_job(void)
{
    if (S.running)
        jobs_cell_set(&S.stop, 1);
    S.running = 0;
    S.serial++;
}

/* ---- The analysis line and the points ------------------------------------ */

void stack_analysis_line(APP_STATE *state)
{
    if (!usable(state))
        return;
    char text[160];
    if (S.running) {
        // Progress counts in thousandths: 437 shows as 43%. The shown percent is remembered so
        // that ui_stack_tick rewrites the label only when it changes.
        last_percent = jobs_cell_get(&S.progress) / 10;
        // Grades hold only for the robustness they were made with, so they are reported only while
        // the slider stands at that value. Moving it back brings the counts back without a new
        // analysis.
        snprintf(text, sizeof text, "Grading the frames... %d%%", last_percent);
    } else if (S.graded > 0 && slider_int(state, UI_STACK_REDUCE) == S.robustness) {
        const size_t kept = stack_keep_count(S.graded, slider_int(state, UI_STACK_KEEP));
        snprintf(text, sizeof text, "%zu frames graded; %zu kept at each of %zu points", S.graded, kept,
                 S.point_count);
    } else if (S.graded > 0) {
        snprintf(text, sizeof text, "The noise robustness changed: analyse again to see its grades.");
    } else {
        snprintf(text, sizeof text, "Analyse grades every frame and shows the alignment points.");
    }
    orv_gui_label_set_text(state->gui, S.ids.analysis, text);
    orv_gui_mark_dirty(state->gui);
}

// Lays the points afresh from the stored plane and the size slider, so a new size needs no new
// grading. With no plane or no memory the count stays 0 and no point is drawn.
void stack_place_points(APP_STATE *state)
{
    free(S.points);
    S.points = nullptr;
    S.point_count = 0;
    if (!usable(state) || !S.plane)
        return;
    const unsigned side = (unsigned)slider_int(state, UI_STACK_AP_SIZE);
    const size_t room = stack_ap_capacity(S.plane->width, S.plane->height, side);
    STACK_RECT *points = nullptr;
    // At least one element is requested so that null can only mean a failed allocation; the grid
    // is still told the true room, even when that is 0.
    ORV_CALLOC(points, room ? room : 1, STACK_RECT);
    if (!points)
        return;
    S.points = points;
    S.point_count = stack_ap_grid(S.plane, side, points, room);
}

/* ---- Starting ------------------------------------------------------------ */

void stack_analyse_pressed(int, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    // Stopping only raises the flag. The window counts as running until the job's result arrives
    // and ui_stack_handle_job clears it.
    if (S.running)
        jobs_cell_set(&S.stop, 1);
    else if (S.count > 0)
        ui_stack_analyse(state);
}

extern "C" int ui_stack_analyse(APP_STATE *state)
{
    if (!ui_stack_is_open(state) || S.running || S.count == 0)
        return -1;
    STACK_OPTIONS o;
    stack_read_fields(state, &o);
    // Both cells are reset before the job is submitted, since it may read them at once; a stop
    // flag left at 1 by an earlier press would end the new job.
    jobs_cell_set(&S.stop, 0);
    jobs_cell_set(&S.progress, 0);
    S.serial++;
    if (jobs_submit_stack_analyse(S.paths, S.count, &o, state->settings.ffmpeg, (int)S.serial, &S.stop,
                                  &S.progress) != 0) {
        orv_gui_label_set_text(state->gui, S.ids.message, "The analysis could not be started.");
        orv_gui_mark_dirty(state->gui);
        return -1;
    }
    S.running = 1;
    // Kept from the options the job was given, because the slider may move while the grading runs.
    S.robustness = o.reduce;
    stack_refresh(state);
    return 0;
}

/* ---- Results ------------------------------------------------------------- */

namespace {

/* The grades sharpest first; left in frame order when memory runs short. */
void rank_grades()
{
    size_t *order = nullptr;
    float *ranked = nullptr;
    ORV_CALLOC(order, S.graded, size_t);
    ORV_CALLOC(ranked, S.graded, float);
    // The swap needs both arrays. Grades 3, 9, 5 give the order 1, 2, 0 and become 9, 5, 3.
    // Clearing ranked afterwards keeps the free below from releasing the array S.grades now owns.
    if (order && ranked) {
        stack_rank(S.grades, S.graded, order);
        for (size_t i = 0; i < S.graded; i++)
            ranked[i] = S.grades[order[i]];
        free(S.grades);
        S.grades = ranked;
        ranked = nullptr;
    }
    free(order);
    free(ranked);
}

// Takes the grades and the plane over from the result, clearing its pointers so that each buffer
// has one owner.
void take_result(APP_STATE *state, JOB_RESULT *r)
{
    stack_free_analysis();
    S.grades = r->stack_quality;
    r->stack_quality = nullptr;
    S.graded = S.grades ? (size_t)r->stack_frame_count : 0;
    if (S.graded > 0) {
        rank_grades();
        // Room for an x and a y per frame, filled at each draw. If this fails, the curve widget
        // still shows the kept share, without the line.
        ORV_CALLOC(S.curve, 2 * S.graded, float);
    }
    S.plane = r->stack_plane;
    r->stack_plane = nullptr;
    if (r->second_image) {
        S.bitmap = pipe_output_bitmap(r->second_image, 0, 0);
        if (S.bitmap)
            al_convert_bitmap(S.bitmap);
    }
    // Must follow the assignment of S.plane, on which the grid is laid.
    stack_place_points(state);
    char text[512];
    const size_t ref = (size_t)r->stack_reference;
    // With a single file the reference is a frame inside it, so the name is always path 0:
    // reference 41 reads as frame 42 of that file. With several files it indexes the paths, and an
    // index out of range falls back to the first.
    const char *name = vrel_platform_basename(S.paths[S.count == 1 || ref >= S.count ? 0 : ref]);
    if (S.count == 1)
        snprintf(text, sizeof text, "the frames of %.*s; the reference is frame %zu, the sharpest",
                 orv_str_utf8_cut(name, 200), name, ref + 1);
    else
        snprintf(text, sizeof text, "%zu frames; the reference is %.*s, the sharpest", S.count,
                 orv_str_utf8_cut(name, 200), name);
    orv_gui_label_set_text(state->gui, S.ids.summary, text);
    orv_gui_label_set_text(state->gui, S.ids.message, "");
}

} // namespace

extern "C" int ui_stack_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_STACK_ANALYSE)
        return 0;
    // An outdated result is still claimed with 1, but its buffers stay in it and the window's
    // state is untouched.
    if (!usable(state) || result->serial != S.serial)
        return 1;
    S.running = 0;
    if (result->ok && S.count > 0) {
        take_result(state, result);
    } else {
        const char *why =
            result->stack_code == STACK_ESTOPPED ? "The analysis was stopped." : stack_strerror(result->stack_code);
        orv_gui_label_set_text(state->gui, S.ids.message, why);
    }
    stack_refresh(state);
    return 1;
}

/* ---- Drawing ------------------------------------------------------------- */

namespace {

void centred_text(ALLEGRO_FONT *font, float x, float y, float w, float h, const char *text)
{
    if (font)
        al_draw_text(font, al_map_rgb(160, 160, 160), x + w / 2, y + h / 2 - 6, ALLEGRO_ALIGN_CENTRE, text);
}

} // namespace

void stack_draw_curve(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    auto *state = static_cast<APP_STATE *>(user);
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    // The first grade is the divisor that scales the curve, so zero, negative, infinite and NaN
    // values are all turned away; the negated comparison is what catches NaN.
    if (S.graded == 0 || !(S.grades[0] > 0) || !isfinite(S.grades[0])) {
        centred_text(font, x, y, w, h, "the grades of the frames, sharpest first");
        return;
    }
    const size_t n = S.graded;
    const size_t k = stack_keep_count(n, slider_int(state, UI_STACK_KEEP));
    // The shaded part is the kept share of the width: 10 of 50 frames on 200 pixels shade 40.
    const float kx = x + (float)k * w / (float)n;
    al_draw_filled_rectangle(x, y, kx, y + h, al_map_rgb(40, 56, 40));
    // Grades that are not numbers rank last: the line ends at the last number.
    size_t m = 0;
    // A single frame draws no line, which also avoids dividing by n - 1 = 0.
    if (S.curve && n > 1)
        for (; m < n && isfinite(S.grades[m]); m++) {
            S.curve[2 * m] = x + (float)m * w / (float)(n - 1);
            // The first grade lands 4 pixels below the top edge. At height 104, a grade half as
            // large lies 54 pixels down.
            S.curve[2 * m + 1] = y + h - S.grades[m] * (h - 4) / S.grades[0];
        }
    if (m >= 2)
        al_draw_polyline(S.curve, 2 * sizeof(float), (int)m, ALLEGRO_LINE_JOIN_NONE, ALLEGRO_LINE_CAP_NONE,
                         al_map_rgb(220, 220, 220), 1.5f, 1.0f);
    al_draw_line(kx, y, kx, y + h, al_map_rgb(120, 200, 120), 1.0f);
}

void stack_draw_view(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *, float x, float y)
{
    const float w = widget->w, h = widget->h;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(24, 24, 24));
    if (!S.bitmap || !S.plane || S.plane->width == 0) {
        centred_text(font, x, y, w, h, S.running ? "grading the frames..." : "the reference and its alignment points");
        return;
    }
    const float bw = (float)al_get_bitmap_width(S.bitmap), bh = (float)al_get_bitmap_height(S.bitmap);
    // The smaller ratio fits the whole picture: 400 x 200 in a 300 x 300 widget gives 0.75, drawn
    // as 300 x 150 with 75 pixels free above and below.
    const float g = fminf(h / bh, w / bw);
    const float dw = bw * g, dh = bh * g, left = x + (w - dw) / 2, top = y + (h - dh) / 2;
    al_draw_scaled_bitmap(S.bitmap, 0, 0, bw, bh, left, top, dw, dh, 0);
    // Points are in plane pixels, so their scale comes from the plane's width and not the
    // bitmap's, which may differ.
    const float t = dw / (float)S.plane->width;
    const ALLEGRO_COLOR outline = al_premul_rgba(120, 200, 120, 160), dot = al_premul_rgba(120, 200, 120, 200);
    for (size_t i = 0; i < S.point_count; i++) {
        const STACK_RECT &p = S.points[i];
        const float a = (float)p.w, side = a * t;
        const float cx = left + (float)p.x * t, cy = top + (float)p.y * t;
        // Boxes under 8 screen pixels would run together, so those points become dots.
        if (side >= 8) {
            al_draw_rectangle(cx, cy, cx + side, cy + side, outline, 1.0f);
            continue;
        }
        const uint32_t half = p.w < 2 ? 1 : p.w / 2;
        const float half_shown = p.w < 2 ? t : (float)half * t;
        // Thins the dots to about 6 screen pixels apart. For a 16-pixel point at scale 0.25, half
        // is 8 and covers 2 pixels, so c is 3 and only points whose x / 8 and y / 8 are multiples
        // of 3 are drawn. The floor of 0.01 keeps c finite at tiny scales.
        const uint32_t c = (uint32_t)ceilf(6.0f / fmaxf(half_shown, 0.01f));
        if (c >= 2 && ((p.x / half) % c != 0 || (p.y / half) % c != 0))
            continue;
        const float mx = cx + side / 2, my = cy + side / 2;
        al_draw_filled_rectangle(mx - 1, my - 1, mx + 1, my + 1, dot);
    }
}

/* ---- Entry points -------------------------------------------------------- */

extern "C" void ui_stack_tick(APP_STATE *state)
{
    if (!usable(state) || !S.running)
        return;
    // Uses the same division as the analysis line, so progress within one percent causes no
    // redraw.
    if (jobs_cell_get(&S.progress) / 10 != last_percent)
        stack_analysis_line(state);
}

extern "C" size_t ui_stack_points(void)
{
    return S.built ? S.point_count : 0;
}

extern "C" size_t ui_stack_graded(void)
{
    return S.built ? S.graded : 0;
}

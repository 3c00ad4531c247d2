/* The regions self-test: makes, lights, inverts, undoes, drags, paints,
   masks and removes regions through the Regions section and the loupe,
   judging by the edit and by the brightness of ten bands of the drawn
   photograph. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app/app_settings.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

namespace {

const double moved = 0.05; /* a band moved by more than this changed */

// Numbers that ui_adjust_region_widget turns into widget ids; they have to agree with its
// numbering.
enum { W_GRADUATED = 0, W_RADIAL = 1, W_BRUSH = 2, W_EXPOSURE = 4, W_INVERT = 9, W_REMOVE = 11, W_FLOW = 13,
       W_MASK = 14 };

// Carries the application state and the failure count through the steps. A failure is counted and
// the test goes on. The state has no default, so it must be set before the other methods are used.
struct Run {
    APP_STATE *state;
    int failures = 0;
    void fail(const char *text)
    {
        printf("  FAIL: %s\n", text);
        failures++;
    }
    // Looks the widget up anew on each press and scrolls it into view before pressing. The
    // fraction is the place along the widget: 0.5 is the middle of a button, 0.9 is near the far
    // end of a slider.
    void press(int widget, float fraction)
    {
        const int id = ui_adjust_region_widget(widget);
        scroll_into_view(state, id);
        press_widget(state, id, fraction);
    }
    void settle() { wait_for_settled(state); }
    void undo()
    {
        // The panel is brought in line only if something was undone.
        if (ui_develop_undo(state))
            ui_adjust_sync(state);
    }
};

// Gives -1 without an open edit, so that this differs from an edit with 0 regions.
int region_count(void)
{
    const EDIT_PARAMS *e = ui_develop_params();
    return e ? e->nb_regions : -1;
}

// Points into the open edit, or is null if there is no such region. The steps below ask again
// after a change instead of keeping the pointer.
const EDIT_REGION *region(int i)
{
    const EDIT_PARAMS *e = ui_develop_params();
    return e && i >= 0 && i < e->nb_regions ? &e->regions[i] : nullptr;
}

/* The first and last band where L or I moved away from A. */
void changed_span(const double *A, const double *L, const double *I, int *t, int *b)
{
    *t = *b = -1;
    // Both ends stay -1 if nothing moved. Changes in bands 2, 5 and 7 give 2 and 7; the gaps
    // between do not matter.
    for (int j = 0; j < 10; j++)
        if (fabs(L[j] - A[j]) > moved || fabs(I[j] - A[j]) > moved) {
            if (*t < 0)
                *t = j;
            *b = j;
        }
}

void lit_and_inverted(Run &run, const double *A, const double *L, const double *I)
{
    printf("regions: preview brightness by tenth of the photograph, top to bottom:\n");
    for (int j = 0; j < 10; j++)
        printf("  %2d  %6.1f  %6.1f  %6.1f\n", j, A[j], L[j], I[j]);
    int t, b;
    changed_span(A, L, I, &t, &b);
    printf("regions: the photograph spans strips %d to %d\n", t, b);
    // At least three bands are needed, so that top and bottom are apart: 3 to 5 will do, 3 to 4
    // will not. It also keeps t + 1 and b - 1 below within the ten bands.
    if (t < 0 || b - t < 2) {
        run.fail("the region changed too little of the preview to judge");
        return;
    }
    // The larger rise of the two top bands counts, and likewise of the two bottom bands further
    // down.
    const double lit = fmax(L[t] - A[t], L[t + 1] - A[t + 1]);
    if (lit < 20 || fabs(L[b] - A[b]) > moved)
        run.fail("lit, the top must brighten and the bottom stay as it was");
    const double inverted = fmax(I[b] - A[b], I[b - 1] - A[b - 1]);
    // The top may keep up to half of its lit rise: if it rose by 60 when lit, up to 30 is accepted
    // when inverted.
    if (inverted < 20 || I[t] - A[t] > 0.5 * (L[t] - A[t]))
        run.fail("inverted, the bottom must brighten and the top not");
}

void drag_start(Run &run)
{
    ui_develop_select_region(run.state, 0);
    // The exposure is raised before the drag, so that the undo check can tell whether one undo
    // took back the drag alone.
    run.press(W_EXPOSURE, 0.9f);
    run.settle();
    float x1, y1, x2, y2;
    if (!ui_develop_region_handle(1, &x1, &y1) || !ui_develop_region_handle(2, &x2, &y2)) {
        run.fail("a selected graduated filter must have its two handles");
        return;
    }
    const float start = region(0) ? region(0)->y0 : -1;
    // Drags the first handle through the second and as far again beyond it: with handles at y 100
    // and 200 the pointer ends at 300. For a start at 0 and an end at 0.5 that gives 1, the value
    // checked below.
    drag_between(run.state, x1, y1, x1 + 2 * (x2 - x1), y1 + 2 * (y2 - y1));
    const float now = region(0) ? region(0)->y0 : -1;
    printf("regions: start dragged from %.2f to %.2f\n", start, now);
    if (fabsf(now - 1) > 0.03f)
        run.fail("dragging the start handle must move the start");
    run.settle();
    run.undo();
    const EDIT_REGION *g = region(0);
    printf("regions: one undo puts the start at %.2f with exposure %+.2f\n", g ? g->y0 : -1, g ? g->exposure : 0);
    // The start is compared exactly, since an undo has to bring back the stored value itself.
    if (!g || g->y0 != start || g->exposure < 2)
        run.fail("one undo must take back the drag and only the drag");
}

// Adds an ellipse as the second region, index 1, so the graduated filter has to be there still.
void turn_ellipse(Run &run)
{
    run.press(W_RADIAL, 0.5f);
    run.press(W_EXPOSURE, 0.2f);
    run.settle();
    float cx, cy, ex, ey;
    if (!ui_develop_region_handle(4, &cx, &cy) || !ui_develop_region_handle(5, &ex, &ey)) {
        run.fail("a selected ellipse must have its handles");
        return;
    }
    const float d = hypotf(ex - cx, ey - cy);
    // Drops the axis handle straight below the centre at half its distance, which asks for 90
    // degrees and a shorter radius. With the centre at 200,200 and the handle at 300,200, the drag
    // ends at 200,250.
    drag_between(run.state, ex, ey, cx, cy + 0.5f * d);
    const EDIT_REGION *g = region(1);
    printf("regions: the ellipse turned to %.1f degrees, first radius %.2f\n", g ? g->angle : 0, g ? g->rx : 0);
    if (!g || fabsf(g->angle - 90) > 3 || g->rx >= 0.375f)
        run.fail("dragging the first axis must turn the ellipse and size it");
    run.settle();
}

ALLEGRO_EVENT mouse(int type, float x, float y, int dx)
{
    ALLEGRO_EVENT e;
    // Fields not set below read as 0.
    memset(&e, 0, sizeof e);
    e.type = (ALLEGRO_EVENT_TYPE)type;
    e.mouse.x = (int)x, e.mouse.y = (int)y;
    e.mouse.dx = dx;
    // A motion event carries no button. Press and release carry button 2, the right one in
    // Allegro.
    e.mouse.button = type == SELFTEST_MOTION ? 0 : 2;
    return e;
}

// Presses at a tenth of the width, moves in eight steps to nine tenths and releases there. For a
// width of 500 the offsets run 50, 100, up to 450, each motion with a dx of 50.
void erase_along(APP_STATE *state, float x, float w, float row)
{
    ALLEGRO_EVENT down = mouse(SELFTEST_DOWN, x + 0.1f * w, row, 0);
    send_event(state, &down);
    for (int k = 1; k <= 8; k++) {
        ALLEGRO_EVENT motion = mouse(SELFTEST_MOTION, x + (0.1f * k + 0.1f) * w, row, (int)(0.1f * w));
        send_event(state, &motion);
    }
    ALLEGRO_EVENT up = mouse(SELFTEST_UP, x + 0.9f * w, row, 0);
    send_event(state, &up);
}

int dab_count(void)
{
    const EDIT_REGION *g = region(0);
    return g ? g->nb_dabs : -1;
}

// Expects a brush as region 0, selected, with exposure and flow already raised. Each stage is
// measured against earlier ones: the stroke against A, the mask view against P, the erasing
// against both.
void paint_mask_erase(Run &run, const double *A)
{
    APP_STATE *state = run.state;
    float x, y, w, h;
    // The two calls report success differently: the first by a nonzero value, the second by 0.
    if (!ui_develop_drawn_rect(&x, &y, &w, &h) && ui_shell_column_rect(2, &x, &y, &w, &h) != 0) {
        run.fail("the loupe has no rectangle");
        return;
    }
    // A quarter of the way down is the middle of strip 2, which covers 0.2 to 0.3 of the height.
    // The stroke is therefore read there, and strip 7 serves as the one far away.
    const float row = y + 0.25f * h;
    drag_between(state, x + 0.1f * w, row, x + 0.9f * w, row);
    run.settle();
    const int n = dab_count();
    double P[10], M[10], H[10], E[10];
    photo_profile(state, P);
    printf("regions: one stroke laid %d dabs; strip %d went from %.1f to %.1f\n", n, 2, A[2], P[2]);
    if (n < 5 || P[2] - A[2] < 10)
        run.fail("a painted stroke must lay dabs and brighten under them");
    if (fabs(P[7] - A[7]) > moved)
        printf("  FAIL: far from the stroke nothing may move (%.2f)\n", P[7] - A[7]), run.failures++;

    run.press(W_MASK, 0.5f);
    printf("regions: after Show mask the mask is %s\n", ui_develop_mask_shown() ? "shown" : "not shown");
    run.settle();
    photo_profile(state, M);
    // Taken now because the mask is on view only until the next press.
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    run.press(W_MASK, 0.5f);
    run.settle();
    photo_profile(state, H);
    printf("regions: with the mask shown strip %d reads %.1f, hidden again %.1f\n", 2, M[2], H[2]);
    const EDIT_REGION *g = region(0);
    // With the mask shown any change at all is enough, but once hidden the strip must be back
    // within the tolerance of its painted value.
    if (M[2] == P[2] || fabs(H[2] - P[2]) > moved || (g && g->show_mask))
        run.fail("Show mask must change the view, Hide put it back, the edit keep no trace");

    // Follows the same row as the stroke, so that it passes over the painted dabs.
    erase_along(state, x, w, row);
    run.settle();
    photo_profile(state, E);
    const int m = dab_count();
    printf("regions: erased with %d more dabs, strip %d back to %.1f\n", m - n, 2, E[2]);
    // Erasing adds dabs instead of removing the painted ones, so the count must grow. At least
    // half of the gain has to go: from 40 painted up to 80, the strip may read 60 at most.
    if (m <= n || E[2] - A[2] > 0.5 * (P[2] - A[2]))
        run.fail("erasing along the stroke must take most of it back");
    run.undo();
    printf("regions: one undo leaves %d dabs\n", dab_count());
    if (dab_count() != n)
        run.fail("one undo must take back the erasing stroke alone");
}

int find_section(const char *name)
{
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), name) == 0)
            return i;
    return -1;
}

} // namespace

extern "C" int selftest_regions(APP_STATE *state)
{
    // Remembered before the test opens its own section, and put back at the end.
    const int32_t sections = state->settings.panel_sections;
    ui_browser_tick(state);
    if (!have_developed(state)) {
        printf("regions: FAILED, no photograph opened\n");
        return 1;
    }
    Run run;
    run.state = state;
    int plugins[12];
    // Keeps the photograph's plugins out of the brightness that is measured.
    plugins_off(state, plugins);
    const int section = find_section("Regions");
    ui_adjust_show_section(state, section);
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    run.settle();
    printf("regions: the section is %d, the tool is %s\n", section, ui_develop_region_mode() ? "on" : "off");
    if (!ui_develop_region_mode())
        run.fail("opening the section must turn the region tool on");

    double A[10], L[10], I[10];
    // The baseline for the later comparisons, the brush's included, so it is read once the view
    // has settled and before the first region is made.
    photo_profile(state, A);
    run.press(W_GRADUATED, 0.5f);
    printf("regions: after Graduated, %d region(s), %d selected\n", region_count(), ui_develop_selected_region());
    // The steps after this read region 0 without a null check, so the test cannot go on without
    // it. The plugins are switched back on before leaving.
    if (region_count() != 1 || ui_develop_selected_region() != 0) {
        run.fail("Graduated must add a region and select it");
        printf("regions: FAILED\n");
        plugins_back_on(state, plugins);
        return 1;
    }
    run.press(W_EXPOSURE, 0.9f);
    run.settle();
    printf("regions: exposure %+.2f\n", region(0)->exposure);
    if (region(0)->exposure < 2)
        run.fail("the exposure slider must set the region's exposure");
    photo_profile(state, L);
    run.press(W_INVERT, 0.5f);
    run.settle();
    printf("regions: inverted %d\n", region(0)->invert);
    photo_profile(state, I);
    lit_and_inverted(run, A, L, I);

    // The first undo takes back the inversion and the second the exposure. The region itself must
    // survive both.
    run.undo();
    run.undo();
    const EDIT_REGION *g = region(0);
    printf("regions: after two undos, exposure %+.2f, inverted %d\n", g ? g->exposure : 0, g ? g->invert : 0);
    if (region_count() != 1 || !g || g->exposure != 0 || g->invert != 0)
        run.fail("two undos must take the inversion and the exposure back");

    drag_start(run);
    turn_ellipse(run);

    // The ellipse goes first, so the graduated filter keeps index 0. With both gone the brush
    // becomes region 0, the one dab_count reads.
    ui_develop_select_region(state, 1);
    run.press(W_REMOVE, 0.5f);
    ui_develop_select_region(state, 0);
    run.press(W_REMOVE, 0.5f);
    run.press(W_BRUSH, 0.5f);
    run.press(W_EXPOSURE, 0.9f);
    run.press(W_FLOW, 0.97f);
    run.settle();
    paint_mask_erase(run, A);

    ui_develop_select_region(state, 0);
    run.press(W_REMOVE, 0.5f);
    printf("regions: after Remove, %d region(s)\n", region_count());
    if (region_count() != 0)
        run.fail("Remove must take the selected region off");

    plugins_back_on(state, plugins);
    // The panel and the stored settings both get the old sections back before saving, so the
    // section opened for the test does not stay in the user's settings.
    ui_adjust_set_open_sections(state, sections);
    state->settings.panel_sections = sections;
    app_settings_save(&state->settings);
    printf("regions: %s\n", run.failures ? "FAILED" : "ok");
    fflush(stdout);
    return run.failures ? 1 : 0;
}

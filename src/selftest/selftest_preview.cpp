/* The develop view's long end-to-end test, in ten groups: the Info
   section's keyword and Taken fields, a watermark's handle, an effect that
   cannot run, the histogram, the crop's speed and how leaving the tool
   applies it, the zoom carried or refitted across photographs and a pan held
   through the change, the scrollbars, the crop bar, and the photograph
   detached and brought back. The second count starts failed and only a crop
   that follows the drag clears it, so a view that never drew passes nothing. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "app/vrel_jobs.h"
#include "catalog/catalog.h"
#include "input/shortcuts.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "platform/vrel_platform.h"
#include "plugin/plugin_host.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop_strip.h"
#include "ui/ui_develop.h"
#include "ui/ui_histogram.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

const int KEY_END = 79;
// The kinds of change given to ui_develop_set_params: the crop has its own, and the other edits in
// this test go in as one-offs.
const int CHANGE_ONE_OFF = 0, CHANGE_CROP = 9;

/* The two failure counts; the second is cleared by the first crop that
   follows the drag. */
struct Counts {
    // Shared by the groups from keywords to histogram, so a later group's printed verdict can also
    // reflect a failure of an earlier one.
    int first = 0;
    // Also handed to the view groups, which go on adding to the same count.
    int second = 1;
};

const char *verdict(int count)
{
    return count ? "FAILED" : "ok";
}

// Sets the edit without waiting for a render. Callers that read pixels or widget positions
// afterwards must draw or wait themselves.
void set_edit(APP_STATE *state, const EDIT_PARAMS *edit, int kind)
{
    EDIT_PARAMS copy = *edit;
    ui_develop_set_params(state, &copy, kind);
}

// The four values are shares of the frame from 0 to 1, not pixels. The rest of the current edit is
// carried over unchanged.
void set_crop(APP_STATE *state, float x, float y, float w, float h)
{
    EDIT_PARAMS edit = *ui_develop_params();
    edit.crop = EDIT_CROP{x, y, w, h};
    ui_develop_set_params(state, &edit, CHANGE_CROP);
}

// Sends one character event per byte, so it is meant for plain ASCII. The cast keeps a byte above
// 127 from turning negative.
void type_text(APP_STATE *state, const char *text)
{
    for (const char *c = text; *c; c++) {
        ALLEGRO_EVENT event;
        memset(&event, 0, sizeof event);
        event.type = (ALLEGRO_EVENT_TYPE)SELFTEST_KEY_CHAR;
        event.keyboard.unichar = (unsigned char)*c;
        selftest_deliver(state, &event);
    }
}

/* The last section named "Info", -1 when the panel has none. */
int info_section(void)
{
    // The loop does not stop at a match, which is why the last one wins.
    int found = -1;
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), "Info") == 0)
            found = i;
    return found;
}

bool names(const char *status, const char *what)
{
    // No status line at all counts as not naming the plug-in.
    return status && strstr(status, what);
}

// Puts a made-up word into the open frame's catalog row so there is something to suggest, types
// its beginning and accepts the offer with Enter. The row and the field are put back afterwards.
void keywords(APP_STATE *state, Counts *c)
{
    static const char WORD[] = "vrelselftestkeyword";
    const int section = info_section(), field = ui_adjust_keyword_widget();
    const char *path = ui_develop_path();
    const METADATA *meta = ui_develop_metadata();
    int64_t id = 0;
    // The lookup comes last because it needs both the path and the catalog, and it fills id for
    // the writes below.
    if (section < 0 || field < 0 || !path || !meta || !state->catalog ||
        catalog_file_id(state->catalog, path, &id) != CATALOG_OK) {
        printf("keywords: SKIP, no keyword field or no catalog row for the open frame\n");
        return;
    }
    // Two full copies: one gets the extra word, the other stays as it was so the row can be
    // written back exactly.
    const METADATA untouched = *meta;
    METADATA seen = *meta;
    metadata_add_keyword(&seen, WORD);
    catalog_set_metadata(state->catalog, id, &seen);

    ORV_GUI_CTX *ctx = state->gui;
    ui_adjust_show_section(state, section);
    ui_shell_refresh(state);
    draw_frame(state);
    // A finished keyword goes in front, so the test can tell replacing one word from replacing the
    // whole field.
    orv_gui_textarea_set_text(ctx, field, "beach, ");
    orv_gui_set_focus(ctx, field);
    // The caret must stand behind the comma and the space, or the typed letters would land in the
    // first keyword.
    press_key(state, KEY_END);
    // These are the first seven letters of WORD, enough to match it without being it.
    type_text(state, "vrelsel");
    if (orv_gui_textarea_suggest_is_open(ctx, field))
        printf("keywords: the field offers what the catalog has seen\n");
    else
        selftest_fail(&c->first, "the keyword field must offer what the catalog knows");
    press_key(state, SELFTEST_KEY_ENTER);
    char want[96];
    // Accepting the offer must give "beach, vrelselftestkeyword": the first word is untouched and
    // the typed beginning is completed, not doubled.
    snprintf(want, sizeof want, "beach, %s", WORD);
    const char *text = orv_gui_textarea_get_text(ctx, field);
    if (!text || strcmp(text, want) != 0)
        selftest_fail(&c->first, "only the word under the cursor may be replaced, got %s", text ? text : "(null)");
    else
        printf("keywords: and only the word under the cursor is replaced\n");

    catalog_set_metadata(state->catalog, id, &untouched);
    orv_gui_textarea_set_text(ctx, field, "");
    // A field left with the keyboard would take the zoom keys of the later groups.
    orv_gui_set_focus(ctx, -1);
    ui_adjust_sync(state);
}

// Sets the text directly instead of sending keys. The tick has to follow, because callers read the
// stored time straight afterwards.
void type_taken(APP_STATE *state, int field, const char *text)
{
    orv_gui_textarea_set_text(state->gui, field, text);
    ui_adjust_tick(state);
}

void taken(APP_STATE *state, Counts *c)
{
    const int section = info_section(), field = ui_adjust_taken_widget();
    const RAW_IMAGE *raw = ui_develop_raw();
    const METADATA *meta = ui_develop_metadata();
    // A frame whose time was already corrected is left alone, since the test ends by emptying the
    // field and would lose that correction.
    if (field < 0 || section < 0 || !raw || !raw->timestamp || !meta || meta->captured) {
        printf("taken: SKIP, no field, no camera time, or already corrected\n");
        return;
    }
    // One hour later than the camera's time, so a stored correction cannot be mistaken for the
    // original.
    const int64_t camera = raw->timestamp, later = camera + 3600;
    ui_adjust_show_section(state, section);
    ui_adjust_sync(state);
    const time_t t = (time_t)later;
    struct tm local;
    char text[64] = "";
    // The field is given local time, so the same instant is formatted in local time. If the
    // conversion fails, text stays empty.
    if (vrel_platform_localtime(&t, &local) == 0)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    type_taken(state, field, text);
    // Fetched again, because the metadata may have been replaced while the panel ticked.
    meta = ui_develop_metadata();
    printf("taken: typing %s stores %lld, the camera said %lld\n", text, (long long)meta->captured,
           (long long)camera);
    // The correction goes into captured, and the camera's own time must survive beside it in
    // captured_camera.
    if (meta->captured != later || meta->captured_camera != camera)
        selftest_fail(&c->first, "a time typed in Taken must be stored as the correction");
    type_taken(state, field, "2024-06-");
    // An unfinished date must neither clear nor alter the correction stored a moment ago.
    if (ui_develop_metadata()->captured != later)
        selftest_fail(&c->first, "a half typed date must change nothing");
    type_taken(state, field, "");
    // Zero means no correction, which is the state the group demanded at its start.
    if (ui_develop_metadata()->captured)
        selftest_fail(&c->first, "emptying Taken must put the camera's time back");
    else
        printf("taken: emptied, the camera's time is back\n");
    ui_adjust_sync(state);
}

/* Only with a watermark plug-in installed; silent otherwise. */
void handle(APP_STATE *state, Counts *c)
{
    if (plugin_host_find("watermark") < 0)
        return;
    const EDIT_PARAMS kept = *ui_develop_params();
    EDIT_PARAMS edit = kept;
    // The slot is claimed in a local copy, so returning early leaves nothing to undo.
    const int slot = edit_params_plugin_slot(&edit, "watermark");
    if (slot < 0) {
        printf("handle: SKIP, the edit has no room for the watermark\n");
        return;
    }
    EDIT_PLUGIN *mark = &edit.plugins[slot];
    mark->enabled = 1;
    mark->nb_texts = 1;
    snprintf(mark->texts[0], sizeof mark->texts[0], "%s", "Vantrel");
    ui_develop_set_params(state, &edit, CHANGE_ONE_OFF);
    ui_shell_refresh(state);
    draw_frame(state);
    float hx = 0, hy = 0;
    if (!ui_develop_plugin_handle(0, &hx, &hy)) {
        selftest_fail(&c->first, "a watermark with a line must have a handle in the loupe");
    } else {
        printf("handle: the watermark's handle is at %.0f,%.0f\n", hx, hy);
        // The target is 150 pixels left and 100 up, reached through a halfway motion. A handle at
        // 600,400 goes to 525,350 and then to 450,300.
        const float tx = hx - 150, ty = hy - 100;
        click_through(state, SELFTEST_DOWN, hx, hy);
        click_through(state, SELFTEST_MOTION, hx - 75, hy - 50);
        click_through(state, SELFTEST_MOTION, tx, ty);
        click_through(state, SELFTEST_UP, tx, ty);
        draw_frame(state);
        float nx = 0, ny = 0;
        ui_develop_plugin_handle(0, &nx, &ny);
        // The drag changes the current edit and not the local copy, so the plug-in is looked up
        // there again.
        const int at = edit_params_find_plugin(ui_develop_params(), "watermark");
        const float placement = at >= 0 ? ui_develop_params()->plugins[at].values[0] : -1;
        printf("handle: after the drag it is at %.0f,%.0f, position %.1f\n", nx, ny, placement);
        // The limit lies between two whole numbers: 8 fails and 9 passes. Written with a negation,
        // the test also fails on a value that is not a number.
        if (at < 0 || !(placement > 8.5f))
            selftest_fail(&c->first, "a drag on the handle must place the mark by hand");
        // Three pixels of play are allowed on each axis, so rounding between screen and frame does
        // not count as a miss.
        if (fabsf(nx - tx) > 3 || fabsf(ny - ty) > 3)
            selftest_fail(&c->first, "the mark must go where it was dragged");
    }
    set_edit(state, &kept, CHANGE_ONE_OFF);
}

void effects(APP_STATE *state, Counts *c)
{
    static const char MISSING[] = "no-such-plugin";
    const EDIT_PARAMS kept = *ui_develop_params();
    EDIT_PARAMS edit = kept;
    // An entry for a plug-in that is not installed gives the view an effect it cannot run.
    const int slot = edit_params_plugin_slot(&edit, MISSING);
    if (slot < 0) {
        printf("effects: SKIP, the edit has no room for another plugin\n");
        return;
    }
    edit.plugins[slot].enabled = 1;
    set_edit(state, &edit, CHANGE_ONE_OFF);
    printf("effects: %s\n", ui_develop_status() ? ui_develop_status() : "");
    if (!names(ui_develop_status(), MISSING))
        selftest_fail(&c->first, "an effect that cannot run must be named on the line");
    // The entry stays in the edit and is only switched off. This separates naming what is enabled
    // from naming whatever is listed.
    edit.plugins[slot].enabled = 0;
    set_edit(state, &edit, CHANGE_ONE_OFF);
    if (names(ui_develop_status(), MISSING))
        selftest_fail(&c->first, "one switched off on the photograph must not be named");
    set_edit(state, &kept, CHANGE_ONE_OFF);
    if (names(ui_develop_status(), MISSING))
        selftest_fail(&c->first, "and it must stop being named once it is gone");
    printf("effects: %s\n", c->first ? "FAILED" : "named while it is there and not after");
}

void set_exposure(APP_STATE *state, float stops)
{
    EDIT_PARAMS edit = *ui_develop_params();
    edit.exposure = stops;
    ui_develop_set_params(state, &edit, CHANGE_ONE_OFF);
    // The wait lets the new exposure be rendered before a caller reads the histogram.
    wait_for_develop(state, 120);
}

void histogram(APP_STATE *state, Counts *c)
{
    uint64_t sums[3] = {0, 0, 0};
    for (int channel = 0; channel < 3; channel++)
        for (int i = 0; i < 256; i++)
            sums[channel] += ui_histogram_bin(channel, i);
    printf("histogram: %lu red, %lu green, %lu blue counted\n", (unsigned long)sums[0], (unsigned long)sums[1],
           (unsigned long)sums[2]);
    // Each pixel adds one to every channel, so 1000 pixels must give 1000 three times. A sum of
    // zero means nothing was counted, which equal sums alone would let pass.
    if (sums[0] == 0 || sums[0] != sums[1] || sums[1] != sums[2])
        selftest_fail(&c->first, "every pixel must be counted once in each channel");
    uint64_t black = 0, before = 0, after = 0;
    ui_histogram_clipped(0, &black, &before);
    // Five stops make the light 32 times as strong, enough to push more red values to the top of
    // the scale.
    set_exposure(state, 5);
    draw_frame(state);
    ui_histogram_clipped(0, &black, &after);
    printf("histogram: red clipped at the top, %lu before five stops and %lu after\n", (unsigned long)before,
           (unsigned long)after);
    if (!(after > before))
        selftest_fail(&c->first, "the histogram must follow what the controls do");
    set_exposure(state, 0);
}

void crop(APP_STATE *state, Counts *c)
{
    const RAW_IMAGE *raw = ui_develop_raw();
    const char *name = vrel_platform_basename(ui_develop_path());
    printf("crop: %s, %dx%d\n", name ? name : "", raw ? (int)raw->width : 0, raw ? (int)raw->height : 0);
    ui_shell_relayout(state);
    draw_frame(state);
    ui_develop_set_crop_mode(state, 1);
    draw_frame(state);

    const int STEPS = 30;
    double best = 1e9, worst = 0, total = 0;
    for (int k = 0; k < STEPS; k++) {
        EDIT_PARAMS edit = *ui_develop_params();
        // The side grows from 0.20 to 0.49. With the corner at 0.1 the crop reaches 0.59 at most
        // and stays inside the frame.
        const float side = 0.2f + 0.01f * (float)k;
        edit.crop = EDIT_CROP{0.1f, 0.1f, side, side};
        // Only the call that sets the crop is timed, with no drawing. al_get_time counts in
        // seconds, hence the factor of 1000.
        const double start = al_get_time();
        ui_develop_set_params(state, &edit, CHANGE_CROP);
        const double ms = (al_get_time() - start) * 1000.0;
        best = std::min(best, ms);
        worst = std::max(worst, ms);
        total += ms;
    }
    const double mean = total / STEPS;
    printf("crop: %d steps, best %.1f ms, mean %.1f ms, worst %.1f ms\n", STEPS, best, mean, worst);
    // The speed is printed for information and never counted as a failure, since it depends on the
    // machine.
    printf("crop: a step %s inside one frame at 60Hz\n", mean <= 16 ? "fits" : "does NOT fit");

    // Both crops have the same size and differ only in position, so a change in the picture can
    // come only from the rectangle having moved.
    set_crop(state, 0.05f, 0.05f, 0.3f, 0.3f);
    const uint64_t there = frame_fingerprint(state);
    set_crop(state, 0.4f, 0.4f, 0.3f, 0.3f);
    const uint64_t moved = frame_fingerprint(state);
    if (there == moved) {
        selftest_fail(&c->second, "the rectangle no longer follows the drag");
    } else {
        printf("crop: the rectangle still follows without a render\n");
        c->second = 0;
    }
    ui_develop_set_crop_mode(state, 0);
    // With the tool open the frame shows the photograph with the rectangle on it; once the tool is
    // left it shows the cropped part. Equal fingerprints therefore mean the crop was not applied.
    if (frame_fingerprint(state) == moved)
        selftest_fail(&c->second, "leaving the crop tool did not apply the crop");
    else
        printf("crop: leaving the tool applies it\n");
    // A small band around the 0.3 set above allows for float rounding.
    const float w = ui_develop_params()->crop.w;
    if (w < 0.29f || w > 0.31f)
        selftest_fail(&c->second, "the crop was not stored, got %.2f", w);
    printf("crop: %s\n", verdict(c->second));
}

} // namespace

extern "C" int selftest_preview(APP_STATE *state)
{
    // The groups dereference the edit without checking it, so the test does not start without one.
    if (!have_developed_or_first(state) || !ui_develop_params()) {
        printf("crop: SKIP, no photograph is open\n");
        fflush(stdout);
        return 0;
    }
    Counts c;
    keywords(state, &c);
    taken(state, &c);
    handle(state, &c);
    effects(state, &c);
    histogram(state, &c);
    // Must run before the view groups: it resets the second count, which would wipe out failures
    // they had added.
    crop(state, &c);
    preview_view_groups(state, &c.second);
    fflush(stdout);
    // Both counts are reduced to 0 or 1 for the caller; the details are in the printed lines.
    return c.first || c.second ? 1 : 0;
}

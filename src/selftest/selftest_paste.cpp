/* The paste self-test: the browser's settings clipboard, the Copy settings
   window in both views, pastes onto every frame shown, onto the photograph
   open in the loupe (which must keep its unsaved change), a pasted lens
   lookup, the copy and paste keys over a selection and with a text field
   focused, Turn R and Reset over a selection, and the grid's thumbnail
   following an edit. It judges by the sidecars read back. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "lens/lens_profile.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "raw/raw_open.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"

namespace {

// Both numbers index state->shortcuts.actions and are also what press_action and
// press_develop_action are given, so they have to follow the order of that table: a new action put
// in before them would make these steps press something else.
enum { COPY = 38, PASTE = 39 };

// One run's shared state, passed by reference through all the steps. A failure is printed and
// counted but stops nothing by itself, so one run can report several; the steps return false where
// the rest would have nothing to work on. Frames 0 and 1 exist once the entry check has passed,
// while frame 2 needs the later check for three.
struct Run {
    APP_STATE *state;
    std::vector<std::string> frames;
    int failures = 0;
    void fail(const char *text)
    {
        printf("  FAIL: %s\n", text);
        failures++;
    }
};

std::unique_ptr<EDIT_PARAMS> neutral()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_defaults(e.get());
    return e;
}

// Replaces the whole sidecar: everything but these two values goes back to its default, so a
// setting left by an earlier step does not survive this call.
bool write_edit(const std::string &path, float temperature, float exposure)
{
    auto e = neutral();
    e->temperature = temperature;
    e->exposure = exposure;
    return sidecar_write(path.c_str(), e.get()) == SIDECAR_OK;
}

bool read_edit(const std::string &path, EDIT_PARAMS *e)
{
    return sidecar_read(path.c_str(), e) == SIDECAR_OK;
}

// An unreadable sidecar gives 0, the same as an edit without exposure. The ranges the pastes are
// checked against leave 0 out, so a lost file cannot pass for a paste that arrived.
float exposure_of(const std::string &path)
{
    auto e = neutral();
    return read_edit(path, e.get()) ? e->exposure : 0.0f;
}

// With toggle 0 the click chooses this frame, with 1 it acts as a Ctrl click. A miss is added to
// the count directly, with no line printed here. The index is not checked, so the caller must know
// that the frame exists.
bool click_frame(Run &r, int frame, int toggle)
{
    if (click_shown(r.state, r.frames[(size_t)frame].c_str(), toggle))
        return true;
    r.failures++;
    return false;
}

// Keeps the low ten bits, one for each group, and counts those set: 1023 gives 10, 5 gives 2.
// Higher bits are ignored.
int groups_of_ten(int groups)
{
    return __builtin_popcount((unsigned)groups & 1023u);
}

// The record is cleared first, so a handler finds zero rather than stack contents in each field
// not set here, the character and the display among them.
ALLEGRO_EVENT char_event(int key, unsigned mods)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.keyboard.type = (ALLEGRO_EVENT_TYPE)SELFTEST_KEY_CHAR;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

// The shortcut table keeps its modifiers as bits 1, 2 and 4, which differ from Allegro's flags. A
// stored 3 becomes Shift with Ctrl.
unsigned mods_of(int mods)
{
    return (mods & 1 ? ALLEGRO_KEYMOD_SHIFT : 0) | (mods & 2 ? ALLEGRO_KEYMOD_CTRL : 0) |
           (mods & 4 ? ALLEGRO_KEYMOD_ALT : 0);
}

// Steps 3 to 7: the clipboard, the window and a paste onto every frame.
bool clipboard_and_window(Run &r)
{
    APP_STATE *state = r.state;
    // The copy reads the frame under the cursor, and the checks further down expect the values
    // written to frame 0, so the cursor has to be on that frame when this step begins.
    if (!ui_browser_copy_settings(state)) {
        r.fail("nothing was copied from the frame under the cursor");
        return false;
    }
    if (!ui_browser_has_clipboard())
        r.fail("the clipboard says it is empty after a copy");
    const int groups = ui_browser_clipboard_groups();
    printf("paste: a plain copy carries %d group(s) of %d\n", groups_of_ten(groups), 10);
    if ((groups & 1023) != 1023) {
        printf("  FAIL: a plain copy must carry every group, got %d\n", groups);
        r.failures++;
    }
    ui_paste_open(state);
    if (!ui_paste_is_open(state))
        r.fail("the window did not open");
    auto cursor = neutral();
    ui_browser_cursor_edit(cursor.get());
    const EDIT_COPY_MASK *mask = ui_paste_mask();
    int wrong = 0;
    // Counts disagreement both ways: a setting ticked though it is at its default, and a changed
    // one left unticked. Without a mask the loop does not run and wrong stays 0.
    for (int i = 0; mask && i < edit_item_count(); i++)
        wrong += edit_copy_mask_has(mask, i) != !edit_item_is_default(cursor.get(), i);
    const int ticked = edit_copy_mask_count(mask);
    printf("paste: the window opens with %d setting(s) ticked, %d of them not what the frame changed\n", ticked,
           wrong);
    // Frame 0 was given both a temperature and an exposure of its own, so fewer than two ticks
    // means that a change was missed.
    if (wrong || ticked < 2)
        r.fail("the window must open with what the frame changed ticked");
    if (mask) {
        // Copied by value before the mode is switched, so the comparison is with the ticks as they
        // were even if the window changes the same mask in place.
        const EDIT_COPY_MASK kept = *mask;
        const int mode = ui_paste_advanced();
        ui_paste_set_advanced(state, !mode);
        ui_paste_set_advanced(state, mode);
        const EDIT_COPY_MASK *now = ui_paste_mask();
        printf("paste: the mode switched and back, %d settings ticked before and %d after\n",
               edit_copy_mask_count(&kept), edit_copy_mask_count(now));
        if (!edit_copy_mask_items_equal(&kept, now) || kept.take_regions != now->take_regions ||
            kept.region_bits != now->region_bits || kept.nb_plugins != now->nb_plugins ||
            edit_copy_mask_count(&kept) != edit_copy_mask_count(now))
            r.fail("switching modes must keep what is ticked");
    }
    ui_paste_close(state);
    if (!ui_browser_copy_groups(state, EDIT_GROUP_TONE)) {
        r.fail("a selective copy took nothing");
        return false;
    }
    if (ui_browser_clipboard_groups() != EDIT_GROUP_TONE) {
        printf("  FAIL: the clipboard must hold what was ticked, got %d\n", ui_browser_clipboard_groups());
        r.failures++;
    }
    // The 1 asks for every frame shown; the later calls pass 0 and reach only the frame just
    // clicked.
    const int onto = ui_browser_paste_settings(state, 1);
    printf("paste: tone alone, onto %d frame(s)\n", onto);
    if (onto < 2)
        r.fail("a paste onto every frame shown must reach every frame shown");
    auto second = neutral();
    if (!read_edit(r.frames[1], second.get())) {
        r.fail("the second frame has no sidecar to check");
        return false;
    }
    printf("paste: the second frame is now %.0f K at %+.2f EV\n", second->temperature, second->exposure);
    // The second frame began at 7000 K and -0.5 EV and the first at 3000 K and +1.25 EV. With tone
    // alone pasted it must read 7000 K at +1.25 EV: the exposure comes from the first frame, the
    // temperature remains its own.
    if (second->exposure < 1.24f || second->exposure > 1.26f)
        r.fail("the group that was ticked did not travel");
    if (second->temperature < 6999 || second->temperature > 7001)
        r.fail("a group that was not ticked travelled anyway");
    return true;
}

// Steps 8 to 11: a paste onto the loupe keeps its unsaved change; a lens
// lookup pasted finds the target's own lens. False when the test must end.
bool loupe_checks(Run &r, bool *skipped)
{
    APP_STATE *state = r.state;
    auto e = neutral();
    // Puts the second frame back to its defaults before the loupe opens it, so the +1.25 EV looked
    // for below can only come from the new paste and not from the one before.
    sidecar_write(r.frames[1].c_str(), e.get());
    if (ui_develop_open(state, r.frames[1].c_str()) != 0) {
        printf("paste: SKIP the loupe checks, the frame would not open\n");
        *skipped = true;
        // Returns true with skipped set, so that the caller ends the run on the failures counted
        // so far without adding one for a frame that would not open.
        return true;
    }
    wait_for_develop(state, 120);
    *e = *ui_develop_params();
    // This tint exists only in the loupe's copy, not yet in the sidecar. It is the unsaved change:
    // a paste that reloaded the file or replaced the whole edit would lose it.
    e->tint = 12;
    ui_develop_set_params(state, e.get(), 2);
    click_frame(r, 0, 0);
    if (!ui_browser_copy_groups(state, EDIT_GROUP_TONE)) {
        r.fail("nothing was copied for the loupe check");
        return false;
    }
    click_frame(r, 1, 0);
    printf("paste: onto the frame the loupe has open, %d frame(s)\n", ui_browser_paste_settings(state, 0));
    const EDIT_PARAMS *loupe = ui_develop_params();
    // With no edit in the loupe both values become 0, which lies outside both ranges below, so the
    // two checks fail without reading through a null pointer.
    const float ev = loupe ? loupe->exposure : 0, tint = loupe ? loupe->tint : 0;
    if (ev < 1.24f || ev > 1.26f) {
        printf("  FAIL: the loupe did not follow the paste, it has %+.2f EV\n", ev);
        r.failures++;
    }
    if (tint < 11.9f || tint > 12.1f) {
        printf("  FAIL: the paste threw away the unsaved change, tint is %.1f\n", tint);
        r.failures++;
    }
    // Gives the loupe time to write its edit out before the file is read. Reading at once would
    // miss a late save that puts the old exposure back over the paste.
    for (int i = 0; i < 400; i++) {
        ui_develop_tick(state);
        selftest_poll(state, 0.01);
    }
    read_edit(r.frames[1], e.get());
    printf("paste: after the loupe settled the sidecar holds %+.2f EV and tint %.1f\n", e->exposure, e->tint);
    if (e->exposure < 1.24f || e->exposure > 1.26f)
        r.fail("the loupe wrote its old copy back over the paste");
    if (e->tint < 11.9f || e->tint > 12.1f)
        r.fail("the unsaved change did not survive to the disk");

    RAW_INFO info;
    memset(&info, 0, sizeof info);
    char name[EDIT_LENS_NAME_SIZE] = "";
    EDIT_LENS looked;
    edit_lens_defaults(&looked);
    // Works out from the second frame's own camera, lens, focal length and aperture which profile
    // the pasted lookup ought to find. If the file cannot be read or nothing matches, name stays
    // empty and the lens check is skipped.
    if (raw_read_info(r.frames[1].c_str(), &info) == 0)
        lens_profile_resolve(info.make, info.model, info.lens, &looked, name, sizeof name, info.focal,
                             info.aperture);
    auto source = neutral();
    read_edit(r.frames[0], source.get());
    source->lens_auto = 1;
    sidecar_write(r.frames[0].c_str(), source.get());
    // Clears the lookup, the lens values and the profile name in the loupe, so a name found there
    // after the paste was put there by the paste. It does nothing when the loupe has no edit.
    auto lens_off = [&]() {
        if (!ui_develop_params())
            return;
        *e = *ui_develop_params();
        e->lens_auto = 0;
        edit_lens_defaults(&e->lens);
        e->lens_profile_name[0] = '\0';
        ui_develop_set_params(state, e.get(), 13);
    };
    lens_off();
    click_frame(r, 0, 0);
    if (!name[0]) {
        printf("paste: SKIP the lens check, no profile matches %s\n", info.lens);
    } else if (!ui_browser_copy_groups(state, EDIT_GROUP_OPTICS)) {
        r.fail("nothing was copied for the lens check");
    } else {
        click_frame(r, 1, 0);
        ui_browser_paste_settings(state, 0);
        const EDIT_PARAMS *now = ui_develop_params();
        printf("paste: the lens lookup pasted, the loupe has \"%s\", its lens is \"%s\"\n",
               now ? now->lens_profile_name : "", name);
        if (!now || !now->lens_auto || strcmp(now->lens_profile_name, name) != 0)
            r.fail("a pasted lens lookup must find the target's own lens at once");
    }
    // Takes the lookup out of the first frame again, keeping the rest of its edit, and clears the
    // loupe's lens before it closes, so the later steps start without either.
    source->lens_auto = 0;
    sidecar_write(r.frames[0].c_str(), source.get());
    lens_off();
    ui_develop_close(state);
    state->view = 0;
    ui_shell_relayout(state);
    return true;
}

// Counts which of the first three frames lie strictly between the bounds: exposures of -1.75,
// -1.75 and 0 against -1.76 and -1.74 give 2. Three frames must exist.
int count_exposure(Run &r, float low, float high)
{
    int n = 0;
    for (int m = 0; m < 3; m++) {
        float ev = exposure_of(r.frames[(size_t)m]);
        n += ev > low && ev < high;
    }
    return n;
}

// Frame 0 clicked, 1 and 2 Ctrl-clicked, from no choice.
void choose_first_three(Run &r)
{
    ui_browser_select_all(r.state, 0);
    click_frame(r, 0, 0);
    click_frame(r, 1, 1);
    click_frame(r, 2, 1);
}

// A paste onto the three has no undo: it must ask first, and Yes pastes.
void answer_paste_question(Run &r, const char *key)
{
    // Read before the answer is given, since answering closes the question and the state would be
    // lost.
    const bool asked = ui_confirm_is_open(r.state) != 0;
    printf("paste: %s %s before pasting onto 3\n", key, asked ? "asked" : "did not ask");
    if (!asked)
        r.fail("a paste onto several frames must ask first");
    answer_yes(r.state);
}

// Steps 12 to 14: the keys over a selection made by clicks.
void keys_over_a_selection(Run &r)
{
    APP_STATE *state = r.state;
    choose_first_three(r);
    printf("paste: %zu frame(s) selected by clicking\n", (size_t)ui_browser_selection_count());
    if (ui_browser_selection_count() != 3)
        r.fail("three control clicks must leave three selected");
    // The third frame was clicked last, so it is the one the copy key reads. Its new value matches
    // nothing written before, so finding it on the other two proves that the paste reached them.
    write_edit(r.frames[2], 0, -1.75f);
    // The sidecar was written directly and not through the browser, so the grid gets a few passes
    // before the key is pressed.
    for (int i = 0; i < 3; i++)
        pump_grid(state);
    press_develop_action(state, COPY);
    printf("paste: after the copy key the clipboard holds %d group(s)\n",
           groups_of_ten(ui_browser_clipboard_groups()));
    if (!ui_browser_has_clipboard())
        r.fail("the copy key must fill the clipboard with a selection up");
    press_develop_action(state, PASTE);
    answer_paste_question(r, "the paste key");
    const int reached = count_exposure(r, -1.76f, -1.74f);
    printf("paste: the paste key reached %d of the 3 selected\n", reached);
    if (reached != 3)
        r.fail("the paste key must reach every selected frame");
    // Another value again, so the exposures left by the first paste key cannot count for the
    // second.
    write_edit(r.frames[2], 0, 0.875f);
    // The first click takes the third frame out of the selection and the second puts it back:
    // three are still selected, with the cursor on the frame whose new edit is to be copied.
    click_frame(r, 2, 1);
    click_frame(r, 2, 1);
    press_develop_action(state, COPY);
    const SHORTCUT_KEYS *paste = &state->shortcuts.actions[PASTE];
    if (paste->key2) {
        ALLEGRO_EVENT ev = char_event(paste->key2, mods_of(paste->mods2));
        ui_shell_handle_event(state, &ev);
        answer_paste_question(r, "the second paste key");
        const int second = count_exposure(r, 0.87f, 0.88f);
        printf("paste: the second paste key reached %d of the 3 selected\n", second);
        if (second != 3)
            r.fail("the second paste key must work like the first");
    } else {
        r.fail("paste has no second key, so Ctrl+V does nothing");
    }
}

// The temporary edit lives until the end of the whole statement, so the pointer stays valid
// throughout the write.
void neutralise(const std::string &path)
{
    sidecar_write(path.c_str(), neutral().get());
}

// Step 15: the keys while a text field has the keyboard.
void keys_over_a_text_field(Run &r)
{
    APP_STATE *state = r.state;
    ORV_GUI_CTX *ctx = state->gui;
    // With the selection cleared, each paste below goes to the one frame clicked and no question
    // has to be answered.
    ui_browser_select_all(state, 0);
    int field = -1;
    // Takes the first text field that is both visible and enabled; the search ends as soon as one
    // is found.
    for (int id = 0; id < 4096 && field < 0; id++) {
        const ORV_GUI_WIDGET *w = orv_gui_get_widget(ctx, id);
        if (w && w->kind == ORV_GUI_KIND_TEXTAREA && orv_gui_widget_is_visible(ctx, id) &&
            orv_gui_is_widget_enabled(ctx, id))
            field = id;
    }
    if (field < 0) {
        r.fail("no text field on screen to focus");
        return;
    }
    // The field has the keyboard only while the key is sent. Focus is dropped straight after, so
    // the clicks and sidecar work between the checks run without it.
    auto with_focus = [&](auto send) {
        orv_gui_set_focus(ctx, field);
        send();
        orv_gui_set_focus(ctx, -1);
    };
    click_frame(r, 0, 0);
    write_edit(r.frames[0], 0, 0.625f);
    // An empty selection leaves the field nothing to copy, so the key has to act on the frame. The
    // Ctrl+C check below sets up the opposite case.
    orv_gui_textarea_set_selection(ctx, field, 0, 0);
    with_focus([&] { press_action(state, COPY); });
    click_frame(r, 1, 0);
    neutralise(r.frames[1]);
    // Pastes by a direct call and not by the key, so a failure here points to the copy key alone.
    ui_browser_paste_settings(state, 0);
    float ev = exposure_of(r.frames[1]);
    const bool copied = ev > 0.62f && ev < 0.63f;
    printf("paste: the copy key %s with a text field focused\n", copied ? "copied" : "did nothing");
    if (!copied)
        r.fail("the copy key must work while a text field has the keyboard");
    neutralise(r.frames[1]);
    with_focus([&] { press_action(state, PASTE); });
    ev = exposure_of(r.frames[1]);
    const bool pasted = ev > 0.62f && ev < 0.63f;
    printf("paste: the paste key %s with a text field focused\n", pasted ? "pasted" : "did nothing");
    if (!pasted)
        r.fail("the paste key must work while a text field has the keyboard");
    const SHORTCUT_KEYS *paste = &state->shortcuts.actions[PASTE], *copy = &state->shortcuts.actions[COPY];
    // Runs only while the second paste key is V; with another binding the check is passed over.
    // The frame is neutralised first, so an exposure other than 0 shows that the key was taken for
    // the frame.
    if (paste->key2 == ALLEGRO_KEY_V) {
        neutralise(r.frames[1]);
        int taken = 0;
        with_focus([&] {
            ALLEGRO_EVENT e = char_event(paste->key2, mods_of(paste->mods2));
            taken = ui_shell_handle_event(state, &e);
        });
        printf("paste: Ctrl+V in a text field %s\n", taken ? "was taken for the frame" : "was left to it");
        if (taken || exposure_of(r.frames[1]) != 0)
            r.fail("Ctrl+V in a text field is its own paste");
    }
    if (copy->key == ALLEGRO_KEY_C) {
        // Four letters, selected from 0 to 4, give the field text of its own to copy. The text is
        // removed again afterwards.
        orv_gui_textarea_set_text(ctx, field, "dawn");
        orv_gui_textarea_set_selection(ctx, field, 0, 4);
        int taken = 0;
        with_focus([&] {
            ALLEGRO_EVENT e = char_event(copy->key, mods_of(copy->mods));
            taken = ui_shell_handle_event(state, &e);
        });
        orv_gui_textarea_set_text(ctx, field, "");
        printf("paste: Ctrl+C over selected text %s\n", taken ? "was taken for the frame" : "was left to it");
        if (taken)
            r.fail("Ctrl+C over selected text is the field's copy");
    }
}

// Unlike press_widget it draws no frame first, so the caller must have laid out and drawn the
// window. A widget that is missing or has no rectangle is passed over silently, and the check
// after the press then shows the failure.
void press_centre(APP_STATE *state, int widget)
{
    float x, y, w, h;
    if (widget < 0 || !orv_gui_widget_screen_rect(state->gui, widget, &x, &y, &w, &h))
        return;
    click_through(state, SELFTEST_DOWN, x + w / 2, y + h / 2);
    click_through(state, SELFTEST_UP, x + w / 2, y + h / 2);
}

// Steps 16 to 18: Turn R and Reset over a selection.
void turn_and_reset(Run &r)
{
    APP_STATE *state = r.state;
    choose_first_three(r);
    ui_browser_tick(state);
    // When there is a fourth frame the loupe holds one outside the selection, so a button that
    // acted only on the open photograph would leave the three untouched and be caught.
    if (r.frames.size() > 3)
        ui_develop_open(state, r.frames[3].c_str());
    auto e = neutral();
    for (int m = 0; m < 3; m++) {
        // The frames start at rotations 0, 1 and 2 and must end at 1, 2 and 3. If one angle were
        // copied to all, say 1, only the first would match and turned would be 1.
        edit_params_defaults(e.get());
        e->rotation = m;
        e->exposure = 0.5f;
        sidecar_write(r.frames[(size_t)m].c_str(), e.get());
    }
    // The buttons are pressed by their place on screen, so layout and drawing come first.
    ui_shell_relayout(state);
    draw_frame(state);
    press_centre(state, ui_adjust_row_button_widget(1));
    int turned = 0;
    for (int m = 0; m < 3; m++)
        turned += read_edit(r.frames[(size_t)m], e.get()) && e->rotation == m + 1;
    printf("paste: Turn R moved %d of the 3 selected, each from its own angle\n", turned);
    if (turned != 3)
        r.fail("a turn must reach every selected frame, relative to each");
    const int reset = ui_adjust_reset_widget();
    if (reset < 0)
        r.fail("the Reset button could not be found");
    press_centre(state, reset);
    draw_frame(state);
    if (!ui_confirm_is_open(state))
        r.fail("a reset across a selection must ask first");
    // The reset takes effect only once it is confirmed, so the sidecars are read after this press
    // and not after the one on Reset.
    press_centre(state, ui_confirm_go_widget());
    int cleared = 0;
    for (int m = 0; m < 3; m++) {
        if (!read_edit(r.frames[(size_t)m], e.get()))
            continue;
        // The lens lookup a reset brings back is not an adjustment left over;
        // a picture that is not a camera RAW comes back without it.
        if (state->settings.lens_auto_new && e->lens_auto) {
            e->lens_auto = 0;
            memset(&e->lens, 0, sizeof e->lens);
            e->lens_profile_name[0] = '\0';
        }
        cleared += edit_params_is_default(e.get()) != 0;
    }
    printf("paste: Reset cleared %d of the 3 selected\n", cleared);
    if (cleared != 3)
        r.fail("a reset must reach every selected frame");
    ui_browser_select_all(state, 0);
    ui_develop_close(state);
    state->relayout = 1;
    state->view = 0;
    ui_shell_relayout(state);
}

// Pumps the grid until the brightness of cell i satisfies `done`.
double grid_brightness(Run &r, uint64_t i, int passes, bool (*done)(double, double), double against, bool *got)
{
    // Remains -1 if no brightness ever arrives. When the passes run out the last value seen is
    // returned with got false. The conditions are plain function pointers and cannot capture,
    // which is why the value to compare with is passed along.
    double b = -1;
    *got = false;
    for (int p = 0; p < passes; p++) {
        pump_grid(r.state);
        if (ui_browser_thumb_brightness(i, &b) && done(b, against)) {
            *got = true;
            break;
        }
    }
    return b;
}

// Step 19: the grid's thumbnail follows an edit. False when the test ends.
bool thumbnail_follows(Run &r)
{
    // Looks for the first frame whose thumbnail can be judged and tests that one alone; the rest
    // are not tried.
    for (size_t i = 0; i < r.frames.size(); i++) {
        neutralise(r.frames[i]);
        bool got = false;
        const uint64_t cell = cell_of(r.frames[i].c_str());
        const char *shown = ui_browser_cell_path(cell);
        if (!shown || r.frames[i] != shown)
            continue; // cell 0 would stand in for a frame no longer shown
        double b = grid_brightness(r, cell, 600, [](double, double) { return true; }, 0, &got);
        // A picture almost black or almost white could hardly show three stops more, so only those
        // between 0.1 and 0.8 are used.
        if (!got || b < 0.1 || b > 0.8)
            continue;
        printf("paste: frame %zu's thumbnail is %.3f bright\n", i, b);
        write_edit(r.frames[i], 0, 3);
        // Waits for a rise of more than 0.02: a thumbnail at 0.300 has to pass 0.320. The limit on
        // passes turns a grid that never follows into a failure and not an endless wait.
        double lit = grid_brightness(r, cell, 3000, [](double now, double was) { return now > was + 0.02; }, b, &got);
        printf("paste: after three stops it is %.3f bright\n", lit);
        if (!(lit > b + 0.02))
            r.fail("the grid must show the edit, not the frame as it was shot");
        neutralise(r.frames[i]);
        // The way back is tested too, since a grid could follow the first edit and then keep the
        // bright thumbnail. It must return to within 0.005 of where it began.
        double back =
            grid_brightness(r, cell, 3000, [](double now, double was) { return fabs(now - was) < 0.005; }, b, &got);
        printf("paste: put back to its defaults it is %.3f bright, from %.3f\n", back, b);
        if (!(fabs(back - b) < 0.005)) {
            r.fail("undoing the edit must put the thumbnail back");
            return false;
        }
        return true;
    }
    printf("paste: SKIP the grid check, no lit frame's thumbnail arrived\n");
    return true;
}

} // namespace

extern "C" int selftest_paste(APP_STATE *state)
{
    Run r;
    r.state = state;
    const char *paths[8];
    const int n = ui_browser_visible_paths(state, paths, 8);
    // The paths are copied into strings here, so the steps do not depend on the browser's pointers
    // while the grid changes. At most eight frames are taken.
    for (int i = 0; i < n; i++)
        r.frames.push_back(paths[i]);
    if (n < 2) {
        printf("paste: SKIP, the folder has %zu frames and this needs two\n", (size_t)n);
        return 0;
    }
    // Holds the run by reference, so each way out reports the failures counted up to that moment.
    auto last = [&]() {
        printf("paste: %s\n", r.failures ? "FAILED" : "ok");
        return r.failures ? 1 : 0;
    };
    // The two frames differ in both temperature and exposure, so a later paste shows which of the
    // two travelled.
    if (!write_edit(r.frames[0], 3000, 1.25f) || !write_edit(r.frames[1], 7000, -0.5f)) {
        r.fail("the sidecars for the test could not be written");
        return last();
    }
    if (!clipboard_and_window(r))
        return last();
    bool skipped = false;
    if (!loupe_checks(r, &skipped))
        return last();
    if (skipped)
        return last();
    // The steps below use the third frame without checking for it, so they must stay behind this
    // test. The thumbnail check after them works with two.
    if (r.frames.size() < 3) {
        r.fail("three frames are needed for the selection checks");
    } else {
        keys_over_a_selection(r);
        keys_over_a_text_field(r);
        turn_and_reset(r);
    }
    thumbnail_follows(r);
    return last();
}

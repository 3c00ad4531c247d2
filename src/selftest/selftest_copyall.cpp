/* The copy-everything self-test: an edit with every setting away from its
   default, regions, a local correction and one instance of each installed
   plug-in, copied from the first frame shown to the second by every road
   (the loupe's keys, the grid's keys, "All" in the window, each row of the
   window alone, the sync window), judged by the target's sidecar read back.
   The two frames' sidecars are put back as they were found. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "model/model_store.h"
#include "orv_gui.h"
#include "plugin/plugin_host.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"

namespace {

// Action numbers handed to press_action for Ctrl+C, Ctrl+V and Ctrl+Shift+C, as the messages below
// name the keys. They are written out here, so if the program's actions are renumbered these must
// follow, or the steps press something else.
enum { COPY = 38, PASTE = 39, COPY_PARTS = 41 };

using Edit = std::unique_ptr<EDIT_PARAMS>;

// Every caller gets an edit of its own with the defaults already in it, so two edits made here can
// be changed and compared independently.
Edit neutral()
{
    Edit e(new EDIT_PARAMS);
    edit_params_defaults(e.get());
    return e;
}

// What the steps share. A step that finds a fault usually adds to failures and carries on, so one
// run can report several; last_line turns any count above zero into the result 1.
struct Run {
    APP_STATE *state;
    std::string a, b; // the source and the target
    // Entry 0 belongs to a and entry 1 to b. put_back restores from a filled entry and removes the
    // sidecar for an empty one.
    std::string kept[2]; // ".copyall" copies made, else empty
    // Filled once by build_test_edit and then kept as the reference for the whole run; worked_out
    // and auto_adjust_edit change copies of it, never this one.
    Edit test = neutral();
    int failures = 0;
    void fail(const char *text)
    {
        printf("  FAIL: %s\n", text);
        failures++;
    }
    // Adds whatever copyall_differs returns, so one comparison can raise the tally by more than
    // one.
    void differs(const char *label, const EDIT_PARAMS *expected, const EDIT_PARAMS *got)
    {
        failures += copyall_differs(label, expected, got);
    }
};

// Judging a paste by the file and not by what the program holds in memory catches one that was
// shown but not saved. The defaults go in first so that the edit has defined values before the
// read.
Edit read_back(const std::string &path)
{
    Edit e = neutral();
    sidecar_read(path.c_str(), e.get());
    return e;
}

// Resets a frame between steps: without it, a paste that did nothing could pass on the values the
// previous step left behind. It writes the file directly and does not go through the loupe.
void write_neutral(const std::string &path)
{
    sidecar_write(path.c_str(), neutral().get());
}

// A click that does not land is counted as a failure and the step goes on.
void click(Run &r, const std::string &path)
{
    if (!click_shown(r.state, path.c_str(), 0))
        r.failures++;
}

// False when the loupe refuses the photograph or does not finish within the limit given to
// wait_for_develop. It prints but does not count the failure: callers hand the false back and
// selftest_copyall adds one for it.
bool open_and_wait(Run &r, const std::string &path)
{
    if (ui_develop_open(r.state, path.c_str()) != 0 || !wait_for_develop(r.state, 120)) {
        printf("copyall: FAILED, %s would not open\n", path.c_str());
        return false;
    }
    return true;
}

void curve(EDIT_CURVE *c, float x, float y)
{
    edit_curve_add_point(c, x, y);
}

// The factor k makes the channels differ, so that two swapped channels would compare unequal:
// in_black is 0.02, 0.04, 0.06 and 0.08 for k from 1 to 4. The midtones are 1.1 for every channel.
void levels(EDIT_LEVELS *l, float k)
{
    l->in_black = 0.02f * k;
    l->in_white_cut = 0.03f * k;
    l->midtones = 1.1f;
    l->out_black = 0.01f * k;
    l->out_white_cut = 0.02f * k;
}

// Every item away from its default, within what clamping keeps. Auto
// exposure and Auto adjust never run together, so Auto adjust travels in an
// edit of its own at the end (auto_adjust_edit). The automatic modes are on
// and already worked out, as the loupe leaves them; the lens look-up is on
// with the plain lens a look-up leaves when it finds nothing.
void build_test_edit(EDIT_PARAMS *e)
{
    // Must come first. Many lines below are relative to what it sets: they add to a value or flip
    // a switch, while the others simply overwrite.
    parity_test_edit(e);
    e->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    e->auto_pending = 0;
    e->lens_auto = 1;
    edit_lens_defaults(&e->lens);
    e->saturation = 12;
    e->shadow_darken = 10;
    e->highlight_boost = 10;
    e->whites = 8;
    // The remainder gives 0.1, 0.2, 0.3 and then repeats. The 0.1 added at the end keeps entries
    // 0, 3 and 6 from being zero.
    for (int i = 0; i < 9; i++)
        e->toneeq[i] = 0.1f * (float)(i % 3) + 0.1f;
    // Flipped from whatever the base edit holds, so a change to that edit can bring this back to
    // its default; count_items is what would report it.
    e->highlight_mode = e->highlight_mode ? 0 : 1;
    e->contrast = 15;
    e->tone_mapper = e->tone_mapper ? 0 : 1;
    e->tone_contrast += 0.1f;
    e->tone_white += 0.1f;
    e->tone_black += 0.01f;
    // A 2 becomes 1 and anything else becomes 2, so the value changes whatever it was and does not
    // end at 0.
    e->stretch_gradient = e->stretch_gradient == 2 ? 1 : 2;
    e->stretch_amount += 0.1f;
    for (int i = 0; i < 3; i++)
        e->stretch_black[i] += 0.01f;
    // Curve 0 stays as the base edit left it. The others get a point at x 0.45, 0.50 and 0.55, so
    // no two receive the same one.
    for (int c = 1; c < 4; c++)
        curve(&e->curves[c], 0.4f + 0.05f * (float)c, 0.5f);
    for (int c = 0; c < 4; c++)
        levels(&e->levels[c], (float)(c + 1));
    // Warmth runs 5, 6, 7 and tint -3, -4, -5, so entries that changed places would show.
    // grade_lum has a fourth entry, which is set after the loop.
    for (int i = 0; i < 3; i++) {
        e->balance.warm[i] = 5.0f + (float)i;
        e->balance.tint[i] = -3.0f - (float)i;
        e->grade_lum[i] = 0.1f;
    }
    e->grade_warm = 4;
    e->grade_tint = -4;
    e->grade_lum[3] = 0.1f;
    e->grade_balance = 0.2f;
    e->grade_blend = 0.3f;
    snprintf(e->dcp_profile, sizeof e->dcp_profile, "selftest-profile");
    e->dcp_no_look = !e->dcp_no_look;
    e->dcp_tone_curve = !e->dcp_tone_curve;
    e->vibrance = 20;
    for (int i = 0; i < 8; i++) {
        e->hsl.hue[i] = 5.0f + (float)i;
        e->hsl.saturation[i] = 4.0f;
        e->hsl.lightness[i] = -3.0f;
    }
    for (int i = 0; i < 6; i++)
        e->mixer[i] += 0.1f;
    e->sharpen_threshold += 2;
    for (int i = 0; i < 6; i++) {
        e->wavelet_gain[i] += 0.1f;
        e->wavelet_denoise[i] += 0.1f;
    }
    e->clarity = 10;
    e->smooth_amount += 10;
    e->smooth_radius += 0.5f;
    snprintf(e->denoise_model, sizeof e->denoise_model, "selftest-model");
    e->denoise_keep += 0.1f;
    e->noise_impulse += 10;
    e->noise_banding += 10;
    e->distortion = 5;
    e->ca_red = 0.001f;
    e->ca_blue = -0.001f;
    e->defringe_purple = 20;
    e->defringe_green = 20;
    e->defringe_core = 0.5f;
    e->rotation = 1;
    e->flip_horizontal = 1;
    e->flip_vertical = 1;
    e->perspective_vertical = 5;
    e->perspective_horizontal = -5;

    EDIT_LAYER layer;
    edit_layer_defaults(&layer, EDIT_LAYER_SPOT);
    layer.x = layer.y = 0.3f;
    layer.source_x = layer.source_y = 0.6f;
    edit_params_add_layer(e, &layer);
    EDIT_REGION region;
    edit_region_defaults(&region, EDIT_REGION_LINEAR);
    region.exposure = 0.5f;
    edit_params_add_region(e, &region);
    // The defaults are laid down again so that nothing of the linear region carries over. The
    // exposures, 0.5 and 1.5, tell the two regions apart.
    edit_region_defaults(&region, EDIT_REGION_RADIAL);
    region.exposure = 1.5f;
    edit_params_add_region(e, &region);

    // Stops when the edit's plug-in slots are full, so with many plug-ins installed the later ones
    // are not in the test edit; row_target and test_instance allow for that.
    for (int i = 0; i < plugin_host_count() && e->nb_plugins < EDIT_MAX_PLUGINS; i++) {
        const PLUGIN_ENTRY *entry = plugin_host_at(i);
        // An entry that cannot be used takes no slot, so the index in e->plugins can differ from
        // the index in the host's list.
        if (!entry || !entry->usable || !entry->plugin)
            continue;
        const VREL_PLUGIN *p = entry->plugin;
        EDIT_PLUGIN *slot = &e->plugins[e->nb_plugins++];
        memset(slot, 0, sizeof *slot);
        // The id has to be in the slot before the defaults are filled in, because the slot is all
        // that plugin_host_fill_defaults is given to tell which plug-in it is.
        snprintf(slot->id, sizeof slot->id, "%s", p->id);
        plugin_host_fill_defaults(slot);
        slot->enabled = 1;
        // A quarter of the way up each range: from 0 to 100 gives 25, from -1 to 1 gives -0.5. The
        // loop is held to both counts because it reads the plug-in's parameters and writes the
        // slot's values.
        for (int v = 0; v < p->param_count && v < slot->nb_values; v++)
            slot->values[v] = p->params[v].min + 0.25f * (p->params[v].max - p->params[v].min);
    }
    // Clamping comes last so that the reference already holds values within range. Otherwise a
    // road that clamps would bring back a different number and look like a copying fault.
    edit_params_clamp(e);
}

// The last step's source: the test edit with Auto adjust in place of the
// modes it excludes.
Edit auto_adjust_edit(const EDIT_PARAMS *test)
{
    Edit e(new EDIT_PARAMS(*test));
    e->auto_mode = EDIT_AUTO_ADJUST;
    e->auto_pending = 0;
    return e;
}

// The items the test edit sets; every item of the table must be set by it
// or by the last step's edit, so that a new item cannot be left out unseen.
int count_items(Run &r)
{
    // Two tallies: n counts what the main test edit sets and is returned for the summary, while
    // covered also takes in items that only the Auto adjust edit sets. An item in neither is a
    // failure.
    Edit last = auto_adjust_edit(r.test.get());
    int n = 0, covered = 0;
    for (int i = 0; i < edit_item_count(); i++) {
        const bool set = !edit_item_is_default(r.test.get(), i);
        n += set;
        if (set || !edit_item_is_default(last.get(), i)) {
            covered++;
            continue;
        }
        char key[128];
        edit_item_key(i, key, sizeof key);
        printf("  FAIL: %s is left at its default by every edit of the test\n", key);
        r.failures++;
    }
    printf("copyall: the test's edits set %d of the %d items\n", covered, edit_item_count());
    return n;
}

// A pasted automatic mode is worked out for the photograph it lands on: the
// loupe must leave it on and worked out, and what it owns is that
// photograph's own. AI Auto goes off where its model is not installed.
Edit worked_out(Run &r, const char *label, const EDIT_PARAMS *got)
{
    // Starts as the test edit and ends with the automatic values of the edit received, so the
    // caller's comparison judges just the settings the modes do not own.
    Edit expected(new EDIT_PARAMS(*r.test));
    const MODEL_INFO *ai = model_store_find("seplut-fivek-srgb");
    // Needs both a known model and a nonzero state; otherwise AI Auto is allowed to be off after
    // the paste.
    const bool ai_runs = ai && model_store_state(ai);
    const struct {
        int bit;
        const char *name;
    } modes[] = {{EDIT_AUTO_EXPOSURE, "Auto exposure"}, {EDIT_AUTO_AI, "AI Auto"}};
    for (const auto &m : modes) {
        if (!(r.test->auto_mode & m.bit))
            continue;
        // Pending is tested first, so a mode that is both unfinished and off is reported once.
        if (got->auto_pending & m.bit) {
            printf("  FAIL: %s: %s was not worked out\n", label, m.name);
            r.failures++;
        } else if (!(got->auto_mode & m.bit) && (m.bit != EDIT_AUTO_AI || ai_runs)) {
            // Auto exposure going off is a failure on any machine; AI Auto going off is one only
            // when ai_runs is true.
            printf("  FAIL: %s: %s went off\n", label, m.name);
            r.failures++;
        }
    }
    // Has to follow the checks above: once these values are taken from the pasted edit itself,
    // comparing them with it can no longer reveal anything.
    edit_params_auto_take(got, expected.get(), r.test->auto_mode);
    return expected;
}

// Must run before the first write to either sidecar, or the copies would hold the test's edits
// instead of what was found.
void keep_sidecars(Run &r)
{
    const std::string *paths[2] = {&r.a, &r.b};
    for (int i = 0; i < 2; i++) {
        char sidecar[4096], copy[4200];
        if (sidecar_path(paths[i]->c_str(), sidecar, sizeof sidecar) != 0 || access(sidecar, F_OK) != 0)
            continue;
        // The precision keeps the suffix whole: 4095 characters, 8 for the suffix and the
        // terminator make 4104, within the 4200 of the buffer.
        snprintf(copy, sizeof copy, "%.4095s.copyall", sidecar);
        if (copy_file(sidecar, copy) == 0)
            r.kept[i] = copy;
    }
}

void put_back(Run &r)
{
    const std::string *paths[2] = {&r.a, &r.b};
    for (int i = 0; i < 2; i++) {
        char sidecar[4096];
        if (sidecar_path(paths[i]->c_str(), sidecar, sizeof sidecar) != 0)
            continue;
        if (r.kept[i].empty()) {
            unlink(sidecar);
        } else if (copy_file(r.kept[i].c_str(), sidecar) == 0) {
            // The copy goes only after it has been written back, so when restoring fails the
            // original settings are still on the disk under the ".copyall" name.
            unlink(r.kept[i].c_str());
        }
    }
}

// Called on every way out of a step, whether or not Copy has already closed the window; the check
// makes it do nothing then.
void close_window(APP_STATE *state)
{
    if (ui_paste_is_open(state))
        ui_paste_close(state);
}

// The button is found by its caption, so renaming one in the window means changing the calls here
// too.
int press_button(APP_STATE *state, const char *label)
{
    return press_widget(state, orv_gui_window_find_button(state->gui, ui_paste_window(), label), 0.5f);
}

// Steps 4 and 5: the keys in the loupe and in the grid.
bool keys(Run &r)
{
    APP_STATE *state = r.state;
    // The view is 1 for the loupe and 0 for the grid, and it decides which of the two the keys act
    // on.
    state->view = 1;
    // Values an automatic mode owns, set by hand, switch it off: the values
    // go first, then the modes over them, as if worked out.
    Edit values(new EDIT_PARAMS(*r.test));
    values->auto_mode = 0;
    ui_develop_set_params(state, values.get(), 0);
    ui_develop_set_params(state, r.test.get(), 0);
    // Checked before anything is copied, so that a setting lost on the way into the loupe is not
    // blamed on the paste.
    r.differs("set in the loupe", r.test.get(), ui_develop_params());
    // Puts the test edit into A's sidecar. The grid, window and row steps all copy from A without
    // setting it again, so they depend on this save.
    ui_develop_save(state);
    press_action(state, COPY);
    click(r, r.b);
    if (!open_and_wait(r, r.b))
        return false;
    press_action(state, PASTE);
    printf("copyall: loupe, Ctrl+C then Ctrl+V: %s\n", state->status);
    const EDIT_PARAMS *loupe = ui_develop_params();
    if (!loupe) {
        r.fail("the loupe lost the photograph it pasted onto");
        return false;
    }
    printf("copyall: the loupe has the automatic modes %d, pending %d, exposure %+.2f\n", loupe->auto_mode,
           loupe->auto_pending, loupe->exposure);
    // The loupe works the automatic modes out for B, so the plain test edit would be the wrong
    // thing to compare with.
    Edit expected = worked_out(r, "loupe paste", loupe);
    r.differs("loupe paste", expected.get(), loupe);
    ui_develop_save(state);
    // The same expectation after a save: a failure here alone points at the saving and not at the
    // paste.
    r.differs("loupe paste, on the disk", expected.get(), read_back(r.b).get());
    write_neutral(r.b);

    // Moves the loupe off B, whose sidecar has just been reset, so that the grid's paste does not
    // land on the photograph held open.
    if (!open_and_wait(r, r.a))
        return false;
    state->view = 0;
    // The grid has to be laid out before the clicks that follow can find its cells.
    ui_shell_relayout(state);
    click(r, r.a);
    press_action(state, COPY);
    click(r, r.b);
    press_action(state, PASTE);
    printf("copyall: grid, Ctrl+C then Ctrl+V: %s\n", state->status);
    // Compared with the test edit itself. B is not open in the loupe here, so the sidecar should
    // hold the copied values just as they were.
    r.differs("grid paste", r.test.get(), read_back(r.b).get());
    write_neutral(r.b);
    return true;
}

// Steps 6 to 8: "All" in the window, the window's first ticks, the sync
// window's; the copy's mask, or null when the window did not open.
bool window_ticks(Run &r, EDIT_COPY_MASK *copy_mask)
{
    // copy_mask is written only once the window has opened for its first ticks; the caller clears
    // it beforehand.
    APP_STATE *state = r.state;
    click(r, r.a);
    press_action(state, COPY_PARTS);
    if (ui_paste_is_open(state)) {
        press_button(state, "All");
        press_button(state, "Copy");
        printf("copyall: the window, All then Copy: %s\n", state->status);
        click(r, r.b);
        press_action(state, PASTE);
        r.differs("All in the window", r.test.get(), read_back(r.b).get());
    } else {
        r.fail("Ctrl+Shift+C did not open the selective copy window");
    }
    write_neutral(r.b);
    // Closes the window in case Copy left it open, so the next Ctrl+Shift+C opens a fresh one with
    // its own first ticks and not those of "All".
    close_window(state);

    click(r, r.a);
    press_action(state, COPY_PARTS);
    if (!ui_paste_is_open(state)) {
        r.fail("Ctrl+Shift+C did not open the selective copy window");
        return false;
    }
    const EDIT_COPY_MASK *mask = ui_paste_mask();
    int wrong = 0;
    for (int i = 0; i < edit_item_count(); i++) {
        // Wrong in either direction: a tick on an item at its default, or no tick on one that was
        // changed.
        const bool ticked = edit_copy_mask_has(mask, i), changed = !edit_item_is_default(r.test.get(), i);
        if (ticked == changed)
            continue;
        char key[128];
        edit_item_key(i, key, sizeof key);
        printf("  FAIL: the window opened with %s %s, which the frame %s\n", key, ticked ? "ticked" : "unticked",
               changed ? "changed" : "left at its default");
        r.failures++;
        wrong++;
    }
    // One bit for each region: two regions give (1 << 2) - 1 = 3. Bits above those are masked off
    // and not judged.
    const int all_regions = (1 << r.test->nb_regions) - 1;
    if (!mask->take_regions || (mask->region_bits & all_regions) != all_regions)
        r.fail("the window opened without the frame's regions ticked");
    for (int p = 0; p < r.test->nb_plugins; p++)
        if (edit_copy_mask_plugin_taken(mask, &r.test->plugins[p]) != 1) {
            printf("  FAIL: the window opened without all of plugin %s ticked\n", r.test->plugins[p].id);
            r.failures++;
        }
    printf("copyall: the window opened with %d setting(s) ticked, %d wrong\n", edit_copy_mask_count(mask), wrong);
    *copy_mask = *mask;
    // Pressed after the mask has been copied out, so that ticks left over from this window cannot
    // pass for the sync window's own.
    press_button(state, "None");
    close_window(state);

    ui_paste_open_sync(state);
    const EDIT_COPY_MASK *sync = ui_paste_mask();
    const bool open = ui_paste_is_open(state);
    // -1 stands for a window that did not open, which keeps it apart from one that opened with
    // nothing ticked.
    printf("copyall: the sync window opened with %d setting(s) ticked\n", open ? edit_copy_mask_count(sync) : -1);
    if (!open || !edit_copy_mask_items_equal(sync, copy_mask) ||
        edit_copy_mask_count(sync) != edit_copy_mask_count(copy_mask))
        r.fail("the sync window must tick what the frame changed, as the copy does");
    close_window(state);
    return true;
}

// What all the rows together were seen to tick. Its plug-in entries follow the order of the test
// edit's plug-ins, not that of any mask, and it starts empty because the rows only ever add bits.
struct Union {
    EDIT_COPY_MASK items;
    int region_bits = 0;
    EDIT_COPY_PLUGIN plugins[EDIT_MAX_PLUGINS];
    Union()
    {
        edit_copy_mask_clear(&items);
        memset(plugins, 0, sizeof plugins);
    }
};

// The index of the first plug-in of the test edit with that id, or -1 when the edit does not hold
// it.
int test_instance(const Run &r, const char *id)
{
    for (int p = 0; p < r.test->nb_plugins; p++)
        if (strcmp(r.test->plugins[p].id, id) == 0)
            return p;
    return -1;
}

void add_to_union(const Run &r, const EDIT_COPY_MASK *mask, Union *u)
{
    for (int i = 0; i < edit_item_count(); i++)
        if (edit_copy_mask_has(mask, i))
            edit_copy_mask_tick(&u->items, i, 1);
    // The region bits count only when the mask takes regions at all.
    if (mask->take_regions)
        u->region_bits |= mask->region_bits;
    for (int k = 0; k < mask->nb_plugins; k++) {
        // Matched by id because position k in a mask need not be position p in the test edit. A
        // plug-in the test edit lacks has no entry here and is passed over.
        const int p = test_instance(r, mask->plugins[k].id);
        if (p < 0)
            continue;
        u->plugins[p].value_bits |= mask->plugins[k].value_bits;
        u->plugins[p].text_bits |= mask->plugins[k].text_bits;
        u->plugins[p].colour_bits |= mask->plugins[k].colour_bits;
        u->plugins[p].take_enabled |= mask->plugins[k].take_enabled;
    }
}

// B's edit before a row's paste: neutral, plus a default instance of each
// plug-in the mask carries values of that the test edit does not hold.
Edit row_target(const Run &r, const EDIT_COPY_MASK *mask)
{
    Edit b = neutral();
    for (int k = 0; k < mask->nb_plugins && b->nb_plugins < EDIT_MAX_PLUGINS; k++) {
        // A plug-in the test edit holds is left off B, so the paste has to bring it.
        if (test_instance(r, mask->plugins[k].id) >= 0 || !mask->plugins[k].value_bits)
            continue;
        EDIT_PLUGIN *slot = &b->plugins[b->nb_plugins++];
        memset(slot, 0, sizeof *slot);
        snprintf(slot->id, sizeof slot->id, "%s", mask->plugins[k].id);
        plugin_host_fill_defaults(slot);
        slot->enabled = 1;
    }
    return b;
}

// Step 9 for one row; false when the entry has no such row.
bool press_one_row(Run &r, int entry, int row, const char *entry_text, Union *u, int *pressed)
{
    APP_STATE *state = r.state;
    click(r, r.a);
    if (!copyall_open_on(state, entry)) {
        printf("  FAIL: the window would not show list entry %d\n", entry);
        r.failures++;
        return false;
    }
    const int box = copyall_widget(state, ORV_GUI_KIND_CHECKBOX, row, 1);
    // No checkbox at this number is the normal end of the entry's rows and not a failure; it is
    // what stops the caller's loop.
    if (box < 0) {
        close_window(state);
        return false;
    }
    const char *label = orv_gui_checkbox_get_label(state->gui, box);
    char name[512];
    snprintf(name, sizeof name, "%s / %s", entry_text, label ? label : "");
    // A row that cannot be pressed still exists, so true is returned and the rows after it get
    // their turn.
    if (!orv_gui_is_widget_enabled(state->gui, box)) {
        close_window(state);
        return true;
    }
    press_widget(state, box, 0.5f);
    (*pressed)++;
    // Copied by value, since it is needed for the expected result long after Copy has been
    // pressed.
    const EDIT_COPY_MASK mask = *ui_paste_mask();
    // A row may tick settings, regions or plug-ins; it is a failure only when all of these are
    // empty.
    if (edit_copy_mask_count(&mask) == 0 && !mask.take_regions && mask.nb_plugins == 0 && !mask.all_plugins) {
        printf("  FAIL: row %s ticks nothing\n", name);
        r.failures++;
        close_window(state);
        return true;
    }
    // Recorded before the paste is judged: a row that ticks a setting and pastes it badly is
    // reported for the paste, not as missing from the window.
    add_to_union(r, &mask, u);
    press_button(state, "Copy");
    Edit written = row_target(r, &mask);
    sidecar_write(r.b.c_str(), written.get());
    click(r, r.b);
    press_action(state, PASTE);
    Edit got = read_back(r.b);
    Edit expected(new EDIT_PARAMS(*written));
    // Works the answer out in memory from the same mask: B as written, with the ticked parts of
    // the test edit laid over it. The paste has to arrive at the same edit through the window and
    // the file.
    edit_params_merge_mask(r.test.get(), expected.get(), &mask, plugin_host_fill_defaults);
    const bool is_default = strstr(name, "(default)") != nullptr;
    // Three things can go wrong: the result is not what was ticked; it is right but changed
    // nothing, though the row is not marked default; or a row marked default did change B. The
    // last is held against the first nine entries alone.
    if (!edit_params_equal(expected.get(), got.get())) {
        printf("  FAIL: row %s did not paste what it ticked\n", name);
        r.failures++;
        r.differs(name, expected.get(), got.get());
    } else if (edit_params_equal(got.get(), written.get()) && !is_default) {
        printf("  FAIL: row %s pasted nothing\n", name);
        r.failures++;
    } else if (!edit_params_equal(got.get(), written.get()) && entry < 9 && is_default) {
        printf("  FAIL: row %s is marked default and changed the frame\n", name);
        r.failures++;
    }
    close_window(state);
    return true;
}

// Steps 9 and 10: every row of every list entry pressed alone.
void rows_one_by_one(Run &r)
{
    APP_STATE *state = r.state;
    click(r, r.a);
    int entries = 0;
    // Opened just to learn how long the list is. If that fails no row is pressed, and the checks
    // at the end report every setting as being on no row.
    if (copyall_open_on(state, 0)) {
        const int list = copyall_widget(state, ORV_GUI_KIND_LISTBOX, 0, 0);
        entries = list >= 0 ? orv_gui_listbox_get_count(state->gui, list) : 0;
    }
    close_window(state);
    Union u;
    int pressed = 0;
    for (int e = 0; e < entries; e++) {
        char text[256] = "";
        click(r, r.a);
        if (copyall_open_on(state, e)) {
            const int list = copyall_widget(state, ORV_GUI_KIND_LISTBOX, 0, 0);
            const char *item = orv_gui_listbox_get_item_text(state->gui, list, e);
            snprintf(text, sizeof text, "%s", item ? item : "");
        }
        close_window(state);
        // The body is empty because the call does the work and its result ends the loop. Each row
        // gets a newly opened window, so ticks do not add up from one row to the next.
        for (int row = 0; press_one_row(r, e, row, text, &u, &pressed); row++) {
        }
    }
    close_window(state);
    printf("copyall: %d list entries, %d rows pressed one by one\n", entries, pressed);
    // Covers the whole item table, including items the test edit leaves at their default.
    for (int i = 0; i < edit_item_count(); i++)
        if (!edit_copy_mask_has(&u.items, i)) {
            char key[128];
            edit_item_key(i, key, sizeof key);
            printf("  FAIL: no row of the window takes %s\n", key);
            r.failures++;
        }
    const int all_regions = (1 << r.test->nb_regions) - 1;
    if ((u.region_bits & all_regions) != all_regions)
        r.fail("some regions are on no row of the window");
    for (int p = 0; p < r.test->nb_plugins; p++) {
        const EDIT_PLUGIN *in = &r.test->plugins[p];
        // The bits of the values no row ticked. With 5 values the full set is 0x1f; if the rows
        // ticked 0x17, 0x08 is left, the fourth value. From 32 values up the set is written out,
        // because shifting a 32-bit number by 32 is undefined.
        const uint32_t values = (in->nb_values >= 32 ? ~0u : (1u << in->nb_values) - 1) & ~u.plugins[p].value_bits;
        const uint32_t texts = ((1u << in->nb_texts) - 1) & ~u.plugins[p].text_bits;
        const uint32_t colours = ((1u << in->nb_colors) - 1) & ~u.plugins[p].colour_bits;
        if (values || texts || colours || !u.plugins[p].take_enabled) {
            printf("  FAIL: plugin %s: settings on no row: values %#x texts %#x colours %#x, state %d\n", in->id,
                   values, texts, colours, u.plugins[p].take_enabled);
            r.failures++;
        }
    }
}

// Step 11: a frame at its defaults has nothing to tick.
void at_defaults(Run &r)
{
    APP_STATE *state = r.state;
    // A stops holding the test edit here, so this step has to come after the ones that copy from
    // it.
    write_neutral(r.a);
    ui_develop_close(state);
    click(r, r.a);
    press_action(state, COPY_PARTS);
    const bool open = ui_paste_is_open(state);
    const int ticked = open ? edit_copy_mask_count(ui_paste_mask()) : -1;
    printf("copyall: on a frame at its defaults the window opens with %d setting(s) ticked\n", ticked);
    // A window that did not open gives -1 and so fails here as well.
    if (ticked != 0)
        r.fail("a frame at its defaults has nothing to tick");
    close_window(state);
    ui_paste_open_sync(state);
    if (!ui_paste_is_open(state) || edit_copy_mask_count(ui_paste_mask()) != 0)
        r.fail("a frame at its defaults has nothing to tick for a sync either");
    close_window(state);
}

// Step 12: Auto adjust pasted into the loupe arrives on and worked out.
bool auto_adjust(Run &r)
{
    APP_STATE *state = r.state;
    Edit source = auto_adjust_edit(r.test.get());
    // Written straight to the file and the loupe closed, so that opening A has to read the Auto
    // adjust edit from its sidecar.
    sidecar_write(r.a.c_str(), source.get());
    write_neutral(r.b);
    ui_develop_close(state);
    click(r, r.a);
    if (!open_and_wait(r, r.a))
        return false;
    state->view = 1;
    const EDIT_PARAMS *loupe = ui_develop_params();
    printf("copyall: the source opened with Auto adjust %s\n",
           loupe && (loupe->auto_mode & EDIT_AUTO_ADJUST) ? "on" : "off");
    press_action(state, COPY);
    click(r, r.b);
    if (!open_and_wait(r, r.b))
        return false;
    press_action(state, PASTE);
    // Asked for again because B has been opened and pasted onto since the last call.
    loupe = ui_develop_params();
    const int mode = loupe ? loupe->auto_mode : 0, pending = loupe ? loupe->auto_pending : 0;
    printf("copyall: Auto adjust pasted into the loupe: mode %d, pending %d, exposure %+.2f, %s\n", mode, pending,
           loupe ? loupe->exposure : 0.0f, state->status);
    // With no photograph in the loupe the mode counts as 0, which fails here too.
    if (!(mode & EDIT_AUTO_ADJUST) || pending)
        r.fail("Auto adjust must arrive on and be worked out");
    if (loupe) {
        // The source takes over the values Auto adjust worked out for B, leaving the rest to be
        // compared. It can be altered now because the copy has already been made from it.
        edit_params_auto_take(loupe, source.get(), EDIT_AUTO_ADJUST);
        r.differs("with Auto adjust, what it does not own", source.get(), loupe);
    }
    return true;
}

// Every ending after keep_sidecars goes through here, or the frames would keep the test's edits.
// The loupe is closed before the sidecars are put back, so it no longer holds a test edit over the
// restored files.
int last_line(Run &r)
{
    r.state->view = 0;
    ui_develop_close(r.state);
    put_back(r);
    printf("copyall: %s\n", r.failures ? "FAILED" : "ok");
    return r.failures ? 1 : 0;
}

} // namespace

extern "C" int selftest_copyall(APP_STATE *state)
{
    ui_browser_tick(state);
    const char *paths[2];
    const int n = ui_browser_visible_paths(state, paths, 2);
    // Too few frames is a skip and not a failure, and nothing has been written to the folder yet.
    if (n < 2) {
        printf("copyall: SKIP, the folder has %zu frames and this needs two\n", (size_t)n);
        return 0;
    }
    Run r;
    r.state = state;
    // The strings take copies, so the run does not depend on the browser's pointers staying valid
    // while it redraws.
    r.a = paths[0];
    r.b = paths[1];
    keep_sidecars(r);
    build_test_edit(r.test.get());
    // count_items runs while the arguments are worked out, so its own lines are printed before
    // this one.
    printf("copyall: %d items, %d region(s), %d layer(s), %d plugin(s), from %s onto %s\n", count_items(r),
           r.test->nb_regions, r.test->nb_layers, r.test->nb_plugins, strrchr(r.a.c_str(), '/') + 1,
           strrchr(r.b.c_str(), '/') + 1);
    write_neutral(r.b);
    click(r, r.a);
    // Ends the run early, because keys is what puts the test edit on A and the later steps have
    // nothing to copy without it.
    if (!open_and_wait(r, r.a) || !keys(r)) {
        r.failures++;
        return last_line(r);
    }
    EDIT_COPY_MASK copy_mask;
    edit_copy_mask_clear(&copy_mask);
    window_ticks(r, &copy_mask);
    rows_one_by_one(r);
    at_defaults(r);
    if (!auto_adjust(r))
        r.failures++;
    return last_line(r);
}

/* The sliders test's develop-key groups: the keys act from anywhere but
   leave a text field its plain keys, two presses in a run are one undo step,
   the section and auto-exposure keys work ("devkeys"); and over a selection
   of three frames each moves from its own value ("devsel"). Every wanted
   value is reckoned with the step in force. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "orv_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// These numbers must agree with the code that receives them: the units go to selftest_unit_step(),
// the section and exposure actions to press_develop_action(), and KEY_V is Allegro's key code for
// V.
enum { UNIT_KELVIN = 0, UNIT_STOPS = 2, KEY_V = 22, SECTION_NEXT = 76, SECTION_PREV = 77, AUTO_EXPOSURE = 66 };

// Three different starting exposures, so that a frame given another frame's result, instead of
// stepping from its own, shows up as a wrong value.
const float START[3] = {-0.5f, 0.0f, 0.7f};

struct Group {
    int failures = 0;
    // `format` may hold one floating-point conversion, filled from `value`; a message without one
    // simply ignores the argument. A literal percent sign has to be doubled.
    void check(bool ok, const char *format, double value = 0)
    {
        if (ok)
            return;
        printf("  FAIL: ");
        printf(format, value);
        printf("\n");
        failures++;
    }
};

// Spares callers the null check: with no photograph open they read a blank static edit. Call it
// again after each key instead of keeping the reference, and copy out any value that is to be
// compared later.
const EDIT_PARAMS &edit_now(void)
{
    static EDIT_PARAMS none;
    const EDIT_PARAMS *edit = ui_develop_params();
    return edit ? *edit : none;
}

// The sync follows the edit so that the sliders agree with it before the next key is pressed.
void set_edit(APP_STATE *state, const EDIT_PARAMS *edit)
{
    ui_develop_set_params(state, edit, 10);
    ui_adjust_sync(state);
}

// Starts from a full copy of the current edit, so every other field keeps its value.
void set_exposure(APP_STATE *state, float value)
{
    auto edit = std::make_unique<EDIT_PARAMS>(edit_now());
    edit->exposure = value;
    set_edit(state, edit.get());
}

/* Presses a develop key; whether the shell took it (false when unbound). */
bool develop_key(APP_STATE *state, const char *name)
{
    int taken = 0;
    // Two separate answers: the return value says whether the name has a key at all, `taken`
    // whether the press was used. A key that is bound but refused gives false too, which
    // text_field() relies on.
    return press_develop_key(state, name, &taken) && taken;
}

// Some rows may have no id, so it is tested before the comparison. -1 means no row matched.
int row_with_id(const char *id)
{
    for (int row = 0; row < ui_adjust_slider_count(); row++)
        if (ui_adjust_row_id(row) && strcmp(ui_adjust_row_id(row), id) == 0)
            return row;
    return -1;
}

// For use after a change of view, fold or open sections, so that the widgets and what is on show
// match the new state before keys or focus are tried.
void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

/* Step 5.5: a plain key bound to Vibrance, and a text field keeping it. */
void text_field(APP_STATE *state, Group *g, double s)
{
    // The binding is only for this check and is cleared at the end. Without it nothing below can
    // be tested, hence the early return.
    if (shortcut_develop_set(&state->shortcuts, "slider-up:vibrance", 0, KEY_V, 0) != 0) {
        g->check(false, "plain V could not be bound to Vibrance for the check");
        return;
    }
    // The control case comes first: with nothing focused V must work, so that the later refusal
    // can be put down to the text field.
    orv_gui_set_focus(state->gui, -1);
    float vibrance = edit_now().vibrance;
    g->check(develop_key(state, "slider-up:vibrance") && edit_now().vibrance != vibrance,
             "a plain develop key must work with nothing focused");
    const unsigned sections = ui_adjust_open_sections();
    unsigned info = sections;
    // Adds the Info section's bit to the mask and leaves the open ones open: a mask of 0x5 with
    // Info at index 3 becomes 0xd. The keyword field has to be on show before it can be tested
    // with the focus.
    for (int i = 0; i < ui_adjust_section_count(); i++)
        if (strcmp(ui_adjust_section_name(i), "Info") == 0)
            info |= 1u << i;
    ui_adjust_set_open_sections(state, (int)info);
    lay_out(state);
    const int field = ui_adjust_keyword_widget();
    orv_gui_set_focus(state->gui, field);
    g->check(orv_gui_widget_is_visible(state->gui, field), "the keyword field is not on show for the check");
    vibrance = edit_now().vibrance;
    // Judged two ways: the shell must report the key as not taken, and Vibrance must be exactly
    // where it was.
    const bool taken = develop_key(state, "slider-up:vibrance");
    g->check(!taken && edit_now().vibrance == vibrance, "a text field must keep a key with no Ctrl or Alt");
    if (!taken && edit_now().vibrance == vibrance)
        printf("devkeys: a text field keeps plain V\n");
    // The keyword field still has the focus here. A key with Alt types nothing into it, so the
    // same field must let this one through, and Exposure must rise by one step `s`.
    const double before = edit_now().exposure;
    g->check(develop_key(state, "slider-up:exposure") && fabs(edit_now().exposure - before - s) <= 1e-4,
             "Alt+Up must reach the exposure from a text field");
    // Key 0 clears the temporary binding. Focus goes before the sections are restored, since that
    // may hide the field that holds it.
    shortcut_develop_set(&state->shortcuts, "slider-up:vibrance", 0, 0, 0);
    orv_gui_set_focus(state->gui, -1);
    ui_adjust_set_open_sections(state, (int)sections);
    ui_shell_relayout(state);
}

void section_and_auto_keys(APP_STATE *state, Group *g)
{
    const unsigned kept = ui_adjust_open_sections();
    if (!press_develop_action(state, SECTION_NEXT)) {
        g->check(false, "the next section key was not taken");
    } else {
        const unsigned next = ui_adjust_open_sections();
        press_develop_action(state, SECTION_PREV);
        printf("devkeys: next section opened %#x, previous %#x\n", next, ui_adjust_open_sections());
        // With one section or none there is no other to open, so an unchanged mask is accepted
        // then.
        g->check(next != kept || ui_adjust_section_count() <= 1, "the next section key must open another section");
    }
    // Restores the saved mask directly instead of trusting the previous-section key to have undone
    // the next-section one.
    ui_adjust_set_open_sections(state, (int)kept);

    if (!press_develop_action(state, AUTO_EXPOSURE)) {
        g->check(false, "the auto exposure key was not taken");
        return;
    }
    // auto_mode holds several flags, so only the exposure bit is looked at. On then off is what
    // two presses give when the mode starts off.
    const bool first = edit_now().auto_mode & EDIT_AUTO_EXPOSURE;
    press_develop_action(state, AUTO_EXPOSURE);
    const bool second = edit_now().auto_mode & EDIT_AUTO_EXPOSURE;
    printf("devkeys: auto exposure went %s, then %s\n", first ? "on" : "off", second ? "on" : "off");
    g->check(first && !second, "the auto exposure key must turn the mode on and off");
}

} // namespace

extern "C" int selftest_devkeys(APP_STATE *state)
{
    if (!ui_develop_params()) {
        printf("devkeys: SKIP, no photograph is open\n");
        return 0;
    }
    Group g;
    // Asked from the settings in force, so every wanted value below follows the user's step
    // instead of a fixed number.
    const double s = selftest_unit_step(state, UNIT_STOPS);
    auto kept = std::make_unique<EDIT_PARAMS>(edit_now());
    const int32_t view = state->view;
    // Starting at 0 makes the wanted values plain multiples of the step: with a step of 0.1, one
    // press gives 0.1 and two give 0.2.
    set_exposure(state, 0);
    const float tint = edit_now().tint;
    const int tint_slider = ui_adjust_slider_widget(row_with_id("tint"));

    // Focus goes to a different slider on purpose: the key must act on the one it names, not the
    // one that has the keyboard.
    orv_gui_set_focus(state->gui, tint_slider);
    int taken = 0;
    const int bound = press_develop_key(state, "slider-up:exposure", &taken);
    printf("devkeys: %s with Tint focused took Exposure to %.4f, wanted %.4f\n", bound ? "Alt+Up" : "no key",
           edit_now().exposure, s);
    g.check(bound && taken && fabs(edit_now().exposure - s) <= 1e-4,
            "the exposure key must move Exposure by the stops step from anywhere");
    // Tint is compared exactly, because nothing should have written it at all.
    g.check(edit_now().tint == tint && orv_gui_get_focus(state->gui) == tint_slider,
            "the focused Tint slider must neither move nor lose the keyboard");
    const char *flash = ui_develop_flash_text();
    if (!flash || !strstr(flash, "Exposure")) {
        printf("  FAIL: the loupe must say what the key set, it says \"%s\"\n", flash ? flash : "");
        g.failures++;
    }

    develop_key(state, "slider-up:exposure");
    g.check(fabs(edit_now().exposure - 2 * s) <= 1e-4, "a second press must add a step, Exposure is %.4f",
            edit_now().exposure);
    // Back to 0, the value before the first press, and not to one step: that is how the two
    // presses are seen to be a single entry in the undo history.
    const bool undone = ui_develop_undo(state);
    g.check(undone && fabs(edit_now().exposure) <= 1e-6, "one undo must take back the run of presses, Exposure is %.4f",
            edit_now().exposure);
    if (undone && fabs(edit_now().exposure) <= 1e-6)
        printf("devkeys: two presses in a run are one undo step\n");
    // The undo did not go through set_edit(), so the sliders are brought into line here.
    ui_adjust_sync(state);

    develop_key(state, "slider-down:exposure");
    g.check(fabs(edit_now().exposure + s) <= 1e-4, "Alt+Down must lower Exposure by the step");

    // A value away from the default, so that a reset that does nothing cannot pass.
    set_exposure(state, 1.0f);
    const bool reset = develop_key(state, "slider-reset:exposure");
    printf("devkeys: the reset key took Exposure from 1.00 to %.2f\n", edit_now().exposure);
    g.check(reset && fabs(edit_now().exposure) <= 1e-6, "the reset key must put Exposure back to its default");

    text_field(state, &g, s);

    orv_gui_set_focus(state->gui, -1);
    state->view = 0;
    // Measured from wherever Exposure stands now, since the text field check has moved it by a
    // step.
    double before = edit_now().exposure;
    const bool from_grid = develop_key(state, "slider-up:exposure") && fabs(edit_now().exposure - before - s) <= 1e-4;
    g.check(from_grid, "from the grid the exposure key must reach the preview's photograph");
    if (from_grid)
        printf("devkeys: the grid's keyboard reaches the preview's photograph\n");
    state->view = view;

    section_and_auto_keys(state, &g);
    // Last, so that it also takes back what the auto exposure presses did to the edit.
    set_edit(state, kept.get());
    printf("devkeys: %s\n", g.failures ? "FAILED" : "ok");
    return g.failures;
}

namespace {

// Both sets point into `paths`, so the struct must stay where it was made and not be copied while
// they are in use.
struct Devsel {
    APP_STATE *state;
    Group g;
    double s = 0, t = 0;
    char paths[3][1200];
    DEVSEL_SET kept, prepared;
};

// The callback ui_browser_edit_selection_at() runs for the selection. `user` carries the set, so
// the same function serves both to prepare the frames and to put them back.
void put_set(EDIT_PARAMS *edit, const char *path, void *user)
{
    devsel_put(edit, path, (const DEVSEL_SET *)user);
}

// Looks the edit up by path instead of asking the develop view, so it also works for the frames
// that are not on show.
double exposure_of(const Devsel *d, int i)
{
    auto edit = std::make_unique<EDIT_PARAMS>();
    devsel_edit(d->paths[i], edit.get());
    return edit->exposure;
}

// Home, then Shift+Right twice: the first three frames are selected and the cursor ends on the
// third.
void select_three(APP_STATE *state)
{
    press_key(state, SELFTEST_KEY_HOME);
    press_key_mods(state, SELFTEST_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT);
    press_key_mods(state, SELFTEST_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT);
}

// The version must be 0 as well, because another version can share the same path with a different
// edit.
bool on_show(const Devsel *d, int i)
{
    return ui_develop_path() && strcmp(ui_develop_path(), d->paths[i]) == 0 && ui_develop_version() == 0;
}

/* 1 with the first three frames' paths, when they are three photographs. */
bool three_photographs(Devsel *d)
{
    press_key(d->state, SELFTEST_KEY_HOME);
    for (int i = 0; i < 3; i++) {
        CATALOG_ENTRY entry;
        if (!ui_browser_cursor_entry(nullptr, &entry) || entry.version != 0)
            return false;
        snprintf(d->paths[i], sizeof d->paths[i], "%s", entry.path);
        // Compared with the paths already found, since a cursor that could not move on, or a
        // second entry for the same file, would repeat one.
        for (int j = 0; j < i; j++)
            if (strcmp(d->paths[j], d->paths[i]) == 0)
                return false;
        press_key(d->state, SELFTEST_KEY_RIGHT);
    }
    return true;
}

void prepare(Devsel *d)
{
    APP_STATE *state = d->state;
    if (!on_show(d, 0))
        open_developed(state, d->paths[0]);
    for (int i = 0; i < 3; i++) {
        d->kept.paths[i] = d->prepared.paths[i] = d->paths[i];
        devsel_edit(d->paths[i], &d->kept.edits[i]);
        EDIT_PARAMS &e = d->prepared.edits[i];
        // From the frame's own edit, with temperature 0 standing for as shot. The auto modes are
        // cleared so that they cannot set a value of their own over the ones the test counts on.
        e = d->kept.edits[i];
        e.temperature = 0;
        e.auto_mode = e.auto_pending = 0;
        e.exposure = START[i];
    }
    select_three(state);
    ui_browser_edit_selection_at(state, put_set, &d->prepared, 10);
}

/* Each frame against its wanted exposure; how many are off. */
int judge(Devsel *d, const double wanted[3], const char *format, bool show_mark, const char *failure)
{
    // `show_mark` has to match `format`: true needs a %s after the frame number for the on-show
    // mark, false must have none. However many frames are off, the group counts one failure.
    int off = 0;
    for (int i = 0; i < 3; i++) {
        const double got = exposure_of(d, i);
        if (show_mark)
            printf(format, i, on_show(d, i) ? " (on show)" : "", got, wanted[i]);
        else
            printf(format, i, got, wanted[i]);
        if (fabs(got - wanted[i]) > 1e-4)
            off++;
    }
    d->g.check(off == 0, failure);
    return off;
}

void selection_steps(Devsel *d)
{
    APP_STATE *state = d->state;
    const double s = d->s;
    const bool taken = develop_key(state, "slider-up:exposure");
    for (int i = 0; i < 3; i++) {
        const double got = exposure_of(d, i);
        printf("devsel: Exposure up on three selected, frame %d went %+.2f -> %+.4f\n", i, START[i], got);
        d->g.check(taken && fabs(got - START[i] - s) <= 1e-4,
                   "each selected frame must move by the step, %.4f, from its own value", s);
    }

    // The pair supplies the key and modifiers for a hand-made event, which is marked as a repeat
    // and sent down the same road as real ones. Frames must still be one step from START
    // afterwards.
    SHORTCUT_PAIR pair;
    shortcut_develop_bind(&state->shortcuts, "slider-up:exposure", 0, &pair);
    ALLEGRO_EVENT repeat;
    memset(&repeat, 0, sizeof repeat);
    repeat.type = ALLEGRO_EVENT_KEY_CHAR;
    repeat.keyboard.keycode = pair.key;
    repeat.keyboard.modifiers = (unsigned)pair.mods; // the bindings keep Allegro's bits
    repeat.keyboard.repeat = true;
    selftest_deliver(state, &repeat);
    int moved = 0;
    for (int i = 0; i < 3; i++) {
        const double got = exposure_of(d, i);
        if (fabs(got - START[i] - s) > 1e-4) {
            printf("  FAIL: a held key's repeat must not move a selection, frame %d is at %+.4f\n", i, got);
            d->g.failures++;
            moved++;
        }
    }
    if (!moved)
        printf("devsel: a repeat over the selection moved nothing\n");

    press_key(state, SELFTEST_KEY_HOME);
    press_key_mods(state, SELFTEST_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT);
    // Ctrl+Right moves the cursor to the third frame without selecting it, leaving only the first
    // two selected.
    press_key_mods(state, SELFTEST_KEY_RIGHT, ALLEGRO_KEYMOD_CTRL);
    develop_key(state, "slider-up:exposure");
    // With a step of 0.1 this wants -0.3, 0.2 and 0.8: the first two frames have moved twice, the
    // third only in the first round.
    double wanted[3] = {START[0] + 2 * s, START[1] + 2 * s, START[2] + s};
    judge(d, wanted, "devsel: two selected, cursor on the third: frame %d at %+.4f, wanted %+.4f\n", false,
          "the selection moves, a frame the cursor is on but not selected does not");

    state->settings.fold_thumbs = 1;
    lay_out(state);
    develop_key(state, "slider-down:exposure");
    state->settings.fold_thumbs = 0;
    lay_out(state);
    // Only the frame in the loupe has its wanted value lowered, so any other frame that followed
    // the key is caught by judge().
    for (int i = 0; i < 3; i++)
        if (on_show(d, i))
            wanted[i] -= s;
    judge(d, wanted, "devsel: grid folded, Exposure down: frame %d%s at %+.4f, wanted %+.4f\n", true,
          "with the grid folded the key must move the photograph on show only");
}

void temperature(Devsel *d)
{
    APP_STATE *state = d->state;
    select_three(state);
    int taken = 0;
    if (!press_develop_key(state, "slider-up:temp", &taken)) {
        printf("devsel: SKIP the temperature, Temp up has no key\n");
        return;
    }
    float as_shot[2] = {0, 0};
    // Only the photograph in the loupe can be asked for its as shot temperature. When it is not
    // known, or for the other frames, the check asks no more than a temperature above zero.
    const bool known = ui_develop_as_shot(as_shot) == 0 && as_shot[0] > 0;
    for (int i = 0; i < 3; i++) {
        auto edit = std::make_unique<EDIT_PARAMS>();
        devsel_edit(d->paths[i], edit.get());
        const double k = edit->temperature;
        const bool shown = on_show(d, i);
        printf("devsel: Temp up from as shot: frame %d%s at %.0f K", i, shown ? " (on show)" : "", k);
        if (shown && known)
            printf(", the loupe's as shot is %.0f K, wanted %.0f K", as_shot[0], as_shot[0] + d->t);
        printf("\n");
        // One kelvin of slack for rounding: as shot at 5200 K with a step of 50 wants 5250, and
        // 5249.4 passes.
        d->g.check(k > 0 && (!shown || !known || fabs(k - as_shot[0] - d->t) <= 1),
                   "a frame at as shot must step from its own as shot temperature");
    }
}

// Writes the kept edits back through the same selection call that changed them, saves, then reads
// each frame again. The comparison is exact because the values were copied, not reckoned.
void put_back(Devsel *d)
{
    APP_STATE *state = d->state;
    select_three(state);
    ui_browser_edit_selection_at(state, put_set, &d->kept, 10);
    ui_develop_save(state);
    for (int i = 0; i < 3; i++) {
        auto edit = std::make_unique<EDIT_PARAMS>();
        devsel_edit(d->paths[i], edit.get());
        if (edit->exposure != d->kept.edits[i].exposure || edit->temperature != d->kept.edits[i].temperature) {
            printf("  FAIL: frame %d's edit was not put back\n", i);
            d->g.failures++;
        }
    }
}

} // namespace

extern "C" int selftest_devsel(APP_STATE *state)
{
    SHORTCUT_PAIR pair;
    // The key is looked up here because selection_steps() builds its repeat event from the
    // binding.
    if (ui_browser_frame_count() <= 2 || !shortcut_develop_bind(&state->shortcuts, "slider-up:exposure", 0, &pair)) {
        printf("devsel: SKIP, it needs three frames and a key on Exposure up\n");
        return 0;
    }
    auto d = std::make_unique<Devsel>();
    d->state = state;
    d->s = selftest_unit_step(state, UNIT_STOPS);
    d->t = selftest_unit_step(state, UNIT_KELVIN);
    const int32_t view = state->view, fold = state->settings.fold_thumbs;
    // The grid view, unfolded and with nothing focused, is what the arrow keys need in order to
    // move the cursor and the selection.
    state->view = 0;
    state->settings.fold_thumbs = 0;
    lay_out(state);
    orv_gui_set_focus(state->gui, -1);
    if (!three_photographs(d.get())) {
        printf("devsel: SKIP, the first three frames are not three photographs\n");
    } else {
        prepare(d.get());
        selection_steps(d.get());
        temperature(d.get());
        put_back(d.get());
        // 0 clears the selection, so the test does not leave three frames selected.
        ui_browser_select_all(state, 0);
        printf("devsel: %s\n", d->g.failures ? "FAILED" : "ok");
    }
    // Reached after a skip as well, so the view and the fold come back either way. A skip returns
    // 0, as no failure has been counted.
    state->view = view;
    state->settings.fold_thumbs = fold;
    lay_out(state);
    return d->g.failures;
}

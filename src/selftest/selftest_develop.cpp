/* Self-tests of the develop view: opening without blocking the thread that
   draws, photographs held in memory after closing, and soft proofing the
   loupe through its key. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/app_settings.h"
#include "platform/vrel_platform.h"
#include "export/proof.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

/* The action that soft-proofs the loupe. */
const int ACTION_SOFT_PROOF = 62;

// press_profile() tries these in order and takes the first one that can be read. With neither
// installed the proof test skips instead of failing.
const char *const PRESS_PROFILES[] = {
    "/usr/share/color/icc/colord/FOGRA39L_coated.icc",
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
};

// Gives the FAIL lines something printable for a null path, as when ui_develop_path() has no
// photograph to report: a null pointer must not reach a %s.
const char *base_name(const char *path)
{
    const char *name = path ? vrel_platform_basename(path) : nullptr;
    return name ? name : "nothing";
}

// al_get_time() counts in seconds, so half a second since `start` comes out as 500.
double ms_since(double start)
{
    return (al_get_time() - start) * 1000.0;
}

/* Copies of the first two shown paths: the grid's own strings may move
   while the develop view works. Fewer than two gives false. */
bool first_two_frames(APP_STATE *state, std::string *first, std::string *second)
{
    const char *paths[2] = {nullptr, nullptr};
    if (ui_browser_visible_paths(state, paths, 2) < 2)
        return false;
    *first = paths[0];
    *second = paths[1];
    // The caller's strings now own the characters, so the c_str() pointers handed to each step
    // hold for the whole test, as long as nobody assigns to the strings.
    return true;
}

// A condition for pump_until() that is not met, so the pump runs to its deadline. async_dropped()
// uses it to give an unwanted develop time to land.
int never(void)
{
    return 0;
}

/* Puts the hold's size back however the held test ends. */
struct KeepSetting {
    APP_STATE *state;
    // The value on entry. selftest_held() also reads it, to restore the setting before its
    // verdict.
    int32_t kept;
    explicit KeepSetting(APP_STATE *s) : state(s), kept(s->settings.develop_keep) {}
    ~KeepSetting() { state->settings.develop_keep = kept; }
    // Not copyable: a copy would write the setting back a second time, whenever that copy happened
    // to die.
    KeepSetting(const KeepSetting &) = delete;
    KeepSetting &operator=(const KeepSetting &) = delete;
};

// Lets a test print its closing line and leave in one return: 0 for a skip, 1 for a failure. The
// flush gets the line out at once even when stdout is a pipe and therefore buffered.
int ends(const char *line, int result)
{
    printf("%s\n", line);
    fflush(stdout);
    return result;
}

/* Opening returns at once and shows the developed picture once it lands;
   false ends the test. */
bool async_first_open(APP_STATE *state, const char *first, int *failures)
{
    // Taken before the open, so that open_ms and develop_ms count from the same moment and can be
    // compared as a ratio below.
    const double start = al_get_time();
    if (ui_develop_open(state, first) != 0) {
        printf("  FAIL: %s could not be opened\n", base_name(first));
        return false;
    }
    const double open_ms = ms_since(start);
    // Sampled before anything is drawn or waited for, because the develop may land during either.
    // 2 is the developed image, 1 the camera's own preview, and any other value is reported as
    // nothing yet.
    const int showing = ui_develop_showing();
    draw_frame(state);
    if (!wait_for_develop(state, 120)) {
        printf("  FAIL: the develop never arrived\n");
        return false;
    }
    const double develop_ms = ms_since(start);
    printf("async: opening returned in %.0f ms, developed in %.0f ms\n", open_ms, develop_ms);
    if (showing == 2) {
        printf("async: showing %s at once\n", "the developed image");
        printf("  FAIL: opening did the develop on the thread that draws\n");
        (*failures)++;
    } else {
        printf("async: showing %s at once\n", showing == 1 ? "the camera's own preview" : "nothing yet");
        // A ratio instead of a fixed limit, so the check means the same on slow and fast machines.
        // An open of 50 ms needs a develop of more than 200 ms; exactly 200 fails.
        if (!(develop_ms > 4.0 * open_ms)) {
            printf("  FAIL: opening took %.0f ms of the %.0f the develop took\n", open_ms, develop_ms);
            (*failures)++;
        }
    }
    // From here on a failed check is only counted and the rest still run. The early returns of
    // false are for an open or a develop that gave nothing to examine.
    if (ui_develop_showing() != 2) {
        printf("  FAIL: what is on screen afterwards must be the developed image\n");
        (*failures)++;
    }
    if (!ui_develop_raw()) {
        printf("  FAIL: the decoded file must be in hand once the develop has landed\n");
        (*failures)++;
    }
    const char *status = ui_develop_status();
    if (status && strstr(status, "opening")) {
        printf("  FAIL: the status line still says it is opening\n");
        (*failures)++;
    }
    return true;
}

// Opens and closes with no pumping in between, then pumps for five seconds so that a late result
// has its chance to arrive. Any image present after that must have landed on the closed
// photograph. The hold is emptied first so that the open has to start a develop instead of being
// answered from memory.
int async_dropped(APP_STATE *state, const char *second)
{
    ui_develop_release_held();
    ui_develop_open(state, second);
    ui_develop_close(state);
    pump_until(state, never, al_get_time() + 5.0);
    if (ui_develop_has_image()) {
        printf("  FAIL: a develop landed on a photograph that had been closed\n");
        return 1;
    }
    printf("async: a develop for a closed photograph was dropped\n");
    return 0;
}

// Two opens back to back, with no events pumped between them. The wait only tells that some
// develop landed, so the path is compared to learn which of the two photographs won.
int async_superseded(APP_STATE *state, const char *first, const char *second)
{
    ui_develop_release_held();
    ui_develop_open(state, first);
    ui_develop_open(state, second);
    if (!wait_for_develop(state, 120)) {
        printf("  FAIL: the second develop never arrived\n");
        return 1;
    }
    const char *shown = ui_develop_path();
    if (!shown || strcmp(shown, second) != 0) {
        printf("  FAIL: the photograph shown is %s and should be %s\n", base_name(shown), base_name(second));
        return 1;
    }
    printf("async: opening a second over the first shows the second\n");
    return 0;
}

// Moves the exposure while the develop is still running and checks that the value is there once it
// lands. Closing and emptying the hold first keeps the open from finishing at once out of memory,
// which would leave no wait to edit in.
int async_edit_during_wait(APP_STATE *state, const char *first)
{
    ui_develop_release_held();
    ui_develop_close(state);
    ui_develop_open(state, first);
    const EDIT_PARAMS *now = ui_develop_params();
    if (!now) {
        printf("  FAIL: the edit must be readable while the develop runs\n");
        return 1;
    }
    int failures = 0;
    // A copy of the whole edit, so that only the exposure differs in what is set.
    EDIT_PARAMS edit = *now;
    edit.exposure = 1.75f;
    ui_develop_set_params(state, &edit, 3);
    if (!wait_for_develop(state, 120)) {
        printf("  FAIL: the develop never arrived\n");
        failures++;
    } else {
        now = ui_develop_params();
        // 1.75 has an exact float value, so the small tolerance does not hide a lost edit.
        if (now && fabs(now->exposure - 1.75) <= 0.000001) {
            printf("async: an edit made during the wait is applied when it lands\n");
        } else {
            printf("  FAIL: a slider moved during the wait must survive it\n");
            failures++;
        }
    }
    // Runs after a timeout as well, so that the 1.75 is not left on the photograph. The edit is
    // read again because the landing may have changed it.
    if ((now = ui_develop_params()) != nullptr) {
        edit = *now;
        edit.exposure = 0;
        ui_develop_set_params(state, &edit, 3);
    }
    return failures;
}

/* Opens `path` and waits for its develop; the milliseconds it took, or -1. */
double timed_open(APP_STATE *state, const char *path)
{
    const double start = al_get_time();
    // No elapsed time is negative, so callers can tell a failed open by testing for a value below
    // zero.
    if (open_developed(state, path) != 0)
        return -1;
    return ms_since(start);
}

} // namespace

// Closing and emptying the hold come before the first step, which measures a cold open. Only that
// step can end the test early; the other three run whatever the one before found, and each empties
// the hold for itself.
extern "C" int selftest_async(APP_STATE *state)
{
    std::string first, second;
    if (!first_two_frames(state, &first, &second))
        return ends("async: SKIP, the folder has fewer than two photographs", 0);
    ui_develop_close(state);
    ui_develop_release_held();
    ui_shell_relayout(state);

    int failures = 0;
    if (!async_first_open(state, first.c_str(), &failures))
        return ends("async: FAILED", 1);
    failures += async_dropped(state, second.c_str());
    failures += async_superseded(state, first.c_str(), second.c_str());
    failures += async_edit_during_wait(state, first.c_str());
    return selftest_verdict("async", failures);
}

extern "C" int selftest_held(APP_STATE *state)
{
    std::string first, second;
    if (!first_two_frames(state, &first, &second))
        return ends("held: SKIP, the folder has fewer than two photographs", 0);
    // With a limit below one no photograph is kept, so there would be nothing to reopen from
    // memory.
    if (state->settings.develop_keep < 1)
        return ends("held: SKIP, nothing is being held", 0);
    // Declared before the limit is touched, so every return below restores it.
    KeepSetting keep(state);

    // Timing the same photograph both ways: two pictures of different sizes
    // say nothing about the hold. Start with nothing open or held, so that
    // the first opening really develops.
    ui_develop_close(state);
    ui_develop_release_held();
    ui_shell_relayout(state);
    int failures = 0;
    const double develop_ms = timed_open(state, first.c_str());
    if (develop_ms >= 0)
        printf("held: developed in %.0f ms\n", develop_ms);
    // Puts the second photograph in the view, which leaves the first to the hold. The next timed
    // open of the first should then find it in memory.
    open_developed(state, second.c_str());
    const double reopen_ms = timed_open(state, first.c_str());
    if (reopen_ms < 0)
        return ends("held: FAILED, the first photograph would not open", 1);
    const bool from_memory = ui_develop_opened_from_memory() != 0;
    printf("held: reopened in %.0f ms, %d held, %s\n", reopen_ms, ui_develop_held_count(),
           from_memory ? "from memory" : "off the disk");
    if (!from_memory) {
        printf("  FAIL: a photograph opened a moment ago must come back from memory\n");
        failures++;
    }
    // A first develop that failed has develop_ms at -1 and fails here, since there is no time to
    // compare with. Developed in 900 ms and reopened in 40 passes; equal times do not.
    if (!(develop_ms >= 0 && reopen_ms < develop_ms)) {
        printf("  FAIL: reopening from memory was no faster than developing\n");
        failures++;
    }

    // The second photograph was open a moment ago and may itself be held. Emptying the hold forces
    // this open to read the file, and the first photograph, leaving the view, is what should be
    // held afterwards.
    ui_develop_release_held();
    if (open_developed(state, second.c_str()) != 0)
        return ends("held: FAILED, the second photograph would not open", 1);
    if (ui_develop_opened_from_memory()) {
        printf("  FAIL: after the hold was emptied the photograph must be read again\n");
        failures++;
    }
    if (ui_develop_held_count() < 1) {
        printf("  FAIL: nothing was held after opening two photographs\n");
        failures++;
    }

    // Emptied before the limit drops to zero, so that the count starts from nothing. Two opens
    // follow, because a photograph can only enter the hold when another takes its place in the
    // view.
    ui_develop_release_held();
    state->settings.develop_keep = 0;
    open_developed(state, first.c_str());
    open_developed(state, second.c_str());
    if (ui_develop_held_count() > 0) {
        printf("  FAIL: zero should hold nothing, %d held\n", ui_develop_held_count());
        failures++;
    }
    state->settings.develop_keep = keep.kept;
    return selftest_verdict("held", failures);
}

namespace {

const char *press_profile(void)
{
    for (const char *path : PRESS_PROFILES)
        if (access(path, R_OK) == 0)
            return path;
    return nullptr;
}

// Sums the absolute differences of grey and spread over the ten bands, so shifts in opposite
// directions cannot cancel out. Every grey moved by 0.2 with the spreads unchanged gives 2.0.
double bands_distance(const BANDS &a, const BANDS &b)
{
    double sum = 0;
    for (int i = 0; i < 10; i++)
        sum += fabs(a.grey[i] - b.grey[i]) + fabs(a.spread[i] - b.spread[i]);
    return sum;
}

} // namespace

extern "C" int selftest_proof(APP_STATE *state)
{
    // Copied before any setting changes. Only the three proof fields are taken back from it at the
    // end.
    auto kept = std::make_unique<APP_SETTINGS>(state->settings);
    const char *profile = press_profile();
    if (!proof_available())
        return ends("proof: SKIP, built without lcms2", 0);
    if (!profile)
        return ends("proof: SKIP, no press profile installed", 0);
    ui_browser_tick(state);
    if (!have_developed(state))
        return ends("proof: FAILED, no photograph opened", 1);

    APP_SETTINGS &settings = state->settings;
    snprintf(settings.proof_profile, sizeof settings.proof_profile, "%s", profile);
    settings.proof_intent = 1;
    settings.proof_gamut = 1;
    ui_shell_open_in_loupe(state);
    ui_develop_zoom_fit(state);
    ui_shell_relayout(state);
    BANDS before, proofed, after;
    // The baseline both later measurements are compared with, so the fit zoom and the layout must
    // be in place before it is taken.
    settled_bands(state, &before);

    press_action(state, ACTION_SOFT_PROOF);
    settled_bands(state, &proofed);
    // Only when a shot file was asked for, and at this point because the proof is on: the next
    // press takes it off.
    if (state->options.shot_file[0])
        selftest_shot(state, state->options.shot_file);
    // Kept aside because the second press may write a new status, while the check below needs the
    // one from the first.
    char status[sizeof state->status];
    snprintf(status, sizeof status, "%s", state->status);
    printf("proof: %s\n", status);

    press_action(state, ACTION_SOFT_PROOF);
    settled_bands(state, &after);

    int failures = 0;
    const double move = bands_distance(proofed, before);
    const double back = bands_distance(after, before);
    printf("proof: the view moved by %.1f with the proof on, and is %.2f from where it was after\n", move, back);
    // Both halves are needed: a picture that changed by at least 1 over all bands, and a status
    // that mentions the proof.
    if (move < 1 || !strstr(status, "proof")) {
        printf("  FAIL: S must proof the view and say against what\n");
        failures++;
    }
    if (ui_develop_proofing() || back > 0.05) {
        printf("  FAIL: S again must put the view back exactly\n");
        failures++;
    }
    memcpy(settings.proof_profile, kept->proof_profile, sizeof settings.proof_profile);
    settings.proof_intent = kept->proof_intent;
    settings.proof_gamut = kept->proof_gamut;
    return selftest_verdict("proof", failures);
}

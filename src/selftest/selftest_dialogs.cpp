/* Self-test of the windows around the main view: every window of the
   dialogs table closes by the cancel key, by the cross on its title bar and
   by its own closing button; the quit question stays on Cancel, leaves on
   Quit and on a second quit, and names the export it would cancel. */
#include <stdio.h>
#include <string.h>

#include <allegro5/allegro_font.h>

#include "app/task.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// Every check here counts its failure and goes on, so a single run reports all of them and any
// count above zero ends as 1. The rows come from selftest_dialogs; each is opened, closed one way,
// closed directly if that way failed, and opened again for the next. Presses are sent as events at
// screen positions, which is why a frame is drawn and the rectangle read before a click. The quit
// checks share state->running: it is set to 1 before a question and read afterwards to learn
// whether the program would leave.
enum { CANCEL = 4, CROSS = 3, QUEUED = 40 };

/* A press and a release at the centre of a rectangle, shell, else toolkit. */
void click_centre(APP_STATE *state, float x, float y, float w, float h)
{
    // Both events fall on one point: a rectangle at 100,50 of 20 by 10 is pressed and released at
    // 110,55.
    click_through(state, SELFTEST_DOWN, x + w / 2, y + h / 2);
    click_through(state, SELFTEST_UP, x + w / 2, y + h / 2);
}

/* A window lower than the display scrolls, as Settings does at 1280 x 800:
   its foot is wheeled into sight, as a person would, before a press there. */
void wheel_into_sight(APP_STATE *state, int window, int widget)
{
    // The rectangle is read anew in each pass because the last turn moved it. The limit ends the
    // loop for a widget that never fits, such as one taller than the visible part.
    for (int pass = 0; pass < 60; pass++) {
        const ORV_GUI_WINDOW *win = orv_gui_get_window(state->gui, window);
        float x, y, w, h;
        if (!win || !orv_gui_widget_screen_rect(state->gui, widget, &x, &y, &w, &h))
            return;
        // Only the part under the title bar shows widgets. With a window at y 100, 500 high and a
        // title bar of 30, that is 130 to 600, so a button from 590 to 614 still needs a turn.
        const float top = win->y + win->titlebar_h, bottom = win->y + win->h;
        if (y >= top && y + h <= bottom)
            return;
        ALLEGRO_EVENT wheel;
        memset(&wheel, 0, sizeof wheel);
        wheel.type = (ALLEGRO_EVENT_TYPE)SELFTEST_MOTION;
        wheel.mouse.x = (int)(win->x + win->w / 2);
        wheel.mouse.y = (int)(top + (bottom - top) / 2);
        // A widget above the visible part needs a turn up, one below it a turn down.
        wheel.mouse.dz = y < top ? 1 : -1;
        send_event(state, &wheel);
        draw_frame(state);
    }
}

void reopen(APP_STATE *state, const SELFTEST_DIALOG &row)
{
    row.open(state);
    draw_frame(state);
}

/* Closes the window directly when a way of closing it failed. */
void close_directly(APP_STATE *state, const SELFTEST_DIALOG &row)
{
    // Passes by keys and buttons, so the next way starts from a closed window whatever the last
    // one did.
    if (row.is_open(state))
        orv_gui_close_window(state->gui, row.window(state));
}

/* One row's three ways out; the number of failed checks. */
int close_three_ways(APP_STATE *state, const SELFTEST_DIALOG &row)
{
    const char *t = row.title;
    int failures = 0;
    // The caller has already opened the window, so this first way needs no reopening.
    press_action(state, CANCEL);
    if (row.is_open(state)) {
        printf("  %-14s FAIL: Escape does not close it\n", t);
        failures++;
        close_directly(state, row);
    }

    reopen(state, row);
    float x, y, w, h;
    if (!orv_gui_window_button_rect(state->gui, row.window(state), CROSS, &x, &y, &w, &h)) {
        printf("  %-14s FAIL: no close button on its title bar\n", t);
        failures++;
    } else {
        click_centre(state, x, y, w, h);
        if (row.is_open(state)) {
            printf("  %-14s FAIL: the cross at %.0f,%.0f does not close it\n", t, x, y);
            failures++;
        }
    }
    close_directly(state, row);

    reopen(state, row);
    // Looked up after the reopening, so that the number belongs to the window now on screen.
    const int button = orv_gui_window_find_button(state->gui, row.window(state), row.close_label);
    // Wheeling comes before the rectangle is read below, since it changes where the button is.
    if (button >= 0)
        wheel_into_sight(state, row.window(state), button);
    if (button < 0) {
        printf("  %-14s FAIL: no button labelled %s\n", t, row.close_label);
        failures++;
    } else if (!orv_gui_widget_screen_rect(state->gui, button, &x, &y, &w, &h)) {
        printf("  %-14s FAIL: its %s button has no rectangle\n", t, row.close_label);
        failures++;
    } else {
        click_centre(state, x, y, w, h);
        if (row.is_open(state)) {
            printf("  %-14s FAIL: its %s button does not close it\n", t, row.close_label);
            failures++;
        }
    }
    close_directly(state, row);
    printf("  %-14s closes by Escape, by the cross and by %s\n", t, row.close_label);
    return failures;
}

int quit_three_ways(APP_STATE *state)
{
    const char *t = "Quit";
    int failures = 0;
    // Set first, so that a 0 found later can only come from the quitting under test.
    state->running = 1;
    ui_shell_request_quit(state);
    draw_frame(state);
    if (!ui_confirm_is_open(state)) {
        printf("  %-14s FAIL: quitting must ask\n", t);
        failures++;
    }
    const int cancel = orv_gui_window_find_button(state->gui, ui_confirm_window(), "Cancel");
    float x, y, w, h;
    if (cancel >= 0 && orv_gui_widget_screen_rect(state->gui, cancel, &x, &y, &w, &h))
        click_centre(state, x, y, w, h);
    if (!state->running) {
        printf("  %-14s FAIL: Cancel must not leave\n", t);
        failures++;
    }

    ui_shell_request_quit(state);
    answer_yes(state);
    if (state->running) {
        printf("  %-14s FAIL: the Quit button must leave\n", t);
        failures++;
    }

    // The Quit button has just cleared it; without this the next check would pass before anything
    // was asked.
    state->running = 1;
    // No answer is given between the two requests: the second alone must clear running and close
    // the question.
    ui_shell_request_quit(state);
    ui_shell_request_quit(state);
    if (state->running || ui_confirm_is_open(state)) {
        printf("  %-14s FAIL: a second quit must answer the first\n", t);
        failures++;
    }
    // The tests that follow need a program that is still running.
    state->running = 1;
    printf("  %-14s asks, stays on Cancel, leaves on Quit and on a second quit\n", t);
    return failures;
}

/* The question asked with an export queued; `task` gets the task made, or -1. */
int quit_with_export(APP_STATE *state, int *task)
{
    const char *t = "Quit";
    int failures = 0;
    *task = task_create(0, "The quit question's test");
    // QUEUED and the words looked for below must agree: 40 entries give the "40 photographs" of
    // the second label.
    for (int i = 0; *task >= 0 && i < QUEUED; i++)
        task_add(*task, "/nowhere/photograph.CR3", nullptr);
    ui_shell_request_quit(state);
    draw_frame(state);
    const char *texts[2] = {selftest_confirm_label(state, 0), selftest_confirm_label(state, 1)};
    printf("  %-14s with an export queued: \"%s\" / \"%s\"\n", t, texts[0], texts[1]);
    if (*task < 0 || !strstr(texts[0], "cancels an export") || !strstr(texts[1], "40 photographs")) {
        printf("  %-14s FAIL: the question must name the export it cancels, and what is left of it\n", t);
        failures++;
    }
    // Without a font no width can be measured, so only the wording is checked.
    if (!state->font)
        return failures;
    for (int which = 0; which < 2; which++) {
        float x, y, w, h;
        const int label = ui_confirm_label_widget(which);
        if (label < 0 || !orv_gui_widget_screen_rect(state->gui, label, &x, &y, &w, &h) || !texts[which][0])
            continue;
        const int width = al_get_text_width(state->font, texts[which]);
        // A text of 412 pixels in a label of 400 would be cut and fails; an equal width passes.
        if (w < width) {
            printf("  %-14s FAIL: \"%s\" is %d pixels in a label of %.0f\n", t, texts[which], width, w);
            failures++;
        }
    }
    return failures;
}

} // namespace

// Never null: a missing label or text reads as empty, so callers can pass the result straight to
// strstr and printf.
extern "C" const char *selftest_confirm_label(APP_STATE *state, int which)
{
    const int label = ui_confirm_label_widget(which);
    const char *text = label >= 0 ? orv_gui_label_get_text(state->gui, label) : nullptr;
    return text ? text : "";
}

// Always 1, the failing result, so a test can report and return in one statement.
extern "C" int selftest_end_failed(const char *name, const char *sentence)
{
    printf("  FAIL: %s\n%s: FAILED\n", sentence, name);
    fflush(stdout);
    return 1;
}

extern "C" int selftest_dialogs_test(APP_STATE *state)
{
    ui_browser_tick(state);
    wait_for_develop(state, 120);
    ui_shell_relayout(state);
    ui_browser_copy_settings(state);

    int failures = 0, count = 0;
    const SELFTEST_DIALOG *rows = selftest_dialogs(&count);
    for (int i = 0; i < count; i++) {
        reopen(state, rows[i]);
        // A window that did not open counts once, and its three ways are skipped because each
        // would fail for the same reason.
        if (!rows[i].is_open(state)) {
            printf("  %-14s did not open\n", rows[i].title);
            failures++;
            continue;
        }
        failures += close_three_ways(state, rows[i]);
    }

    failures += quit_three_ways(state);
    int task = -1;
    failures += quit_with_export(state, &task);
    // The question is still open from quit_with_export. It is closed before the task it speaks of
    // is stopped.
    ui_confirm_close(state);
    if (task >= 0)
        task_stop(task);
    task_forget_finished();
    state->running = 1;
    printf("dialogs: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// Every tool window opened in the shell on the 1280 x 800 display at scale 1:
// the window with its title bar lies on the display, and each of its
// buttons, once the wheel has scrolled it into view where the content
// scrolls, lies inside what the window shows and is the widget the pointer
// finds over it. The windows that need frames chosen in the grid (HDR,
// time-lapse, culling, compare) are left out. Shots go to shots/fit_*.png.
#include "import_env.h"

#include <ctype.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "orv_gui.h"
#include "ui/ui_export.h"
#include "ui/ui_help.h"
#include "ui/ui_import.h"
#include "ui/ui_libs.h"
#include "ui/ui_meta.h"
#include "ui/ui_models.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_sections.h"
#include "ui/ui_shell.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"

using namespace import_test;

namespace {

// The one test takes a table of windows and opens, photographs, measures and closes them in turn.
// Measuring sends made-up mouse events through the shell, as the wheel to scroll and as a pointer
// to hover, then asks the GUI what it found; the pump after an event lets the GUI act on it before
// anything is read. Scrolling moves the widgets, so positions are read again after it. Faults are
// gathered as text and reported without ending the test, so one bad window does not hide the next.
void pointer(float x, float y, int dz = 0)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = (int)x, ev.mouse.y = (int)y, ev.mouse.dz = dz;
    ev.mouse.display = world.app->display;
    send(ev);
    pump();
}

struct Tool {
    const char *name;
    std::function<void()> open;
    // A function and not a number, because the window is asked for after open has run.
    std::function<int()> window;
    std::function<void()> close;
};

// The part of the window a widget shows in: the foot's widgets anywhere
// below the title bar, the others above the foot when the content scrolls.
void view_of(const ORV_GUI_WINDOW *win, const ORV_GUI_WIDGET *wg, float *top, float *bottom)
{
    *top = win->y + win->titlebar_h;
    *bottom = win->y + win->h;
    // foot_y counts from below the title bar, and a negative one means no foot. A window at y 100,
    // 500 high, with a title bar of 24 and foot_y 300 shows its scrolled widgets from 124 to 424,
    // not down to 600.
    if (!wg->pinned && (win->flags & ORV_GUI_WF_SCROLLABLE) && win->foot_y >= 0)
        *bottom = fminf(*bottom, *top + win->foot_y);
}

// Brings a button of a scrolling window into its view with the wheel, as a person would.
void wheel_to(const ORV_GUI_WINDOW *win, const ORV_GUI_WIDGET *wg)
{
    if (!(win->flags & ORV_GUI_WF_SCROLLABLE))
        return;
    // The limit ends the loop even when the wheel's steps keep jumping past a button that does not
    // fit the view.
    for (int i = 0; i < 200; i++) {
        float x, y, top, bottom;
        orv_gui_widget_screen_rect(world.app->gui, wg->id, &x, &y, nullptr, nullptr);
        view_of(win, wg, &top, &bottom);
        if (y >= top && y + wg->h <= bottom)
            return;
        const float before = win->scroll_y;
        // The pointer stands just inside the left edge below the title bar, so the wheel goes to
        // this window. A button above the view needs a turn of 1, one below it -1.
        pointer(win->x + 4, top + 4, y < top ? 1 : -1);
        // The content did not move, so it is at its end; the button stays where it is and
        // faults_of reports it.
        if (win->scroll_y == before)
            return;
    }
}

// What is wrong with the window as it lies, one line a fault; empty when nothing.
std::vector<std::string> faults_of(int window)
{
    ORV_GUI_CTX *ctx = world.app->gui;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
    if (!win || !orv_gui_window_is_open(ctx, window))
        return {"not open"};
    std::vector<std::string> faults;
    const float W = (float)al_get_display_width(world.app->display);
    const float H = (float)al_get_display_height(world.app->display);
    // Half a pixel is allowed at the right and bottom for fractions in the layout: on a width of
    // 1280 an edge at 1280.3 passes and one at 1280.6 does not.
    if (win->x < 0 || win->y < 0 || win->x + win->w > W + 0.5f || win->y + win->h > H + 0.5f)
        faults.push_back("the window " + std::to_string((int)win->w) + " x " + std::to_string((int)win->h) + " at " +
                         std::to_string((int)win->x) + "," + std::to_string((int)win->y) + " leaves the display");
    // Gathered before the pointer moves, since the events sent below run the shell while the
    // buttons are being checked. Hidden and disabled buttons are left out.
    std::vector<const ORV_GUI_WIDGET *> buttons;
    for (LIST_NODE *n = win->widgets->start; n; n = n->next) {
        const ORV_GUI_WIDGET *wg = (const ORV_GUI_WIDGET *)n->ptr;
        if (wg->kind == ORV_GUI_KIND_BUTTON && wg->visible && wg->enabled)
            buttons.push_back(wg);
    }
    for (const ORV_GUI_WIDGET *wg : buttons) {
        const std::string name = std::string("\"") + orv_gui_button_get_label(ctx, wg->id) + "\"";
        wheel_to(win, wg);
        float x, y, top, bottom;
        orv_gui_widget_screen_rect(ctx, wg->id, &x, &y, nullptr, nullptr);
        view_of(win, wg, &top, &bottom);
        if (x < win->x || x + wg->w > win->x + win->w + 0.5f || y < top || y + wg->h > bottom + 0.5f || x < 0 ||
            y < 0 || x + wg->w > W + 0.5f || y + wg->h > H + 0.5f) {
            faults.push_back(name + " at " + std::to_string((int)x) + "," + std::to_string((int)y) +
                             " lies outside what the window shows");
            // A button outside the view gets no hover check, which would report the same fault
            // twice.
            continue;
        }
        // Aimed at the middle: a widget or window lying over the button would be found in its
        // place.
        pointer(x + wg->w / 2, y + wg->h / 2);
        if (orv_gui_hovered_widget(ctx) != wg->id)
            faults.push_back(name + " is not what the pointer finds over it");
    }
    // The pointer is parked in the corner so that the next window's shot does not show a button
    // lit by it.
    pointer(0, 0);
    return faults;
}

class ToolWindows : public ::testing::Test {
protected:
    void SetUp() override { IMPORT_NEEDS_WORLD(); }
};

TEST_F(ToolWindows, ButtonsOnTheDisplay)
{
    APP_STATE *app = world.app;
    if (app->ui_scale != 1.0f)
        GTEST_SKIP() << "the display is measured at scale 1";
    const std::string frames = scratch("fit-frames") + "/burst.ser";
    // Gives back a function for the table, with its values copied in because it runs after this
    // call has ended. With drizzle set the deep sky grid is chosen and mode is not used.
    auto stack_in = [app, frames](int mode, int drizzle) {
        return [app, frames, mode, drizzle] {
            // A failure here leaves just this inner function; the loop goes on to measure and
            // close the window.
            ASSERT_EQ(ui_stack_open_file(app, frames.c_str()), 0);
            if (drizzle) {
                STACK_OPTIONS read;
                ui_stack_test_deepsky_grid(app, 1, 2, 80, 0, 0, &read);
            } else {
                ui_stack_test_mode(app, mode);
            }
        };
    };
    // Export is opened by a toggle, so it must be closed when its turn comes. Windows numbered by
    // the shell need a small function to supply their number.
    const Tool tools[] = {
        {"import", [app] { ui_import_open(app, nullptr, 0); }, ui_import_window, [app] { ui_import_close(app); }},
        {"libraries", [app] { ui_libs_open(app); }, ui_libs_window, [app] { ui_libs_close(app); }},
        {"models", [app] { ui_models_open(app); }, ui_models_window, [app] { ui_models_close(app); }},
        {"tasks", [app] { ui_tasks_open(app); }, ui_tasks_window, [app] { ui_tasks_close(app); }},
        {"shortcuts", [app] { ui_shortcuts_open(app); }, ui_shortcuts_window, [app] { ui_shortcuts_close(app); }},
        {"panel sections", [app] { ui_sections_open(app); }, ui_sections_window, [app] { ui_sections_close(app); }},
        {"settings", [app] { ui_shell_open_settings(app); }, [] { return ui_shell_window(4); },
         [app] { orv_gui_close_window(app->gui, ui_shell_window(4)); }},
        {"about", [app] { ui_shell_open_about(app); }, [] { return ui_shell_window(3); },
         [app] { orv_gui_close_window(app->gui, ui_shell_window(3)); }},
        {"plug-ins", [app] { ui_shell_open_plugins(app); }, [] { return ui_shell_window(5); },
         [app] { orv_gui_close_window(app->gui, ui_shell_window(5)); }},
        {"export", [app] { ui_export_toggle(app); }, ui_export_window, [app] { ui_export_close(app); }},
        {"contact sheet", [app] { ui_output_open_sheet(app); }, [] { return ui_output_window(0); },
         [app] { ui_output_close(app); }},
        {"gallery", [app] { ui_output_open_gallery(app); }, [] { return ui_output_window(1); },
         [app] { ui_output_close(app); }},
        {"help", [app] { ui_help_open(app); }, ui_help_window, [app] { ui_help_close(app); }},
        {"metadata", [app] { ui_meta_open_path(app, nullptr); }, ui_meta_window, [app] { ui_meta_close(app); }},
        {"copy settings", [app] { ui_paste_open(app); }, ui_paste_window, [app] { ui_paste_close(app); }},
        {"stack, average", stack_in(0, 0), ui_stack_window, [app] { ui_stack_close(app); }},
        {"stack, lucky imaging", stack_in(1, 0), ui_stack_window, [app] { ui_stack_close(app); }},
        {"stack, focus", stack_in(2, 0), ui_stack_window, [app] { ui_stack_close(app); }},
        {"stack, deep sky", stack_in(3, 0), ui_stack_window, [app] { ui_stack_close(app); }},
        {"stack, deep sky drizzled", stack_in(3, 1), ui_stack_window, [app] { ui_stack_close(app); }},
    };
    for (const Tool &t : tools) {
        SCOPED_TRACE(t.name);
        t.open();
        pump();
        std::string file = std::string("fit_") + t.name;
        // Anything but a letter or digit becomes an underscore: "stack, deep sky" gives
        // fit_stack__deep_sky. The cast keeps a negative char from reaching isalnum, which does
        // not allow one.
        for (char &c : file)
            c = isalnum((unsigned char)c) ? c : '_';
        // Taken before the faults are looked for, because that scrolls the window.
        shot(file);
        for (const std::string &fault : faults_of(t.window()))
            ADD_FAILURE() << fault;
        // Closed and pumped before the next one opens, or this window could lie over its buttons
        // and take the pointer.
        t.close();
        pump();
    }
}

} // namespace

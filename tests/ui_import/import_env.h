// The program's shell built once in this process on a real display (run under
// xvfb-run), with the jobs, the task list, the router and a catalog, in a
// private HOME. Input goes the program's road: the shell first, then the
// toolkit.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "orv_gui.h"
#include "test_needs.h"

namespace import_test {

struct World {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::string home;
    // What the entry points answered before their build.
    int import_window_before = 0, libs_window_before = 0, libs_show_before = 0;
    int import_second = 0, libs_second = 0;
    bool import_twice_logged = false, libs_twice_logged = false;
};
extern World world;

// One round of the main loop: the task list, the jobs, their results
// through the router, the shell's refresh (the windows' ticks) and a frame.
void pump();
// Pumps until `done` or `seconds` pass; whether it became true.
bool pump_until(const std::function<bool()> &done, double seconds = 60);

// An input event on the program's road.
void send(ALLEGRO_EVENT ev);
void click(int widget);
void key(int keycode, int modifiers = 0);
// Empties a text field and types `text` into it, one character at a time.
void type_into(int widget, const std::string &text);

// The screen as it is now into build/shots/`name`.png; its path.
std::string shot(const std::string &name);

std::string label_text(int widget);
// The first widget of `kind` (ORV_GUI_KIND_*) in a window, -1 when none.
int first_widget_of(int window, int kind);
// Opens `path` in the develop view as the program does and shows the
// panel's section `section` alone; fails the test when it does not open.
void open_in_develop(const std::string &path, int section);
std::string scratch(const std::string &name); // a fresh folder under HOME
// The model runtime the tests run (npm's onnxruntime-node, under the build),
// and a python3-skimage picture by file name; empty when not fetched.
std::string real_runtime_library();
std::string skimage_picture(const std::string &name);

} // namespace import_test

// Skips a test when the shell could not be built (no X server).
#define IMPORT_NEEDS_WORLD()                                                                           \
    do {                                                                                               \
        if (!import_test::world.app)                                                                   \
            VREL_SKIP_NO_DISPLAY("no display to build the shell on");                                 \
    } while (0)

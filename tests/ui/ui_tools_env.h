// The tool windows' tests: the grid's choice and the shell's sheet and
// gallery runs are wrapped at link time (test_ui links with --wrap), so
// the windows see a chosen list the test sets and no native chooser opens;
// the export takes the same list, and the cursor the test names.
// Each test gets a private home for the settings file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/task.h"
#include "edit/edit_params.h"
#include "ui_env.h"

struct UiFakes {
    std::vector<std::string> chosen;
    int handed = -1; /* how many of them the grid hands out; -1 all */
    int sheet_runs = 0, gallery_runs = 0;
    /* What the grid queues for an export: each chosen path with this edit. */
    std::vector<std::string> denoise_models; /* one per chosen path; missing: none */
    std::string cursor;                      /* the grid's cursor photograph; empty: none */
    std::vector<EDIT_PLUGIN> own_marks;      /* the plug-ins every queued edit carries */
    /* What the menu line was given, and when the Tasks window was refreshed
       (al_get_time); both still reach the real calls. */
    std::vector<std::pair<double, std::string>> progress_shown;
    std::vector<double> tasks_refreshed;
};
extern UiFakes ui_fakes;

// The real task list and job pools, their results on a queue of the test's
// own; null when the pools did not start.
ALLEGRO_EVENT_QUEUE *tool_tasks_up(TASK_DISPATCH dispatch, void *user);
// Stops every task and closes its batch, then takes the pools and the list down.
void tool_tasks_down(ALLEGRO_EVENT_QUEUE *queue);

class ToolWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string settings_file() const;
    bool settings_saved() const;
    // Types text into an entry as a person would: select it all, then keys.
    void type_into(int entry, const char *text);
    std::string status() const;
    std::string dir_;
};

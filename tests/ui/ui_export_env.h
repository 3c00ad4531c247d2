// The Export window's fixture: the window open over the real task list and
// export jobs, with a person's choices in its combos and the main loop's
// share of the work until a task has ended.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <allegro5/allegro_image.h>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_batch.h"
#include "app/vrel_jobs_private.h"
#include "output/output_preset.h"
#include "orv_gui_text.h"
#include "platform/vrel_paths.h"
#include "shell_out.h"
#include "test_needs.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_export_private.h"
#include "ui_tools_env.h"

namespace fs = std::filesystem;

// Each test file's own copy, as when it lived in the file.
namespace {

fs::path export_shots_dir()
{
    const char *build = getenv("VREL_BUILD_DIR");
    return fs::path(build ? build : ".") / "shots";
}

const std::string COFFEE =
    std::string(VREL_TEST_FETCH_DIR) + "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/coffee.png";

class ExportWindow : public ToolWindowTest {
protected:
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;
    ALLEGRO_EVENT_QUEUE *queue_ = nullptr;

    void SetUp() override
    {
        ToolWindowTest::SetUp();
        // The program reads pictures through the image add-on it starts.
        ASSERT_TRUE(al_init_image_addon());
        queue_ = tool_tasks_up(dispatch_task_item, s);
        ASSERT_NE(queue_, nullptr);
        EX.last_result[0] = '\0';
        // The window lives for the whole program: no test's settings, marks or
        // preset name reach the next.
        ex_show_built(s);
        ui_export_set_marks(s, nullptr, 0);
        orv_gui_textarea_set_text(ctx, EX.preset_name, "");
        fs::create_directories(dir_ + "/out");
        ui_export_toggle(s);
        ASSERT_TRUE(ui_export_is_open(s));
    }
    void TearDown() override
    {
        tool_tasks_down(queue_);
        ToolWindowTest::TearDown();
    }
    // A choice in a combo as a person makes it: open the list, walk to the
    // item with the keys, Enter.
    void choose(int combo, int item)
    {
        ASSERT_TRUE(ui_click(combo));
        ui_key(ALLEGRO_KEY_HOME);
        for (int i = 0; i < item; i++)
            ui_key(ALLEGRO_KEY_DOWN);
        ui_key(ALLEGRO_KEY_ENTER);
        ASSERT_EQ(orv_gui_combobox_get_selected(ctx, combo), item);
    }
    std::string items(int combo)
    {
        std::string all;
        for (int i = 0; i < orv_gui_combobox_get_count(ctx, combo); i++)
            all += std::string(i ? "|" : "") + orv_gui_combobox_get_item_text(ctx, combo, i);
        return all;
    }
    // The result as said: the label wraps it on lines, broken at spaces.
    std::string result()
    {
        std::string text = orv_gui_label_get_text(ctx, EX.result_label);
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
    std::string title() { return orv_gui_get_window(ctx, ui_export_window())->caption; }
    EXPORT_SETTINGS read()
    {
        EXPORT_SETTINGS out;
        ex_read_settings(s, &out);
        return out;
    }
    // The main loop's share until the task has ended: the task list, the
    // jobs, each result booked and handed to the window.
    bool run_out(int task, double seconds = 180)
    {
        const double deadline = al_get_time() + seconds;
        while (al_get_time() < deadline) {
            TASK_INFO info;
            if (task_info(task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
                info.in_flight == 0)
                return true;
            task_pump();
            jobs_pump();
            ui_export_tick(s);
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.02))
                continue;
            JOB_RESULT *r = jobs_take_result(&event);
            if (!r)
                continue;
            task_item_done(r->task, r->ok);
            if (!ui_export_handle_job(s, &event))
                jobs_result_free(&r);
        }
        return false;
    }
    int newest_task()
    {
        TASK_INFO info;
        int id = 0;
        for (int i = 0; task_info_at(i, &info) == 0; i++)
            id = info.id;
        return id;
    }
    // A 6000 x 4000 picture made by ImageMagick, chosen after the others.
    void choose_a_large_picture()
    {
        int code = -1;
        shell_output("convert -size 6000x4000 gradient:red-blue '" + dir_ + "/big.png'", &code);
        ASSERT_EQ(code, 0);
        ui_fakes.chosen.push_back(dir_ + "/big.png");
    }
    // 16-bit TIFFs at full size into out, named as the photographs.
    void set_up_full_tiffs()
    {
        choose(EX.format_combo, EXPORT_TIFF);
        choose(EX.bits_combo, 1);
        choose(EX.resize_combo, 0);
        type_into(EX.folder_field, (dir_ + "/out").c_str());
        type_into(EX.name_field, "");
    }
    std::string copy_of_coffee(const char *name)
    {
        const std::string p = dir_ + "/" + name;
        fs::copy_file(COFFEE, p);
        return p;
    }
};

} // namespace

// The browser built in a window of its own, without a display: memory
// bitmaps take the drawing, a catalog and the settings live in a private
// HOME, and the job pools run bodies the test installs.
#pragma once

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "catalog/catalog.h"
#include "log_capture.h"
#include "memory_gui.h"
#include "orv_gui.h"
#include "orv_gui_grid.h"
#include "shell_out.h"
#include "ui/ui_browser.h"
#include "ui/ui_browser_private.h"

namespace browser_test {

namespace fs = std::filesystem;

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// What the stand-in thumbnail body was asked for, and what it answers.
struct ThumbLog {
    std::atomic<int> asked{0};
    std::atomic<int> edge{0};
    std::atomic<int> index_asked{0};
    std::atomic<bool> picture{true};
    std::atomic<bool> hold{false}; // index jobs wait while set
};
inline ThumbLog thumbs;

// A memory bitmap of one grey level.
inline ALLEGRO_BITMAP *grey_bitmap(int w, int h, unsigned char level)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    al_set_target_bitmap(bitmap);
    al_clear_to_color(al_map_rgb(level, level, level));
    al_set_target_bitmap(old);
    return bitmap;
}

// A 4 x 2 grey memory bitmap, or nothing when the test says so.
inline void fake_thumb(JOB *job, JOB_RESULT *result)
{
    thumbs.asked++;
    thumbs.edge = job->edge;
    if (thumbs.picture)
        result->bitmap = grey_bitmap(4, 2, 128);
    // As the real body does: the edit the picture was made for.
    result->edit_key = thumb_cache_edit_key_version(job->path, job->version);
    result->ok = result->bitmap != nullptr;
}

inline void fake_index(JOB *, JOB_RESULT *result)
{
    while (thumbs.hold)
        std::this_thread::yield();
    thumbs.index_asked++;
    result->ok = 1;
}

// The last question the browser asked (test_browser_folders.cpp wraps the dialog).
struct Asked {
    std::string title, text, yes;
    void (*on_yes)(APP_STATE *, void *) = nullptr;
    int count = 0;
};
inline Asked asked;

class BrowserTest : public ::testing::Test {
protected:
    std::string root, photos;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    APP_STATE *state = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_BITMAP *canvas = nullptr;
    int win = -1;
    JOB_BODY saved_thumb = nullptr, saved_index = nullptr;
    double clock_now = 100;
    static inline BrowserTest *current = nullptr;

    void SetUp() override
    {
        char tmpl[] = "/tmp/vrel_browser_XXXXXX";
        root = mkdtemp(tmpl);
        photos = root + "/photos";
        fs::create_directories(photos);
        setenv("HOME", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        al_set_app_name("vantrel");
        start_memory_gui(&font, &ctx);
        if (HasFatalFailure())
            return;
        orv_gui_set_display_size(ctx, 1400, 900);
        win = orv_gui_add_window(ctx, "browser", 0, 0, 1400, 900);
        APP_OPTIONS options;
        memset(&options, 0, sizeof options);
        state = app_state_new(&options);
        ASSERT_NE(state, nullptr);
        state->gui = ctx;
        state->ui_scale = 1;
        state->font = al_load_ttf_font(DEJAVU_SANS, 14, 0);
        current = this;
        state->clock = [] { return current->clock_now; };
        int code = 0;
        state->catalog = catalog_open((root + "/catalog.db").c_str(), &code);
        ASSERT_NE(state->catalog, nullptr);

        thumbs.asked = 0, thumbs.index_asked = 0, thumbs.edge = 0, thumbs.picture = true, thumbs.hold = false;
        _jobs_forget_shutdown();
        saved_thumb = _jobs_set_body(JOB_THUMB, fake_thumb);
        saved_index = _jobs_set_body(JOB_INDEX, fake_index);
        ASSERT_EQ(jobs_init(1, 1), 0);
        queue = al_create_event_queue();
        al_register_event_source(queue, jobs_event_source());

        ASSERT_EQ(ui_browser_build(state, win), 0);
        ui_browser_set_grid_rect(state, 0, 40, 1000, 700);
    }

    void TearDown() override
    {
        thumbs.hold = false;
        ui_browser_close();
        jobs_shutdown(queue);
        al_destroy_event_queue(queue);
        _jobs_set_body(JOB_THUMB, saved_thumb);
        _jobs_set_body(JOB_INDEX, saved_index);
        if (state)
            app_state_free(&state); // closes the catalog and the state's font
        if (canvas)
            al_destroy_bitmap(canvas);
        orv_gui_destroy_ctx(&ctx);
        al_destroy_font(font);
        // Later tests in the same program may draw on a display.
        al_set_new_bitmap_flags(0);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Hands every waiting result to the browser until nothing is pending.
    void settle()
    {
        double deadline = al_get_time() + 30;
        while (al_get_time() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT ev;
            if (al_wait_for_event_timed(queue, &ev, 0.01)) {
                ui_browser_handle_job(state, &ev);
                continue;
            }
            if (_jobs_settled() && al_is_event_queue_empty(queue))
                return;
        }
        ADD_FAILURE() << "jobs did not settle";
    }

    // Draws one frame on a memory canvas.
    void frame(int w = 1400, int h = 900)
    {
        if (!canvas)
            canvas = al_create_bitmap(w, h);
        al_set_target_bitmap(canvas);
        al_clear_to_color(al_map_rgb(255, 0, 255));
        orv_gui_draw(ctx);
    }

    std::string touch(const std::string &name, const std::string &folder = "")
    {
        std::string p = (folder.empty() ? photos : folder) + "/" + name;
        write_file(p, "not really a picture");
        return p;
    }

    std::string sql(const std::string &query)
    {
        return shell_output("sqlite3 '" + root + "/catalog.db' \"" + query + "\"");
    }

    // Exactly these cells chosen, as a person's clicks would leave them.
    void choose(std::initializer_list<int> cells)
    {
        for (uint64_t i = 0; i < br.count; i++)
            br.items[i].chosen = 0;
        for (int c : cells)
            br.items[c].chosen = 1;
        br.chosen_count = cells.size();
    }

    int64_t id_of(const std::string &name, int version = 0)
    {
        for (uint64_t i = 0; i < br.count; i++)
            if (name == br.items[i].entry.name && br.items[i].entry.version == version)
                return br.items[i].entry.id;
        return 0;
    }
};

} // namespace browser_test

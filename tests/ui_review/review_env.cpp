/*
 * Answers the browser and job calls of the windows under test through the linker's wrap symbols.
 * Questions about the grid are answered from lists a test has filled, and requests are stored in
 * lists it reads afterwards, so one global object joins both sides. SetUp makes a temporary home,
 * restores default settings and shortcuts and empties that object; TearDown closes the windows and
 * then removes the folder.
 */
#include "review_env.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <allegro5/allegro_image.h>
#include <filesystem>

#include "app/app_settings.h"
#include "ui/ui_compare.h"
#include "ui/ui_cull.h"
#include "ui/ui_sections.h"

ReviewFakes fakes;

// Returns how many entries were copied, not how many are chosen: five chosen with room for four
// gives 4. A caller that has to refuse a fifth must therefore offer room for it.
extern "C" int __wrap_ui_browser_selected_entries(CATALOG_ENTRY *entries, int capacity)
{
    int n = 0;
    for (const CATALOG_ENTRY &e : fakes.chosen)
        if (n < capacity)
            entries[n++] = e;
    return n;
}

extern "C" uint64_t __wrap_ui_browser_frame_count(void)
{
    return fakes.shown.size();
}

extern "C" int __wrap_ui_browser_visible_entries(CATALOG_ENTRY *entries, int capacity)
{
    int n = 0;
    for (const CATALOG_ENTRY &e : fakes.shown)
        if (n < capacity)
            entries[n++] = e;
    return n;
}

extern "C" int __wrap_ui_browser_thumb_edge(APP_STATE *)
{
    return fakes.thumb_edge;
}

extern "C" int __wrap_jobs_submit_thumb(int64_t id, const char *path, int, int64_t, int64_t, int edge)
{
    fakes.thumbs.push_back({id, path, edge});
    return 0;
}

extern "C" int __real_jobs_submit_cull(int run, int64_t id, const char *path);
extern "C" int __wrap_jobs_submit_cull(int run, int64_t id, const char *path)
{
    fakes.culls.push_back({run, id, path});
    return fakes.real_culls ? __real_jobs_submit_cull(run, id, path) : 0;
}

extern "C" int __wrap_ui_browser_mark_entry(APP_STATE *, int64_t id, int, int rating, int, int flag)
{
    fakes.marks.push_back({id, rating, flag});
    return 1;
}

extern "C" int __wrap_ui_browser_select_ids(APP_STATE *, const int64_t *ids, int n)
{
    // Replaces the earlier selection, where the other recorders append.
    fakes.selected.assign(ids, ids + n);
    return n;
}

CATALOG_ENTRY fake_entry(int64_t id, const char *name, int rating, int flag)
{
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    e.id = id;
    snprintf(e.name, sizeof e.name, "%s", name);
    snprintf(e.path, sizeof e.path, "/photos/%s", name);
    e.rating = rating;
    e.flag = flag;
    return e;
}

void ReviewTest::SetUp()
{
    // mkdtemp writes the final name into this array, so it has to be writable and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/vrel-review-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("HOME", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    APP_STATE *s = ui_world.state;
    app_settings_defaults(&s->settings);
    shortcut_defaults(&s->shortcuts);
    s->status[0] = '\0';
    fakes = ReviewFakes();
}

void ReviewTest::TearDown()
{
    APP_STATE *s = ui_world.state;
    ui_compare_close(s);
    ui_cull_close(s);
    ui_sections_close(s);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool ReviewTest::shot(const char *name) const
{
    const char *build = getenv("VREL_BUILD_DIR");
    if (!build)
        return false;
    const std::string folder = std::string(build) + "/shots";
    std::filesystem::create_directories(folder);
    al_init_image_addon();
    al_set_target_backbuffer(ui_world.display);
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_draw(ui_world.ctx);
    // Saved before the flip, because Allegro leaves the back buffer's content undefined after it.
    const bool saved = al_save_bitmap((folder + "/" + name + ".png").c_str(), al_get_backbuffer(ui_world.display));
    al_flip_display();
    return saved;
}

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string.h>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "log_capture.h"
#include "settings_env.h"

using namespace settings_test;

namespace {

using Settings = std::unique_ptr<APP_SETTINGS>;

Settings fresh()
{
    Settings s = std::make_unique<APP_SETTINGS>();
    app_settings_defaults(s.get());
    return s;
}

int item(const char *key)
{
    int i = edit_item_find(key);
    EXPECT_GE(i, 0) << key;
    return i;
}

struct Row {
    const char *json;
    std::function<double(const APP_SETTINGS &)> get;
    double want;
};

class SettingsFile : public SettingsEnv {
protected:
    Settings s = fresh();
    int load(const std::string &text)
    {
        write_file(path, text);
        return app_settings_load(s.get());
    }
    void check(const std::vector<Row> &rows)
    {
        for (const Row &r : rows) {
            ASSERT_EQ(load(r.json), 0) << r.json;
            EXPECT_DOUBLE_EQ(r.get(*s), r.want) << r.json;
        }
    }
};

// A record with every field away from its default and within its range.
Settings everything_set()
{
    Settings s = fresh();
    APP_SETTINGS &a = *s;
    a.accel = 2;
    a.threads = 7;
    snprintf(a.disabled_plugins, sizeof a.disabled_plugins, "grain,vignette");
    snprintf(a.last_folder, sizeof a.last_folder, "/photos/2026 \"summer\"");
    a.grid_sort = 1;
    a.grid_group = 10;
    a.grid_descending = 1;
    a.grid_caption = 1;
    a.grid_size = 99;
    a.folders = 0.2f;
    a.thumbs = 0.41f;
    a.panel = 0.83f;
    a.fold_folders = a.fold_thumbs = a.fold_panel = a.fold_preview = 1;
    a.preserve_zoom = a.lens_auto_new = a.gamut_compress = 0;
    a.detach_preview = a.detach_compare = 1;
    snprintf(a.import_source, sizeof a.import_source, "/media/card");
    snprintf(a.import_base, sizeof a.import_base, "/photos");
    snprintf(a.import_backup, sizeof a.import_backup, "/backup");
    snprintf(a.import_pattern, sizeof a.import_pattern, "{date}/{name}");
    EXPECT_EQ(workspace_save(s.get(), "Mine"), 3);
    a.grid_size = 0;
    EXPECT_EQ(workspace_save(s.get(), "Wide"), 4);
    a.grid_size = 99;
    a.saved_workspaces = 2;
    a.panel_sections = 0x1ff;
    snprintf(a.panel_order, sizeof a.panel_order, "tone,colour,detail");
    a.panel_hidden = 6;
    a.delete_full_folders = a.delete_permanently = a.write_xmp = 1;
    a.contact_sheet.columns = 5;
    a.contact_sheet.background = 0.25f;
    snprintf(a.contact_sheet.title, sizeof a.contact_sheet.title, "Sheet");
    a.gallery.quality = 77;
    snprintf(a.gallery.title, sizeof a.gallery.title, "Gallery");
    a.gallery.metadata = 1;
    a.timelapse.gap_ms = 1234;
    a.timelapse.single_hold = 2.7f;
    a.timelapse.draft = 1;
    snprintf(a.timelapse.folder, sizeof a.timelapse.folder, "/videos");
    a.stack.mode = 3;
    a.stack.kappa_low = 25;
    a.theme = 12;
    a.max_mb = 262144;
    a.max_days = 0;
    a.preview_edge = 8192;
    a.thumb_edge = 1024;
    a.thumb_developed = 1;
    a.demosaic_view = 0;
    a.demosaic_export = 1;
    a.loupe_edge = 2560;
    a.develop_keep = 8;
    for (int i = 0; i < APP_SETTINGS_UNITS; i++)
        a.slider_steps[i] = 0.25 * (i + 1);
    a.prefill = 0;
    snprintf(a.cache_folder, sizeof a.cache_folder, "/cache");
    snprintf(a.external_editor, sizeof a.external_editor, "gimp");
    snprintf(a.dng_converter, sizeof a.dng_converter, "dngconv");
    snprintf(a.ffmpeg, sizeof a.ffmpeg, "/usr/bin/ffmpeg");
    snprintf(a.profile_source, sizeof a.profile_source, "https://profiles.example");
    snprintf(a.models_source, sizeof a.models_source, "https://models.example");
    a.models_gpu = 0;
    snprintf(a.models_backend, sizeof a.models_backend, "cpu");
    a.models_device = 15;
    a.models_threads = 256;
    a.models_optimise = 3;
    a.models_log_level = 4;
    snprintf(a.models_library, sizeof a.models_library, "/lib/libmodel.so");
    snprintf(a.opencl_device, sizeof a.opencl_device, "Device One");
    snprintf(a.lensfun_dir, sizeof a.lensfun_dir, "/lensfun");
    a.lensfun_strict = 1;
    a.icc_intent_embedded = 3;
    a.icc_intent_camera = 0;
    a.icc_bpc = 1;
    a.catalog_sync_full = 1;
    a.download_timeout = 86400;
    snprintf(a.download_proxy, sizeof a.download_proxy, "http://user:pw@proxy:3128");
    snprintf(a.curl_program, sizeof a.curl_program, "/usr/bin/curl");
    a.vsync = 2;
    hdr_options_defaults(&a.hdr);
    a.hdr.align = 2;
    a.hdr.max_angle = 1.5f;
    a.hdr.clip = 0.93f;
    a.hdr.demosaic = 1;
    a.hdr.reference = -1;
    a.hdr_set = 1;
    a.copy_advanced = 1;
    edit_copy_mask_tick(&a.copy_mask, 0, 1);
    edit_copy_mask_tick(&a.copy_mask, 79, 1);
    a.copy_mask.take_regions = 1;
    a.copy_mask.region_bits = 5;
    a.copy_mask.all_plugins = 1;
    a.copy_mask.nb_plugins = 1;
    snprintf(a.copy_mask.plugins[0].id, sizeof a.copy_mask.plugins[0].id, "grain");
    a.copy_mask.plugins[0].take_enabled = 1;
    a.copy_mask.plugins[0].value_bits = 0xffffffffu;
    a.copy_mask.plugins[0].text_bits = 2;
    a.copy_mask.plugins[0].colour_bits = 4;
    a.copy_mask_set = 1;
    snprintf(a.proof_profile, sizeof a.proof_profile, "/icc/print.icc");
    a.proof_intent = 1;
    a.proof_gamut = 1;
    a.display_profile_mode = 2;
    snprintf(a.display_profile, sizeof a.display_profile, "/icc/screen.icc");
    a.io_threads = 64;
    sheet_settings_clamp(&a.contact_sheet);
    gallery_settings_clamp(&a.gallery);
    timelapse_settings_clamp(&a.timelapse);
    stack_options_clamp(&a.stack);
    return s;
}

} // namespace

TEST_F(SettingsFile, MissingFileGivesTheDefaults)
{
    LogCapture log;
    EXPECT_EQ(app_settings_load(s.get()), -1);
    EXPECT_EQ(s->accel, 0);
    EXPECT_EQ(s->grid_size, 35);
    EXPECT_EQ(s->theme, 9);
    EXPECT_EQ(s->max_mb, 1024);
    EXPECT_EQ(s->max_days, 90);
    EXPECT_EQ(s->preview_edge, 2048);
    EXPECT_EQ(s->thumb_edge, 512);
    EXPECT_EQ(s->loupe_edge, 1280);
    EXPECT_FLOAT_EQ(s->folders, 0.14f);
    EXPECT_FLOAT_EQ(s->thumbs, 0.32f);
    EXPECT_FLOAT_EQ(s->panel, 0.78f);
    Settings d = fresh();
    EXPECT_EQ(memcmp(s.get(), d.get(), sizeof *d), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(app_settings_load(nullptr), -1);
    EXPECT_EQ(app_settings_save(nullptr), -1);
    EXPECT_EQ(app_settings_clamp(nullptr), nullptr);
}

TEST_F(SettingsFile, LoadTable)
{
    check({
        {R"({"accel": "gpu"})", [](auto &a) { return a.accel; }, 0},
        {R"({"accel": "opencl"})", [](auto &a) { return a.accel; }, 2},
        {R"({"accel": 1})", [](auto &a) { return a.accel; }, 0},
        {R"({"threads": -3})", [](auto &a) { return a.threads; }, 0},
        {R"({"threads": 300})", [](auto &a) { return a.threads; }, 0},
        {R"({"threads": 12.9})", [](auto &a) { return a.threads; }, 12},
        {R"({"threads": 1e300})", [](auto &a) { return a.threads; }, 0},
        {R"({"threads": -1e300})", [](auto &a) { return a.threads; }, 0},
        {R"({"threads": "4"})", [](auto &a) { return a.threads; }, 0},
        {R"({"grid_size": 101})", [](auto &a) { return a.grid_size; }, 35},
        {R"({"grid_size": 1e300})", [](auto &a) { return a.grid_size; }, 35},
        {R"({"theme": 13})", [](auto &a) { return a.theme; }, 9},
        {R"({"theme": -1})", [](auto &a) { return a.theme; }, 9},
        {R"({"quality": {"thumb_edge": 640}})", [](auto &a) { return a.thumb_edge; }, 512},
        {R"({"quality": {"loupe_edge": 2560}})", [](auto &a) { return a.loupe_edge; }, 2560},
        {R"({"quality": {"demosaic_export": 3}})", [](auto &a) { return a.demosaic_export; }, 2},
        {R"({"write_xmp": true})", [](auto &a) { return a.write_xmp; }, 0},
        {R"({"write_xmp": 5})", [](auto &a) { return a.write_xmp; }, 1},
        {R"({"write_xmp": 0.5})", [](auto &a) { return a.write_xmp; }, 0},
        {R"({"write_xmp": 1e300})", [](auto &a) { return a.write_xmp; }, 1},
        {R"({"preserve_zoom": false})", [](auto &a) { return a.preserve_zoom; }, 1},
        {R"({"panel_sections": 200})", [](auto &a) { return a.panel_sections; }, 328},
        {R"({"panel_sections": 200, "panel_layout": 1})", [](auto &a) { return a.panel_sections; }, 328},
        {R"({"panel_sections": 200, "panel_layout": 2})", [](auto &a) { return a.panel_sections; }, 200},
        {R"({"panel_sections": 1e300, "panel_layout": 2})", [](auto &a) { return a.panel_sections; }, 3},
        {R"({"panel_hidden": -1e300})", [](auto &a) { return a.panel_hidden; }, 0},
        {R"({"columns": {"folders": 0.5, "thumbs": 0.1, "panel": 0.3}})", [](auto &a) { return a.folders; }, 0.14f},
        {R"({"columns": {"folders": 0.5, "thumbs": 0.1, "panel": 0.3}})", [](auto &a) { return a.thumbs; }, 0.32f},
        {R"({"columns": {"folders": 0.5, "thumbs": 0.1, "panel": 0.3}})", [](auto &a) { return a.panel; }, 0.78f},
        {R"({"columns": {"folders": 0.2, "thumbs": 0.22, "panel": 0.9}})", [](auto &a) { return a.folders; }, 0.2f},
        {R"({"columns": {"folders": 0.2, "thumbs": 0.22, "panel": 0.9}})", [](auto &a) { return a.thumbs; },
         0.2f + 0.18f},
        {R"({"columns": {"folders": 0.2, "thumbs": 0.22, "panel": 0.9}})", [](auto &a) { return a.panel; }, 0.9f},
        {R"({"columns": {"folders": 1e300}})", [](auto &a) { return a.folders; }, 0.14f},
        {R"({"columns": {"fold_panel": 2}})", [](auto &a) { return a.fold_panel; }, 1},
        {R"({"proof_intent": 1.7})", [](auto &a) { return a.proof_intent; }, 1},
        {R"({"proof_intent": 2})", [](auto &a) { return a.proof_intent; }, 0},
        {R"({"display_profile_mode": 3})", [](auto &a) { return a.display_profile_mode; }, 0},
        {R"({"display_profile_mode": 2})", [](auto &a) { return a.display_profile_mode; }, 2},
        {R"({"cache": {"max_mb": 262145, "max_days": 3650}})", [](auto &a) { return a.max_mb; }, 1024},
        {R"({"cache": {"max_mb": 262145, "max_days": 3650}})", [](auto &a) { return a.max_days; }, 3650},
        {R"({"cache": {"preview_edge": 511}})", [](auto &a) { return a.preview_edge; }, 2048},
        {R"({"cache": {"develop_keep": 9}})", [](auto &a) { return a.develop_keep; }, 2},
        {R"({"slider_steps": {"stops": 1001, "kelvin": 2.5}})", [](auto &a) { return a.slider_steps[2]; }, 0},
        {R"({"slider_steps": {"stops": 1001, "kelvin": 2.5}})", [](auto &a) { return a.slider_steps[0]; }, 2.5},
        {R"({"libraries": {"models_device": 16}})", [](auto &a) { return a.models_device; }, 0},
        {R"({"libraries": {"models_log_level": 5}})", [](auto &a) { return a.models_log_level; }, 2},
        {R"({"libraries": {"icc_bpc": 3}})", [](auto &a) { return a.icc_bpc; }, 1},
        {R"({"libraries": {"download_timeout": 1e300}})", [](auto &a) { return a.download_timeout; }, 0},
        {R"({"libraries": {"vsync": 2}})", [](auto &a) { return a.vsync; }, 2},
        {R"({"libraries": {"vsync": -2}})", [](auto &a) { return a.vsync; }, 0},
        {R"({"io_threads": 65})", [](auto &a) { return a.io_threads; }, 0},
        {R"({"saved_workspaces": 3})", [](auto &a) { return a.saved_workspaces; }, 0},
        {R"({"vrel_settings": 1, "grid_sort": 2})", [](auto &a) { return a.grid_sort; }, 0},
        {R"({"grid_group": 10})", [](auto &a) { return a.grid_group; }, 10},
    });
    // Strings: the right type only, cut to the field.
    ASSERT_EQ(load(R"({"last_folder": 5, "import_pattern": ")" + std::string(300, 'x') + R"("})"), 0);
    EXPECT_STREQ(s->last_folder, "");
    EXPECT_EQ(strlen(s->import_pattern), 127u);

    // The clamp on its own leaves alone what only loading settles.
    Settings c = fresh();
    c->threads = -1;
    c->write_xmp = 5;
    c->display_profile_mode = 9;
    c->folders = 0.9f;
    c->grid_descending = 4;
    c->slider_steps[3] = -1;
    app_settings_clamp(c.get());
    EXPECT_EQ(c->threads, 0);
    EXPECT_EQ(c->write_xmp, 5);
    EXPECT_EQ(c->display_profile_mode, 9);
    EXPECT_FLOAT_EQ(c->folders, 0.9f);
    EXPECT_EQ(c->grid_descending, 1);
    EXPECT_EQ(c->slider_steps[3], 0);
}

TEST_F(SettingsFile, NamesOfValues)
{
    EXPECT_STREQ(app_settings_accel_name(0), "auto");
    EXPECT_STREQ(app_settings_accel_name(1), "cpu");
    EXPECT_STREQ(app_settings_accel_name(2), "opencl");
    EXPECT_STREQ(app_settings_accel_name(3), "auto");
    EXPECT_EQ(app_settings_accel_of_name(nullptr), 0);
    EXPECT_EQ(app_settings_accel_of_name("auto"), 0);
    EXPECT_EQ(app_settings_accel_of_name("cpu"), 1);
    EXPECT_EQ(app_settings_accel_of_name("opencl"), 2);
    EXPECT_STREQ(app_settings_unit_key(0), "kelvin");
    EXPECT_STREQ(app_settings_unit_key(6), "pixels");
    EXPECT_STREQ(app_settings_unit_key(7), "");
    EXPECT_STREQ(app_settings_unit_key(-1), "");
}

TEST_F(SettingsFile, SaveThenLoadGivesBackEveryField)
{
    Settings a = everything_set();
    Settings before = std::make_unique<APP_SETTINGS>(*a);
    ASSERT_EQ(app_settings_save(a.get()), 0);
    EXPECT_EQ(memcmp(a.get(), before.get(), sizeof *a), 0) << "the caller's record changed";
    ASSERT_EQ(app_settings_load(s.get()), 0);
    for (size_t i = 0; i < sizeof *a; i++)
        ASSERT_EQ(((unsigned char *)s.get())[i], ((unsigned char *)a.get())[i]) << "byte " << i;

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(run("stat -c %a '" + path + "'"), "600");
    EXPECT_EQ(jq("keys_unsorted"),
              R"(["vrel_settings","accel","threads","disabled_plugins","last_folder","grid_sort","grid_group",)"
              R"("grid_descending","grid_caption","grid_size","external_editor","copy_advanced","copy_mask",)"
              R"("dng_converter","ffmpeg","profile_source","models_source","models_gpu","hdr","stack","libraries",)"
              R"("proof_profile","proof_intent","proof_gamut","display_profile_mode","display_profile",)"
              R"("preserve_zoom","lens_auto_new","gamut_compress","delete_full_folders","delete_permanently",)"
              R"("write_xmp","panel_layout","panel_sections","panel_order","panel_hidden","detach_preview",)"
              R"("detach_compare","import_source","import_base","import_backup","import_pattern","theme",)"
              R"("io_threads","cache","quality","slider_steps","contact_sheet","gallery","timelapse","columns",)"
              R"("workspaces"])");
    EXPECT_EQ(jq(".panel_layout"), "2");
    EXPECT_EQ(jq(".columns"),
              R"({"folders":0.2,"thumbs":0.41,"panel":0.83,"fold_folders":1,"fold_thumbs":1,"fold_panel":1,"fold_preview":1})");
    EXPECT_EQ(jq(".libraries|keys_unsorted|length"), "17");
    EXPECT_EQ(jq(".hdr|keys_unsorted|length"), "16");
    EXPECT_EQ(jq(".stack|keys_unsorted|length"), "24");
    EXPECT_EQ(jq(".timelapse|keys_unsorted|length"), "17");
    EXPECT_EQ(jq(".copy_mask.plugins"), R"([{"id":"grain","state":1,"values":4294967295,"texts":2,"colors":4}])");
    EXPECT_EQ(jq("[.workspaces[].name]"), R"(["Mine","Wide"])");
    EXPECT_EQ(jq(".workspaces[1].grid_size"), "0");

    // Without chosen HDR options or copy mask, neither object is written.
    a->hdr_set = 0;
    a->copy_mask_set = 0;
    a->saved_workspaces = 0;
    ASSERT_EQ(app_settings_save(a.get()), 0);
    EXPECT_EQ(jq("has(\"hdr\"), has(\"copy_mask\"), .workspaces"), "false\nfalse\n[]");
    ASSERT_EQ(app_settings_load(s.get()), 0);
    EXPECT_EQ(s->hdr_set, 0);
    EXPECT_EQ(s->copy_mask_set, 0);
    Settings zero = fresh();
    EXPECT_EQ(memcmp(&s->hdr, &zero->hdr, sizeof s->hdr), 0);

    // Out-of-range values are saved clamped.
    a->grid_size = 500;
    a->threads = -4;
    ASSERT_EQ(app_settings_save(a.get()), 0);
    EXPECT_EQ(jq("[.grid_size, .threads]"), "[35,0]");
}

TEST_F(SettingsFile, SubObjects)
{
    check({
        {R"({"timelapse": {"gap": 2.5}})", [](auto &a) { return a.timelapse.gap_ms; }, 2500},
        {R"({"timelapse": {"gap": 2.5, "gap_ms": 900}})", [](auto &a) { return a.timelapse.gap_ms; }, 900},
        {R"({"timelapse": {"gap": 1e300}})", [](auto &a) { return a.timelapse.gap_ms; }, 10000},
        {R"({"timelapse": {"single_hold": 1e300}})", [](auto &a) { return a.timelapse.single_hold; }, 3},
        {R"({"timelapse": {"fps": 500}})", [](auto &a) { return a.timelapse.fps; }, 120},
        {R"({"hdr": {"demosaic": 7}})", [](auto &a) { return a.hdr.demosaic; }, 2},
        {R"({"hdr": {"demosaic": 7}})", [](auto &a) { return a.hdr.reference; }, -1},
        {R"({"hdr": {"demosaic": 7}})", [](auto &a) { return a.hdr_set; }, 1},
        {R"({"hdr": {"demosaic": -1}})", [](auto &a) { return a.hdr.demosaic; }, 2},
        {R"({"hdr": {"max_angle": 2.5}})", [](auto &a) { return a.hdr.max_angle; }, 2.5},
        {R"({"hdr": 5})", [](auto &a) { return a.hdr_set; }, 0},
        {R"({"stack": {"mode": 1e300}})", [](auto &a) { return a.stack.mode; }, 0},
        {R"({"contact_sheet": {"columns": 1e300, "title": "T"}})", [](auto &a) { return a.contact_sheet.title[0]; },
         'T'},
        {R"({"gallery": {"metadata": 0.4}})", [](auto &a) { return a.gallery.metadata; }, 0},
    });

    // Every other HDR option keeps its default.
    ASSERT_EQ(load(R"({"hdr": {"demosaic": 7}})"), 0);
    HDR_OPTIONS h;
    hdr_options_defaults(&h);
    h.demosaic = 2;
    h.reference = -1;
    EXPECT_EQ(memcmp(&s->hdr, &h, sizeof h), 0);

    // No "stack" object: exactly the defaults, not clamped again.
    ASSERT_EQ(load(R"({"threads": 2})"), 0);
    STACK_OPTIONS st;
    stack_options_defaults(&st);
    EXPECT_EQ(memcmp(&s->stack, &st, sizeof st), 0);
    ASSERT_EQ(load(R"({"stack": {"keep": 40, "drizzle": 2}})"), 0);
    EXPECT_EQ(s->stack.keep, 40);
    EXPECT_EQ(s->stack.drizzle, 2);
}

TEST_F(SettingsFile, CopyMask)
{
    const int exposure = item("Tone:Exposure"), auto_exp = item("Tone:Auto exposure"), auto_adj = item("Tone:Auto adjust"),
              red = item("Curves:Curves:Red curve"), ai = item("Curves:AI Auto"), crop = item("Crop and rotation:Crop");
    struct Case {
        std::string json;
        std::vector<int> ticked;
    } cases[] = {
        {R"({"items": ["Tone:Exposure"]})", {exposure, auto_exp, auto_adj}},
        {R"({"items": ["Tone:Exposure"], "auto_items": 1})", {exposure}},
        {R"({"items": ["Curves:Curves:Red curve"]})", {red, ai}},
        {R"({"items": ["Crop and rotation:Crop:Angle", "Crop and rotation:Crop:Anything at all"], "auto_items": 1})",
         {crop}},
        {R"({"items": ["Nothing:Here", 7, "Tone:exposure"], "auto_items": 1})", {}},
        {R"({"items": "Tone:Exposure"})", {}},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(load(R"({"copy_mask": )" + c.json + "}"), 0) << c.json;
        EXPECT_EQ(s->copy_mask_set, 1);
        EXPECT_EQ(edit_copy_mask_count(&s->copy_mask), (int)c.ticked.size()) << c.json;
        for (int i : c.ticked)
            EXPECT_TRUE(edit_copy_mask_has(&s->copy_mask, i)) << c.json << " " << i;
    }

    // 15 entries, one without a string id: the first 12 that have one.
    std::string plugins;
    for (int i = 0; i < 15; i++)
        plugins += (i ? "," : "") + (i == 1 ? std::string(R"({"id": 5})")
                                            : R"({"id": "p)" + std::to_string(i) + R"(", "state": 0.5, "values": )" +
                                                  std::to_string(i) + R"(, "texts": 1e300, "colors": -1})");
    std::string longid(40, 'z');
    ASSERT_EQ(load(R"({"copy_mask": {"take_regions": 3, "regions": 6, "plugins_replace": 0.2, "plugins": [)" + plugins +
                   R"(]}})"),
              0);
    const EDIT_COPY_MASK &m = s->copy_mask;
    EXPECT_EQ(m.take_regions, 1);
    EXPECT_EQ(m.region_bits, 6);
    EXPECT_EQ(m.all_plugins, 0);
    ASSERT_EQ(m.nb_plugins, 12);
    EXPECT_STREQ(m.plugins[0].id, "p0");
    EXPECT_STREQ(m.plugins[1].id, "p2");
    EXPECT_STREQ(m.plugins[11].id, "p12");
    EXPECT_EQ(m.plugins[11].value_bits, 12u);
    EXPECT_EQ(m.plugins[11].take_enabled, 0);
    EXPECT_EQ(m.plugins[11].text_bits, 0u);
    EXPECT_EQ(m.plugins[11].colour_bits, 0xffffffffu);
    ASSERT_EQ(load(R"({"copy_mask": {"plugins": [{"id": ")" + longid + R"("}]}})"), 0);
    EXPECT_EQ(strlen(s->copy_mask.plugins[0].id), 31u);
}

TEST_F(SettingsFile, Workspaces)
{
    std::string list = R"({"name": " Mine", "grid_size": 50}, {"name": "Mine ", "grid_size": 60},)"
                       R"({"name": "Develop"}, {"name": ""}, {"name": 4},)"
                       R"({"name": "Odd", "folders": 0.5, "thumbs": 0.1, "panel": 0.3, "grid_size": 1e300,)"
                       R"( "fold_panel": 3, "panel_sections": 200})";
    for (int i = 0; i < 16; i++)
        list += R"(, {"name": "W)" + std::to_string(i) + R"("})";
    ASSERT_EQ(load(R"({"workspaces": [)" + list + "]}"), 0);
    ASSERT_EQ(s->saved_workspaces, 16);
    EXPECT_STREQ(s->workspaces[0].name, " Mine");
    EXPECT_EQ(s->workspaces[0].grid_size, 50);
    const WORKSPACE &odd = s->workspaces[1];
    EXPECT_STREQ(odd.name, "Odd");
    EXPECT_FLOAT_EQ(odd.folders, 0.14f);
    EXPECT_FLOAT_EQ(odd.thumbs, 0.32f);
    EXPECT_FLOAT_EQ(odd.panel, 0.78f);
    EXPECT_EQ(odd.grid_size, 0);
    EXPECT_EQ(odd.fold_panel, 1);
    EXPECT_EQ(odd.panel_sections, 328);
    EXPECT_STREQ(s->workspaces[15].name, "W13");
    EXPECT_EQ(s->workspaces[15].panel_sections, 3);
    EXPECT_EQ(workspace_find(s.get(), "Mine"), 3);

    ASSERT_EQ(load(R"({"panel_layout": 2, "workspaces": [{"name": "A", "panel_sections": 200}]})"), 0);
    EXPECT_EQ(s->workspaces[0].panel_sections, 200);
}

TEST_F(SettingsFile, ProxyTextIsNeverLoggedAndTheFileIsPrivate)
{
    const std::string proxy = "http://anna:s3cr3t-Pw@proxy.example:3128";
    LogCapture log;
    ASSERT_EQ(load(R"({"libraries": {"download_proxy": ")" + proxy + R"("}})"), 0);
    EXPECT_EQ(s->download_proxy, proxy);
    ASSERT_EQ(app_settings_save(s.get()), 0);
    EXPECT_EQ(run("stat -c %a '" + path + "'"), "600");
    EXPECT_EQ(jq(".libraries.download_proxy"), "\"" + proxy + "\"");
    // Refused: not JSON, its proxy kept in a copy only its owner reads.
    write_file(path, R"({"libraries": {"download_proxy": ")" + proxy + R"(")");
    EXPECT_EQ(app_settings_load(s.get()), -1);
    EXPECT_EQ(run("stat -c %a '" + path + ".bad'"), "600");
    // The directory cannot take the file: the failure names the path only.
    ASSERT_EQ(chmod(dir.c_str(), 0500), 0);
    if (access(dir.c_str(), W_OK) != 0) {
        EXPECT_EQ(app_settings_save(s.get()), -1);
    }
    chmod(dir.c_str(), 0700);
    EXPECT_FALSE(log.contains("s3cr3t")) << log.text();
}

// A file that cannot be used is kept byte for byte before a save replaces it.
TEST_F(SettingsFile, RefusedFileIsKeptBeforeTheFlush)
{
    std::string big = R"({"threads": 2, "pad": ")";
    big += std::string(70000 - big.size() - 3, 'x') + "\"}\n";
    ASSERT_EQ(big.size(), 70000u);
    struct Case {
        const char *what;
        std::string bytes;
        int rc;
    } cases[] = {
        {"not JSON", "{\"threads\": 2,", -1},
        {"over 64 KiB", big, -1},
        {"a later format", R"({"vrel_settings": 2, "threads": 3, "future": {"x": 1}})", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -f '" + dir + "'/*").c_str());
        write_file(path, c.bytes);
        APP_OPTIONS o;
        app_cli_defaults(&o);
        APP_STATE *app = app_state_new(&o);
        ASSERT_NE(app, nullptr);
        LogCapture log;
        EXPECT_EQ(app_settings_load(&app->settings), c.rc);
        EXPECT_EQ(app->settings.threads, c.rc == 0 ? 3 : 0);
        EXPECT_TRUE(log.contains("WARNING")) << log.text();
        EXPECT_TRUE(log.contains(path + " cannot be used; its bytes are kept as " + path + ".bad")) << log.text();
        app_state_settings_changed(app);
        EXPECT_EQ(app_state_settings_flush(app, 1), 1);
        app_state_free(&app);
        write_file(root + "/original", c.bytes);
        int status = -1;
        run("cmp '" + root + "/original' '" + path + ".bad'", &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(jq(".vrel_settings"), "1");
        EXPECT_FALSE(exists(path + ".bad-2"));

        // Loading the same bytes again reuses the kept copy; other bytes get the next name.
        write_file(path, c.bytes);
        EXPECT_EQ(app_settings_load(s.get()), c.rc);
        EXPECT_FALSE(exists(path + ".bad-2"));
        write_file(path, c.bytes + " ");
        app_settings_load(s.get());
        EXPECT_EQ(read_file(path + ".bad-2"), c.bytes + " ");
    }
}

TEST_F(SettingsFile, UnkeptFileIsNeverReplaced)
{
    const std::string bytes = "not settings at all";
    write_file(path, bytes);
    // Every kept name is taken by other bytes: no copy can be made.
    write_file(path + ".bad", "other");
    for (int n = 2; n <= 100; n++)
        write_file(path + ".bad-" + std::to_string(n), "other");
    LogCapture log;
    EXPECT_EQ(app_settings_load(s.get()), -1);
    EXPECT_TRUE(log.contains("no copy of it could be kept"));
    EXPECT_EQ(app_settings_save(s.get()), -1);
    EXPECT_EQ(read_file(path), bytes);

    // Once a name is free again, the file is kept and the save goes ahead.
    ASSERT_EQ(unlink((path + ".bad-7").c_str()), 0);
    EXPECT_EQ(app_settings_save(s.get()), 0);
    EXPECT_EQ(read_file(path + ".bad-7"), bytes);
    EXPECT_EQ(jq(".vrel_settings"), "1");
}

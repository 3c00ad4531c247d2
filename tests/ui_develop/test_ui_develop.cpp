// The develop view on real pictures with the loupe's real jobs, pumped here
// as the main loop would: a Canon CR2 (rawtran-doc) and skimage's coffee
// and astronaut. ImageMagick reads the shown bitmap back as the oracle of
// the histogram. With a display (xvfb-run) the bitmaps are video bitmaps
// and the loupe is drawn into shots/develop.png.
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "app/vrel_jobs_private.h"
#include "cache/thumb_cache.h"
#include "develop_env.h"
#include "export/proof.h"
#include "log_capture.h"
#include "pipe/pipe_develop_edit.h"
#include "orv_gui.h"
#include "shell_out.h"
#include "sidecar/sidecar.h"
#include "test_needs.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_histogram.h"

namespace fs = std::filesystem;

namespace {

const fs::path astronaut = skimage_data / "astronaut.png";

/* A render body that waits for the test's word, so a job stays out. */
std::atomic<int> render_gate{1};
void gated_render(JOB *job, JOB_RESULT *result)
{
    while (!render_gate.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run_render(job, result);
}

class DevelopView : public DevelopEnv {
protected:
    const char *prefix() const override { return "vrel-develop"; }
    bool with_ttf() const override { return true; }
    void configure() override { app_->settings.develop_keep = 2; }
    void placed() override { orv_gui_widget_set_rect(ctx_, dev.loupe, 0, 0, 940, 600); }
    void after_close() override { render_gate = 1; }
    void after_release() override
    {
        _jobs_set_body(JOB_RENDER, run_render);
        ui_develop_set_proxy_edge(nullptr, 1280);
    }

    void start_jobs()
    {
        ASSERT_EQ(jobs_init(2, 1), 0);
        al_register_event_source(queue_, jobs_event_source());
    }

    /* The next job result, pumping as the main loop does; null after a stall. */
    JOB_RESULT *next_result()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            jobs_pump();
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(queue_, &event, 0.01))
                continue;
            if (JOB_RESULT *r = jobs_take_result(&event))
                return r;
        }
        return nullptr;
    }

    /* Hands results to the view until `done` holds; false after a stall. */
    bool pump_until(const std::function<bool()> &done)
    {
        while (!done()) {
            JOB_RESULT *r = next_result();
            if (!r)
                return false;
            EXPECT_EQ(ui_develop_handle_job(app_, r), 1) << "kind " << r->kind;
            jobs_result_free(&r);
        }
        return true;
    }

    static bool settled()
    {
        return dev.showing == 2 && !dev.open_pending && dev.renders_out == 0 && ui_develop_settled();
    }

    /* Opens through the job and waits until the develop and its render are in. */
    void open_settled(const std::string &path, int version = 0)
    {
        ASSERT_EQ(ui_develop_open_version(app_, path.c_str(), version), 0);
        ASSERT_TRUE(pump_until(settled)) << path;
    }

};

uint64_t channel_sum(int c)
{
    uint64_t n = 0;
    for (int i = 0; i < 256; i++)
        n += ui_histogram_bin(c, i);
    return n;
}

double channel_mean(int c)
{
    double sum = 0;
    for (int i = 0; i < 256; i++)
        sum += (double)i * ui_histogram_bin(c, i);
    return sum / (double)channel_sum(c);
}

fs::path shots_dir()
{
    const char *shots = getenv("VREL_SHOTS_DIR");
    if (shots)
        return shots;
    const char *build = getenv("VREL_BUILD_DIR");
    return fs::path(build ? build : ".") / "shots";
}

} // namespace

TEST_F(DevelopView, OpensTheCr2ThroughTheLoupeJobs)
{
    NEED(cr2_source);
    start_jobs();
    std::string path = photo(cr2_source);
    ASSERT_EQ(ui_develop_open(app_, path.c_str()), 0);
    int showing = ui_develop_showing();
    EXPECT_TRUE(showing == 0 || showing == 1) << showing;
    EXPECT_TRUE(ui_develop_has_image());
    EXPECT_EQ(ui_develop_raw(), nullptr);
    if (showing == 0) {
        EXPECT_STREQ(ui_develop_status(), "IMG_5952.CR2: opening...");
    }

    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(ui_develop_showing(), 2);
    ASSERT_NE(dev.base, nullptr);
    ASSERT_NE(dev.proxy, nullptr);
    EXPECT_EQ(dev.base->width, 1761u);
    EXPECT_EQ(dev.base->height, 1174u);
    EXPECT_EQ(dev.proxy->width, 880u);
    EXPECT_EQ(dev.proxy->height, 587u);
    EXPECT_EQ(std::string(ui_develop_status()).find("opening"), std::string::npos) << ui_develop_status();
    EXPECT_NE(std::string(ui_develop_status()).find("IMG_5952.CR2 | Canon"), std::string::npos)
        << ui_develop_status();
    EXPECT_GT(ui_develop_last_step_ms(), 0);

    // The full render is installed: the histogram counts every shown pixel once.
    ASSERT_NE(dev.shown, nullptr);
    int w = al_get_bitmap_width(dev.shown), h = al_get_bitmap_height(dev.shown);
    EXPECT_EQ(w, 1761);
    EXPECT_EQ(h, 1174);
    for (int c = 0; c < 3; c++)
        EXPECT_EQ(channel_sum(c), (uint64_t)w * h) << c;

    fs::path png = dir_ / "shown.png";
    ASSERT_TRUE(al_save_bitmap(png.c_str(), dev.shown));
    double red_mean = channel_mean(0);

    if (display_) {
        al_set_target_backbuffer(display_);
        al_clear_to_color(al_map_rgb(20, 20, 20));
        orv_gui_draw(ctx_);
        al_draw_filled_rectangle(700, 470, 940, 600, al_map_rgba(0, 0, 0, 200));
        ui_histogram_draw(705, 475, 230, 120, 0.9f);
        fs::create_directories(shots_dir());
        EXPECT_TRUE(al_save_bitmap((shots_dir() / "develop.png").c_str(), al_get_backbuffer(display_)));
    }

    // Zoomed to 100 %, past the half-size base: the full frame is developed
    // once (the slow part of this test, and the reason it is here: only a
    // real RAW has a base below full size); back at fit it is dropped.
    dev.fit = 0;
    dev.zoom = 1.0f / dev.shown_scale;
    ui_develop_tick(app_);
    EXPECT_EQ(dev.full_frame_pending, 1);
    ui_develop_tick(app_);
    EXPECT_LE(jobs_running(JOB_DEVELOP_FULL), 1) << "one full-frame job";
    ASSERT_TRUE(pump_until([] { return dev.full_frame && settled(); }));
    EXPECT_EQ(dev.full_frame->width, 2 * dev.base->width);
    EXPECT_EQ(al_get_bitmap_width(dev.shown), (int)dev.full_frame->width);
    EXPECT_NEAR(dev.zoom * dev.shown_scale, 1.0, 0.01) << "the same magnification after the swap";
    dev.fit = 1;
    develop_place_view();
    EXPECT_EQ(ui_develop_tick(app_), 1);
    EXPECT_EQ(dev.full_frame, nullptr);
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(al_get_bitmap_width(dev.shown), 1761);
    EXPECT_EQ(jobs_running(JOB_DEVELOP_FULL), 0);

    VREL_SKIP_WITHOUT_TOOL("convert");
    int status = -1;
    std::string mean = shell_line("convert '" + png.string() + "' -format '%[fx:255*mean.r]' info:", &status);
    ASSERT_EQ(status, 0) << mean;
    EXPECT_NEAR(red_mean, std::stod(mean), 1.0);
}

TEST_F(DevelopView, KeepsRecentPhotographsMostRecentFirst)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png"), b = photo(coffee, "b.png"), c = photo(coffee, "c.png"),
                d = photo(coffee, "d.png");
    struct {
        int keep;
        int held_after_three;
        bool a_from_memory; // reopened while kept second
        bool b_from_memory; // after two more opens: pushed out by a limit of 2
    } cases[] = {{0, 0, false, false}, {2, 2, true, false}, {8, 2, true, true}};
    for (auto k : cases) {
        SCOPED_TRACE("develop_keep " + std::to_string(k.keep));
        ui_develop_close(app_);
        ui_develop_release_held();
        app_->settings.develop_keep = k.keep;
        open_settled(a);
        open_settled(b);
        open_settled(c);
        // a and b were closed; c is open.
        EXPECT_EQ(ui_develop_held_count(), k.held_after_three);

        ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
        EXPECT_EQ(ui_develop_opened_from_memory(), (int)k.a_from_memory);
        if (k.a_from_memory) {
            // From memory: no develop job, the picture is there at once.
            EXPECT_EQ(dev.open_pending, 0);
            EXPECT_EQ(ui_develop_showing(), 2);
            EXPECT_NE(ui_develop_raw(), nullptr);
        } else {
            EXPECT_EQ(dev.open_pending, 1);
        }
        ASSERT_TRUE(pump_until(settled));
        open_settled(d);
        ASSERT_EQ(ui_develop_open(app_, b.c_str()), 0);
        EXPECT_EQ(ui_develop_opened_from_memory(), (int)k.b_from_memory);
        ASSERT_TRUE(pump_until(settled));
        EXPECT_LE(ui_develop_held_count(), std::min(k.keep, 8));

        // A touched file is decoded again, whatever was kept.
        auto when = fs::last_write_time(c);
        fs::last_write_time(c, when + std::chrono::seconds(30));
        ASSERT_EQ(ui_develop_open(app_, c.c_str()), 0);
        EXPECT_EQ(ui_develop_opened_from_memory(), 0);
        EXPECT_EQ(dev.open_pending, 1);
        ASSERT_TRUE(pump_until(settled));
    }
}

TEST_F(DevelopView, AVersionOfTheOpenPhotographSwapsOnlyItsEdit)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    EDIT_PARAMS *copy_edit = new EDIT_PARAMS;
    edit_params_defaults(copy_edit);
    copy_edit->exposure = 1.5f;
    ASSERT_EQ(sidecar_add_copy(a.c_str(), 0, "bright"), 1);
    ASSERT_EQ(sidecar_write_version(a.c_str(), 1, copy_edit), 0);
    delete copy_edit;
    open_settled(a);
    RAW_IMAGE *raw = ui_develop_raw();
    int generation = dev.generation;

    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0); // the same version: nothing
    EXPECT_EQ(dev.generation, generation);
    ASSERT_EQ(ui_develop_open_version(app_, a.c_str(), 1), 0);
    EXPECT_EQ(dev.generation, generation);
    EXPECT_EQ(jobs_running(JOB_DEVELOP), 0);
    EXPECT_EQ(ui_develop_raw(), raw);
    EXPECT_EQ(ui_develop_version(), 1);
    EXPECT_FLOAT_EQ(ui_develop_params()->exposure, 1.5f);
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(ui_develop_raw(), raw);
}

TEST_F(DevelopView, StaleResultsAreDropped)
{
    NEED(coffee);
    NEED(astronaut);
    start_jobs();
    std::string a = photo(coffee, "a.png"), b = photo(astronaut, "b.png"), c = photo(coffee, "c.png");
    open_settled(c);
    dev.view_w = 940, dev.view_h = 600; // as the loupe's placement leaves them
    develop_place_view();
    dev.fit = 0;
    dev.zoom *= 1.5f;
    float magnification = dev.zoom * dev.shown_scale;

    // A second open before the first develop lands: the first is dropped,
    // and the view kept is the one before the first open.
    LogCapture log(7);
    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
    ASSERT_EQ(ui_develop_open(app_, b.c_str()), 0);
    EXPECT_EQ(dev.kept_view, 1);
    EXPECT_EQ(dev.kept_fit, 0);
    EXPECT_FLOAT_EQ(dev.kept_magnification, magnification);
    EXPECT_NEAR(dev.kept_relative, 1.5f, 0.01f);
    ASSERT_TRUE(pump_until(settled));
    // The first open's develop may come in after the second's picture is
    // shown: the view drops it whenever it comes.
    ASSERT_TRUE(pump_until([this] { return _jobs_settled() && al_is_event_queue_empty(queue_); }));
    EXPECT_TRUE(log.contains("develop for " + a + " arrived after it was wanted")) << log.text();
    EXPECT_STREQ(ui_develop_path(), b.c_str());
    EXPECT_EQ(ui_develop_raw()->width, 512u); // astronaut, not coffee

    // Of two refreshes, only the second job's result is installed. The
    // first is done before the second is asked for: a job overtaken before
    // a worker came to it is not developed at all, and on a busy machine
    // that can happen between two calls.
    std::vector<JOB_RESULT *> renders;
    for (int i = 0; i < 2; i++) {
        ui_develop_refresh(app_);
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->kind, JOB_RENDER);
        renders.push_back(r);
    }
    EXPECT_EQ(dev.renders_out, 2);
    ALLEGRO_BITMAP *before = dev.shown;
    EXPECT_EQ(ui_develop_handle_job(app_, renders[0]), 1);
    EXPECT_NE(renders[0]->image, nullptr) << "the older render was taken";
    EXPECT_EQ(dev.shown, before);
    EXPECT_EQ(dev.render_awaited, 1);
    EXPECT_EQ(ui_develop_handle_job(app_, renders[1]), 1);
    EXPECT_EQ(renders[1]->image, nullptr);
    EXPECT_EQ(dev.render_awaited, 0);
    EXPECT_EQ(dev.renders_out, 0);
    for (JOB_RESULT *&r : renders)
        jobs_result_free(&r);
}

TEST_F(DevelopView, NothingARenderMayReadIsFreedWhileItIsOut)
{
    NEED(coffee);
    render_gate = 0;
    _jobs_set_body(JOB_RENDER, gated_render);
    start_jobs();
    app_->settings.develop_keep = 0;
    std::string a = photo(coffee, "a.png");
    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
    ASSERT_TRUE(pump_until([] { return dev.showing == 2 && !dev.open_pending; }));
    ASSERT_EQ(dev.renders_out, 1); // held at the gate

    // More than one list's worth of images, then the photograph the job reads.
    const int many = 70;
    for (int i = 0; i < many; i++) {
        PIPE_IMAGE *image = pipe_image_new(8, 8);
        develop_retire_image(&image);
        EXPECT_EQ(image, nullptr);
    }
    ui_develop_close(app_);
    EXPECT_EQ(develop_retired_count(0), many + 2); // and the base and preview
    EXPECT_EQ(develop_retired_count(1), 1);
    EXPECT_EQ(ui_develop_held_count(), 0);

    // The job now reads the parked picture and base (ASan watches).
    render_gate = 1;
    ASSERT_TRUE(pump_until([] { return dev.renders_out == 0; }));
    EXPECT_EQ(develop_retired_count(0), 0);
    EXPECT_EQ(develop_retired_count(1), 0);
}

TEST_F(DevelopView, AFailedDevelopSaysSoOnTheStatusLine)
{
    NEED(cr2_source);
    start_jobs();
    fs::path cut = dir_ / "photos" / "cut.CR2";
    {
        std::ifstream in(cr2_source, std::ios::binary);
        std::vector<char> head(1 << 20);
        in.read(head.data(), (std::streamsize)head.size());
        std::ofstream(cut, std::ios::binary).write(head.data(), in.gcount());
    }
    LogCapture log(7);
    ASSERT_EQ(ui_develop_open(app_, cut.c_str()), 0);
    ASSERT_TRUE(pump_until([] { return !dev.open_pending; }));
    EXPECT_FALSE(ui_develop_has_image());
    EXPECT_EQ(ui_develop_path(), nullptr);
    EXPECT_STREQ(app_->status, "cut.CR2: could not be opened");
    EXPECT_TRUE(log.contains("cut.CR2: could not be opened"));
}

// A JPEG whose file ends early (a card pulled during the write) opens, grey
// below the cut, and the status line says the picture is incomplete.
TEST_F(DevelopView, AJpegThatEndsEarlySaysSoOnTheStatusLine)
{
    const fs::path baboon = fetched / "opencv-doc/usr/share/doc/opencv-doc/examples/data/baboon.jpg";
    NEED(baboon);
    start_jobs();
    std::ifstream in(baboon, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char *name;
        size_t length;
        bool said;
    } const cases[] = {
        {"cut.jpg", bytes.size() * 2 / 3, true},
        {"whole.jpg", bytes.size(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / "photos" / c.name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)c.length);
        open_settled(path.string());
        ASSERT_TRUE(ui_develop_has_image());
        const std::string status = ui_develop_status();
        EXPECT_EQ(status.find("the file ends early: the picture is incomplete") != std::string::npos, c.said)
            << status;
        EXPECT_NE(status.find("512x512"), std::string::npos) << status;
    }
}

TEST_F(DevelopView, AnUnreadableSidecarIsLeftAloneAndReported)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    std::string sidecar = a + ".vrel";
    const std::string junk = "{\"not\": a sidecar";
    std::ofstream(sidecar) << junk;
    EDIT_PARAMS *probe = new EDIT_PARAMS;
    int code = sidecar_read_all(a.c_str(), probe, nullptr);
    delete probe;
    ASSERT_NE(code, SIDECAR_OK);
    ASSERT_NE(code, SIDECAR_ENOENT);

    open_settled(a);
    EXPECT_EQ(std::string(app_->status), a + ": " + sidecar_strerror(code));
    EXPECT_TRUE(edit_params_is_default(ui_develop_params()));

    // A change that would be saved on close: the file stays as it was.
    METADATA *changed = new METADATA;
    *changed = *ui_develop_metadata();
    snprintf(changed->title, sizeof changed->title, "%s", "Cup");
    ui_develop_set_metadata(app_, changed);
    delete changed;
    EXPECT_EQ(dev.dirty, 1);
    ui_develop_close(app_);
    std::ifstream in(sidecar);
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, junk);
}

TEST_F(DevelopView, PreviewEdgeBelow256IsIgnored)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    ASSERT_EQ(dev.proxy->width, 600u);
    ui_develop_set_proxy_edge(app_, 255);
    EXPECT_EQ(ui_develop_proxy_edge(), 1280);
    EXPECT_EQ(dev.proxy->width, 600u);
    ui_develop_set_proxy_edge(app_, 256);
    EXPECT_EQ(ui_develop_proxy_edge(), 256);
    EXPECT_EQ(dev.proxy->width, 200u); // 600 x 400 reduced by 3
    EXPECT_EQ(ui_develop_last_step_ms() > 0, true); // the new preview was rendered
    ASSERT_TRUE(pump_until(settled));
}

TEST_F(DevelopView, ClippingOverlayThresholdsAreInclusive)
{
    // Largest linear channel: exactly 0.9999, just under, exactly 0.00015, just over.
    PIPE_IMAGE *image = pipe_image_new(4, 1);
    const float rgb[12] = {0.9999f, 0, 0, 0.2f, 0.99989f, 0.5f, 0.00015f, 0.0001f, 0, 0, 0, 0.00016f};
    memcpy(image->rgb, rgb, sizeof rgb);
    develop_make_clip_overlay(image);
    pipe_image_free(&image);
    ASSERT_NE(dev.clip_overlay, nullptr);
    struct {
        int x;
        unsigned char r, g, b, a;
    } want[] = {{0, 255, 30, 30, 230}, {1, 0, 0, 0, 0}, {2, 40, 110, 255, 230}, {3, 0, 0, 0, 0}};
    for (auto w : want) {
        unsigned char r, g, b, a;
        al_unmap_rgba(al_get_pixel(dev.clip_overlay, w.x, 0), &r, &g, &b, &a);
        EXPECT_EQ(a, w.a) << "pixel " << w.x;
        if (w.a) {
            EXPECT_EQ(r, w.r) << "pixel " << w.x;
            EXPECT_EQ(g, w.g) << "pixel " << w.x;
            EXPECT_EQ(b, w.b) << "pixel " << w.x;
        }
    }
    al_destroy_bitmap(dev.clip_overlay);
    dev.clip_overlay = nullptr;
}

namespace {
double fake_time = 100;
double fake_clock(void)
{
    return fake_time;
}
} // namespace

TEST_F(DevelopView, TheFullRenderAndTheSaveWaitForAQuarterSecondOfQuiet)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    open_settled(a);
    app_->clock = fake_clock;
    int serial = dev.render_serial;
    // A slider change as the edit path records it: owed renders, a dirty sidecar.
    auto change = [&](float exposure) {
        dev.params.exposure = exposure;
        dev.quick_owed = dev.render_owed = dev.dirty = 1;
        dev.owed_app = app_;
        dev.changed_at = fake_time;
    };
    change(0.5f);
    EXPECT_TRUE(ui_develop_render_owed());
    EXPECT_EQ(ui_develop_flush(), 1);
    EXPECT_FALSE(ui_develop_render_owed());
    EXPECT_EQ(dev.render_serial, serial + 1) << "a quick render takes a serial: no older job replaces it";
    EXPECT_FALSE(ui_develop_settled());

    fake_time += 0.2;
    ui_develop_tick(app_);
    change(0.6f); // a second change inside the quarter second
    fake_time += 0.2;
    ui_develop_tick(app_);
    EXPECT_EQ(dev.renders_out, 0);
    EXPECT_FALSE(fs::exists(a + ".vrel"));

    fake_time += 0.06;
    EXPECT_EQ(ui_develop_tick(app_), 1);
    EXPECT_EQ(dev.renders_out, 1); // one job for both changes
    EXPECT_EQ(dev.render_owed, 0);
    EXPECT_EQ(dev.dirty, 0);
    EDIT_PARAMS *saved = new EDIT_PARAMS;
    ASSERT_EQ(sidecar_read(a.c_str(), saved), SIDECAR_OK);
    EXPECT_FLOAT_EQ(saved->exposure, 0.6f);
    delete saved;
    ASSERT_TRUE(pump_until(settled));
    app_->clock = nullptr;
}

TEST_F(DevelopView, OnlyANewMainEditAsksForTheLensLookUp)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    struct {
        int setting;
        int version;
        int want;
    } cases[] = {{1, 0, 1}, {0, 0, 0}, {1, 1, 0}};
    for (auto c : cases) {
        ui_develop_close(app_);
        app_->settings.lens_auto_new = c.setting;
        ASSERT_EQ(ui_develop_open_version(app_, a.c_str(), c.version), 0);
        EXPECT_EQ(ui_develop_params()->lens_auto, c.want) << "setting " << c.setting << ", version " << c.version;
        ASSERT_TRUE(pump_until(settled));
    }
    EXPECT_FALSE(fs::exists(a + ".vrel")) << "opening alone writes nothing";
}

TEST_F(DevelopView, ABurstOfChangesCostsOneQuickDevelopAndOneRender)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    app_->clock = fake_clock;
    const int quick = dev.quick_renders, jobs = dev.render_jobs;
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_params());
    for (int i = 1; i <= 30; i++) { // thirty slider motions waiting in the queue
        e->exposure = i * 0.01f;
        ui_develop_set_params(app_, e, 3);
    }
    EXPECT_EQ(ui_develop_flush(), 1); // the next frame
    EXPECT_EQ(ui_develop_flush(), 0);
    EXPECT_EQ(dev.quick_renders, quick + 1);
    fake_time += 0.2;
    ui_develop_tick(app_);
    EXPECT_EQ(dev.render_jobs, jobs);
    fake_time += 0.06;
    ui_develop_tick(app_);
    EXPECT_EQ(dev.render_jobs, jobs + 1);
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(dev.quick_renders, quick + 1);
    EXPECT_EQ(dev.render_jobs, jobs + 1);
    delete e;
    app_->clock = nullptr;
}

/* A level line or a crop changes the geometry alone: the preview's develop
   starts from the picture kept before its geometry. A brush stroke or a
   handle dragged changes the spots and regions alone: it starts from the
   picture kept before them. Either shows what a develop from the preview
   would. Any other change, or the same edit developed again (a mask or a
   profile came in), runs every stage. */
TEST_F(DevelopView, AChangeOfGeometryOrRetouchingAloneDevelopsOnlyTheStagesAfter)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_params());
    enum { EVERY_STAGE, FROM_RETOUCHING, GEOMETRY_ONLY };
    struct Step {
        const char *what;
        void (*change)(EDIT_PARAMS *);
        bool refresh;
        int runs;
    } steps[] = {
        {"exposure", [](EDIT_PARAMS *p) { p->exposure = 0.5f; }, false, EVERY_STAGE},
        {"straighten", [](EDIT_PARAMS *p) { p->straighten = 2.5f; }, false, GEOMETRY_ONLY},
        {"crop", [](EDIT_PARAMS *p) { p->crop = EDIT_CROP{0.1f, 0.1f, 0.7f, 0.6f}; }, false, GEOMETRY_ONLY},
        {"the same edit again", [](EDIT_PARAMS *) {}, true, EVERY_STAGE},
        {"straighten back", [](EDIT_PARAMS *p) { p->straighten = 0; }, false, GEOMETRY_ONLY},
        {"contrast", [](EDIT_PARAMS *p) { p->contrast = 20; }, false, EVERY_STAGE},
        {"a first region", [](EDIT_PARAMS *p) {
             EDIT_REGION g;
             edit_region_defaults(&g, EDIT_REGION_BRUSH);
             g.exposure = 1;
             edit_params_add_region(p, &g);
         }, false, EVERY_STAGE},
        {"a dab", [](EDIT_PARAMS *p) {
             EDIT_DAB d = {0.4f, 0.5f, 0.1f, 1};
             edit_region_add_dab(&p->regions[0], &d);
         }, false, FROM_RETOUCHING},
        {"two dabs more", [](EDIT_PARAMS *p) {
             EDIT_DAB d = {0.5f, 0.5f, 0.1f, 1};
             edit_region_add_dab(&p->regions[0], &d);
             d.x = 0.6f;
             edit_region_add_dab(&p->regions[0], &d);
         }, false, FROM_RETOUCHING},
        {"a spot", [](EDIT_PARAMS *p) {
             EDIT_LAYER l;
             edit_layer_defaults(&l, EDIT_LAYER_HEAL);
             l.x = 0.3f, l.y = 0.3f, l.source_x = 0.5f, l.source_y = 0.3f;
             edit_params_add_layer(p, &l);
         }, false, FROM_RETOUCHING},
        {"straighten with them", [](EDIT_PARAMS *p) { p->straighten = -1.5f; }, false, GEOMETRY_ONLY},
        {"the region's exposure", [](EDIT_PARAMS *p) { p->regions[0].exposure = -0.5f; }, false, FROM_RETOUCHING},
        {"the same edit again with them", [](EDIT_PARAMS *) {}, true, EVERY_STAGE},
        {"white balance with them", [](EDIT_PARAMS *p) { p->temperature = 10; }, false, EVERY_STAGE},
        {"the region removed", [](EDIT_PARAMS *p) { p->nb_regions = 0; }, false, FROM_RETOUCHING},
    };
    for (const Step &s : steps) {
        s.change(e);
        PIPE_STAGE_TIMES times{};
        _pipe_develop_stage_times(&times);
        if (s.refresh)
            ui_develop_refresh(app_);
        else
            ui_develop_set_params(app_, e, 3);
        ui_develop_flush();
        _pipe_develop_stage_times(nullptr);
        EXPECT_EQ(times.ms[PIPE_STAGE_PIXELS] > 0, s.runs == EVERY_STAGE) << s.what;
        EXPECT_EQ(times.ms[PIPE_STAGE_DETAIL] > 0, s.runs != GEOMETRY_ONLY) << s.what;
        EXPECT_GT(times.ms[PIPE_STAGE_GEOMETRY], 0) << s.what;
        ASSERT_TRUE(dev.developed && dev.proxy) << s.what;
        PIPE_IMAGE *fresh = pipe_develop_edit(dev.raw, dev.proxy, ui_develop_params(), nullptr);
        ASSERT_TRUE(fresh) << s.what;
        ASSERT_EQ(fresh->width, dev.developed->width) << s.what;
        ASSERT_EQ(fresh->height, dev.developed->height) << s.what;
        EXPECT_EQ(memcmp(fresh->rgb, dev.developed->rgb, pipe_image_bytes(fresh->width, fresh->height)), 0)
            << s.what;
        pipe_image_free(&fresh);
    }
    ui_develop_close(app_);
    EXPECT_EQ(dev.unshaped, nullptr); // nothing kept past the photograph
    EXPECT_EQ(dev.unretouched, nullptr);
    delete e;
}

TEST_F(DevelopView, APauseInADragSendsARenderTheDragThenOvertakes)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    app_->clock = fake_clock;
    render_gate = 0;
    _jobs_set_body(JOB_RENDER, gated_render);
    const int quick = dev.quick_renders, jobs = dev.render_jobs;
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_params());
    auto drag = [&](float from) {
        for (int i = 0; i < 5; i++) { // a motion per frame
            e->exposure = from + i * 0.05f;
            ui_develop_set_params(app_, e, 3);
            ui_develop_flush();
            fake_time += 1.0 / 60;
            ui_develop_tick(app_);
        }
    };
    drag(0);
    fake_time += 0.3; // the pause: the first render job goes out
    ui_develop_tick(app_);
    ASSERT_EQ(dev.render_jobs, jobs + 1);
    drag(1);
    fake_time += 0.3;
    ui_develop_tick(app_);
    EXPECT_EQ(dev.render_jobs, jobs + 2);
    EXPECT_EQ(dev.quick_renders, quick + 10);
    ALLEGRO_BITMAP *quick_picture = dev.shown;
    render_gate = 1;
    std::vector<JOB_RESULT *> renders;
    while (renders.size() < 2) {
        JOB_RESULT *r = next_result();
        ASSERT_NE(r, nullptr);
        renders.push_back(r);
    }
    std::sort(renders.begin(), renders.end(),
              [](JOB_RESULT *x, JOB_RESULT *y) { return x->render_serial < y->render_serial; });
    EXPECT_EQ(renders[0]->image, nullptr) << "the overtaken job was developed";
    EXPECT_EQ(renders[0]->ok, 0);
    EXPECT_NE(renders[1]->image, nullptr);
    EXPECT_EQ(ui_develop_handle_job(app_, renders[0]), 1);
    EXPECT_EQ(dev.shown, quick_picture) << "the first job's result must be dropped";
    EXPECT_EQ(dev.render_awaited, 1);
    EXPECT_EQ(ui_develop_handle_job(app_, renders[1]), 1);
    EXPECT_NE(dev.shown, quick_picture);
    EXPECT_TRUE(settled());
    for (JOB_RESULT *&r : renders)
        jobs_result_free(&r);
    delete e;
    app_->clock = nullptr;
}

TEST_F(DevelopView, ARenderOfAnOlderEditNeverReplacesANewerQuickPicture)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    app_->clock = fake_clock;
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_params());
    e->exposure = 1;
    ui_develop_set_params(app_, e, 3);
    ui_develop_flush();
    fake_time += 0.3;
    ui_develop_tick(app_); // the render job of exposure 1 goes out
    JOB_RESULT *old = next_result();
    ASSERT_NE(old, nullptr);
    ASSERT_NE(old->image, nullptr); // done before the next change
    e->exposure = -1;
    ui_develop_set_params(app_, e, 3);
    ui_develop_flush(); // the quick picture of exposure -1
    ALLEGRO_BITMAP *newest = dev.shown;
    EXPECT_EQ(ui_develop_handle_job(app_, old), 1);
    EXPECT_EQ(dev.shown, newest) << "the picture jumped back behind the sliders";
    jobs_result_free(&old);
    fake_time += 0.3;
    ui_develop_tick(app_); // and the newest edit's render still follows
    ASSERT_TRUE(pump_until(settled));
    EXPECT_NE(dev.shown, newest);
    delete e;
    app_->clock = nullptr;
}

namespace {
/* A render body that only notes what it was handed and fails. */
struct Handed {
    PROOF *proof;
    float exposure;
    int no_bitmap;
    int calls;
} handed;
void noting_render(JOB *job, JOB_RESULT *result)
{
    handed.proof = job->proof;
    handed.exposure = job->edit.exposure;
    handed.no_bitmap = job->no_bitmap;
    handed.calls++;
    result->serial = (uint32_t)job->serial;
    result->render_serial = (uint32_t)job->render_serial;
    result->ok = 0;
}

std::vector<char> bytes_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

TEST_F(DevelopView, TheBeforeViewRendersNeutralThroughTheMonitorTransform)
{
    NEED(coffee);
    const fs::path icc = fetched / "colord-data/usr/share/color/icc/colord";
    NEED(icc / "SwappedRedAndGreen.icc");
    _jobs_set_body(JOB_RENDER, noting_render);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
    ASSERT_TRUE(pump_until(settled));
    std::vector<char> monitor = bytes_of(icc / "SwappedRedAndGreen.icc");
    char reason[192] = "";
    dev.display = proof_open_display(nullptr, monitor.data(), monitor.size(), 0, 0, reason, sizeof reason);
    ASSERT_NE(dev.display, nullptr) << reason;
    dev.proof = proof_open_display((icc / "AdobeRGB1998.icc").c_str(), monitor.data(), monitor.size(), 0, 0,
                                   reason, sizeof reason);
    ASSERT_NE(dev.proof, nullptr) << reason;
    dev.params.exposure = 0.75f;
    dev.export_marks.nb_plugins = 1;
    snprintf(dev.export_marks.plugins[0].id, sizeof dev.export_marks.plugins[0].id, "%s", "vrel.absent");
    dev.export_marks.plugins[0].enabled = 1;

    struct {
        int before, marks;
        bool proofed;
        float exposure;
        int own, no_bitmap;
    } cases[] = {
        {0, 0, true, 0.75f, 1, 0},
        {1, 0, false, 0.0f, 0, 0},
        {0, 1, true, 0.75f, 1, 1}, // marks over the stored edit: the GUI thread composes
        {1, 1, false, 0.0f, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE("before " + std::to_string(c.before) + ", marks " + std::to_string(c.marks));
        dev.before = c.before;
        dev.marks_shown = c.marks;
        handed = {};
        ui_develop_refresh(app_);
        EXPECT_EQ(dev.job_own_edit, c.own);
        ASSERT_TRUE(pump_until([] { return dev.renders_out == 0; }));
        ASSERT_EQ(handed.calls, 1);
        EXPECT_EQ(handed.proof, c.proofed ? dev.proof : dev.display);
        EXPECT_FLOAT_EQ(handed.exposure, c.exposure);
        EXPECT_EQ(handed.no_bitmap, c.no_bitmap);
        // The failed render is awaited no longer; the quick picture stays shown.
        EXPECT_TRUE(ui_develop_settled());
        EXPECT_EQ(ui_develop_showing(), 2);
    }
    dev.before = dev.marks_shown = 0;
    edit_params_defaults(&dev.export_marks);
    develop_retire_proof(&dev.proof);
    develop_retire_proof(&dev.display);
}

TEST_F(DevelopView, WithoutJobsItOpensAtOnce)
{
    NEED(coffee);
    NEED(cr2_source);
    // No job pools: the open decodes and renders on this thread.
    std::string a = photo(coffee, "a.png");
    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
    EXPECT_EQ(ui_develop_showing(), 2);
    ASSERT_NE(ui_develop_raw(), nullptr);
    EXPECT_EQ(dev.proxy->width, 600u);
    EXPECT_EQ(al_get_bitmap_width(dev.shown), 600);
    EXPECT_EQ(channel_sum(1), 600u * 400u);
    EXPECT_EQ(std::string(ui_develop_status()).rfind("a.png | 600x400 | ", 0), 0u) << ui_develop_status();

    fs::path cut = dir_ / "photos" / "cut.CR2";
    {
        std::ifstream in(cr2_source, std::ios::binary);
        std::vector<char> head(1 << 20);
        in.read(head.data(), (std::streamsize)head.size());
        std::ofstream(cut, std::ios::binary).write(head.data(), in.gcount());
    }
    LogCapture log(7);
    EXPECT_EQ(ui_develop_open(app_, cut.c_str()), -1);
    EXPECT_FALSE(ui_develop_has_image());
    EXPECT_EQ(ui_develop_path(), nullptr);
    EXPECT_NE(ui_develop_status()[0], '\0') << "the decoder's reason stays on the view's line";
    EXPECT_TRUE(log.contains(ui_develop_status())) << log.text();
    EXPECT_EQ(ui_develop_held_count(), 1) << "the coffee was kept on the way";
}

TEST_F(DevelopView, TheCachedThumbnailShowsWhileTheDevelopRuns)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *thumb = al_create_bitmap(60, 40);
    al_set_new_bitmap_flags(flags);
    al_set_target_bitmap(thumb);
    al_clear_to_color(al_map_rgb(200, 120, 40));
    ASSERT_EQ(thumb_cache_store(a.c_str(), st.st_size, st.st_mtime, thumb_cache_edit_key_version(a.c_str(), 0),
                                app_->settings.preview_edge, thumb),
              0);
    al_destroy_bitmap(thumb);

    ASSERT_EQ(ui_develop_open(app_, a.c_str()), 0);
    EXPECT_EQ(ui_develop_showing(), 1);
    EXPECT_EQ(dev.shown_scale, 1.0f);
    ASSERT_NE(dev.shown, nullptr);
    EXPECT_EQ(al_get_bitmap_width(dev.shown), 60);
    // Placing the thumbnail refreshes the line: the photograph is still opening.
    EXPECT_STREQ(ui_develop_status(), "a.png: opening...");
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(al_get_bitmap_width(dev.shown), 600);
}

TEST_F(DevelopView, CorrectionsAskedForAtOpenStartTheHistory)
{
    NEED(coffee);
    start_jobs();
    std::string a = photo(coffee, "a.png");
    EDIT_PARAMS *asked = new EDIT_PARAMS;
    edit_params_defaults(asked);
    asked->auto_mode = asked->auto_pending = 1; // Auto exposure, not yet run
    ASSERT_EQ(sidecar_write(a.c_str(), asked), SIDECAR_OK);
    delete asked;
    open_settled(a);
    EXPECT_EQ(ui_develop_params()->auto_pending, 0);
    EXPECT_EQ(edit_history_depth(dev.history), 1) << "the corrections are no step of their own";
    EXPECT_TRUE(edit_params_equal(edit_history_current(dev.history), ui_develop_params()));
    EXPECT_EQ(dev.dirty, 1);
    EXPECT_NE(app_->status[0], '\0');
}

TEST_F(DevelopView, ChangedMarksRecomposeAPreviewDevelopWithoutDevelopingAgain)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    // After a full render without output effects nothing is kept to compose from.
    EXPECT_EQ(dev.developed, nullptr);
    develop_owe_marks(app_);
    EXPECT_EQ(dev.quick_owed, 1);
    EXPECT_EQ(dev.render_owed, 1);
    EXPECT_EQ(ui_develop_flush(), 1);
    ASSERT_NE(dev.developed, nullptr);
    EXPECT_EQ(dev.developed->width, dev.proxy->width);

    PIPE_IMAGE *kept = dev.developed;
    // The shown bitmap may be written again in place: paint it over, and
    // the composed picture must replace the paint.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    al_set_target_bitmap(dev.shown);
    al_clear_to_color(al_map_rgb(255, 0, 255));
    al_set_target_bitmap(target);
    dev.render_owed = 0;
    develop_owe_marks(app_);
    EXPECT_EQ(dev.recompose_owed, 1);
    EXPECT_EQ(dev.quick_owed, 0);
    EXPECT_TRUE(ui_develop_render_owed());
    EXPECT_EQ(ui_develop_flush(), 1);
    EXPECT_FALSE(ui_develop_render_owed());
    EXPECT_EQ(dev.developed, kept) << "developed again";
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(dev.shown, 1, 1), &r, &g, &b);
    EXPECT_FALSE(r == 255 && g == 0 && b == 255) << "not composed again";
    EXPECT_EQ(ui_develop_flush(), 0);
    ASSERT_TRUE(pump_until(settled));
}

namespace {

/* A memory bitmap of the loupe's layout with a pattern told by `seed`. */
ALLEGRO_BITMAP *refill_pattern(int w, int h, int seed)
{
    // Allegro's new-bitmap settings outlive the case: later ones get them back.
    const int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
    al_set_new_bitmap_format(format);
    al_set_new_bitmap_flags(flags);
    ALLEGRO_LOCKED_REGION *locked = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    for (int y = 0; y < h; y++) {
        unsigned char *row = static_cast<unsigned char *>(locked->data) + (ptrdiff_t)y * locked->pitch;
        for (int x = 0; x < w * 4; x++)
            row[x] = (x & 3) == 3 ? 255 : (unsigned char)(x * 7 + y * 13 + seed * 101);
    }
    al_unlock_bitmap(bitmap);
    return bitmap;
}

/* The bytes of `bitmap` drawn at `scale` into a fresh target, so the
   mipmaps show too. */
std::vector<unsigned char> refill_drawn(ALLEGRO_BITMAP *bitmap, float scale)
{
    const int w = (int)(al_get_bitmap_width(bitmap) * scale), h = (int)(al_get_bitmap_height(bitmap) * scale);
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    ALLEGRO_BITMAP *target = al_create_bitmap(w, h);
    al_set_new_bitmap_flags(flags);
    ALLEGRO_BITMAP *was = al_get_target_bitmap();
    al_set_target_bitmap(target);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_draw_scaled_bitmap(bitmap, 0, 0, al_get_bitmap_width(bitmap), al_get_bitmap_height(bitmap), 0, 0, w, h, 0);
    al_set_target_bitmap(was);
    std::vector<unsigned char> bytes;
    ALLEGRO_LOCKED_REGION *locked = al_lock_bitmap(target, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    for (int y = 0; locked && y < h; y++) {
        const unsigned char *row = static_cast<const unsigned char *>(locked->data) + (ptrdiff_t)y * locked->pitch;
        bytes.insert(bytes.end(), row, row + w * 4);
    }
    if (locked)
        al_unlock_bitmap(target);
    al_destroy_bitmap(target);
    return bytes;
}

} // namespace

TEST_F(DevelopView, AShownBitmapWrittenAgainShowsWhatANewOneWould)
{
    if (!display_)
        VREL_SKIP_NO_DISPLAY("needs a display (xvfb-run)");
    const int flags = al_get_new_bitmap_flags();
    ALLEGRO_BITMAP *shown = develop_display_bitmap(refill_pattern(96, 64, 1));
    ALLEGRO_BITMAP *fresh = develop_display_bitmap(refill_pattern(96, 64, 2));
    ASSERT_FALSE(al_get_bitmap_flags(shown) & ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *refilled = develop_display_refill(refill_pattern(96, 64, 2), shown);
    EXPECT_EQ(refilled, shown) << "a new texture was made for a picture of the same size";
    for (float scale : {1.0f, 0.5f, 0.25f})
        EXPECT_EQ(refill_drawn(refilled, scale), refill_drawn(fresh, scale)) << "drawn at " << scale;

    // Another size, or a memory bitmap to write into: a new display bitmap,
    // the old one left as it was.
    const std::vector<unsigned char> kept = refill_drawn(refilled, 1.0f);
    ALLEGRO_BITMAP *other = develop_display_refill(refill_pattern(64, 96, 3), refilled);
    EXPECT_NE(other, refilled);
    EXPECT_EQ(al_get_bitmap_width(other), 64);
    EXPECT_EQ(refill_drawn(refilled, 1.0f), kept);
    ALLEGRO_BITMAP *memory = refill_pattern(96, 64, 4);
    ALLEGRO_BITMAP *into_memory = develop_display_refill(refill_pattern(96, 64, 5), memory);
    EXPECT_NE(into_memory, memory);

    // The quick preview's texture has no mip chain: one with a chain is not
    // written into, one without is, and shows what a new one would.
    ALLEGRO_BITMAP *plain = develop_display_refill(refill_pattern(96, 64, 6), refilled, 0);
    EXPECT_NE(plain, refilled);
    EXPECT_FALSE(al_get_bitmap_flags(plain) & ALLEGRO_MIPMAP);
    EXPECT_TRUE(al_get_bitmap_flags(refilled) & ALLEGRO_MIPMAP);
    ALLEGRO_BITMAP *plain_fresh = develop_display_bitmap(refill_pattern(96, 64, 7), 0);
    ALLEGRO_BITMAP *plain_again = develop_display_refill(refill_pattern(96, 64, 7), plain, 0);
    EXPECT_EQ(plain_again, plain);
    EXPECT_EQ(refill_drawn(plain_again, 1.0f), refill_drawn(plain_fresh, 1.0f));
    ALLEGRO_BITMAP *mipped = develop_display_refill(refill_pattern(96, 64, 8), plain_again, 1);
    EXPECT_NE(mipped, plain_again);
    EXPECT_TRUE(al_get_bitmap_flags(mipped) & ALLEGRO_MIPMAP);
    for (ALLEGRO_BITMAP *b : {fresh, refilled, other, memory, into_memory, plain, plain_fresh, mipped})
        al_destroy_bitmap(b);
    al_set_new_bitmap_flags(flags);
}

// A full render shown in its place, the quick pictures' texture waits: the
// next drag writes into it rather than making one, and shows what a new
// one would.
TEST_F(DevelopView, TheNextDragWritesIntoTheQuickPicturesTexture)
{
    NEED(coffee);
    start_jobs();
    open_settled(photo(coffee, "a.png"));
    app_->clock = fake_clock;
    EDIT_PARAMS *e = new EDIT_PARAMS(*ui_develop_params());
    auto step = [&](float exposure) {
        e->exposure = exposure;
        ui_develop_set_params(app_, e, 3);
        ui_develop_flush();
    };
    step(0.5f);
    ALLEGRO_BITMAP *quick_texture = dev.shown;
    fake_time += 0.3;
    ui_develop_tick(app_); // the pause: the render goes out
    ASSERT_TRUE(pump_until(settled));
    ASSERT_NE(dev.shown, quick_texture) << "the full render is not shown";
    EXPECT_EQ(dev.quick_spare, quick_texture);
    step(-0.5f);
    EXPECT_EQ(dev.shown, quick_texture) << "the drag made a texture of its own";
    EXPECT_EQ(dev.quick_spare, nullptr);
    ALLEGRO_BITMAP *fresh = develop_compose(dev.developed, &dev.params);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(refill_drawn(dev.shown, 1.0f), refill_drawn(fresh, 1.0f));
    al_destroy_bitmap(fresh);
    // Settled again, then closed: the spare goes with the photograph.
    fake_time += 0.3;
    ui_develop_tick(app_);
    ASSERT_TRUE(pump_until(settled));
    EXPECT_EQ(dev.quick_spare, quick_texture);
    ui_develop_close(app_);
    EXPECT_EQ(dev.quick_spare, nullptr);
    delete e;
    app_->clock = nullptr;
}


// Start-up steps that stand on their own: the interface scale with given DPI
// scales, the documentation faces, the self-test precedence and folders.
#include <gtest/gtest.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <string.h>

#include "log_capture.h"
#include "orv_gui.h"
#include "ui/ui_start.h"
#include "shell_env.h"

// Tests the start-up helpers one by one, without running the program's start. apply_ui_scale needs
// a state with a font and a GUI context, which the Start fixture loads; the other helpers are
// called from plain tests that install what they need. The scale also depends on the size of the
// screen, so orv_gui_work_area is wrapped through the linker: while start_area_w is above 0 the
// test's own area is reported, otherwise the call goes on to the real function. Faces are compared
// by line height, measured on a second copy loaded straight from the DejaVu files.
extern "C" int __real_orv_gui_work_area(int *w, int *h);
extern "C" int __wrap_orv_gui_work_area(int *w, int *h);

namespace {

#define DEJAVU "/usr/share/fonts/truetype/dejavu/"

// The work area the scale is fitted to: the test's own, or the screen's when 0.
int start_area_w = 0, start_area_h = 0;

class Start : public UiEnv {
protected:
    void SetUp() override
    {
        UiEnv::SetUp();
        setenv("XDG_DATA_DIRS", "/usr/share", 1); // the interface font is the system's DejaVu
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        state->font = al_load_ttf_font(DEJAVU "DejaVuSans.ttf", 14, 0);
        ASSERT_NE(state->font, nullptr);
        state->gui = orv_gui_new_ctx(state->font);
        ASSERT_NE(state->gui, nullptr);
    }
    void TearDown() override
    {
        // Back to 0, so that the next test sees the real work area again.
        start_area_w = start_area_h = 0;
        orv_gui_destroy_ctx(&state->gui);
        UiEnv::TearDown();
    }
};

// Two faces of one file are the same size when their line heights agree.
int line_height_at(const char *file, int px)
{
    // A font that cannot be loaded gives -1, which no loaded face has as its height, so a missing
    // file shows up as a failed comparison and not as a crash.
    ALLEGRO_FONT *f = al_load_ttf_font(file, px, 0);
    const int h = f ? al_get_font_line_height(f) : -1;
    if (f)
        al_destroy_font(f);
    return h;
}

TEST_F(Start, ScaleFontAndFacesFollowTheDpiScale)
{
    // The body size is 14 times the scale, and the headings match 1.5, 1.2 and 1.1 times that,
    // rounded to the nearest pixel: for 28 these are 42, 33.6 and 30.8, hence 42, 34 and 31.
    struct Case {
        float dpi;
        float scale;
        int px;
        int headings[3];
    } cases[] = {
        {1.0f, 1, 14, {21, 17, 15}},
        {0.5f, 1, 14, {21, 17, 15}}, // below 96 dpi the scale stays 1
        {2.0f, 2, 28, {42, 34, 31}},
        {4.0f, 3, 42, {63, 50, 46}}, // kept at 3
    };
    // A screen that holds the least window at every scale: the limit for a
    // smaller one is a test of its own.
    start_area_w = 4000, start_area_h = 3000;
    for (const Case &c : cases) {
        LogCapture log;
        ASSERT_EQ(apply_ui_scale(state, c.dpi), 0);
        EXPECT_FLOAT_EQ(state->ui_scale, c.scale);
        EXPECT_EQ(state->font_px, c.px);
        char line[80];
        snprintf(line, sizeof line, "ui scale %.2f (dpi scale %.2f), font %d px", c.scale, c.dpi, c.px);
        EXPECT_TRUE(log.contains(line)) << log.text();
        EXPECT_TRUE(log.contains("apply_ui_scale")) << "logged under the step's name";
        // The scaled font has to reach all its users: the documentation and the GUI context must
        // point to the same font as the state.
        EXPECT_EQ(state->doc_font, state->font);
        EXPECT_EQ(state->gui->default_font, state->font);
        EXPECT_EQ(al_get_font_line_height(state->font), line_height_at(DEJAVU "DejaVuSans.ttf", c.px));
        // In doc_faces, index 3 is the fixed-width face and 4 to 6 are the headings, largest
        // first; 0 to 2 are the styled body faces.
        EXPECT_EQ(al_get_font_line_height(state->doc_faces[3]), line_height_at(DEJAVU "DejaVuSansMono.ttf", c.px));
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(al_get_font_line_height(state->doc_faces[4 + i]),
                      line_height_at(DEJAVU "DejaVuSans-Bold.ttf", c.headings[i]))
                << "heading " << i << " at " << c.px;
        for (int i = 0; i < 3; i++)
            EXPECT_NE(state->doc_faces[i], nullptr) << "bold, oblique, bold oblique";
        // The cases run on one state, so this also shows that sizes are set from the defaults and
        // not multiplied onto the last ones: the scrollbar goes 12, 12, 24, 36.
        const ORV_GUI_STYLE &st = state->gui->style;
        EXPECT_FLOAT_EQ(st.tooltip_max_w, 520 * c.scale);
        EXPECT_FLOAT_EQ(st.scrollbar_size, 12 * c.scale);
        EXPECT_FLOAT_EQ(st.scrollbar_thumb_min, orv_gui_default_style().scrollbar_thumb_min * c.scale);
    }
}

// The first window: the layout's 1280 by 800 at the interface scale, cut to
// the work area side by side; an unknown area bounds nothing.
TEST(StartHelpers, FirstWindowFitsTheWorkArea)
{
    // At 1.5 the wish is 1920 by 1200, which fits into 3840 by 2160 unchanged. At 2 it is 2560 by
    // 1600, and a screen of 1920 by 1200 cuts both sides. Width and height are cut separately, so
    // 1280 by 720 keeps the full width. A scale of 0 still gives a usable window.
    struct {
        float scale;
        int area_w, area_h, w, h;
    } cases[] = {
        {1, 1920, 1080, 1280, 800}, {1, 1280, 800, 1280, 800}, {1, 1024, 768, 1024, 768},
        {1, 1280, 720, 1280, 720},  {2, 2560, 1600, 2560, 1600}, {2, 1920, 1200, 1920, 1200},
        {1.5f, 3840, 2160, 1920, 1200}, {1, 0, 0, 1280, 800},  {0, 800, 600, 800, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.scale << " in " << c.area_w << "x" << c.area_h);
        int w = 0, h = 0;
        first_window_size(c.scale, c.area_w, c.area_h, &w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// When several tests are asked for, one wins: parity comes before preview, tree before a shot, and
// a shot before paste. The choice is the option's own text, ending in "=" where the option takes a
// value. An option that only alters a shot chooses nothing by itself.
TEST(StartHelpers, SelfTestPrecedence)
{
    struct Case {
        const char *what;
        void (*set)(APP_OPTIONS *);
        const char *want;
    } cases[] = {
        {"nothing", [](APP_OPTIONS *) {}, nullptr},
        {"shot and tree", [](APP_OPTIONS *o) { strcpy(o->shot_file, "a.png"), o->test_tree = 1; }, "--selftest-tree"},
        {"shot alone", [](APP_OPTIONS *o) { strcpy(o->shot_file, "a.png"); }, "--selftest-shot="},
        {"parity first", [](APP_OPTIONS *o) { strcpy(o->parity_folder, "/x"), o->test_preview = 1; },
         "--selftest-parity="},
        {"shot before paste", [](APP_OPTIONS *o) { strcpy(o->shot_file, "a.png"), o->test_paste = 1; },
         "--selftest-shot="},
        {"the last one", [](APP_OPTIONS *o) { o->test_preview = 1; }, "--selftest-preview"},
        {"one that only changes a shot", [](APP_OPTIONS *o) { o->test_about = 1; }, nullptr},
    };
    for (const Case &c : cases) {
        APP_OPTIONS o;
        app_cli_defaults(&o);
        c.set(&o);
        const char *got = selftest_choice(&o);
        EXPECT_STREQ(got ? got : "(none)", c.want ? c.want : "(none)") << c.what;
    }
}

TEST(StartHelpers, PathIsDirectory)
{
    // These tests do not use the fixture, so they install Allegro themselves; the call also
    // succeeds when it is already installed.
    ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
    EXPECT_TRUE(path_is_directory("/tmp"));
    EXPECT_FALSE(path_is_directory("/etc/hostname"));
    EXPECT_FALSE(path_is_directory("/no/such/folder"));
    EXPECT_FALSE(path_is_directory(nullptr));
}

TEST(StartHelpers, DocFaceNamesThatDoNotFitAreRefused)
{
    ASSERT_TRUE(al_install_system(ALLEGRO_VERSION_INT, nullptr));
    ASSERT_TRUE(al_init_ttf_addon());
    // Far longer than a path may be on Linux, so the name must be refused as a whole and not cut
    // to something that fits.
    std::string long_name(5000, 'a');
    EXPECT_EQ(load_doc_face(long_name.c_str(), 14), nullptr);
    EXPECT_EQ(load_doc_face("NoSuchFace.ttf", 14), nullptr);
    ALLEGRO_FONT *mono = load_doc_face("DejaVuSansMono.ttf", 14);
    EXPECT_NE(mono, nullptr) << "found in the system's DejaVu folder";
    if (mono)
        al_destroy_font(mono);
}

} // namespace

namespace {

TEST(StartHelpers, AMaskThatCannotBeQueuedIsLogged)
{
    LogCapture log;
    request_mask("/photos/a.raw", 1, nullptr); // no job pools are running here
    EXPECT_TRUE(log.contains("masks: the mask for /photos/a.raw could not be queued")) << log.text();
}

} // namespace

// Only the width decides whether the test's area is used, so a test sets both values together.
// Either pointer may be null when the caller wants just one side, and 0 reports success.
extern "C" int __wrap_orv_gui_work_area(int *w, int *h)
{
    if (start_area_w <= 0)
        return __real_orv_gui_work_area(w, h);
    if (w)
        *w = start_area_w;
    if (h)
        *h = start_area_h;
    return 0;
}

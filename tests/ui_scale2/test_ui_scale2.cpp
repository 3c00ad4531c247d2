// The Panel sections, Compare, culling and Export windows built at interface scale 2
// with the font the program loads for it: every fixed text must fit where it
// is drawn. A program of its own, as a window takes its scale at its build.
#include <string.h>

#include <string>
#include <vector>

#include "app/vrel_jobs.h"
#include "cull/cull.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "../ui_review/review_env.h"
#include "ui/ui_adjust.h"
#include "ui/ui_compare.h"
#include "ui/ui_compare_private.h"
#include "ui/ui_cull.h"
#include "ui/ui_export.h"
#include "ui/ui_export_private.h"
#include "ui/ui_sections.h"

namespace {

const float SCALE = 2;

class Scale2 : public ReviewTest {
protected:
    void SetUp() override
    {
        ReviewTest::SetUp();
        APP_STATE *s = ui_world.state;
        if (!font_) {
            font_ = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ui_scale_font_px(SCALE), 0);
            ASSERT_NE(font_, nullptr);
            // A display of twice the usual size, as a screen wanting scale 2 is.
            ASSERT_TRUE(al_resize_display(ui_world.display, 2560, 1600));
            orv_gui_set_display_size(ui_world.ctx, 2560, 1600);
            s->ui_scale = SCALE;
            s->font = font_;
            orv_gui_set_default_font(ui_world.ctx, font_);
            ASSERT_EQ(ui_sections_build(s), 0);
            ASSERT_EQ(ui_compare_build(s), 0);
            ASSERT_EQ(ui_cull_build(s), 0);
            ASSERT_EQ(ui_export_build(s), 0);
        }
    }
    // The shown texts of a window that do not fit their widget, and the
    // window's title when it does not fit on the display.
    std::vector<std::string> cut_texts(int window) const
    {
        std::vector<std::string> cut;
        ORV_GUI_CTX *ctx = ui_world.ctx;
        const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, window);
        if (!win || win->x < 0 || win->y < 0 || win->x + win->w > al_get_display_width(ui_world.display) ||
            win->y + win->h > al_get_display_height(ui_world.display))
            cut.push_back(win ? win->title : "no window");
        for (LIST_NODE *n = win ? win->widgets->start : nullptr; n; n = n->next) {
            const auto *wg = (const ORV_GUI_WIDGET *)n->ptr;
            if (!wg->visible)
                continue;
            if (wg->kind == ORV_GUI_KIND_LABEL && !orv_gui_label_fits(ctx, wg->id, nullptr, nullptr))
                cut.push_back(orv_gui_label_get_text(ctx, wg->id));
            if (wg->kind == ORV_GUI_KIND_BUTTON) {
                const char *text = orv_gui_button_get_label(ctx, wg->id);
                if (al_get_text_width(font_, text) > wg->w - 8 * SCALE)
                    cut.push_back(text);
            }
            if (wg->kind == ORV_GUI_KIND_CHECKBOX) {
                const char *text = orv_gui_checkbox_get_label(ctx, wg->id);
                if (al_get_text_width(font_, text) > wg->w - wg->h)
                    cut.push_back(text);
            }
        }
        return cut;
    }
    static ALLEGRO_FONT *font_;
};

ALLEGRO_FONT *Scale2::font_ = nullptr;

const ORV_GUI_WIDGET *widget_of(int id)
{
    return orv_gui_get_widget(ui_world.ctx, id);
}

TEST_F(Scale2, PanelSectionsRowsAndButtonsFit)
{
    APP_STATE *s = ui_world.state;
    const int n = ui_adjust_section_count();
    for (int i = 0; i < n; i++)
        ui_sections_set_hidden(s, i, 1); // every row at its longest
    ui_sections_open(s);
    ui_frame();
    const int window = ui_sections_window();
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ui_world.ctx, window);
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->w, 380 * SCALE);
    EXPECT_TRUE(cut_texts(window).empty()) << cut_texts(window)[0];
    const int list = ui_find(window, ORV_GUI_KIND_LISTBOX);
    const ORV_GUI_WIDGET *wg = widget_of(list);
    ASSERT_NE(wg, nullptr);
    // Fifteen rows of 24 design pixels hold the font, so no scroll bar takes room.
    EXPECT_LE(al_get_font_line_height(font_), 24 * SCALE);
    const float room = wg->w - 2 * ui_world.ctx->style.item_text_padding;
    for (int i = 0; i < orv_gui_listbox_get_count(ui_world.ctx, list); i++) {
        const char *row = orv_gui_listbox_get_item_text(ui_world.ctx, list, i);
        EXPECT_LE(al_get_text_width(font_, row), room) << row;
    }
    EXPECT_TRUE(shot("ui-sections-scale2"));
    ui_sections_reset(s);
}

// Four frames two by two and three in a row: a camera's file name with five
// stars and its flag fits its caption band uncut; a name too long for any
// band ends in "..." rather than running into the next frame's caption.
TEST_F(Scale2, CompareCaptionsAndButtonsFit)
{
    APP_STATE *s = ui_world.state;
    for (int count : {3, 4}) {
        SCOPED_TRACE(count);
        fakes.chosen.clear();
        for (int i = 0; i < count; i++) {
            char name[80];
            snprintf(name, sizeof name, "IMG_59%02d.CR2", 50 + i);
            if (i == 2) // a phone's name, longer than any band
                snprintf(name, sizeof name, "PXL_20240611_183015123.RAW-02.ORIGINAL.MP.night-sight-edit.dng");
            fakes.chosen.push_back(fake_entry(10 + i, name, 5, i % 2 ? -1 : 1));
        }
        ASSERT_EQ(ui_compare_open(s), 1);
        ui_frame();
        const int window = ui_compare_window();
        EXPECT_TRUE(cut_texts(window).empty()) << cut_texts(window)[0];
        const ORV_GUI_WIDGET *canvas = widget_of(ui_find(window, ORV_GUI_KIND_CUSTOM));
        ASSERT_NE(canvas, nullptr);
        for (int i = 0; i < count; i++) {
            compare::Rect band, area;
            compare::frame_rects(canvas->w, canvas->h, count, SCALE, i, &band, &area);
            char whole[256], caption[256];
            compare::caption_text(&fakes.chosen[i], whole, sizeof whole);
            compare::caption_fitted(&fakes.chosen[i], font_, band.w, caption, sizeof caption);
            EXPECT_LE(al_get_text_width(font_, caption), band.w) << caption;
            EXPECT_LE(al_get_font_line_height(font_), band.h) << caption;
            const std::string drawn = caption;
            if (i != 2) { // the camera's names fit whole
                EXPECT_EQ(drawn, whole);
            }
            if (count == 3 && i == 2) { // a third of the width is too little for the phone's
                EXPECT_NE(drawn, whole);
            }
            if (drawn != whole) {
                ASSERT_GT(drawn.size(), 3u) << drawn;
                EXPECT_EQ(drawn.substr(drawn.size() - 3), "...");
                EXPECT_EQ(std::string(whole).rfind(drawn.substr(0, drawn.size() - 3), 0), 0u) << drawn;
            }
        }
        EXPECT_TRUE(shot(count == 3 ? "ui-compare-three-scale2" : "ui-compare-four-scale2"));
        ui_compare_close(s);
    }
}

int cull_result(int run, int64_t id, uint64_t hash)
{
    JOB_RESULT r;
    memset(&r, 0, sizeof r);
    r.kind = JOB_CULL;
    r.task = run;
    r.file_id = id;
    r.ok = 1;
    r.cull.dhash = hash;
    for (int k = 0; k < CULL_SIGNATURE; k++)
        r.cull.signature[k] = (int8_t)((int)(hash >> (k % 64) & 1) * 100 - 50);
    r.cull.sharpness = 50;
    r.cull.eye_openness = -1;
    return ui_cull_handle_job(ui_world.state, &r);
}

TEST_F(Scale2, CullingSummaryAndButtonsFitWhileMeasuringAndAfter)
{
    APP_STATE *s = ui_world.state;
    for (int i = 0; i < 12; i++) {
        char name[32];
        snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        fakes.shown.push_back(fake_entry(500 + i, name));
        fakes.shown.back().captured = 1700000000 + i;
    }
    ASSERT_EQ(ui_cull_start(s), 12u);
    ui_frame();
    const int window = ui_cull_window();
    EXPECT_TRUE(cut_texts(window).empty()) << cut_texts(window)[0];
    const int run = fakes.culls[0].run;
    for (int i = 0; i < 12; i++)
        ASSERT_EQ(cull_result(run, 500 + i, i < 3 ? 0xF0F0F0F0F0F0F0F0ull : 0x9E3779B97F4A7C15ull * (i + 1)), 1);
    ui_frame();
    EXPECT_TRUE(cut_texts(window).empty()) << cut_texts(window)[0];
    EXPECT_LE(al_get_font_line_height(font_), 24 * SCALE);
    EXPECT_TRUE(shot("ui-cull-scale2"));
}

// Each format's encodings at scale 2: the row names, buttons and check boxes
// fit whole, the combos' items and the result line fit or end in "...".
TEST_F(Scale2, ExportTextsFitOrEndInDots)
{
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;
    ui_export_toggle(s);
    ASSERT_TRUE(ui_export_is_open(s));
    ui_frame();
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, ui_export_window());
    ASSERT_NE(win, nullptr);
    EXPECT_FLOAT_EQ(win->w, 460 * SCALE);
    EXPECT_LE(win->x + win->w, al_get_display_width(ui_world.display));
    EXPECT_LE(win->y + win->h, al_get_display_height(ui_world.display));
    for (int format = EXPORT_FORMATS - 1; format >= 0; format--) {
        SCOPED_TRACE(format);
        // Chosen as a person does: the list, Home, Down to it, Enter.
        ASSERT_TRUE(ui_click(EX.format_combo));
        ui_key(ALLEGRO_KEY_HOME);
        for (int i = 0; i < format; i++)
            ui_key(ALLEGRO_KEY_DOWN);
        ui_key(ALLEGRO_KEY_ENTER);
        ASSERT_EQ(orv_gui_combobox_get_selected(ctx, EX.format_combo), format);
        ui_expect_texts_fit(ui_export_window(), {EX.result_label});
    }
    ASSERT_TRUE(ui_click(EX.marks_setup));
    EXPECT_STREQ(orv_gui_label_get_text(ctx, EX.result_label),
                 "No watermark plug-in is installed here");
    ui_expect_texts_fit(ui_export_window(), {EX.result_label});
    EXPECT_TRUE(shot("export-scale2"));
    ui_export_close(s);
}

} // namespace

// The Info section of the panel in the built shell, on an open photograph:
// the keywords field suggests what the catalog knows for the typed word (at
// most 32), a suggestion taken with the keys joins the photograph's keywords,
// and "All tags..." opens the File metadata window on that photograph. The
// folded headers above it draw their "+" whole however far the panel scrolls.
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "catalog/catalog.h"
#include "import_env.h"
#include "meta/metadata.h"
#include "orv_gui_sections.h"
#include "orv_gui_text.h"
#include "test_needs.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_loop.h"
#include "ui/ui_meta.h"

namespace fs = std::filesystem;
using namespace import_test;

namespace {

// The first glyph of a header's label as read from the screen: the columns
// from the first that holds text up to the next that holds none, cut to the
// rows that hold text, '#' where a pixel is nearer the text than the button.
// Empty when the header is not wholly inside the panel.
std::string header_plus_glyph(APP_STATE *app, int header)
{
    const ORV_GUI_WINDOW *panel = orv_gui_get_window(app->gui, adj.window);
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(app->gui, header);
    float fx, fy, fw, fh;
    if (!panel || !wg || !wg->visible || !orv_gui_widget_screen_rect(app->gui, header, &fx, &fy, &fw, &fh) ||
        fy < panel->y || fy + fh > panel->y + panel->h)
        return "";
    // Inside the border, which is drawn in neither colour.
    const int x0 = (int)fx + 4, x1 = (int)(fx + fw) - 4, y0 = (int)fy + 3, y1 = (int)(fy + fh) - 3;
    const float threshold = (wg->theme.bg_normal.r + wg->theme.text_normal.r) / 2;
    ALLEGRO_BITMAP *screen = al_get_backbuffer(app->display);
    if (!al_lock_bitmap(screen, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY))
        return "";
    auto ink = [&](int x, int y) { return al_get_pixel(screen, x, y).r > threshold; };
    auto column_inked = [&](int x) {
        for (int y = y0; y < y1; y++)
            if (ink(x, y))
                return true;
        return false;
    };
    int left = x0;
    while (left < x1 && !column_inked(left))
        left++;
    int right = left;
    while (right < x1 && column_inked(right))
        right++;
    std::string rows;
    for (int y = y0; y < y1; y++) {
        std::string row;
        for (int x = left; x < right; x++)
            row += ink(x, y) ? '#' : '.';
        if (row.find('#') != std::string::npos)
            rows += row + "\n";
    }
    al_unlock_bitmap(screen);
    return rows;
}

// One notch of the wheel over the panel, and the round of the loop after it.
void turn_panel_wheel(APP_STATE *app, int dz)
{
    const ORV_GUI_WINDOW *panel = orv_gui_get_window(app->gui, adj.window);
    ALLEGRO_EVENT wheel;
    memset(&wheel, 0, sizeof wheel);
    wheel.type = ALLEGRO_EVENT_MOUSE_AXES;
    wheel.mouse.display = app->display;
    // In the panel's left margin, over no widget: no header shows hovered.
    wheel.mouse.x = (int)panel->x + 3, wheel.mouse.y = (int)(panel->y + panel->h / 2);
    wheel.mouse.dz = dz;
    send(wheel);
    pump();
}

class InfoKeywords : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMPORT_NEEDS_WORLD();
        app = world.app;
        ASSERT_NE(app->catalog, nullptr);
        const std::string picture = std::string(VREL_TEST_FETCH_DIR) +
                                    "/python3-skimage/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
        if (!fs::exists(picture))
            VREL_SKIP_UNFETCHED("python3-skimage");
        folder_ = scratch("keyworded");
        photo_ = folder_ + "/astronaut.png";
        fs::copy_file(picture, photo_);
        // Forty photographs the catalog knows, each with a word beginning "se".
        int64_t folder_id = 0;
        ASSERT_EQ(catalog_folder_id(app->catalog, folder_.c_str(), &folder_id), 0);
        for (int i = 0; i < 40; i++) {
            CATALOG_ENTRY entry = {};
            entry.folder_id = folder_id;
            snprintf(entry.name, sizeof entry.name, "p%02d.jpg", i);
            snprintf(entry.path, sizeof entry.path, "%s/%s", folder_.c_str(), entry.name);
            ASSERT_EQ(catalog_put(app->catalog, &entry), 0);
            METADATA meta;
            metadata_defaults(&meta);
            char words[64];
            snprintf(words, sizeof words, "Sea%02d, mountain", i);
            ASSERT_EQ(metadata_set_keyword_list(&meta, words), 2);
            ASSERT_EQ(catalog_set_metadata(app->catalog, entry.id, &meta), 0);
        }
    }
    void TearDown() override
    {
        if (!app)
            return;
        ui_meta_close(app);
        ui_develop_close(app);
        app->view = 0;
        app_state_set_status(app, "");
    }
    // Turns the wheel over the panel until `widget` lies whole inside it, as a person scrolls to a field.
    void scroll_panel_to(int widget)
    {
        const ORV_GUI_WINDOW *panel = orv_gui_get_window(app->gui, adj.window);
        ASSERT_NE(panel, nullptr);
        for (int turn = 0; turn < 40; turn++) {
            float x, y, w, h;
            ASSERT_TRUE(orv_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h));
            if (y >= panel->y && y + h <= panel->y + panel->h)
                return;
            turn_panel_wheel(app, y + h > panel->y + panel->h ? -1 : 1);
        }
        FAIL() << "the wheel did not bring widget " << widget << " into the panel";
    }
    std::string keywords_kept() const
    {
        char list[2100] = "";
        const METADATA *meta = ui_develop_metadata();
        return meta ? metadata_keyword_list(meta, list, sizeof list) : "";
    }

    APP_STATE *app = nullptr;
    std::string folder_, photo_;
};

} // namespace

TEST_F(InfoKeywords, SuggestionsFromTheCatalogJoinTheKeywords)
{
    ASSERT_NO_FATAL_FAILURE(open_in_develop(photo_, SEC_INFO));
    const int field = ui_adjust_keyword_widget();
    ASSERT_GE(field, 0);
    ASSERT_NO_FATAL_FAILURE(scroll_panel_to(field));
    ASSERT_NO_FATAL_FAILURE(type_into(field, "mountain, se"));
    ASSERT_TRUE(orv_gui_textarea_suggest_is_open(app->gui, field));
    const auto *td = (const ORV_GUI_TEXTAREA_DATA *)orv_gui_get_widget(app->gui, field)->kind_data;
    // The catalog knows forty; the list offers 32 of them, in order, nothing else.
    ASSERT_EQ(td->suggest_count, 32);
    for (int i = 0; i < td->suggest_count; i++) {
        const std::string word = td->suggest_items[i].text;
        EXPECT_EQ(word.rfind("Sea", 0), 0u) << word;
        if (i > 0)
            EXPECT_LT(std::string(td->suggest_items[i - 1].text), word);
    }
    key(ALLEGRO_KEY_DOWN);
    key(ALLEGRO_KEY_DOWN);
    ASSERT_GE(td->suggest_hover, 0);
    const std::string taken = td->suggest_items[td->suggest_hover].text;
    key(ALLEGRO_KEY_ENTER);
    EXPECT_FALSE(orv_gui_textarea_suggest_is_open(app->gui, field));
    EXPECT_EQ(std::string(orv_gui_textarea_get_text(app->gui, field)), "mountain, " + taken);
    pump(); // the panel's tick hands the field to the photograph
    EXPECT_EQ(keywords_kept(), "mountain, " + taken);
    shot("panel-info-keywords");

    // Nothing is suggested for a word the catalog does not know.
    ASSERT_NO_FATAL_FAILURE(type_into(field, "zz"));
    EXPECT_FALSE(orv_gui_textarea_suggest_is_open(app->gui, field));
}

TEST_F(InfoKeywords, AllTagsOpensTheOpenPhotographsTags)
{
    ASSERT_NO_FATAL_FAILURE(open_in_develop(photo_, SEC_INFO));
    click(adj.all_tags);
    ASSERT_TRUE(ui_meta_is_open(app));
    const char *page = ui_meta_shown_text(app);
    ASSERT_NE(page, nullptr);
    const std::string text = page;
    EXPECT_NE(text.find("astronaut.png"), std::string::npos) << text;
    EXPECT_NE(text.find("This file carries no EXIF and no XMP."), std::string::npos) << text;
    shot("panel-all-tags");
}

// A develop result syncs the panel between a key and the tick that hands the
// field to the photograph: the key is kept, the caret stays where it was, and
// a change that comes from the photograph itself is still shown.
TEST_F(InfoKeywords, AResultBetweenAKeyAndTheTickKeepsWhatWasTyped)
{
    ASSERT_NO_FATAL_FAILURE(open_in_develop(photo_, SEC_INFO));
    // The picture may show from the cache before the photograph is read.
    ASSERT_TRUE(pump_until([] { return ui_develop_metadata() != nullptr; }, 30));
    const int field = ui_adjust_keyword_widget();
    ASSERT_GE(field, 0);
    ASSERT_NO_FATAL_FAILURE(scroll_panel_to(field));
    ASSERT_NO_FATAL_FAILURE(type_into(field, "harbour"));
    ASSERT_EQ(keywords_kept(), "harbour");
    // The widget takes one more letter; a result arrives before the tick.
    orv_gui_textarea_set_text(app->gui, field, "harbours");
    auto *td = (ORV_GUI_TEXTAREA_DATA *)orv_gui_get_widget(app->gui, field)->kind_data;
    td->cursor = td->sel_anchor = td->sel_end = 3;
    ui_adjust_sync(app);
    EXPECT_STREQ(orv_gui_textarea_get_text(app->gui, field), "harbours");
    EXPECT_EQ(td->cursor, 3);
    pump();
    EXPECT_EQ(keywords_kept(), "harbours");
    // Nothing typed since: the photograph's own keywords are shown.
    METADATA changed = *ui_develop_metadata();
    ASSERT_EQ(metadata_set_keyword_list(&changed, "lighthouse"), 1);
    ui_develop_set_metadata(app, &changed);
    ui_adjust_sync(app);
    EXPECT_STREQ(orv_gui_textarea_get_text(app->gui, field), "lighthouse");
}

// A glyph drawn half a pixel off the grid lost rows, and a "+" its bar, at
// some scroll positions: every folded header's first glyph must match.
TEST_F(InfoKeywords, FoldedHeadersKeepTheirPlusAtEveryScroll)
{
    ASSERT_NO_FATAL_FAILURE(open_in_develop(photo_, SEC_INFO));
    const ORV_GUI_WINDOW *panel = orv_gui_get_window(app->gui, adj.window);
    ASSERT_NE(panel, nullptr);
    std::string plus; // the first header's glyph, unscrolled
    int checked = 0;
    float last_scroll = -1;
    for (int turn = 0; turn < 12 && panel->scroll_y != last_scroll; turn++) {
        last_scroll = panel->scroll_y;
        al_set_target_backbuffer(app->display);
        draw_frame(app);
        for (int s = 0; s < ADJ_SECTIONS; s++) {
            if (!orv_gui_sectionlist_is_folded(adj.sections, s))
                continue;
            const std::string glyph = header_plus_glyph(app, adj.sections->sections[s].header_id);
            if (glyph.empty())
                continue;
            if (plus.empty())
                plus = glyph;
            EXPECT_EQ(glyph, plus) << ui_adjust_section_name(s) << " at scroll " << panel->scroll_y;
            checked++;
        }
        if (turn == 2)
            shot("panel-headers-scrolled");
        turn_panel_wheel(app, -1);
    }
    EXPECT_GT(last_scroll, 0) << "the panel did not scroll";
    EXPECT_GT(checked, 20);
    // What was read is a "+": one row of it is as wide as the glyph.
    const size_t width = plus.find('\n');
    ASSERT_NE(width, std::string::npos);
    ASSERT_GE(width, 5u) << plus;
    EXPECT_NE(plus.find(std::string(width, '#')), std::string::npos) << plus;
    for (int turn = 0; turn < 20 && panel->scroll_y > 0; turn++)
        turn_panel_wheel(app, 1);
}

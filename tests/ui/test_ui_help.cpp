// The Help window: its topics, the escaping of table cells, the keys page
// made from the bindings in force, the compiled-in pages, and a real window
// driven by clicks, with a screenshot of a page and of the keys page.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <allegro5/allegro_image.h>

#include "app/help_data.h"
#include "input/shortcuts.h"
#include "log_capture.h"
#include "orv_log.h"
#include "orv_markdown.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui_env.h"

namespace fs = std::filesystem;

namespace {

fs::path shots_dir()
{
    const char *build = getenv("VREL_BUILD_DIR");
    return fs::path(build ? build : ".") / "shots";
}

std::string append(const char *text, int table, size_t size = 64, const char *start = "")
{
    char buffer[256];
    snprintf(buffer, sizeof buffer, "%s", start);
    size_t pos = strlen(start);
    ui_help_md_append(buffer, size, &pos, text, table);
    EXPECT_EQ(pos, strlen(buffer));
    return buffer;
}

// The flags the help window's Markdown view parses with.
const int VIEW_FLAGS = ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING;

// What of a run's text would show as raw Markdown source.
const char *raw_markup(const ORV_MD_RUN &run)
{
    if (run.style & ORV_MD_CODE)
        return nullptr;
    if ((run.style & ORV_MD_LINK) && !run.url)
        return "a link the view does not follow";
    for (const char *m : {"`", "*", "__", "](", "|", "~~", "![", "<http"})
        if (strstr(run.text ? run.text : "", m))
            return m;
    return nullptr;
}

void expect_no_raw_markup(const ORV_MD_RUNS &runs, const char *where)
{
    EXPECT_LT(runs.count, (size_t)ORV_MD_MAX_RUNS) << where;
    for (size_t r = 0; r < runs.count; r++) {
        const char *m = raw_markup(runs.runs[r]);
        EXPECT_EQ(m, nullptr) << where << " shows " << m << " in: " << runs.runs[r].text;
    }
}

// The rows of every table under a "## " heading that names a binding group,
// group by group, as the keys page writes them.
using Rows = std::vector<std::pair<std::string, std::string>>;
using Tables = std::vector<std::pair<std::string, Rows>>;

Tables key_tables(const std::string &md)
{
    std::vector<std::string> groups;
    for (int g = 0; g < 6; g++)
        groups.push_back(shortcut_group_name(g));
    Tables out;
    bool in_group = false;
    std::istringstream lines(md);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("## ", 0) == 0) {
            const std::string name = line.substr(3);
            in_group = std::find(groups.begin(), groups.end(), name) != groups.end();
            if (in_group)
                out.emplace_back(name, Rows{});
            continue;
        }
        if (!in_group || line.rfind("| ", 0) != 0 || line == "| Action | Keys |")
            continue;
        const size_t mid = line.find(" | ", 2);
        if (mid == std::string::npos || line.size() < mid + 5) {
            ADD_FAILURE() << "not a row of two cells: " << line;
            continue;
        }
        out.back().second.emplace_back(line.substr(2, mid - 2), line.substr(mid + 3, line.size() - mid - 5));
    }
    return out;
}

// The shipped slider keys as the keys page lists them after the Develop
// actions: the row's label and what the key does to it.
Rows shipped_slider_rows(const SHORTCUTS *bindings)
{
    const std::pair<std::string, std::string> kinds[] = {
        {"slider-up:", " up"}, {"slider-down:", " down"}, {"slider-reset:", " back to default"}};
    Rows rows;
    for (int i = 0; shortcut_develop_default_name(i); i++) {
        const std::string name = shortcut_develop_default_name(i);
        std::string label;
        for (const auto &[prefix, what] : kinds) {
            if (name.rfind(prefix, 0) != 0)
                continue;
            for (int r = 0; r < ui_adjust_slider_count(); r++)
                if (name.substr(prefix.size()) == ui_adjust_row_id(r))
                    label = std::string(ui_adjust_row_name(r)) + what;
        }
        EXPECT_FALSE(label.empty()) << name;
        char keys[128];
        shortcut_develop_text(bindings, name.c_str(), keys, sizeof keys);
        rows.emplace_back(label, keys);
    }
    return rows;
}

class HelpWindow : public ::testing::Test {
protected:
    APP_STATE *s = ui_world.state;
    ORV_GUI_CTX *ctx = ui_world.ctx;

    void SetUp() override
    {
        shortcut_defaults(&s->shortcuts);
        if (ui_help_window() < 0)
            ASSERT_EQ(ui_help_build(s), 0);
    }
    void TearDown() override { ui_help_close(s); }
    int list() const { return ui_find(ui_help_window(), ORV_GUI_KIND_LISTBOX); }
    std::string shown() const { return ui_help_shown_text(s) ? ui_help_shown_text(s) : ""; }
};

// A compiled-in page by its title; empty when there is none.
std::string page(const char *title)
{
    for (int n = 0; n < help_topic_count(); n++)
        if (strcmp(help_topic(n)->title, title) == 0)
            return help_topic(n)->text;
    return "";
}

} // namespace

// The numbers the page quotes are the ones a first virtual copy gets in the
// sidecar, which the catalog and the exported names keep.
TEST(HelpTopics, TheFirstVirtualCopyIsNumberedAsTheSidecarNumbersIt)
{
    const fs::path dir = fs::temp_directory_path() / ("vrel-help-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string photo = (dir / "IMG_5952.CR2").string();
    FILE *f = fopen(photo.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("raw", f);
    fclose(f);
    const int first = sidecar_add_copy(photo.c_str(), 0, nullptr);
    fs::remove_all(dir);
    ASSERT_GT(first, 0);
    const std::string n = std::to_string(first);
    const std::string text = page("Browsing and culling");
    for (const std::string &quoted : {"`IMG_5952.CR2 (copy " + n + ")`", "\"virtual copy " + n + " of ... made\"",
                                      "\"Remove copy " + n + " of ...?\"", "\"(copy " + n + ")\", "}) {
        SCOPED_TRACE(quoted);
        EXPECT_NE(text.find(quoted), std::string::npos);
    }
}

// In a text field Ctrl+C copies text only over a selection; without one the
// shell copies the adjustments, and every page that tells of the field's
// Ctrl+C says so.
TEST(HelpTopics, CtrlCInAFieldCopiesAdjustmentsWithNothingSelected)
{
    int told = 0;
    for (int n = 0; n < help_topic_count(); n++) {
        std::istringstream lines(help_topic(n)->text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find("Ctrl+C") == std::string::npos || line.find("text field") == std::string::npos)
                continue;
            SCOPED_TRACE(line);
            told++;
            EXPECT_NE(line.find("nothing"), std::string::npos);
            EXPECT_NE(line.find("selected"), std::string::npos);
        }
    }
    EXPECT_GE(told, 2);
}

// Ratings, labels and flags live in the catalog, not in the sidecar: the
// pages say so wherever they tell where things are kept.
TEST(HelpTopics, RatingsAreKeptInTheCatalog)
{
    const struct {
        const char *page, *line_with, *says;
    } cases[] = {
        {"Getting started", "Your edits, from a crop", "ratings, labels and flags, with the list of what you have "
                                                       "looked at, live in the program's catalog"},
        {"Getting started", "| Ratings, labels, flags", "| the catalog"},
        {"Getting started", "Since the edits live in the sidecars", "renamed outside the program loses them"},
        {"Browsing and culling", "Nothing you do here changes", "Ratings, labels and flags go into the catalog"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line_with);
        std::istringstream lines(page(c.page));
        std::string line, found;
        while (found.empty() && std::getline(lines, line))
            if (line.find(c.line_with) != std::string::npos)
                found = line;
        EXPECT_NE(found.find(c.says), std::string::npos) << found;
    }
    EXPECT_EQ(page("Getting started").find("star rating to a crop"), std::string::npos);
}

TEST(HelpTopics, CountsAndTitles)
{
    EXPECT_EQ(help_topic_count(), 11);
    EXPECT_EQ(ui_help_topic_count(), 12);
    EXPECT_STREQ(ui_help_topic_title(0), "Getting started");
    EXPECT_STREQ(ui_help_topic_title(9), "Keyboard shortcuts");
    EXPECT_STREQ(ui_help_topic_title(11), "Your keys, as bound");
    EXPECT_EQ(ui_help_topic_title(12), nullptr);
    EXPECT_EQ(ui_help_topic_title(-1), nullptr);
    EXPECT_EQ(help_topic(11), nullptr);
}

TEST(HelpTopics, TableCellsAreEscaped)
{
    struct Case {
        const char *text;
        int table;
        const char *want;
    } cases[] = {
        {"a|b", 1, "a/b"},
        {"x_y", 1, "`x_y`"},
        {"a`b*c", 1, "`a'b*c`"},
        {"[one] ~two", 1, "`[one] ~two`"},
        {"plain words", 1, "plain words"},
        {"x_y|z", 0, "x_y|z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(append(c.text, c.table, 64, "| "), std::string("| ") + c.want);
    }
    // Never past size - 2 characters, always ended.
    EXPECT_EQ(append("abcdefghij", 0, 8), "abcdef");
    EXPECT_EQ(append("x_y", 1, 5), "`x_");
    char small[3] = "ab";
    size_t pos = 0;
    ui_help_md_append(small, 2, &pos, "zz", 0);
    ui_help_md_append(nullptr, 64, &pos, "zz", 0);
    ui_help_md_append(small, 3, nullptr, "zz", 0);
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(pos, 0u);
}

// Only what the view draws: no rule, setext heading, image, strikethrough or
// escape, which would show as their raw source.
TEST(HelpTopics, PagesOpenWithTheirTitleAndUseOnlyWhatTheViewShows)
{
    for (int n = 0; n < help_topic_count(); n++) {
        const HELP_TOPIC *t = help_topic(n);
        SCOPED_TRACE(t->title);
        const std::string text = t->text;
        EXPECT_EQ(text.rfind(std::string("# ") + t->title + "\n", 0), 0u);
        EXPECT_GT(text.size(), 600u);
        EXPECT_EQ(text.find("!["), std::string::npos);
        EXPECT_EQ(text.find("~~"), std::string::npos);
        EXPECT_EQ(text.find('\\'), std::string::npos);
        std::istringstream lines(text);
        std::string line;
        bool fenced = false;
        while (std::getline(lines, line)) {
            if (line.rfind("```", 0) == 0)
                fenced = !fenced;
            if (fenced || line.rfind("|", 0) == 0)
                continue;
            EXPECT_FALSE(!line.empty() && line.find_first_not_of("-=*_ ") == std::string::npos) << line;
        }
        EXPECT_FALSE(fenced);

        // Parsed as the view parses it: only headings, paragraphs, lists,
        // tables and code, the title first and alone at level 1, nothing cut
        // off at the parser's limits, and no markup left over as text.
        ORV_MD_DOC doc;
        orv_markdown_parse_ex(t->text, text.size(), VIEW_FLAGS, &doc);
        ASSERT_GT(doc.count, 1u);
        EXPECT_LT(doc.count, (size_t)ORV_MD_MAX_BLOCKS);
        ASSERT_EQ(doc.blocks[0].type, ORV_MD_HEADING);
        ASSERT_EQ(doc.blocks[0].runs.count, 1u);
        EXPECT_STREQ(doc.blocks[0].runs.runs[0].text, t->title);
        for (size_t b = 0; b < doc.count; b++) {
            const ORV_MD_BLOCK &block = doc.blocks[b];
            const std::string where = "block " + std::to_string(b);
            switch (block.type) {
            case ORV_MD_HEADING:
                EXPECT_EQ(block.level == 1, b == 0) << where;
                expect_no_raw_markup(block.runs, where.c_str());
                break;
            case ORV_MD_PARAGRAPH:
                ASSERT_GT(block.runs.count, 0u) << where;
                EXPECT_NE(block.runs.runs[0].text[0], '#') << where;
                expect_no_raw_markup(block.runs, where.c_str());
                break;
            case ORV_MD_BULLETS:
            case ORV_MD_ORDERED:
            case ORV_MD_TABLE:
                EXPECT_LT(block.item_count, (size_t)ORV_MD_MAX_ITEMS) << where;
                if (block.type == ORV_MD_TABLE) {
                    ASSERT_GT(block.columns, 1u) << where;
                    EXPECT_EQ(block.item_count % block.columns, 0u) << where;
                }
                for (size_t i = 0; i < block.item_count; i++)
                    expect_no_raw_markup(block.items[i], where.c_str());
                break;
            case ORV_MD_CODE_BLOCK:
                break;
            default:
                ADD_FAILURE() << where << " is of type " << block.type;
            }
        }
        orv_markdown_free(&doc);

        // Every row of a table has the cells of its header.
        std::istringstream rows(text);
        size_t bars = 0;
        while (std::getline(rows, line)) {
            if (line.rfind("```", 0) == 0)
                fenced = !fenced;
            const size_t n =
                !fenced && line.rfind("|", 0) == 0 ? (size_t)std::count(line.begin(), line.end(), '|') : 0;
            if (n && bars)
                EXPECT_EQ(n, bars) << line;
            bars = n ? (bars ? bars : n) : 0;
        }
    }
}

// Group by group, row by row, the keyboard page holds what the keys page
// makes from the shipped bindings. The slider keys follow the Develop
// actions; where the keys page does not list them yet, they are made here
// from the shipped develop keys and the panel's row labels.
TEST_F(HelpWindow, KeyTablesOfTheKeyboardPageAreTheShippedDefaults)
{
    ASSERT_EQ(ui_help_show(s, 11), 1);
    Tables want = key_tables(shown());
    const Tables page = key_tables(help_topic(9)->text);
    int develop_actions[SHORTCUT_ACTIONS];
    const size_t actions = (size_t)shortcut_group_actions(SHORTCUT_GROUP_DEVELOP, develop_actions, SHORTCUT_ACTIONS);
    for (auto &[group, rows] : want)
        if (group == shortcut_group_name(SHORTCUT_GROUP_DEVELOP) && rows.size() == actions)
            for (const auto &row : shipped_slider_rows(&s->shortcuts))
                rows.push_back(row);
    ASSERT_GE(want.size(), 5u);
    ASSERT_EQ(page.size(), want.size());
    for (size_t g = 0; g < want.size(); g++) {
        SCOPED_TRACE(want[g].first);
        EXPECT_EQ(page[g].first, want[g].first);
        const Rows &got = page[g].second, &rows = want[g].second;
        EXPECT_EQ(got.size(), rows.size());
        for (size_t r = 0; r < std::min(got.size(), rows.size()); r++)
            EXPECT_EQ(got[r], rows[r]) << "row " << r;
    }
}

TEST_F(HelpWindow, OpensOnATopicAndTheListFollows)
{
    ui_help_open(s);
    ui_frame();
    ASSERT_TRUE(ui_help_is_open(s));
    EXPECT_EQ(shown().rfind("# Getting started\n", 0), 0u);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, list()), 0);
    fs::create_directories(shots_dir());
    ASSERT_TRUE(al_is_image_addon_initialized() || al_init_image_addon());
    EXPECT_TRUE(
        al_save_bitmap((shots_dir() / "help-getting-started.png").c_str(), al_get_backbuffer(ui_world.display)));

    struct Case {
        const char *title;
        int topic;
    } cases[] = {{"Keyboard shortcuts", 9}, {"keyboard shortcuts", 0}, {"Your keys, as bound", 11}, {nullptr, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title ? c.title : "null");
        ui_help_open_topic(s, c.title);
        EXPECT_EQ(orv_gui_listbox_get_selected(ctx, list()), c.topic);
        EXPECT_EQ(shown().rfind(std::string("# ") + ui_help_topic_title(c.topic) + "\n", 0), 0u);
        EXPECT_EQ(ui_help_shown_length(s), shown().size());
    }
    EXPECT_EQ(ui_help_show(s, 12), 0);
    EXPECT_EQ(ui_help_show(s, -1), 0);

    // A click on a row of the list shows its page.
    float x, y, w, h;
    ASSERT_TRUE(orv_gui_widget_screen_rect(ctx, list(), &x, &y, &w, &h));
    const float row = ((const ORV_GUI_LISTBOX_DATA *)orv_gui_get_widget(ctx, list())->kind_data)->item_h;
    ui_click_at(x + w / 2, y + row * 2.5f);
    EXPECT_EQ(shown().rfind("# Viewing an image\n", 0), 0u);
    EXPECT_EQ(orv_gui_listbox_get_selected(ctx, list()), 2);
    // The list has the keys after the click: Down and Up change the page.
    ui_key(ALLEGRO_KEY_DOWN);
    EXPECT_EQ(shown().rfind("# Presets and copying settings\n", 0), 0u);
    ui_key(ALLEGRO_KEY_UP);
    EXPECT_EQ(shown().rfind("# Viewing an image\n", 0), 0u);

    ui_frame();
    fs::create_directories(shots_dir());
    ASSERT_TRUE(al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "help.png").c_str(), al_get_backbuffer(ui_world.display)));

    ASSERT_TRUE(ui_click(ui_find(ui_help_window(), ORV_GUI_KIND_BUTTON, "Close")));
    EXPECT_FALSE(ui_help_is_open(s));
}

TEST_F(HelpWindow, TheKeysPageIsMadeAnewAtEveryShowing)
{
    const int action = shortcut_action_find("turn-left");
    ASSERT_LT(action, SHORTCUT_ACTIONS);
    ui_help_open_topic(s, "Your keys, as bound");
    EXPECT_EQ(shown().rfind("# Your keys, as bound\n\nWhat every action is bound to at this moment. Change any of it "
                            "in View > Shortcuts.\n",
                            0),
              0u);
    EXPECT_NE(shown().find("| Turn left | unbound |"), std::string::npos);
    EXPECT_NE(shown().find("\n## Everywhere\n\n| Action | Keys |\n|---|---|\n"), std::string::npos);
    // No action has group 5, and nothing else fills it here: no heading.
    EXPECT_EQ(shown().find("## Export presets"), std::string::npos);

    int holder = 0;
    ASSERT_EQ(shortcut_rebind(&s->shortcuts, action, 0, ALLEGRO_KEY_F7, SHORTCUT_CTRL, &holder), 0);
    char keys[64];
    shortcut_binding_text(&s->shortcuts, action, keys, sizeof keys);
    ui_help_show(s, 11);
    EXPECT_NE(shown().find(std::string("| Turn left | ") + keys + " |"), std::string::npos) << keys;

    ui_frame();
    fs::create_directories(shots_dir());
    ASSERT_TRUE(al_init_image_addon());
    EXPECT_TRUE(al_save_bitmap((shots_dir() / "help-keys.png").c_str(), al_get_backbuffer(ui_world.display)));
}

TEST_F(HelpWindow, TheBoundDevelopKeysFollowTheDevelopActions)
{
    char keys[64];
    ASSERT_EQ(shortcut_develop_text(&s->shortcuts, "slider-up:exposure", keys, sizeof keys), 1);
    ASSERT_EQ(shortcut_develop_set(&s->shortcuts, "slider-down:exposure", 0, 0, 0), 0);
    ASSERT_EQ(shortcut_develop_set(&s->shortcuts, "section:history", 0, ALLEGRO_KEY_F6, SHORTCUT_CTRL), 0);
    ui_help_open_topic(s, "Your keys, as bound");
    const std::string page = shown();
    const size_t last_action = page.find("| Automatic lens correction |");
    const size_t exposure = page.find(std::string("| Exposure up | ") + keys + " |");
    const size_t history = page.find("| Show the History section | Ctrl+F6 |");
    ASSERT_NE(last_action, std::string::npos);
    EXPECT_NE(exposure, std::string::npos) << page;
    EXPECT_NE(history, std::string::npos);
    EXPECT_LT(last_action, exposure);
    EXPECT_LT(exposure, page.find("\n## Mouse"));
    EXPECT_EQ(page.find("Exposure down"), std::string::npos); // bound to nothing now
    EXPECT_EQ(page.find("slider-up:"), std::string::npos);
}

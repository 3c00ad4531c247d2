// The syntax view: lines, selection, scrolling, measuring in chunks, the
// offset under the pointer, and the per-mode colouring on real scripts.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_env.h"
#include "orv_gui_text_private.h"
#include "orv_gui_views_private.h"
#include "test_needs.h"

namespace {

// One coloured piece of a line, with its colour already turned into a theme role name or an
// "r,g,b" string, so that failures read easily.
struct Span {
    std::string text;
    std::string colour;
};

// The user data of collect. line and th are borrowed and have to outlive the _syntax_line_spans
// call; the spans hold copies.
struct Collect {
    const char *line;
    const ORV_GUI_THEME *th;
    std::vector<Span> spans;
};

// Turns a colour back into its role by comparing bytes, which works because the roles are copied
// from the theme unchanged. If two roles had the same colour the first match would win, hence the
// distinct values in SetUp. Colours outside these four roles, such as those of diff lines, come
// back as numbers.
std::string name_of(const ORV_GUI_THEME *th, ALLEGRO_COLOR c)
{
    auto same = [](ALLEGRO_COLOR a, ALLEGRO_COLOR b) { return !memcmp(&a, &b, sizeof a); };
    if (same(c, th->text_active))
        return "text_active";
    if (same(c, th->border_active))
        return "border_active";
    if (same(c, th->border_hover))
        return "border_hover";
    if (same(c, th->text_normal))
        return "text_normal";
    unsigned char r, g, b;
    al_unmap_rgb(c, &r, &g, &b);
    return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
}

void collect(size_t from, size_t len, ALLEGRO_COLOR c, void *user)
{
    Collect *cl = (Collect *)user;
    // The callback gets an offset and a length into the line rather than text, so the piece is cut
    // out here.
    cl->spans.push_back({std::string(cl->line + from, len), name_of(cl->th, c)});
}

// Tests of colouring call the span routine directly with the fixture's theme copy, while tests of
// selection and layout go through the widget and read its private data through yd().
class GuiSyntaxview : public GuiTest {
protected:
    int win = -1, sv = -1;
    ORV_GUI_THEME th;

    void SetUp() override
    {
        GuiTest::SetUp();
        orv_gui_set_display_size(ctx, 800, 600);
        win = orv_gui_add_window(ctx, "w", 50, 50, 700, 500);
        sv = orv_gui_add_syntaxview(ctx, win, 0, 10, 10, 600, 400);
        // Distinct colours so that every span names its role.
        th = orv_gui_get_widget(ctx, sv)->theme;
        th.text_normal = al_map_rgb(1, 1, 1);
        th.text_active = al_map_rgb(2, 2, 2);
        th.border_active = al_map_rgb(3, 3, 3);
        th.border_hover = al_map_rgb(4, 4, 4);
    }
    ORV_GUI_SYNTAXVIEW_DATA *yd() { return (ORV_GUI_SYNTAXVIEW_DATA *)orv_gui_get_widget(ctx, sv)->kind_data; }
    // Index and first_blank matter to the message mode, which treats start line, headers and body
    // differently. The defaults describe a fourth line of a text without any blank line.
    std::vector<Span> spans(int mode, const std::string &line, int index = 3, int first_blank = INT_MAX)
    {
        Collect cl = {line.c_str(), &th, {}};
        _syntax_line_spans(mode, &th, line.c_str(), line.size(), index, first_blank, collect, &cl);
        return cl.spans;
    }
    // The colour of the span that starts with `what`.
    std::string colour_of(const std::vector<Span> &s, const std::string &what)
    {
        // Matches the start of a span, and the first such span in line order wins. "(none)"
        // therefore also proves that no span begins at the given text, which the division checks
        // rely on.
        for (const Span &sp : s)
            if (sp.text.rfind(what, 0) == 0)
                return sp.colour;
        return "(none)";
    }
};

TEST_F(GuiSyntaxview, LineCountsAndFirstEmptyLines)
{
    // Blank is the zero-based index of the first empty line, or INT_MAX. A final newline adds a
    // line, so "a\n" has 2, but that empty last line does not count as blank. A line holding only
    // a carriage return does.
    struct Case {
        const char *text;
        int lines, blank;
    } cases[] = {
        {"", 0, INT_MAX},
        {"a\nb", 2, INT_MAX},
        {"a\n", 2, INT_MAX},
        {"a\nb\n", 3, INT_MAX},
        {"GET / HTTP/1.1\nHost: x\n\nbody: 1", 4, 2},
        {"first\r\n\r\nnext", 3, 1},
        {"\nx", 2, 0},
    };
    for (const Case &c : cases) {
        orv_gui_syntaxview_set_text(ctx, sv, c.text);
        EXPECT_EQ(orv_gui_syntaxview_get_line_count(ctx, sv), c.lines) << c.text;
        // The blank line is found while the text is measured, so this has to run before the field
        // is read.
        _syntaxview_hmetrics(orv_gui_get_widget(ctx, sv), yd(), font, &ctx->style);
        EXPECT_EQ(yd()->first_blank_line, c.blank) << c.text;
    }
}

TEST_F(GuiSyntaxview, SelectionAndScrolling)
{
    orv_gui_syntaxview_set_text(ctx, sv, "0123456789");
    // A reversed pair is put in order: 2 to 5 with the end left out selects "234".
    orv_gui_syntaxview_set_selection(ctx, sv, 5, 2);
    char *t = orv_gui_syntaxview_get_selected_text(ctx, sv);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "234");
    // The selected text is a fresh allocation that the caller frees; an empty selection returns
    // null instead.
    free(t);
    EXPECT_EQ(ctx->syntax_sel_id, sv);
    orv_gui_syntaxview_set_selection(ctx, sv, 3, 3);
    EXPECT_EQ(orv_gui_syntaxview_get_selected_text(ctx, sv), nullptr);
    // Out-of-range ends are cut to the text, 0 and 10.
    orv_gui_syntaxview_set_selection(ctx, sv, -4, 99);
    EXPECT_EQ(yd()->sel_start, 0);
    EXPECT_EQ(yd()->sel_end, 10);
    orv_gui_syntaxview_set_text(ctx, sv, "new");
    // New text drops the selection in the view and in the context's record of which view holds
    // one, since old offsets mean nothing in it.
    EXPECT_EQ(ctx->syntax_sel_id, -1);
    EXPECT_EQ(yd()->sel_start, -1);

    // 100 lines, the widget sized for exactly 20 of them.
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "line " + std::to_string(i) + "\n";
    text.pop_back();
    orv_gui_syntaxview_set_text(ctx, sv, text.c_str());
    float rh = (float)al_get_font_line_height(font) + 2;
    // Padding above and below plus one spare pixel, so that rounding cannot lose the twentieth
    // row.
    orv_gui_get_widget(ctx, sv)->h = 20 * rh + 2 * ctx->style.textarea_padding + 1;
    struct Case {
        int line, top;
    } cases[] = {{50, 40}, {95, 80}, {3, 0}};
    for (const Case &c : cases) {
        size_t off = text.find("line " + std::to_string(c.line) + "\n");
        orv_gui_syntaxview_scroll_to_offset(ctx, sv, off);
        EXPECT_EQ(yd()->top_line, c.top) << c.line;
    }
}

TEST_F(GuiSyntaxview, LongLinesAreMeasuredInChunksOnCharacterBoundaries)
{
    std::string line;
    while (line.size() < 600)
        line += "\xc3\xa9"; // é, two bytes each
    size_t first = _syntax_chunk(line.data(), line.size());
    EXPECT_EQ(first, 510u); // 511 would split a character
    // The 90 bytes left fit into one chunk and are taken whole.
    EXPECT_EQ(_syntax_chunk(line.data() + first, line.size() - first), line.size() - first);
    // A limit of 0 means no limit. With a limit, as in the call with 10 below, measuring stops
    // early and returns a smaller width.
    float whole = _syntax_prefix_w_lim(font, line.data(), line.size(), 0);
    // The two chunks are measured apart and added, so a small difference from the single
    // measurement is allowed.
    EXPECT_NEAR(whole, (float)al_get_text_width(font, line.c_str()), 2.0f);
    EXPECT_LT(_syntax_prefix_w_lim(font, line.data(), line.size(), 10), whole);
    std::string ascii(1000, 'x');
    // With one byte per character the full 511 can be used.
    EXPECT_EQ(_syntax_chunk(ascii.data(), ascii.size()), 511u);
}

TEST_F(GuiSyntaxview, TheOffsetUnderThePointerIsTheNearerBoundary)
{
    // Offsets are bytes of the whole text: the letters are 0 to 3, the carriage return 4, the
    // newline 5, and the second line runs from 6 to the end at 10.
    orv_gui_syntaxview_set_text(ctx, sv, "abcd\r\nWWWW");
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, sv);
    float p = ctx->style.textarea_padding, rh = (float)al_get_font_line_height(font) + 2;
    float wa = (float)al_get_text_width(font, "a"), wab = (float)al_get_text_width(font, "ab");
    // Takes a line number and aims at the vertical middle of that row, so rounding cannot slip to
    // a neighbour.
    auto at = [&](float mx, int line) {
        return _syntaxview_offset_from_mouse(wg, yd(), font, &ctx->style, mx, p + rh * ((float)line + 0.5f), 0, 0);
    };
    EXPECT_EQ(at(p - 5, 0), 0);
    // 30 % into "a" is nearer to its left side, offset 0; 70 % into "b" is nearer to its right
    // side, offset 2.
    EXPECT_EQ(at(p + wa * 0.3f, 0), 0);
    EXPECT_EQ(at(p + wa + (wab - wa) * 0.7f, 0), 2);
    EXPECT_EQ(at(p + 500, 0), 4); // the carriage return is not part of the line
    EXPECT_EQ(at(p - 5, 1), 6);
    EXPECT_EQ(at(p + 5, 7), 10); // below the last line: the end of the text
}

TEST_F(GuiSyntaxview, ColouringByMode)
{
    auto s = spans(ORV_GUI_SYNTAX_MESSAGE, "Host: example.org", 1, 2);
    EXPECT_EQ(colour_of(s, "Host"), "border_active");
    EXPECT_EQ(colour_of(s, ": example"), "text_normal");
    s = spans(ORV_GUI_SYNTAX_MESSAGE, "body: with a colon", 3, 2);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].colour, "text_normal");
    EXPECT_EQ(spans(ORV_GUI_SYNTAX_MESSAGE, "GET / HTTP/1.1", 0, 2)[0].colour, "text_active");

    s = spans(ORV_GUI_SYNTAX_JSON, "{\"a\\\"b\": -12.5e+3, \"c\": -x}");
    EXPECT_EQ(colour_of(s, "{"), "border_hover");
    // The escaped quote inside the key must not end the string.
    EXPECT_EQ(colour_of(s, "\"a\\\"b\""), "text_active");
    EXPECT_EQ(colour_of(s, "-12.5e+3"), "border_active");
    // A minus without a digit after it is no number, so it stays in the plain span, which begins
    // at the space before it.
    EXPECT_EQ(colour_of(s, " -x"), "text_normal");

    s = spans(ORV_GUI_SYNTAX_MARKUP, "<!-- c --><a href='x'>t</a>");
    EXPECT_EQ(colour_of(s, "<!-- c -->"), "border_hover");
    EXPECT_EQ(colour_of(s, "a"), "border_active");
    EXPECT_EQ(colour_of(s, "'x'"), "text_active");
    EXPECT_EQ(colour_of(s, "</"), "border_hover");

    s = spans(ORV_GUI_SYNTAX_YAML, "  - \"k:x\": 'v' # note");
    EXPECT_EQ(colour_of(s, "-"), "border_hover");
    // The colon inside the quotes does not end the key; the one after the closing quote does.
    EXPECT_EQ(colour_of(s, "\"k:x\""), "border_active");
    EXPECT_EQ(colour_of(s, "'v'"), "text_active");
    EXPECT_EQ(colour_of(s, "# note"), "border_hover");

    // A slash is a division after a name and a regular expression after "=" or "return". Inside
    // square brackets a slash does not end the expression.
    s = spans(ORV_GUI_SYNTAX_SCRIPT, "var r = a / b / c; x = /[/]x/gi; return /y/;");
    EXPECT_EQ(colour_of(s, "var"), "border_active");
    EXPECT_EQ(colour_of(s, "/[/]x/gi"), "text_active");
    EXPECT_EQ(colour_of(s, "/y/"), "text_active");
    EXPECT_EQ(colour_of(s, "/ b"), "(none)"); // the divisions are single slashes
    int slashes = 0;
    for (const Span &sp : s)
        slashes += sp.text == "/" && sp.colour == "text_normal";
    // Counted because colour_of would stop at the first one; both divisions must be plain single
    // slashes.
    EXPECT_EQ(slashes, 2);
    s = spans(ORV_GUI_SYNTAX_SCRIPT, "f(1.5e3, 'it\\'s') // done /* no */");
    EXPECT_EQ(colour_of(s, "1.5e3"), "border_active");
    EXPECT_EQ(colour_of(s, "'it\\'s'"), "text_active");
    EXPECT_EQ(colour_of(s, "// done"), "border_hover");

    EXPECT_EQ(spans(ORV_GUI_SYNTAX_DIFF, "@@ -1 +1 @@")[0].colour, "96,148,200");
    EXPECT_EQ(spans(ORV_GUI_SYNTAX_DIFF, "+++ b/x")[0].colour, "64,160,72");
    EXPECT_EQ(spans(ORV_GUI_SYNTAX_DIFF, "-old")[0].colour, "200,72,72");
    // A hunk line needs two at signs; one alone is ordinary text.
    EXPECT_EQ(spans(ORV_GUI_SYNTAX_DIFF, "@ single")[0].colour, "text_normal");
}

// Returns an empty string when the file cannot be read, which the caller takes as the sign to skip
// the test.
std::string read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Debian's underscore.js holds regular-expression literals beside divisions.
TEST_F(GuiSyntaxview, UnderscoreScriptAndItsDiff)
{
    const std::string js =
        std::string(VREL_TEST_FETCH_DIR) + "/libjs-underscore/usr/share/javascript/underscore/underscore.js";
    std::string text = read_all(js);
    if (text.empty())
        VREL_SKIP_UNFETCHED("libjs-underscore");
    VREL_SKIP_WITHOUT_TOOL("diff");
    orv_gui_syntaxview_set_mode(ctx, sv, ORV_GUI_SYNTAX_SCRIPT);
    orv_gui_syntaxview_set_text(ctx, sv, text.c_str());
    // This count is tied to the exact copy of the script being read and changes with it.
    EXPECT_EQ(orv_gui_syntaxview_get_line_count(ctx, sv), 2043);
    // Returns the full line around the needle, which must occur in the text. On the first line
    // rfind finds no newline, and npos + 1 wraps to 0, the right start.
    auto line_with = [&](const std::string &needle) {
        size_t at = text.find(needle);
        size_t b = text.rfind('\n', at) + 1, e = text.find('\n', at);
        return text.substr(b, e - b);
    };
    auto s = spans(ORV_GUI_SYNTAX_SCRIPT, line_with("var escapeRegExp = /"));
    EXPECT_EQ(colour_of(s, "/\\\\|'|\\r|\\n|\\u2028|\\u2029/g"), "text_active");
    s = spans(ORV_GUI_SYNTAX_SCRIPT, line_with("(stop - start) / step"));
    // No span starts with the slash and the word together, so the division was not taken for a
    // regular expression.
    EXPECT_EQ(colour_of(s, "/ step"), "(none)");
    EXPECT_EQ(colour_of(s, "Math"), "text_normal");
    s = spans(ORV_GUI_SYNTAX_SCRIPT, line_with("var noMatch = /(.)^/;"));
    EXPECT_EQ(colour_of(s, "/(.)^/"), "text_active");
    frame(800, 600);

    // A second version with one line changed, compared by diff -u.
    char dir[] = "/tmp/vrel-syntax-XXXXXX";
    // mkdtemp writes the final name into the array itself, which is why dir is not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string a = std::string(dir) + "/a.js", b = std::string(dir) + "/b.js";
    std::string changed = text;
    // 21 is the length of the text being replaced.
    changed.replace(changed.find("var noMatch = /(.)^/;"), 21, "var noMatch = /(?!)/;");
    // The unnamed streams close at the end of their statements, so both files are fully written
    // before diff reads them.
    std::ofstream(a) << text;
    std::ofstream(b) << changed;
    FILE *p = popen(("diff -u " + a + " " + b).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string diff;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        diff.append(buf, n);
    pclose(p);
    // rmdir removes only an empty directory, so the files have to go first.
    std::remove(a.c_str());
    std::remove(b.c_str());
    rmdir(dir);
    orv_gui_syntaxview_set_mode(ctx, sv, ORV_GUI_SYNTAX_DIFF);
    orv_gui_syntaxview_set_text(ctx, sv, diff.c_str());
    std::istringstream lines(diff);
    std::string line;
    int green = 0, red = 0, blue = 0;
    while (std::getline(lines, line)) {
        // Taking the first span needs a non-empty line, which holds here because a unified diff
        // puts a space even before blank context lines.
        std::string c = spans(ORV_GUI_SYNTAX_DIFF, line)[0].colour;
        green += c == "64,160,72", red += c == "200,72,72", blue += c == "96,148,200";
    }
    EXPECT_EQ(green, 2); // "+++ b.js" and the new line
    // The "---" file line and the old line; the single hunk header makes the one blue.
    EXPECT_EQ(red, 2);
    EXPECT_EQ(blue, 1);
    frame(800, 600);
}

int put_calls = 0;
std::string put_text;
// Takes the place of the clipboard write through the hook, keeping a copy of the text that the
// test can compare.
int fake_put(ORV_GUI_CTX *, const char *text)
{
    put_calls++;
    put_text = text;
    return 1;
}

TEST_F(GuiSyntaxview, MouseSelectionAndCtrlC)
{
    orv_gui_syntaxview_set_text(ctx, sv, "hello world\nsecond line");
    float x, y, w, h;
    // pointer() works in display coordinates, so the widget's place inside its window has to be
    // resolved first.
    orv_gui_widget_screen_rect(ctx, sv, &x, &y, &w, &h);
    float p = ctx->style.textarea_padding, rh = (float)al_get_font_line_height(font) + 2;
    float ly = y + p + rh / 2;
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, (int)(x + p + 1), (int)ly);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)(x + p + 1), (int)ly);
    float hello = (float)al_get_text_width(font, "hello");
    // Dragging by the width of "hello" ends at the boundary after the "o"; the fraction lost in
    // the cast still leaves offset 5 the nearest.
    pointer(ctx, ALLEGRO_EVENT_MOUSE_AXES, (int)(x + p + hello), (int)ly);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)(x + p + hello), (int)ly);
    char *t = orv_gui_syntaxview_get_selected_text(ctx, sv);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "hello");
    free(t);
    EXPECT_EQ(ctx->focused_id, -1); // not in the focus order

    _orvgui_clipboard_put_hook = fake_put;
    ALLEGRO_EVENT ev = ev_of(ALLEGRO_EVENT_KEY_DOWN);
    // Ctrl goes down in its own event first, because the C and A events that follow carry no
    // modifier and the context has to remember it.
    ev.keyboard.keycode = ALLEGRO_KEY_LCTRL;
    orv_gui_process_event(ctx, ev);
    ev.keyboard.keycode = ALLEGRO_KEY_C;
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    EXPECT_EQ(put_text, "hello");
    ev.keyboard.keycode = ALLEGRO_KEY_A;
    EXPECT_EQ(orv_gui_process_event(ctx, ev), 1);
    // Ctrl+A selects the whole text: 11 + 1 for the newline + 11 = 23.
    EXPECT_EQ(yd()->sel_end - yd()->sel_start, 23);
    // The hook is global, so it is cleared to keep later tests from writing through fake_put.
    _orvgui_clipboard_put_hook = nullptr;

    // A press on a label ends the view's selection.
    int label = orv_gui_add_label(ctx, win, "label", 0, 10, 450, 200, 20);
    float lx, lyy, lw, lh;
    orv_gui_widget_screen_rect(ctx, label, &lx, &lyy, &lw, &lh);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, (int)lx + 3, (int)lyy + 5);
    pointer(ctx, ALLEGRO_EVENT_MOUSE_BUTTON_UP, (int)lx + 3, (int)lyy + 5);
    // The press lands on another widget, yet both the view's range and the context's record of it
    // are cleared.
    EXPECT_EQ(yd()->sel_start, -1);
    EXPECT_EQ(ctx->syntax_sel_id, -1);
}

} // namespace

// Markdown comes from photographs' metadata and from help pages: any bytes
// must parse within the limits, and the layout's offsets must end where the
// plain text ends, or at 0 when nothing was laid out as a line (a document of
// rules only). The first two bytes choose the parse flags.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>

#include "orv_gui_md.h"
#include "orv_markdown.h"

static ALLEGRO_FONT *font()
{
    static ALLEGRO_FONT *f = nullptr;
    if (!f && al_init() && al_init_font_addon())
        f = al_create_builtin_font();
    return f;
}

static void check_runs(const ORV_MD_RUNS &r)
{
    if (r.count > ORV_MD_MAX_RUNS)
        abort();
    for (size_t i = 0; i < r.count; i++)
        if (!r.runs[i].text)
            abort();
}

static bool has_text(const ORV_MD_RUNS &r)
{
    for (size_t i = 0; i < r.count; i++)
        if (r.runs[i].text[0] || (r.runs[i].style & ORV_MD_IMAGE)) // an image shows its brackets
            return true;
    return false;
}

// Blocks that certainly lay out at least one line: a list's marker, or any
// character of a paragraph, quote, heading or code block. Rules never do;
// tables are left undecided.
static bool lays_out_a_line(const char *text, size_t len, int flags)
{
    ORV_MD_DOC doc;
    orv_markdown_parse_ex(text, len, flags, &doc);
    bool line = false;
    for (size_t i = 0; i < doc.count && !line; i++) {
        const ORV_MD_BLOCK &b = doc.blocks[i];
        switch (b.type) {
        case ORV_MD_BULLETS:
        case ORV_MD_ORDERED: line = b.item_count > 0; break;
        case ORV_MD_CODE_BLOCK: line = b.code && b.code[0]; break;
        case ORV_MD_PARAGRAPH:
        case ORV_MD_QUOTE:
        case ORV_MD_HEADING: line = has_text(b.runs); break;
        default: break;
        }
    }
    orv_markdown_free(&doc);
    return line;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int flags = size >= 2 ? (data[0] | data[1] << 8) & 511 : 0;
    const char *text = size >= 2 ? (const char *)data + 2 : "";
    size_t len = size >= 2 ? size - 2 : 0;
    ORV_MD_DOC doc;
    orv_markdown_parse_ex(text, len, flags, &doc);
    if (doc.count > ORV_MD_MAX_BLOCKS)
        abort();
    for (size_t i = 0; i < doc.count; i++) {
        const ORV_MD_BLOCK &b = doc.blocks[i];
        if (b.item_count > ORV_MD_MAX_ITEMS || b.depth < 0 || b.depth > ORV_MD_MAX_DEPTH)
            abort();
        if (b.type == ORV_MD_TABLE && (b.columns < 1 || b.columns > ORV_MD_MAX_CELLS))
            abort();
        check_runs(b.runs);
        for (size_t k = 0; k < b.item_count; k++)
            check_runs(b.items[k]);
    }
    size_t plain_len = 0;
    char *plain = orv_markdown_doc_to_plain(&doc, &plain_len);
    if (!plain || strlen(plain) != plain_len)
        abort();
    orv_markdown_free(&doc);
    orv_markdown_has_markup_ex(text, len, flags);

    ALLEGRO_FONT *f = font();
    if (f) {
        // The layout reads a NUL-terminated text: cut at the first zero byte.
        std::string s(text, strnlen(text, len));
        ORV_GUI_MD_FONTS fonts = {};
        fonts.regular = f;
        ORV_GUI_MD_STYLE st;
        orv_gui_md_style_default(&st, al_map_rgb(0, 0, 0), al_map_rgb(255, 255, 255), 8);
        st.flags = flags;
        st.hard_breaks = flags & 1;
        size_t n = 0;
        char *p = orv_markdown_to_plain(s.c_str(), s.size(), flags, &n);
        float h = orv_gui_md_height(&fonts, &st, s.c_str(), 120);
        if (h < 0)
            abort();
        // Below the text: the whole plain text when some line was laid out,
        // else 0, and then 0 anywhere.
        const size_t below = orv_gui_md_offset_at(&fonts, &st, s.c_str(), 0, 0, 120, 5, h + 1);
        const size_t middle = orv_gui_md_offset_at(&fonts, &st, s.c_str(), 0, 0, 120, 60, h / 2);
        if (below != n && (below != 0 || lays_out_a_line(s.c_str(), s.size(), flags)))
            abort();
        if (middle > n || (below == 0 && middle != 0))
            abort();
        char link[16];
        orv_gui_md_link_at(&fonts, &st, s.c_str(), link, sizeof link, 0, 0, 120, 10, 4);
        orv_gui_md_line_width(&fonts, &st, s.c_str());
        free(p);
    }
    free(plain);
    return 0;
}

// A real page, cJSON's README (27 KB, fetched from libcjson-dev), against
// cmark, the CommonMark reference program, where the two dialects agree:
// headings (level and text) and fenced code blocks, in order.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "orv_markdown.h"
#include "shell_out.h"
#include "test_needs.h"

namespace fs = std::filesystem;

namespace {

// ORV_MD_RELATIVE_LINKS is left out on purpose: the first parse expects "(#anchor)" targets to
// stay text, and the second parse adds that flag to compare.
const int kView = ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING;

fs::path readme_gz()
{
    return fs::path(VREL_TEST_FETCH_DIR) / "libcjson-dev/usr/share/doc/libcjson-dev/README.md.gz";
}

// Resolves the five predefined XML entities in one pass from left to right. Replaced text is not
// scanned again, so "&amp;lt;" becomes "&lt;" and not "<". An '&' that starts none of the five is
// copied as it stands.
std::string unescape(const std::string &s)
{
    static const std::pair<const char *, char> ents[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        for (auto &e : ents)
            if (s.compare(i, strlen(e.first), e.first) == 0) {
                out += e.second, i += strlen(e.first), done = true;
                break;
            }
        if (!done)
            out += s[i++];
    }
    return out;
}

// The text of an element's content: tags and the indentation between them
// dropped, entities resolved.
std::string inner_text(const std::string &xml)
{
    std::string out, seg;
    bool tag = false;
    for (char c : xml) {
        if (c == '<') {
            // A stretch made up of spaces and newlines is taken for layout between tags. Any other
            // stretch is kept whole, with the spaces at its edges.
            if (seg.find_first_not_of(" \n") != std::string::npos)
                out += seg;
            seg.clear();
            tag = true;
        } else if (c == '>') {
            tag = false;
        } else if (!tag) {
            seg += c;
        }
    }
    // Entities are resolved last, so that an escaped "&lt;" in the text cannot be mistaken for the
    // start of a tag.
    return unescape(out);
}

struct Oracle {
    std::vector<std::string> headings; // "level:text"
    std::vector<std::string> code;
};

Oracle from_cmark(const std::string &xml)
{
    Oracle o;
    for (size_t p = 0; (p = xml.find("<heading level=\"", p)) != std::string::npos;) {
        size_t open_end = xml.find('>', p), close = xml.find("</heading>", p);
        // The level is the one digit after the 16 characters of the search string, so a level 2
        // heading "Usage" is stored as "2:Usage".
        o.headings.push_back(xml.substr(p + 16, 1) + ":" + inner_text(xml.substr(open_end + 1, close - open_end - 1)));
        p = close;
    }
    for (size_t p = 0; (p = xml.find("<code_block", p)) != std::string::npos;) {
        size_t open_end = xml.find('>', p), close = xml.find("</code_block>", p);
        // Code skips inner_text, because blank stretches and indentation are part of what is
        // compared.
        std::string c = unescape(xml.substr(open_end + 1, close - open_end - 1));
        // One final newline goes, to match the parser's text. Further blank lines at the end still
        // count.
        if (!c.empty() && c.back() == '\n')
            c.pop_back();
        o.code.push_back(c);
        p = close;
    }
    return o;
}

// Joins the runs without their styles, so a heading with inline code or emphasis compares as plain
// text, just as inner_text gives it.
std::string runs_text(const ORV_MD_RUNS &r)
{
    std::string s;
    for (size_t i = 0; i < r.count; i++)
        s += r.runs[i].text;
    return s;
}

} // namespace

TEST(OrvMarkdownReal, CjsonReadmeAgreesWithCmark)
{
    if (!fs::exists(readme_gz()))
        VREL_SKIP_UNFETCHED("libcjson-dev");
    VREL_SKIP_WITHOUT_TOOL("cmark");
    int status = -1;
    std::string md = shell_output("zcat '" + readme_gz().string() + "'", &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(md.size(), 20000u);
    // By default a shell pipeline reports the status of its last command, so a failing zcat is
    // caught by the separate call above.
    std::string xml = shell_output("zcat '" + readme_gz().string() + "' | cmark --to xml", &status);
    ASSERT_EQ(status, 0);
    Oracle want = from_cmark(xml);
    // Fixed counts guard the oracle itself: if from_cmark matched nothing, two empty lists could
    // still compare equal.
    ASSERT_EQ(want.headings.size(), 31u);
    ASSERT_EQ(want.code.size(), 14u);

    ORV_MD_DOC doc;
    orv_markdown_parse_ex(md.data(), md.size(), kView, &doc);
    Oracle got;
    size_t nested_lists = 0, anchors = 0;
    for (size_t i = 0; i < doc.count; i++) {
        const ORV_MD_BLOCK &b = doc.blocks[i];
        if (b.type == ORV_MD_HEADING)
            got.headings.push_back(std::to_string(b.level) + ":" + runs_text(b.runs));
        if (b.type == ORV_MD_CODE_BLOCK)
            got.code.push_back(b.code);
        if ((b.type == ORV_MD_BULLETS || b.type == ORV_MD_ORDERED) && b.depth > 0)
            nested_lists++;
        // "(#anchor)" targets are relative: under the view's flags they stay text.
        auto check = [&](const ORV_MD_RUNS &r) {
            for (size_t k = 0; k < r.count; k++) {
                // The style is tested first, so url is read for link runs only.
                EXPECT_FALSE((r.runs[k].style & ORV_MD_LINK) && r.runs[k].url[0] == '#') << r.runs[k].url;
                // Adds one for each run that holds "](#", however many times it occurs there.
                anchors += strstr(r.runs[k].text, "](#") != nullptr;
            }
        };
        check(b.runs);
        for (size_t k = 0; k < b.item_count; k++)
            check(b.items[k]);
    }
    EXPECT_EQ(got.headings, want.headings);
    EXPECT_EQ(got.code, want.code);
    EXPECT_GT(nested_lists, 2u);
    EXPECT_GT(anchors, 20u);
    orv_markdown_free(&doc);

    // With relative links allowed the anchors become links.
    orv_markdown_parse_ex(md.data(), md.size(), kView | ORV_MD_RELATIVE_LINKS, &doc);
    // Counts link runs inside list items only, where the page's table of contents is expected, and
    // tests url for null before reading its first character.
    size_t links = 0;
    for (size_t i = 0; i < doc.count; i++)
        for (size_t k = 0; k < doc.blocks[i].item_count; k++)
            for (size_t r = 0; r < doc.blocks[i].items[k].count; r++)
                links += doc.blocks[i].items[k].runs[r].url && doc.blocks[i].items[k].runs[r].url[0] == '#';
    EXPECT_GT(links, 20u);
    orv_markdown_free(&doc);
}

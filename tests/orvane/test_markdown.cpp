/*
 * Parses short Markdown texts and compares the resulting blocks and inline runs with compact
 * strings. Doc owns a parsed document, shape and runs turn it into text, and table-driven cases
 * state the input, the flags and the expected shape. Other tests cover the plain-text output, its
 * separators and list markers, the fixed limits, and the quick check for markup. Flags switch on
 * optional syntax, so the same text is often tried with and without one.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "orv_markdown.h"

namespace {

const int kView = ORV_MD_HEADINGS | ORV_MD_TABLES | ORV_MD_NESTING;

// Parses on construction and frees on destruction, so it must not be copied: two copies would free
// the same blocks. The text is often a temporary that is gone once the constructor returns, so the
// parsed blocks cannot point into it.
struct Doc {
    ORV_MD_DOC d;
    Doc(const std::string &text, int flags) { orv_markdown_parse_ex(text.data(), text.size(), flags, &d); }
    ~Doc() { orv_markdown_free(&d); }
    const ORV_MD_BLOCK &operator[](size_t i) const { return d.blocks[i]; }
    size_t size() const { return d.count; }
};

// A run list as "style:text" pieces joined with "|", links as "text->url".
std::string runs(const ORV_MD_RUNS &r)
{
    // Styles are printed as numbers: 0 plain, 1 strong, 2 emphasis, 4 code, 8 link, 16
    // strikethrough and 32 image. A link or image whose target was refused has no url, so no arrow
    // appears.
    std::string out;
    for (size_t i = 0; i < r.count; i++) {
        if (i)
            out += "|";
        out += std::to_string(r.runs[i].style) + ":" + r.runs[i].text;
        if (r.runs[i].url)
            out += std::string("->") + r.runs[i].url;
    }
    return out;
}

// A document's shape: one "type/depth[extra]" line per block.
std::string shape(const Doc &doc)
{
    std::string out;
    for (size_t i = 0; i < doc.size(); i++) {
        // Types are numbers too: 0 paragraph, 1 quote, 2 code, 3 bullets, 4 ordered list, 5
        // heading, 7 rule. Rules and tables print only type and depth. Line feeds inside a run are
        // kept, so "0/0 0:a\nb\n" is one paragraph of two lines.
        const ORV_MD_BLOCK &b = doc[i];
        out += std::to_string(b.type) + "/" + std::to_string(b.depth);
        if (b.type == ORV_MD_HEADING)
            out += " h" + std::to_string(b.level) + " " + runs(b.runs);
        else if (b.type == ORV_MD_CODE_BLOCK)
            out += " [" + std::string(b.code) + "]";
        else if (b.type == ORV_MD_BULLETS || b.type == ORV_MD_ORDERED)
            for (size_t k = 0; k < b.item_count; k++)
                out += " {" + runs(b.items[k]) + "}";
        else if (b.type != ORV_MD_RULE && b.type != ORV_MD_TABLE)
            out += " " + runs(b.runs);
        out += "\n";
    }
    return out;
}

std::string plain(const std::string &text, int flags)
{
    // Starts at 99 so that a call which never sets the length is noticed. Comparing it with strlen
    // also shows that the result ends in a zero byte and has none inside.
    size_t n = 99;
    char *p = orv_markdown_to_plain(text.data(), text.size(), flags, &n);
    std::string s = p ? std::string(p, n) : "<null>";
    EXPECT_EQ(strlen(p), n);
    free(p);
    return s;
}

struct BlockCase {
    const char *name;
    const char *text;
    int flags;
    const char *shape;
};

} // namespace

TEST(OrvMarkdown, BlockForms)
{
    // With nesting, a deeper item splits the list: "- a", "  - b", "- c" become three blocks at
    // depths 0, 1 and 0. Without it the indented line is folded into the item as "a - b". A fence
    // closes only on a run at least as long as its opener, so 5 closes 3 but 3 does not close 4.
    // Code inside an indented fence loses up to the fence's indent: with 2, four spaces become two
    // and one becomes none.
    const BlockCase cases[] = {
        {"crlf and cr are line feeds", "a\r\nb\rc", 0, "0/0 0:a\nb\nc\n"},
        {"heading level 6", "###### six", kView, "5/0 h6 0:six\n"},
        {"seven hashes", "####### seven", kView, "0/0 0:####### seven\n"},
        {"hash then letter", "#x", kView, "0/0 0:#x\n"},
        {"tab after hashes", "#\tx", kView, "0/0 0:#\tx\n"},
        {"closing hashes kept", "## a ##", kView, "5/0 h2 0:a ##\n"},
        {"headings off", "# a", 0, "0/0 0:# a\n"},
        {"heading ends a paragraph", "p\n# h", kView, "0/0 0:p\n5/0 h1 0:h\n"},
        {"two items one list", "- a\n- b", 0, "3/0 {0:a} {0:b}\n"},
        {"blank line splits lists", "- a\n\n- b", 0, "3/0 {0:a}\n3/0 {0:b}\n"},
        {"nested items", "- a\n  - b\n- c", kView, "3/0 {0:a}\n3/1 {0:b}\n3/0 {0:c}\n"},
        {"indented item without nesting", "- a\n  - b\n- c", 0, "3/0 {0:a - b} {0:c}\n"},
        {"nested continuation", "- a\n  more\n- b", kView, "3/0 {0:a more} {0:b}\n"},
        {"indented line opens nothing", "  - a", 0, "0/0 0:  - a\n"},
        {"ordered", "1. a\n2. b", 0, "4/0 {0:a} {0:b}\n"},
        {"ordered needs a space", "1.\n2)x", 0, "0/0 0:1.\n2)x\n"},
        {"star bullet", "* a\n* b", 0, "3/0 {0:a} {0:b}\n"},
        {"bullet then ordered", "- a\n1. b", 0, "3/0 {0:a}\n4/0 {0:b}\n"},
        {"fence 3 closed by 5", "```c\nint x;\n`````", 0, "2/0 [int x;]\n"},
        {"fence needs its length", "````\na\n```\nb\n````\nc", 0, "2/0 [a\n```\nb]\n0/0 0:c\n"},
        {"unclosed fence takes the rest", "```\na\n\nb", 0, "2/0 [a\n\nb]\n"},
        {"empty code", "~~~\n~~~", 0, "2/0 []\n"},
        {"two backticks are text", "``\nx", 0, "0/0 0:``\nx\n"},
        {"nested code keeps deeper indent", "  ```\n    a\n b\n  ```", kView, "2/0 [  a\nb]\n"},
        {"quote", "> a\n>b\nc", 0, "1/0 0:a\nb\n0/0 0:c\n"},
        {"quote ends at a plain line", "> a\n\n> b", 0, "1/0 0:a\n1/0 0:b\n"},
        {"rule", "---\n* * *\n___", ORV_MD_RULES, "7/0\n7/0\n7/0\n"},
        {"rule off: a paragraph", "---", 0, "0/0 0:---\n"},
        {"mixed rule chars", "-*-", ORV_MD_RULES, "0/0 0:-*-\n"},
        {"indented rule without nesting", "   ***", ORV_MD_RULES, "7/0\n"},
        {"paragraph lines", "a\nb\n\nc", 0, "0/0 0:a\nb\n0/0 0:c\n"},
        {"paragraph keeps indent", "a\n  b", 0, "0/0 0:a\n  b\n"},
    };
    for (const BlockCase &c : cases) {
        Doc doc(c.text, c.flags);
        EXPECT_EQ(shape(doc), c.shape) << c.name;
    }
}

TEST(OrvMarkdown, OrderedStartOnlyWithNesting)
{
    // The first number is kept only with the nesting flag; otherwise start is 0 and the plain text
    // counts from 1, so "3. a" comes out as "1. a".
    Doc nested("3. a\n4. b", kView), flat("3. a\n4. b", 0);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].start, 3);
    EXPECT_EQ(flat[0].start, 0);
    EXPECT_EQ(plain("3. a\n4. b", kView), "3. a\n4. b");
    EXPECT_EQ(plain("3. a\n4. b", 0), "1. a\n2. b");
    // A number too long for a long is held at the largest one.
    Doc big("99999999999999999999999. a", kView);
    EXPECT_EQ(big[0].start, LONG_MAX);
}

TEST(OrvMarkdown, Tables)
{
    // The delimiter row sets columns and alignment but adds no cells. Three rows of three remain,
    // stored row by row: "| x |" fills items 3 to 5 with two empty cells, and the last row loses
    // its 4. A line without a bar ends the table.
    Doc doc("| a | b | c |\n|:--|--:|:-:|\n| x |\n1 | 2 | 3 | 4\nafter", kView);
    ASSERT_EQ(doc.size(), 2u);
    const ORV_MD_BLOCK &t = doc[0];
    ASSERT_EQ(t.type, ORV_MD_TABLE);
    ASSERT_EQ(t.columns, 3u);
    // Left is 0, right is 2 and centre is 1, so the values do not follow the order of the column
    // forms.
    EXPECT_EQ(t.align[0], 0);
    EXPECT_EQ(t.align[1], 2);
    EXPECT_EQ(t.align[2], 1);
    ASSERT_EQ(t.item_count, 9u); // short rows are filled, long rows cut
    EXPECT_EQ(runs(t.items[3]), "0:x");
    EXPECT_EQ(t.items[4].count, 0u);
    EXPECT_EQ(t.items[5].count, 0u);
    EXPECT_EQ(runs(t.items[8]), "0:3");
    EXPECT_EQ(doc[1].type, ORV_MD_PARAGRAPH);
    // Cells are joined by tabs, and the delimiter row leaves no trace.
    EXPECT_EQ(plain("a|b\n-|-\n1|2", kView), "a\tb\n1\t2");
    // Without the flag, or without a delimiter row, it is a paragraph.
    EXPECT_EQ(Doc("a|b\n-|-", 0)[0].type, ORV_MD_PARAGRAPH);
    EXPECT_EQ(Doc("a|b\nc|d", kView)[0].type, ORV_MD_PARAGRAPH);
    // An indented header still begins a table without nesting.
    EXPECT_EQ(Doc("  a|b\n  --|--", ORV_MD_TABLES)[0].type, ORV_MD_TABLE);
    // More than 32 cells: the first 32 are columns.
    std::string wide, delim;
    // Header and delimiter rows both get 40 cells, so they agree and only the column limit is
    // tested.
    for (int i = 0; i < 40; i++)
        wide += "|c", delim += "|-";
    EXPECT_EQ(Doc(wide + "\n" + delim, kView)[0].columns, 32u);
}

TEST(OrvMarkdown, InlineForms)
{
    // Spaces beside a star do not stop it, and the next star closes it: "*a **b** c*" is read as
    // "*a *", "*b*" and "* c*", three emphasis runs. Underscores are stricter, and one inside a
    // word neither opens nor closes. In "**a *b***" the first double star closes, leaving one star
    // as text. A refused link stays as its source, while a refused image keeps its alt text
    // without a url. A bare link keeps balanced parentheses but gives up trailing punctuation.
    const BlockCase cases[] = {
        {"strong", "**word**", 0, "0/0 1:word\n"},
        {"underscore identifier", "foo_bar_baz", 0, "0/0 0:foo_bar_baz\n"},
        {"spaced stars", "1 * 2 * 3", 0, "0/0 0:1 |2: 2 |0: 3\n"},
        {"star closes at the next star", "*a **b** c*", 0, "0/0 2:a |2:b|2: c\n"},
        {"em underscore", "_a_ b", 0, "0/0 2:a|0: b\n"},
        {"underscore closer inside a word", "_a_b_ c", 0, "0/0 2:a_b|0: c\n"},
        {"strong underscore", "__a__", 0, "0/0 1:a\n"},
        {"strong holds an unclosed star", "**a *b***", 0, "0/0 1:a *b|0:*\n"},
        {"code span", "a `x*y*` b", 0, "0/0 0:a |4:x*y*|0: b\n"},
        {"unclosed code", "a ` b", 0, "0/0 0:a ` b\n"},
        {"https link", "[lbl](https://e.org/x)", 0, "0/0 8:lbl->https://e.org/x\n"},
        {"ftp link stays source", "[lbl](ftp://e.org/x)", 0, "0/0 0:[lbl](ftp://e.org/x)\n"},
        {"javascript stays source", "[x](javascript:alert(1))", ORV_MD_RELATIVE_LINKS,
         "0/0 0:[x](javascript:alert(1))\n"},
        {"relative link off", "[a](#top)", 0, "0/0 0:[a](#top)\n"},
        {"relative link on", "[a](#top)", ORV_MD_RELATIVE_LINKS, "0/0 8:a->#top\n"},
        {"mailto", "[m](mailto:a@b)", ORV_MD_RELATIVE_LINKS, "0/0 8:m->mailto:a@b\n"},
        {"mailto alone", "[m](mailto:)", ORV_MD_RELATIVE_LINKS, "0/0 0:[m](mailto:)\n"},
        {"protocol relative", "[a](//evil.org)", ORV_MD_RELATIVE_LINKS, "0/0 0:[a](//evil.org)\n"},
        {"link with space is text", "[a](https://x y)", 0, "0/0 0:[a](https://x y)\n"},
        {"image", "![alt](https://e.org/p.png)", ORV_MD_IMAGES, "0/0 32:alt->https://e.org/p.png\n"},
        {"image bad target", "![alt](ftp://p)", ORV_MD_IMAGES, "0/0 32:alt\n"},
        {"image off is a bang and a link", "![a](https://e)", 0, "0/0 0:!|8:a->https://e\n"},
        {"autolink angle", "<https://e.org>", ORV_MD_AUTOLINKS, "0/0 8:https://e.org->https://e.org\n"},
        {"autolink bare scheme only", "<https://>", ORV_MD_AUTOLINKS, "0/0 0:<https://>\n"},
        {"bare link parens", "(see https://e.org/a_(b)).", ORV_MD_AUTOLINKS,
         "0/0 0:(see |8:https://e.org/a_(b)->https://e.org/a_(b)|0:).\n"},
        {"bare link after letter", "xhttps://e.org", ORV_MD_AUTOLINKS, "0/0 0:xhttps://e.org\n"},
        {"bare link after slash", "/https://e.org", ORV_MD_AUTOLINKS, "0/0 0:/https://e.org\n"},
        {"bare link trailing punctuation", "go HTTP://e.org/x?!", ORV_MD_AUTOLINKS,
         "0/0 0:go |8:HTTP://e.org/x->HTTP://e.org/x|0:?!\n"},
        {"autolinks off", "https://e.org", 0, "0/0 0:https://e.org\n"},
        {"strike", "~~a~~ b", ORV_MD_STRIKETHROUGH, "0/0 16:a|0: b\n"},
        {"strike empty", "a ~~~~", ORV_MD_STRIKETHROUGH, "0/0 0:a ~~~~\n"},
        {"strike off", "~~a~~", 0, "0/0 0:~~a~~\n"},
        {"escape", "\\*a\\* \\q", ORV_MD_ESCAPES, "0/0 0:*a* \\q\n"},
        {"escape off", "\\*a*", 0, "0/0 0:\\|2:a\n"},
    };
    for (const BlockCase &c : cases) {
        Doc doc(c.text, c.flags);
        EXPECT_EQ(shape(doc), c.shape) << c.name;
    }
}

TEST(OrvMarkdown, DeepNestingStopsAtSixteen)
{
    // 40 nested pairs of stars: parsing stops opening at depth 16 and the
    // rest stays text; it neither recurses without bound nor loses bytes.
    std::string s(40, '*');
    s = "*x " + s + "y" + s + " z*";
    Doc doc(s, 0);
    ASSERT_EQ(doc.size(), 1u);
    size_t bytes = 0;
    for (size_t i = 0; i < doc[0].runs.count; i++)
        bytes += strlen(doc[0].runs.runs[i].text);
    // Stars used as markers disappear from the runs, so the exact length is not known here; more
    // than 40 bytes left shows that the unopened part survived as text.
    EXPECT_GT(bytes, 40u);
}

TEST(OrvMarkdown, Limits)
{
    // 1025 paragraphs and a list ask for 1026 blocks. The first 1024 are kept, so the last one is
    // p1023 and both later blocks are dropped.
    std::string many;
    for (int i = 0; i < 1025; i++)
        many += "p" + std::to_string(i) + "\n\n";
    many += "- last";
    Doc doc(many, kView);
    EXPECT_EQ(doc.size(), 1024u);
    EXPECT_STREQ(doc[1023].runs.runs[0].text, "p1023");

    std::string items;
    for (int i = 0; i < 1100; i++)
        items += "- i\n";
    Doc list(items + "tail", 0);
    ASSERT_EQ(list.size(), 2u); // the surplus items are consumed, not blocks
    EXPECT_EQ(list[0].item_count, 1024u);

    // Each repeat gives an emphasis run and a plain space, about 4200 runs in all, so the limit of
    // 2048 is reached after 1024 repeats.
    std::string stars;
    for (int i = 0; i < 2100; i++)
        stars += "*a* ";
    Doc runsdoc(stars, 0);
    EXPECT_EQ(runsdoc[0].runs.count, 2048u);

    // Every line is indented two spaces more than the one before. The last would be at depth 19
    // but is held at 16, and still gets a block of its own.
    std::string deep;
    for (int i = 0; i < 20; i++)
        deep += std::string((size_t)i * 2, ' ') + "- x\n";
    Doc nested(deep, kView);
    ASSERT_EQ(nested.size(), 20u);
    EXPECT_EQ(nested[19].depth, 16);
}

TEST(OrvMarkdown, PlainText)
{
    // Markers that only style are removed, while rules and list markers stay. Blocks are parted by
    // a blank line, except around a nested list, where one line feed is enough.
    EXPECT_EQ(plain("# T\n\nx\n\n---", kView | ORV_MD_RULES), "T\n\nx\n\n---");
    EXPECT_EQ(plain("- a\n  - b\n- c\n\npara", kView), "- a\n  - b\n- c\n\npara");
    EXPECT_EQ(plain("a **b** [c](https://d)", 0), "a b c");
    EXPECT_EQ(plain("```\nx\n```\n> q", 0), "x\n\nq");
    EXPECT_EQ(plain("", 0), "");
    size_t n = 7;
    // A NULL document still gives an allocated empty string that the caller must free, and the
    // length is reset from 7 to 0.
    char *p = orv_markdown_doc_to_plain(NULL, &n);
    EXPECT_STREQ(p, "");
    EXPECT_EQ(n, 0u);
    free(p);
    ORV_MD_DOC doc;
    // The stated length is ignored when the text is NULL. The document is filled in as empty, so
    // freeing it afterwards is valid.
    orv_markdown_parse(NULL, 5, &doc);
    EXPECT_EQ(doc.count, 0u);
    orv_markdown_free(&doc);
    orv_markdown_free(NULL);
}

TEST(OrvMarkdown, SeparatorsAndMarkers)
{
    Doc doc("- a\n  - b\npara\n- c", kView);
    ASSERT_EQ(doc.size(), 4u);
    // The separator is the number of line feeds to put before a block: none before the first, one
    // when stepping into or out of a nested list, otherwise two. An index past the end or a NULL
    // document gives 0.
    EXPECT_EQ(orv_markdown_plain_sep(&doc.d, 0), 0u);
    EXPECT_EQ(orv_markdown_plain_sep(&doc.d, 1), 1u); // nested
    EXPECT_EQ(orv_markdown_plain_sep(&doc.d, 2), 2u); // a paragraph after a nested list
    EXPECT_EQ(orv_markdown_plain_sep(&doc.d, 3), 2u);
    EXPECT_EQ(orv_markdown_plain_sep(&doc.d, 4), 0u);
    EXPECT_EQ(orv_markdown_plain_sep(NULL, 1), 0u);
    Doc back("- a\n  - b\n- c", kView);
    EXPECT_EQ(orv_markdown_plain_sep(&back.d, 2), 1u); // a list after a nested one

    char buf[16];
    // Depth 1 adds two spaces before "- ", four characters in all.
    EXPECT_EQ(orv_markdown_plain_marker(&doc[1], 0, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "  - ");
    Doc ord("7. x", kView);
    // The number is the list's start plus the item index, 7 + 2 = 9.
    EXPECT_EQ(orv_markdown_plain_marker(&ord[0], 2, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "9. ");
    // The return value is what was written, 2, not the 3 that a full marker needs, so it differs
    // from snprintf.
    EXPECT_EQ(orv_markdown_plain_marker(&ord[0], 2, buf, 3), 2); // cut to size - 1
    EXPECT_STREQ(buf, "9.");
    // Blocks that are not lists have no marker, and the buffer is still set to an empty string.
    EXPECT_EQ(orv_markdown_plain_marker(&doc[2], 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(orv_markdown_plain_marker(&doc[0], 0, NULL, 4), 0);
}

TEST(OrvMarkdown, HasMarkup)
{
    EXPECT_EQ(orv_markdown_has_markup("plain words", 11), 0);
    EXPECT_EQ(orv_markdown_has_markup("a *b*", 5), 1);
    // A paragraph break alone counts as markup, since plain display would not show it as separate
    // blocks.
    EXPECT_EQ(orv_markdown_has_markup("a\n\nb", 4), 1);
    EXPECT_EQ(orv_markdown_has_markup("- a", 3), 1);
    // The short form runs without flags, so a heading is ordinary text here and becomes markup
    // only through the _ex form below.
    EXPECT_EQ(orv_markdown_has_markup("# a", 3), 0);
    EXPECT_EQ(orv_markdown_has_markup_ex("# a", 3, ORV_MD_HEADINGS), 1);
    // A backslash counts only before a character it can escape: "\q" stays as written, but "\_"
    // would lose its backslash.
    EXPECT_EQ(orv_markdown_has_markup_ex("a \\q", 4, ORV_MD_ESCAPES), 0);
    EXPECT_EQ(orv_markdown_has_markup_ex("a \\_", 4, ORV_MD_ESCAPES), 1);
    EXPECT_EQ(orv_markdown_has_markup(NULL, 3), 0);
}

TEST(OrvMarkdown, LengthIsRespected)
{
    // The text need not end at its length: bytes past it are never read.
    const char text[] = "# head\nXXXX";
    ORV_MD_DOC doc;
    // Six bytes cover "# head" and stop before the line feed. Reading on would turn XXXX into a
    // second block, or add it to the heading's text, and the checks below would fail.
    orv_markdown_parse_ex(text, 6, kView, &doc);
    ASSERT_EQ(doc.count, 1u);
    EXPECT_EQ(runs(doc.blocks[0].runs), "0:head");
    orv_markdown_free(&doc);
}

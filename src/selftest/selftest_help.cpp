/* Self-test of the help window: every page shows, and the key page is made
   from the bindings as Markdown tables of two cells. */
#include <stdio.h>
#include <string.h>

#include <string>

#include "selftest/selftest.h"
#include "ui/ui_help.h"
#include "ui/ui_loop.h"

namespace {

/* The key page's tables from its first group heading; 1 when they hold. */
bool check_tables(const char *page)
{
    // The pattern opens with a newline, so a heading on the page's very first line is not found,
    // and text before the first match goes unchecked.
    const char *at = strstr(page, "\n## ");
    if (!at) {
        printf("  FAIL: the key page has 0 table(s) and 0 row(s), want every action\n");
        return false;
    }
    static const char HEADER[] = "\n\n| Action | Keys |\n|---|---|\n";
    int tables = 0, rows = 0;
    bool ok = true;
    const char *line = at + 1;
    while (*line) {
        const char *end = strchr(line, '\n');
        const size_t len = end ? (size_t)(end - line) : strlen(line);
        // The line is copied without its newline. A last line that has none runs to the end of the
        // page and is checked like the others.
        const std::string text(line, len);
        if (text.empty() || text == "|---|---|") {
        } else if (text.rfind("## ", 0) == 0) {
            tables++;
            // The comparison starts at the newline that ends the heading, so one blank line and
            // then the two header lines must follow exactly. A heading that ends the page has a
            // null end and fails before strncmp is reached.
            if (!end || strncmp(end, HEADER, sizeof HEADER - 1) != 0) {
                printf("  FAIL: group %d of the key page is not a table\n", tables);
                ok = false;
            }
        } else {
            rows++;
            int bars = 0;
            for (char c : text)
                bars += c == '|';
            // Two cells need three bars, as in "| Undo | Ctrl+Z |"; a bar inside a cell would make
            // four and fail. Empty lines were passed over above, so front() and back() have a
            // character to read.
            if (text.front() != '|' || text.back() != '|' || bars != 3) {
                printf("  FAIL: a key page row is not two cells: %.*s\n", (int)len, line);
                ok = false;
            }
        }
        line = end ? end + 1 : line + len;
    }
    // The "| Action | Keys |" line of each table was counted as a row, so one per table comes off:
    // 2 tables and 98 rows leave 96, which just passes.
    const int data_rows = rows - tables;
    if (tables < 2 || data_rows < 96) {
        printf("  FAIL: the key page has %d table(s) and %d row(s), want every action\n", tables, data_rows);
        ok = false;
    }
    if (ok)
        printf("help: the key page is %d table(s), %d row(s)\n", tables, rows);
    return ok;
}

} // namespace

extern "C" int selftest_help(APP_STATE *state)
{
    const int count = ui_help_topic_count();
    printf("help: %d topic(s)\n", count);
    // This return comes before the window is opened, so there is nothing to close.
    if (count < 5) {
        printf("  FAIL: the documentation did not get built in\nhelp: FAILED\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    ui_help_open(state);
    for (int n = 0; n < count; n++) {
        if (!ui_help_show(state, n)) {
            printf("  FAIL: topic %d could not be shown\n", n);
            failures++;
            continue;
        }
        draw_frame(state);
        const char *title = ui_help_topic_title(n);
        const size_t length = ui_help_shown_length(state);
        printf("  %-30s %6zu characters\n", title ? title : "?", length);
        if (!title || !*title) {
            printf("  FAIL: topic %d has no title\n", n);
            failures++;
        } else if (length < 200) {
            printf("  FAIL: %s has almost nothing in it\n", title);
            failures++;
        }
    }
    // The key page is taken to be the last topic. If it cannot be shown, the null page falls to
    // the failure below.
    const char *page = ui_help_show(state, count - 1) ? ui_help_shown_text(state) : nullptr;
    if (page && strstr(page, "Ctrl+E")) {
        printf("help: the key page is built from the bindings\n");
        if (!check_tables(page))
            failures++;
    } else {
        printf("  FAIL: the key page must list the bindings as they stand\n");
        failures++;
    }
    ui_help_close(state);
    printf("help: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

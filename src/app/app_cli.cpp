/* The command line: one pass from left to right, the first refusal ends it. */
#include "app/app_cli.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vrel_version.h"

namespace {

// Turns the argument list into an APP_OPTIONS. The parser resets the options to their defaults,
// then hands the arguments one at a time to take(), which either records the argument and asks for
// the next or returns an exit code that ends the parse. Plain self-test switches are found in a
// table that pairs each name with the place of its flag, while options with values have their own
// branches. Help and version go to stdout, refusals to stderr. Whatever was recorded before a
// refusal stays in the options.
struct Switch {
    const char *name;
    size_t flag; /* offset of the flag in APP_OPTIONS */
};

// Joins the prefix and the word into one literal at compile time. The field must be an int32_t,
// because the flag is later written through an int32_t pointer at this offset.
#define SWITCH(word, field) {"--selftest-" word, offsetof(APP_OPTIONS, field)}

// Tested after the value options; --selftest-about comes before them.
const Switch SWITCHES[] = {
    SWITCH("shortcuts", test_shortcuts), SWITCH("tree", test_tree),
    SWITCH("selection", test_selection), SWITCH("keys", test_keys),
    SWITCH("buttons", test_buttons),     SWITCH("routing", test_routing),
    SWITCH("paste", test_paste),         SWITCH("menu", test_menu),
    SWITCH("clipping", test_clipping),   SWITCH("export", test_export),
    SWITCH("preview", test_preview),     SWITCH("zoomed", test_zoomed),
    SWITCH("cropbar", test_cropbar),     SWITCH("tasks", test_tasks),
    SWITCH("panes", test_panes),         SWITCH("workspace", test_workspace),
    SWITCH("regions", test_regions),     SWITCH("copies", test_copies),
    SWITCH("copyall", test_copyall),     SWITCH("queue", test_queue),
    SWITCH("export-run", test_export_run), SWITCH("levels", test_levels),
    SWITCH("straighten", test_straighten), SWITCH("hsl", test_hsl),
    SWITCH("search", test_search),       SWITCH("order", test_order),
    SWITCH("editor", test_editor),       SWITCH("proof", test_proof),
    SWITCH("hdr", test_hdr),             SWITCH("notify", test_notify),
    SWITCH("stack", test_stack),         SWITCH("backup", test_backup),
    SWITCH("claims", test_claims),       SWITCH("dialogs", test_dialogs),
    SWITCH("async", test_async),         SWITCH("sliders", test_sliders),
    SWITCH("plugins", test_plugins),     SWITCH("cursors", test_cursors),
    SWITCH("huekeep", test_huekeep),     SWITCH("settings", test_settings),
    SWITCH("help", test_help),           SWITCH("held", test_held),
    SWITCH("sheet", test_sheet),         SWITCH("timelapse", test_timelapse),
};

#undef SWITCH

// Printed in this order, with the newline added by app_cli_usage. Only a line starting with
// "Usage:" is used as a printf format and may hold the one %s; a percent sign in any other line is
// printed as it stands. A new switch needs its text here as well as its row in the table above.
const char *const USAGE[] = {
    "",
    "Usage: %s [options] [file or folder]",
    "",
    "Options:",
    "  -h, --help              show this help and exit",
    "  -v, --version           show the version and exit",
    "      --accel=BACKEND     auto, cpu or opencl (default auto)",
    "      --no-opencl         never use OpenCL, whatever --accel asks",
    "      --threads=N         worker threads, 0 derives it from the CPU",
    "      --log-level=N       0 emergency to 7 debug (default 5, notice)",
    "      --selftest-shot=PNG render one frame into PNG and exit",
    "      --selftest-about    open the about window before that frame",
    "      --selftest-shortcuts open the shortcuts window before the frame",
    "      --selftest-tree      check the folder tree finds the folder",
    "      --selftest-selection check what an export would act on, with",
    "                           and without a selection, then exit",
    "      --selftest-keys      press every shortcut and report what the",
    "                           interface did with it, then exit",
    "      --selftest-buttons   check the button row under the photograph",
    "                           reflows with every folded column, then exit",
    "      --selftest-routing   check a press on a column divider or on a",
    "                           folded column's tab reaches it, then exit",
    "      --selftest-menu      open the right click menu over the loupe,",
    "                           with a submenu, before the frame",
    "      --selftest-paste     open the partial paste dialog before the",
    "                           frame, and check what it would paste",
    "      --selftest-clipping  open every window and report any text the",
    "                           layout does not leave room for, then exit",
    "      --selftest-export    open the export dialog before the frame",
    "      --selftest-preview   time a crop drag, and check a change of",
    "                           photograph refits or keeps the zoom",
    "      --selftest-zoomed    zoom to actual pixels before the frame",
    "      --selftest-cropbar   turn the crop tool on before the frame",
    "      --selftest-sheet     open the contact sheet options first",
    "      --selftest-timelapse select every frame shown and open the",
    "                           timelapse dialog on them first",
    "      --selftest-settings  open the settings window before the frame",
    "      --selftest-held      check a photograph reopened comes back from",
    "                           memory rather than being developed again",
    "      --selftest-help      open the help window and check every topic",
    "                           has something in it",
    "      --selftest-sliders   check a double click resets a slider and an",
    "                           arrow press moves it by its unit's step",
    "      --selftest-plugins   check the plugin list is sorted and the On/Off",
    "                           switch follows the photograph",
    "      --selftest-cursors   check the cursor over the photograph for the",
    "                           white pick, the level tool and the crop",
    "      --selftest-huekeep   switch the hue keep on, pick a colour on",
    "                           the photograph and remove it, through the panel",
    "      --selftest-async     check a photograph shows something at once",
    "                           and the developed image afterwards",
    "      --selftest-dialogs   open every window and check each closes by",
    "                           Escape, by its cross and by its own button",
    "      --selftest-claims    press every control and report which part",
    "                           of the interface took each press",
    "      --selftest-panes     check the panes: a folder opens its first",
    "                           photograph, a press does not cover it, a",
    "                           detach and a re-attach put it back, and",
    "                           the grid scrolls",
    "      --selftest-workspace press the workspace keys, save and delete",
    "                           a workspace through its menu",
    "      --selftest-regions   make, adjust, invert, undo and remove an",
    "                           adjustment region through its panel",
    "      --selftest-copies    make, edit and remove a virtual copy through",
    "                           the grid and the loupe",
    "      --selftest-copyall   set every setting on a frame and check each",
    "                           copy and paste carries all of it",
    "      --selftest-queue     queue an export from the grid and check it",
    "                           holds the frame's edit as it was then",
    "      --selftest-export-run  export the cursor's frame through the",
    "                           dialog's button and wait for the file",
    "      --selftest-levels    move the levels sliders and judge the preview",
    "      --selftest-straighten  straighten by the slider and the level tool, and",
    "                           pick a white",
    "      --selftest-hsl       selective colour over the frame and in a region",
    "      --selftest-search    search every folder for a frame in another one",
    "      --selftest-order     sort, group and size the grid through the strip",
    "                           under it, and by Ctrl and the wheel",
    "      --selftest-editor    export a frame for an editor and start it on it",
    "      --selftest-proof     soft proof the loupe through its key and back",
    "      --selftest-hdr       merge two frames to HDR and open the TIFF",
    "      --selftest-notify    a task's failure notice waits behind a question",
    "      --selftest-stack     analyse and stack two frames by lucky imaging",
    "      --selftest-backup    back up a folder twice, then archive it",
    "      --selftest-tasks     put some work in the task list and open",
    "                           its window before the frame",
    "      --theme=N            draw in palette N, 0 to 12, ignoring the",
    "                           setting; settings.md lists the numbers",
    "      --selftest-parity=DIR develop every photograph in DIR and print a",
    "                          fingerprint of each, for comparing platforms",
    "",
    "A RAW file argument opens it in the loupe, a folder is where the",
    "browser starts. Original files are never modified: every edit lives",
    "in a sidecar or in the catalog.",
};

// The text after "name=" when `arg` is that option with a value, else null.
const char *value_of(const char *arg, const char *name)
{
    // For the name "--accel", "--accel=cpu" gives "cpu" and "--accel=" gives an empty text, which
    // is not null, so each caller has to deal with it. A bare "--accel" gives null and ends up as
    // an unknown option. Reading arg[n] is in bounds because the first n characters have already
    // matched.
    size_t n = strlen(name);
    return strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

// A whole base-10 number within [lo, hi]; false for an empty text, trailing
// characters or anything outside (a number too large for any type included).
bool read_count(const char *text, long lo, long hi, long *out)
{
    if (!*text)
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char *end = nullptr;
    // Read as long long because long has only 32 bits on some platforms; the range is checked
    // before the value is narrowed. Leading blanks and a sign are accepted, so "+8" passes, while
    // "8x" stops at the x and is refused. On refusal *out is not written.
    long long v = strtoll(text, &end, 10);
    if (end == text || *end || errno == ERANGE || v < lo || v > hi)
        return false;
    *out = (long)v;
    return true;
}

// strtol's reading, held within int: the palette table judges the number.
int read_theme(const char *text)
{
    // More lenient than read_count: "7abc" gives 7, "abc" gives 0 and 99999999999 is held at
    // INT_MAX. Nothing is refused here, not even a negative number.
    long long v = strtoll(text, nullptr, 10);
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : (int)v;
}

// Refuses a long value instead of cutting it, since a shortened path could name another file. The
// field must be an array of APP_CLI_PATH_SIZE bytes; the longest text accepted is one byte less,
// leaving room for the terminator. On refusal the field keeps its old content.
bool copy_value(char *field, const char *value, const char *what)
{
    size_t len = strlen(value);
    if (len >= APP_CLI_PATH_SIZE) {
        fprintf(stderr, "%s: value too long for %s (%zu bytes, max %zu)\n", VREL_PRODUCT_NAME, what, len,
                (size_t)APP_CLI_PATH_SIZE - 1);
        return false;
    }
    memcpy(field, value, len + 1);
    return true;
}

// The offset must come from offsetof on an int32_t field of APP_OPTIONS; the cast checks nothing.
int32_t *flag_at(APP_OPTIONS *o, size_t offset)
{
    return (int32_t *)((char *)o + offset);
}

// One argument; APP_CLI_GO_ON to read the next.
int take(APP_OPTIONS *o, const char *arg, const char *program)
{
    const char *v;
    long n;
    // Matches by prefix, so the shot and parity options count as well as the plain switches. It
    // runs before the argument is known to be valid, which does no harm because an unknown one
    // ends the parse.
    if (strncmp(arg, "--selftest", 10) == 0)
        o->any_selftest = 1;
    // Takes effect at its place in the list: a bad option before it is refused first, and whatever
    // follows it is not read.
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
        app_cli_usage(program);
        return APP_CLI_EXIT_OK;
    }
    if (strcmp(arg, "-v") == 0 || strcmp(arg, "--version") == 0) {
        printf("%s %s\n", VREL_PRODUCT_NAME, VREL_VERSION_TEXT);
        return APP_CLI_EXIT_OK;
    }
    if (strcmp(arg, "--selftest-about") == 0) {
        o->test_about = 1;
    } else if (strcmp(arg, "--no-opencl") == 0) {
        // Kept apart from the backend choice, so the order of --no-opencl and --accel on the
        // command line makes no difference to what is recorded.
        o->opencl_never = 1;
    } else if ((v = value_of(arg, "--accel"))) {
        // Tells an explicit "auto" from no option at all, since both leave accel at 0. The numbers
        // 0, 1 and 2 must agree with app_cli_accel_name.
        o->accel_given = 1;
        if (strcmp(v, "auto") == 0)
            o->accel = 0;
        else if (strcmp(v, "cpu") == 0)
            o->accel = 1;
        else if (strcmp(v, "opencl") == 0)
            o->accel = 2;
        else {
            fprintf(stderr, "%s: unknown acceleration backend '%s', expected auto, cpu or opencl\n",
                    VREL_PRODUCT_NAME, v);
            return APP_CLI_EXIT_FAIL;
        }
    } else if ((v = value_of(arg, "--threads"))) {
        // The upper bound also guarantees that the narrowing to int32_t below loses nothing. An
        // empty value is refused by read_count, so it needs no test of its own.
        if (!read_count(v, 0, 4096, &n)) {
            fprintf(stderr, "%s: --threads needs a count between 0 and 4096, got '%s'\n", VREL_PRODUCT_NAME, v);
            return APP_CLI_EXIT_FAIL;
        }
        o->threads = (int32_t)n;
        // Zero is a valid request, meaning the count is derived from the CPU, so a separate flag
        // records that the option was given.
        o->threads_given = 1;
    } else if ((v = value_of(arg, "--log-level"))) {
        if (!read_count(v, 0, 7, &n)) {
            fprintf(stderr, "%s: --log-level needs a level between %d and %d, got '%s'\n", VREL_PRODUCT_NAME, 0, 7,
                    v);
            return APP_CLI_EXIT_FAIL;
        }
        // Has no flag of its own: a given level of 5 looks the same as the default.
        o->verbosity = (int32_t)n;
    } else if ((v = value_of(arg, "--theme"))) {
        // Without this test an empty value would be read as 0, which is a real palette.
        if (!*v) {
            fprintf(stderr, "%s: --theme needs a number\n", VREL_PRODUCT_NAME);
            return APP_CLI_EXIT_FAIL;
        }
        o->theme = read_theme(v);
    } else if ((v = value_of(arg, "--selftest-parity"))) {
        // An empty folder would leave the field looking as if the option had not been given. When
        // the option is repeated, the last value replaces the earlier one.
        if (!*v) {
            fprintf(stderr, "%s: --selftest-parity needs a folder\n", VREL_PRODUCT_NAME);
            return APP_CLI_EXIT_FAIL;
        }
        if (!copy_value(o->parity_folder, v, "--selftest-parity"))
            return APP_CLI_EXIT_FAIL;
    } else if ((v = value_of(arg, "--selftest-shot"))) {
        // Refused for the same reason as an empty parity folder.
        if (!*v) {
            fprintf(stderr, "%s: --selftest-shot needs a file name\n", VREL_PRODUCT_NAME);
            return APP_CLI_EXIT_FAIL;
        }
        if (!copy_value(o->shot_file, v, "--selftest-shot"))
            return APP_CLI_EXIT_FAIL;
    } else {
        // The whole argument must match, so "--selftest-tree=1" is not taken as the tree switch
        // and falls through to the unknown option message.
        for (const Switch &s : SWITCHES)
            if (strcmp(arg, s.name) == 0) {
                *flag_at(o, s.flag) = 1;
                // Returns at once; going on would reach the tests below, and the leading dash
                // would have the switch refused as unknown.
                return APP_CLI_GO_ON;
            }
        // A lone "-" is not an option and is taken as a path. A file whose name starts with a dash
        // has to be given with a folder in front, as in "./-x.raw".
        if (arg[0] == '-' && arg[1]) {
            fprintf(stderr, "%s: unknown option '%s', try --help\n", VREL_PRODUCT_NAME, arg);
            return APP_CLI_EXIT_FAIL;
        }
        // A non-empty path is the only sign that one was given. An empty argument therefore stores
        // nothing visible, and a real path after it is still accepted.
        if (o->open_path[0]) {
            fprintf(stderr, "%s: only one file or folder can be given, got '%s' after '%s'\n", VREL_PRODUCT_NAME,
                    arg, o->open_path);
            return APP_CLI_EXIT_FAIL;
        }
        if (!copy_value(o->open_path, arg, "the file or folder"))
            return APP_CLI_EXIT_FAIL;
    }
    return APP_CLI_GO_ON;
}

} // namespace

// Clears every field, then sets the two whose default is not zero. The theme starts at -1 because
// 0 is a palette number, and the level 5 is the one the help text calls notice.
extern "C" void app_cli_defaults(APP_OPTIONS *options)
{
    if (!options)
        return;
    memset(options, 0, sizeof *options);
    options->theme = -1;
    options->verbosity = 5;
}

// The reverse of the --accel branch in take(). Any number other than 1 or 2 reads as "auto".
extern "C" const char *app_cli_accel_name(int value)
{
    return value == 1 ? "cpu" : value == 2 ? "opencl" : "auto";
}

extern "C" void app_cli_usage(const char *program)
{
    printf("%s %s - non-destructive RAW photo editor\n", VREL_PRODUCT_NAME, VREL_VERSION_TEXT);
    for (const char *line : USAGE) {
        // Only this line goes through printf; the others are written by fputs, which interprets
        // nothing and adds no newline, hence the putchar below. A null program falls back to the
        // product name.
        if (strncmp(line, "Usage:", 6) == 0)
            printf(line, program ? program : VREL_PRODUCT_NAME);
        else
            fputs(line, stdout);
        putchar('\n');
    }
    // Pushes the text out before the caller goes on, since stdout is buffered when it leads to a
    // file or a pipe.
    fflush(stdout);
}

extern "C" int app_cli_parse(int argc, char **argv, APP_OPTIONS *options)
{
    // With nowhere to store the result the parse fails at once, before any argument is read.
    if (!options)
        return APP_CLI_EXIT_FAIL;
    // Runs before the arguments are looked at, so even an empty list leaves usable options. It
    // also wipes anything the caller had set beforehand.
    app_cli_defaults(options);
    if (!argv || argc <= 0)
        return APP_CLI_GO_ON;
    // Used only for the usage line. argv[0] may be null, and the product name then takes its
    // place.
    const char *program = argv[0] ? argv[0] : VREL_PRODUCT_NAME;
    // Starts at 1 because argv[0] is the program. Null entries are skipped, not treated as the end
    // of the list.
    for (int i = 1; i < argc; i++) {
        if (!argv[i])
            continue;
        int rc = take(options, argv[i], program);
        // Passes on the code of the first argument that ends the run, so help and version return
        // APP_CLI_EXIT_OK and a refusal returns APP_CLI_EXIT_FAIL. APP_CLI_GO_ON comes back only
        // when the whole list was accepted.
        if (rc != APP_CLI_GO_ON)
            return rc;
    }
    return APP_CLI_GO_ON;
}

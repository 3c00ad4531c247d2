/* The Timelapse window: building, taking the selection, filling the fields
   and the refresh that shows how the planned video comes out. Create, the
   start and the report are in ui_timelapse_start.cpp. */
#include "ui/ui_timelapse.h"

#include <allegro5/allegro_native_dialog.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "catalog/catalog.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "raw/img_formats.h"
#include "raw/raw_open.h"
#include "timelapse/timelapse_run.h"
#include "ui/ui_browser.h"
#include "ui/ui_timelapse_private.h"
#include "ui/ui_tool_window.h"

// Plans a timelapse from the photographs chosen in the browser and shows how the video would come
// out before anything is rendered. Opening copies the selection into parallel vectors in TL,
// sorted by capture time, then fills the widgets from the saved settings. Later edits call
// tl_refresh, which reads the widgets into a local settings copy, asks the planner and rewrites
// the labels, so nothing here stores an edit in the settings. The window must be built before
// open, close or relayout have any effect. Closing drops the selection but keeps the probed
// encoder listing; release drops both.
TL_STATE TL;

namespace {

const float WIDTH = 600, MARGIN = 10, BOX_H = 22, STEP = 27, FIRST_ROW = 59;
// Unscaled units; Builder multiplies them by its scale. The columns interlock: the field at 245
// plus the wide 345 ends at 590, as does Browse at 510 plus 80, which leaves the 10 margin inside
// a width of 600.
const float LABEL_W = 230, FIELD_X = 245, FIELD_W = 80, WIDE_W = 345, PATH_W = 260, BROWSE_X = 510;
const int NUMBER_CHARS = 16, SIZE_CHARS = 8, PATH_CHARS = 1023, NAME_CHARS = 255;
// Sizes 0 to 6 are worked out from the selection, 7 takes the typed width and height. The number
// is also the item's index in the size list.
const int CUSTOM_SIZE = 7;
// The index here is the item index in the rate list: the build adds the items in this order, and
// rate_index and tl_read_fields translate with the same table.
const int tl_rates[] = {24, 25, 30, 50, 60};
const int RATES = (int)(sizeof tl_rates / sizeof tl_rates[0]);

/* One number entry: its field (real or whole) and, for the rows of their
   own, the label and tooltip. */
struct Number {
    // Null for the width and height, which share one row under a label of their own.
    const char *label;
    // One of real and whole must be set: fill and tl_read_fields test real and, when it is null,
    // go through whole unchecked.
    float TIMELAPSE_SETTINGS::*real;
    int TIMELAPSE_SETTINGS::*whole;
    const char *tip;
};

// The order is a contract with TL.numbers: the first TIMING_ROWS entries are laid out by a loop,
// one per row, and the last three are reached through the *_ENTRY indices below.
const Number numbers[TL_NUMBERS] = {
    {"Consecutive within (ms)", nullptr, &TIMELAPSE_SETTINGS::gap_ms,
     "Two photographs taken at most this many milliseconds apart are consecutive; a run of them is a series, "
     "played as a timelapse. Any other photograph is a single. Capture times are read to the millisecond where "
     "the camera records it"},
    {"Series of at least (frames)", nullptr, &TIMELAPSE_SETTINGS::series_min,
     "A run of consecutive photographs shorter than this - two or three shots of one scene - is shown as singles, "
     "each for its full time, not played as a series"},
    {"Single shown for (s)", &TIMELAPSE_SETTINGS::single_hold, nullptr,
     "How long a photograph on its own stays on screen"},
    {"Series frame shown for (s)", &TIMELAPSE_SETTINGS::series_frame, nullptr,
     "How long each frame of a series stays on screen; shorter than one video frame drops frames, as a fast "
     "timelapse does"},
    {"Fade single -> single (s)", &TIMELAPSE_SETTINGS::fade_single_single, nullptr,
     "Crossfade between two photographs taken apart; 0 cuts straight from one to the other"},
    {"Fade single -> series (s)", &TIMELAPSE_SETTINGS::fade_single_series, nullptr,
     "Crossfade from a photograph on its own into the first frame of a series; 0 cuts"},
    {"Fade series -> single (s)", &TIMELAPSE_SETTINGS::fade_series_single, nullptr,
     "Crossfade from the last frame of a series into a photograph on its own; 0 cuts"},
    {"Fade series -> series (s)", &TIMELAPSE_SETTINGS::fade_series_series, nullptr,
     "Crossfade from the last frame of a series into the first of the next; 0 cuts"},
    {nullptr, nullptr, &TIMELAPSE_SETTINGS::width, nullptr},
    {nullptr, nullptr, &TIMELAPSE_SETTINGS::height, nullptr},
    {"Quality (0 to 100)", nullptr, &TIMELAPSE_SETTINGS::quality,
     "Higher is better and larger. 70 is good for viewing; ProRes has two steps, 80 and above is 422 HQ"},
};
// Entry indices, not rows: the quality is entry 10 but stands on row 12, because width and height
// share row 9 and the size, rate and codec lists take rows too.
const int TIMING_ROWS = 8, WIDTH_ENTRY = 8, HEIGHT_ENTRY = 9, QUALITY_ENTRY = 10;

// Row 0 is at 59 and row 18, the buttons, at 59 + 27 * 18 = 545. With a box of 22 and a margin of
// 10 that ends at 577, the content height the build sets; a new row must change both.
float row_y(int row)
{
    return FIRST_ROW + STEP * (float)row;
}

/* ---- building ---- */

struct Builder {
    APP_STATE *state;
    float s;
    // Goes false at the first widget that cannot be made and stays false.
    bool ok = true;

    // Passes the id through so that it can wrap each add call. A failure is only remembered, which
    // lets build_widgets run to its end without a test after each widget.
    int check(int id)
    {
        ok = ok && id >= 0;
        return id;
    }
    int label(const char *text, float x, float y, float w)
    {
        return check(orv_gui_add_label(state->gui, TL.window, text, ORV_GUI_ALIGN_LEFT, x * s, y * s, w * s,
                                       BOX_H * s));
    }
    // chars limits the text's length. on_change may be null for a field whose edits need no
    // refresh, and tip may be null for no tooltip.
    int entry(size_t chars, ORV_GUI_TEXT_CB on_change, float x, float y, float w, const char *tip)
    {
        int id = check(orv_gui_add_textarea(state->gui, TL.window, 0, chars, on_change, state, x * s, y * s, w * s,
                                            BOX_H * s));
        if (id >= 0 && tip)
            orv_gui_set_widget_tooltip(state->gui, id, tip);
        return id;
    }
    int combo(ORV_GUI_CHOICE_CB on_select, float y, float w, const char *tip)
    {
        int id = check(orv_gui_add_combobox(state->gui, TL.window, on_select, state, FIELD_X * s, y * s, w * s,
                                            BOX_H * s));
        if (id >= 0 && tip)
            orv_gui_set_widget_tooltip(state->gui, id, tip);
        return id;
    }
    int button(const char *caption, ORV_GUI_CLICK_CB on_click, float x, float y, const char *tip)
    {
        int id = check(orv_gui_add_button(state->gui, TL.window, caption, ORV_GUI_BUTTON_ROUNDED, on_click, state,
                                          x * s, y * s, FIELD_W * s, BOX_H * s));
        if (id >= 0 && tip)
            orv_gui_set_widget_tooltip(state->gui, id, tip);
        return id;
    }
};

// While fill is writing the widgets, some still hold values of the previous opening, so a refresh
// then would plan from a mixture. TL.syncing holds it back and ui_timelapse_open refreshes once
// afterwards.
void text_changed(int, const char *, void *data)
{
    if (!TL.syncing)
        tl_refresh(static_cast<APP_STATE *>(data));
}

// Held back during filling for the same reason as text_changed.
void choice_changed(int, int, void *data)
{
    if (!TL.syncing)
        tl_refresh(static_cast<APP_STATE *>(data));
}

/* A native chooser starting from the entry's text; the chosen path replaces it. */
void browse(APP_STATE *state, int entry, const char *title, int mode)
{
    const char *start = orv_gui_textarea_get_text(state->gui, entry);
    ALLEGRO_FILECHOOSER *chooser = nullptr;
    // The dialog addon is started at first use. If that fails, chooser stays null and the status
    // line reports it, as it does when the dialog itself cannot be made.
    if (al_is_native_dialog_addon_initialized() || al_init_native_dialog_addon())
        chooser = al_create_native_file_dialog(start && *start ? start : nullptr, title, nullptr, mode);
    if (!chooser) {
        app_state_set_status(state, "the file chooser is unavailable on this system");
        return;
    }
    // Cancelling leaves a count of zero, and the entry keeps its text.
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0) {
        const char *path = al_get_native_file_dialog_path(chooser, 0);
        // The path belongs to the chooser, so it has to be handed over before the chooser is
        // destroyed.
        if (path && *path)
            orv_gui_textarea_set_text(state->gui, entry, path);
    }
    al_destroy_native_file_dialog(chooser);
}

void folder_browse(int, void *data)
{
    browse(static_cast<APP_STATE *>(data), TL.folder, "Put the timelapse in", ALLEGRO_FILECHOOSER_FOLDER);
}

void ffmpeg_browse(int, void *data)
{
    APP_STATE *state = static_cast<APP_STATE *>(data);
    browse(state, TL.ffmpeg, "The ffmpeg program", ALLEGRO_FILECHOOSER_FILE_MUST_EXIST);
}

void close_pressed(int, void *data)
{
    ui_timelapse_close(static_cast<APP_STATE *>(data));
}

// Makes the widgets from top to bottom and stores their ids in TL. After a failure some ids may be
// negative, so the caller must give up the whole window when this returns false.
bool build_widgets(Builder &b)
{
    TL.summary = b.label("", MARGIN, 10, 580);
    TL.video = b.label("", MARGIN, 32, 580);
    for (int i = 0; i < TIMING_ROWS; i++) {
        b.label(numbers[i].label, MARGIN, row_y(i), LABEL_W);
        TL.numbers[i] = b.entry(NUMBER_CHARS, text_changed, FIELD_X, row_y(i), FIELD_W, numbers[i].tip);
    }
    b.label("Size", MARGIN, row_y(8), LABEL_W);
    TL.size = b.combo(choice_changed, row_y(8), WIDE_W,
                      "The video's size. A photograph is put in the middle on black, made smaller until it touches "
                      "the edges when it is too big, and never made larger");
    b.label("Custom width x height", MARGIN, row_y(9), LABEL_W);
    TL.numbers[WIDTH_ENTRY] = b.entry(SIZE_CHARS, text_changed, FIELD_X, row_y(9), FIELD_W, nullptr);
    TL.numbers[HEIGHT_ENTRY] = b.entry(SIZE_CHARS, text_changed, 330, row_y(9), FIELD_W, nullptr);
    b.label("Frame rate", MARGIN, row_y(10), LABEL_W);
    TL.rate = b.combo(choice_changed, row_y(10), 120, nullptr);
    b.label("Codec", MARGIN, row_y(11), LABEL_W);
    TL.codec =
        b.combo(choice_changed, row_y(11), WIDE_W, "The codecs the ffmpeg below can write; H.264 plays everywhere");
    b.label(numbers[QUALITY_ENTRY].label, MARGIN, row_y(12), LABEL_W);
    TL.numbers[QUALITY_ENTRY] =
        b.entry(NUMBER_CHARS, text_changed, FIELD_X, row_y(12), FIELD_W, numbers[QUALITY_ENTRY].tip);
    // Builder has no checkbox method, so the scaling is done by hand here and the tooltip is added
    // later, in ui_timelapse_build.
    TL.draft = b.check(orv_gui_add_checkbox(b.state->gui, TL.window, "Draft: the cameras' previews, not renders", 0,
                                            nullptr, nullptr, MARGIN * b.s, row_y(13) * b.s, 580 * b.s,
                                            BOX_H * b.s));
    b.label("Folder", MARGIN, row_y(14), LABEL_W);
    // No change callback: the folder plays no part in what tl_refresh shows.
    TL.folder = b.entry(PATH_CHARS, nullptr, FIELD_X, row_y(14), PATH_W, nullptr);
    TL.folder_browse = b.button("Browse", folder_browse, BROWSE_X, row_y(14), nullptr);
    b.label("Name", MARGIN, row_y(15), LABEL_W);
    TL.name = b.entry(NAME_CHARS, text_changed, FIELD_X, row_y(15), PATH_W, nullptr);
    TL.extension = b.label("", BROWSE_X, row_y(15), FIELD_W);
    b.label("ffmpeg", MARGIN, row_y(16), LABEL_W);
    TL.ffmpeg = b.entry(PATH_CHARS, text_changed, FIELD_X, row_y(16), PATH_W,
                        "The program that encodes the video. Empty finds ffmpeg on the PATH; it is not shipped with "
                        "this program");
    TL.ffmpeg_browse = b.button("Browse", ffmpeg_browse, BROWSE_X, row_y(16), nullptr);
    TL.message = b.label("", MARGIN, row_y(17), 580);
    TL.create = b.button("Create", tl_create_pressed, 425, row_y(18),
                         "Render every frame and encode the video in the background; Tasks shows how far it is");
    TL.close = b.button("Close", close_pressed, BROWSE_X, row_y(18), nullptr);
    return b.ok;
}

/* ---- taking the selection ---- */

void forget_taken()
{
    // The four vectors are emptied together because index i means the same photograph in each.
    // clear() keeps their capacity; ui_timelapse_release asks for it back.
    TL.paths.clear();
    TL.times.clear();
    TL.widths.clear();
    TL.heights.clear();
}

// The entry may be used only when this returns true; no catalog, an unknown path and a failed read
// all give false.
bool entry_of(APP_STATE *state, const char *path, CATALOG_ENTRY *entry)
{
    int64_t id = 0;
    return state->catalog && catalog_file_id(state->catalog, path, &id) == 0 &&
           catalog_get(state->catalog, id, entry) == 0;
}

// Leaves 0 x 0 when neither source knows the size. The catalog is asked first, then a raw file's
// own header, which wins if it can be read.
void size_of(APP_STATE *state, const char *path, int *width, int *height)
{
    *width = *height = 0;
    CATALOG_ENTRY entry;
    if (entry_of(state, path, &entry)) {
        *width = entry.width < 0 ? 0 : entry.width;
        *height = entry.height < 1 ? 0 : entry.height;
    }
    RAW_INFO info;
    if (img_format_is_raw(img_format_of(path)) && raw_read_info(path, &info) == RAW_OK) {
        // The header gives the size before rotation, so a quarter turn swaps the sides: 6000 x
        // 4000 becomes 4000 x 6000.
        const bool turned = raw_flip_is_quarter(info.flip);
        *width = (int)(turned ? info.height : info.width);
        *height = (int)(turned ? info.width : info.height);
    }
}

// Milliseconds made from the catalog's seconds and its separate millisecond part: 1700000000 and
// 250 give 1700000000250. 0 stands for an unknown time.
int64_t captured_of(APP_STATE *state, const char *path)
{
    CATALOG_ENTRY entry;
    if (!entry_of(state, path, &entry))
        return 0;
    return entry.captured ? entry.captured * 1000 + entry.captured_ms : 0;
}

/* The chosen photographs in capture-time order; how many, 0 when fewer than two. */
size_t take_selection(APP_STATE *state)
{
    // Emptied first, so that each early return leaves no photographs of an earlier selection
    // behind.
    forget_taken();
    const uint64_t chosen = ui_browser_selection_count();
    // The upper bound keeps the count within int, which ui_browser_chosen_paths takes.
    if (chosen < 2 || chosen > (uint64_t)INT32_MAX)
        return 0;
    size_t n = (size_t)chosen;
    try {
        // Starts as nulls, and null slots are skipped below, so a path the browser did not supply
        // drops out instead of being read.
        std::vector<const char *> given(n, nullptr);
        const int got = ui_browser_chosen_paths(state, given.data(), (int)n);
        std::vector<std::string> paths;
        std::vector<int64_t> times;
        for (int i = 0; i < got; i++)
            if (given[i]) {
                // Copied into a string, since the pointers belong to the browser; times gets its
                // value in the same step to keep the two aligned.
                paths.emplace_back(given[i]);
                times.push_back(captured_of(state, given[i]));
            }
        n = paths.size();
        // Checked again because dropped paths may have shrunk the selection: three chosen with two
        // nulls leaves one, too few.
        if (n < 2)
            return 0;
        std::vector<size_t> order(n);
        // order receives indices, not times: captures at 300, 100 and 200 give 1, 2, 0, and the
        // loop below copies in that order.
        timelapse_order(times.data(), n, order.data());
        TL.paths.reserve(n);
        TL.times.reserve(n);
        // Sized rather than reserved, because size_of writes through pointers to existing
        // elements.
        TL.widths.resize(n);
        TL.heights.resize(n);
        for (size_t i = 0; i < n; i++) {
            // Moving is fine as each index occurs once in order. The string in paths is spent
            // afterwards, so size_of below must read the path from TL.paths.
            TL.paths.push_back(std::move(paths[order[i]]));
            TL.times.push_back(times[order[i]]);
            size_of(state, TL.paths[i].c_str(), &TL.widths[i], &TL.heights[i]);
        }
    } catch (const std::bad_alloc &) {
        orv_log(LOG_ERR, "timelapse: no memory for %zu frames", n);
        // Memory may have run out between two of the vectors, leaving them with different lengths;
        // emptying all of them restores the match.
        forget_taken();
        return 0;
    }
    return TL.paths.size();
}

/* ---- filling ---- */

void set_g(APP_STATE *state, int id, double value)
{
    char text[64];
    // %g gives six significant digits without trailing zeros, which hides float noise: 0.04f shows
    // as 0.04 and 5 as 5.
    snprintf(text, sizeof text, "%g", value);
    orv_gui_textarea_set_text(state->gui, id, text);
}

// Lists each size with the pixels it would give for this selection, so the selection must have
// been taken first. Items go in by size number, because the selected index is stored as the size
// without translation.
void fill_sizes(APP_STATE *state, const TIMELAPSE_SETTINGS *settings)
{
    ORV_GUI_CTX *ctx = state->gui;
    orv_gui_combobox_clear(ctx, TL.size);
    for (int i = 0; i < CUSTOM_SIZE; i++) {
        // A copy, so that trying each size does not alter the saved settings.
        TIMELAPSE_SETTINGS one = *settings;
        one.size = i;
        int w = 0, h = 0;
        char item[160];
        if (timelapse_size_resolve(&one, TL.widths.data(), TL.heights.data(), TL.paths.size(), &w, &h) == 0)
            snprintf(item, sizeof item, "%s (%d x %d)", timelapse_size_name(i), w, h);
        else
            snprintf(item, sizeof item, "%s (sizes unknown)", timelapse_size_name(i));
        orv_gui_combobox_add_item(ctx, TL.size, item);
    }
    // No pixels are shown for the custom size, as they come from the two fields beside it and may
    // change while the list stands.
    orv_gui_combobox_add_item(ctx, TL.size, timelapse_size_name(CUSTOM_SIZE));
    orv_gui_combobox_set_selected(ctx, TL.size, settings->size);
}

int rate_index(int fps)
{
    for (int i = 0; i < RATES; i++)
        if (tl_rates[i] == fps)
            return i;
    // A saved rate that is not in the table shows as the first item, 24 fps.
    return 0;
}

// Writes the saved settings into the widgets. The caller sets TL.syncing around it and has already
// taken the selection, which fill_sizes needs.
void fill(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    TIMELAPSE_SETTINGS *t = &state->settings.timelapse;
    for (int i = 0; i < TL_NUMBERS; i++)
        set_g(state, TL.numbers[i], numbers[i].real ? (double)(t->*numbers[i].real) : (double)(t->*numbers[i].whole));
    fill_sizes(state, t);
    orv_gui_combobox_set_selected(ctx, TL.rate, rate_index(t->fps));
    orv_gui_checkbox_set_checked(ctx, TL.draft, t->draft ? 1 : 0);
    orv_gui_textarea_set_text(ctx, TL.folder, t->folder);
    orv_gui_textarea_set_text(ctx, TL.name, t->name);
    orv_gui_textarea_set_text(ctx, TL.ffmpeg, state->settings.ffmpeg);
    // Must come before the message, which depends on the TL.codecs counted here.
    tl_fill_codecs(state, t->codec);
    orv_gui_label_set_text(ctx, TL.message,
                           TL.codecs ? "" : "ffmpeg was not found: install it, or say where it is, below.");
}

bool ready(const APP_STATE *state)
{
    return TL.built && state && state->gui;
}

} // namespace

/* ---- shared with ui_timelapse_start.cpp ---- */

double tl_read_number(const char *text, double fallback)
{
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const double v = strtod(text, &end);
    // Text after the number is ignored, so "2.5s" reads as 2.5. "abc", "inf" and "nan" give the
    // fallback, as does "1e999", which overflows to infinity.
    return end == text || !isfinite(v) ? fallback : v;
}

// Starts from the saved settings, so a member with no widget keeps its value. A number that is
// blank or unreadable takes the program's default instead, not the saved value.
void tl_read_fields(APP_STATE *state, TIMELAPSE_SETTINGS *out)
{
    ORV_GUI_CTX *ctx = state->gui;
    TIMELAPSE_SETTINGS defaults;
    timelapse_settings_defaults(&defaults);
    *out = state->settings.timelapse;
    for (int i = 0; i < TL_NUMBERS; i++) {
        const char *text = orv_gui_textarea_get_text(ctx, TL.numbers[i]);
        if (numbers[i].real) {
            out->*numbers[i].real = (float)tl_read_number(text, defaults.*numbers[i].real);
        } else {
            // Truncated toward zero, and held in int's range before the clamp.
            double v = trunc(tl_read_number(text, defaults.*numbers[i].whole));
            // Converting a double outside int's range is undefined, hence the bound: "5e9" becomes
            // 2000000000, while "90.9" has already been cut to 90.
            out->*numbers[i].whole = v > 2e9 ? 2000000000 : v < -2e9 ? -2000000000 : (int)v;
        }
    }
    out->size = orv_gui_combobox_get_selected(ctx, TL.size);
    const int rate = orv_gui_combobox_get_selected(ctx, TL.rate);
    out->fps = rate >= 0 && rate < RATES ? tl_rates[rate] : defaults.fps;
    const int codec = orv_gui_combobox_get_selected(ctx, TL.codec);
    // The list holds only codecs this ffmpeg can write, so its index goes through codec_map. With
    // none, the list shows a notice, TL.codecs is 0 and the saved codec stays.
    if (codec >= 0 && codec < TL.codecs)
        out->codec = TL.codec_map[codec];
    out->draft = orv_gui_checkbox_is_checked(ctx, TL.draft) ? 1 : 0;
    const char *folder = orv_gui_textarea_get_text(ctx, TL.folder);
    const char *name = orv_gui_textarea_get_text(ctx, TL.name);
    // Too long a text is cut to the buffer and still terminated; a null text becomes an empty
    // string.
    snprintf(out->folder, sizeof out->folder, "%s", folder ? folder : "");
    snprintf(out->name, sizeof out->name, "%s", name ? name : "");
    // Last, so that it sees the values of all the fields together.
    timelapse_settings_clamp(out);
}

// Null when there is no listing or when the listing offers nothing for the codec.
const char *tl_encoder(const TIMELAPSE_SETTINGS *settings)
{
    return TL.listing ? timelapse_encoder_for(settings->codec, TL.listing) : nullptr;
}

// Lists the codecs the configured ffmpeg can write and selects the given one. The program name
// comes from the saved settings, not from the entry, and an empty one means ffmpeg on the PATH.
void tl_fill_codecs(APP_STATE *state, int codec)
{
    ORV_GUI_CTX *ctx = state->gui;
    const char *program = state->settings.ffmpeg[0] ? state->settings.ffmpeg : "ffmpeg";
    // Probing is skipped while the program name is unchanged. The listing is owned by TL and freed
    // before a new one replaces it.
    if (!TL.listing_path[0] || strcmp(TL.listing_path, program) != 0) {
        free(TL.listing);
        TL.listing = timelapse_probe_encoders(program);
        snprintf(TL.listing_path, sizeof TL.listing_path, "%s", program);
    }
    orv_gui_combobox_clear(ctx, TL.codec);
    TL.codecs = 0;
    // Stays at the first item when the wanted codec cannot be written.
    int chosen = 0;
    for (int c = 0; c < TIMELAPSE_CODECS && TL.listing; c++) {
        if (!timelapse_encoder_for(c, TL.listing))
            continue;
        char item[64];
        snprintf(item, sizeof item, "%s (.%s)", timelapse_codec_name(c), timelapse_codec_extension(c));
        orv_gui_combobox_add_item(ctx, TL.codec, item);
        if (c == codec)
            chosen = TL.codecs;
        // Maps item to codec. If only codecs 0 and 2 can be written, the map is 0, 2, and a wanted
        // codec 2 selects item 1.
        TL.codec_map[TL.codecs++] = c;
    }
    // A notice rather than a choice: TL.codecs stays 0, which makes tl_refresh disable Create.
    if (TL.codecs == 0)
        orv_gui_combobox_add_item(ctx, TL.codec, TL.listing ? "no codec this ffmpeg can write" : "ffmpeg not found");
    orv_gui_combobox_set_selected(ctx, TL.codec, chosen);
}

// Reads the widgets afresh each time, so it can follow a change to any of them. Needs the window
// built, as it uses the ids in TL without a check.
void tl_refresh(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    TIMELAPSE_SETTINGS t;
    tl_read_fields(state, &t);
    const size_t n = TL.paths.size();
    int w = 0, h = 0;
    timelapse_size_resolve(&t, TL.widths.data(), TL.heights.data(), n, &w, &h);
    char summary[256], video[128] = "";
    TIMELAPSE_PLAN plan;
    // Without a plan only the number of photographs is shown and the video line is blank. There is
    // then no plan to free, so timelapse_plan_free belongs to the other branch.
    if (timelapse_plan(TL.times.data(), n, &t, &plan) != 0) {
        snprintf(summary, sizeof summary, "%zu photographs", n);
    } else {
        snprintf(summary, sizeof summary, "%zu photographs: %zu single%s, %zu series of %zu frames in all", n,
                 plan.singles, plan.singles == 1 ? "" : "s", plan.series, plan.series_photos);
        // Frames to whole seconds, rounded to the nearest: 3765 frames at 30 fps give (3765 + 15)
        // / 30 = 126, shown as 2 min 06 s.
        const long seconds = (long)((plan.total + t.fps / 2) / t.fps);
        snprintf(video, sizeof video, "The video: %ld min %02ld s, %d x %d", seconds / 60, seconds % 60, w, h);
        timelapse_plan_free(&plan);
    }
    orv_gui_label_set_text(ctx, TL.summary, summary);
    orv_gui_label_set_text(ctx, TL.video, video);
    char extension[16];
    snprintf(extension, sizeof extension, ".%s", timelapse_codec_extension(t.codec));
    orv_gui_label_set_text(ctx, TL.extension, extension);
    const int custom = t.size == CUSTOM_SIZE;
    // The typed width and height can be edited only while the custom size is selected.
    orv_gui_set_widget_enabled(ctx, TL.numbers[WIDTH_ENTRY], custom);
    orv_gui_set_widget_enabled(ctx, TL.numbers[HEIGHT_ENTRY], custom);
    orv_gui_set_widget_enabled(ctx, TL.create, TL.codecs > 0);
    orv_gui_mark_dirty(ctx);
}

/* ---- entry points ---- */

extern "C" int ui_timelapse_build(APP_STATE *state)
{
    if (TL.built) {
        orv_log(LOG_ERR, "ui_timelapse_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    // Clears ids left by an earlier build that failed. The test of TL.built above keeps this from
    // wiping a working window.
    TL = TL_STATE();
    TL.window = ui_tool_window_make(state, "Timelapse", WIDTH, 560);
    if (TL.window < 0)
        return -1;
    Builder b{state, ui_tool_scale(state)};
    if (!build_widgets(b)) {
        // TL.built is still 0 here, so the other entry points treat the window as absent and a
        // later build may try again.
        orv_gui_close_window(ctx, TL.window);
        return -1;
    }
    for (int fps : tl_rates) {
        char item[16];
        snprintf(item, sizeof item, "%d fps", fps);
        orv_gui_combobox_add_item(ctx, TL.rate, item);
    }
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, TL.window);
    // Sets the final height from the content, 577 units scaled, plus the title bar, whose height
    // is known only once the window exists. The width stays as made.
    orv_gui_window_set_rect_axes(ctx, TL.window, 0, 0, 0, 0, win->w, 577 * b.s + win->titlebar_h);
    orv_gui_textarea_set_placeholder(ctx, TL.folder, "your Pictures folder");
    orv_gui_textarea_set_placeholder(ctx, TL.ffmpeg, "ffmpeg, found on the PATH");
    orv_gui_set_widget_tooltip(ctx, TL.draft,
                               "Fast: each frame from the preview the camera stored, without its edits. For a look "
                               "at the timing before the real one");
    // Built hidden; ui_timelapse_open shows it. TL.built is set last, when all widgets exist.
    orv_gui_close_window(ctx, TL.window);
    TL.built = 1;
    return 0;
}

// Takes the selection anew each time, so a change made in the browser while the window is open
// shows only after another open.
extern "C" void ui_timelapse_open(APP_STATE *state)
{
    if (!ready(state))
        return;
    if (ui_browser_selection_count() < 2) {
        app_state_set_status(state, "select the photographs of the timelapse first, two or more");
        return;
    }
    if (take_selection(state) == 0) {
        app_state_set_status(state, "the selected photographs could not be read");
        return;
    }
    // Covers only the filling; it must be cleared again before the refresh, or later edits would
    // be ignored.
    TL.syncing = 1;
    fill(state);
    TL.syncing = 0;
    tl_refresh(state);
    ui_tool_window_centre(state, TL.window);
    orv_gui_open_window(state->gui, TL.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" void ui_timelapse_close(APP_STATE *state)
{
    if (!ready(state))
        return;
    orv_gui_close_window(state->gui, TL.window);
    // The selection is dropped with the window, but the encoder listing stays, so the next opening
    // need not probe the same program again.
    forget_taken();
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_timelapse_is_open(APP_STATE *state)
{
    return ready(state) && orv_gui_window_is_open(state->gui, TL.window) ? 1 : 0;
}

// Tests TL.built rather than the id, since a failed build can leave a window id in TL.
extern "C" int ui_timelapse_window(void)
{
    return TL.built ? TL.window : -1;
}

extern "C" void ui_timelapse_relayout(APP_STATE *state)
{
    if (ready(state))
        ui_tool_window_centre(state, TL.window);
}

// Frees memory only and touches no widget, so it needs no state.
extern "C" void ui_timelapse_release(void)
{
    forget_taken();
    TL.paths.shrink_to_fit();
    TL.times.shrink_to_fit();
    TL.widths.shrink_to_fit();
    TL.heights.shrink_to_fit();
    free(TL.listing);
    TL.listing = nullptr;
    // Emptying the name along with the listing makes the next tl_fill_codecs probe again instead
    // of taking the null listing for a result.
    TL.listing_path[0] = '\0';
}

/* The Info section of the panel: fourteen lines of what the camera recorded,
   "All tags...", and the photograph's descriptive metadata, which lives in
   the sidecar through the develop view. The photograph is never written. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "catalog/catalog_query.h"
#include "meta/metadata.h"
#include "orv_gui_text.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/raw_open.h"
#include "app/app_state.h"
#include "ui/ui_adjust.h"
#include "ui/ui_adjust_private.h"
#include "ui/ui_develop.h"
#include "ui/ui_meta.h"
#include "ui/ui_tool_window.h"

namespace {

// The order ties together fields, settled and adj.info_field, so a new entry needs its row in the
// same place in fields. F_TAKEN must stay last or ready() would watch another field.
enum { F_TITLE, F_CAPTION, F_KEYWORDS, F_PLACE, F_CITY, F_STATE, F_COUNTRY, F_CREATOR, F_RIGHTS, F_TAKEN, F_COUNT };

struct Field {
    size_t size; /* bytes the field takes */
    const char *placeholder;
    const char *tooltip;
};

// Rows are matched to the enum by position alone. The keywords' 2078 bytes and a terminator fill
// the 2079 byte buffer in adjust_info_sync.
const Field fields[F_COUNT] = {
    {255, "title", "A short name for this photograph"},
    {1023, "what this is a photograph of", "A sentence or two. Searched along with the keywords."},
    {2078, "keywords, separated by commas",
     "Words to find this photograph by later. Commas between them; case does not matter."},
    {255, "place: a street, a landmark",
     "Where it was taken within the city: a street, a landmark, a beach. The search box finds it."},
    {255, "city", "The city it was taken in. The search box finds it."},
    {255, "state, province or region", "The state, province or region. The search box finds it."},
    {255, "country", "The country. The search box finds it."},
    {255, "who took it", "Who took it. An export falls back to what the camera recorded when this is empty."},
    {255, "copyright", "The rights line, written into exported files"},
    {31, "taken, YYYY-MM-DD HH:MM:SS",
     "When it was taken, in this computer's time zone. Change it to correct a camera clock that was wrong; empty it "
     "to go back to the camera's time. The file itself is never changed."},
};

/* The texts of METADATA the plain fields edit, by field. */
char *text_of(METADATA *m, int f)
{
    // Keywords and the time taken give null: they go through the metadata_ functions instead, and
    // callers must skip them.
    switch (f) {
    case F_TITLE: return m->title;
    case F_CAPTION: return m->caption;
    case F_PLACE: return m->location;
    case F_CITY: return m->city;
    case F_STATE: return m->state;
    case F_COUNTRY: return m->country;
    case F_CREATOR: return m->artist;
    case F_RIGHTS: return m->copyright;
    default: return nullptr;
    }
}

// The size of the buffer text_of returns, which adjust_info_tick uses to bound its snprintf. Only
// the caption has a size of its own.
size_t size_of(int f)
{
    return f == F_CAPTION ? METADATA_CAPTION_SIZE : METADATA_TEXT_SIZE;
}

// The time text last filled in or applied. adjust_info_tick parses the field only when it differs
// from this, so a time nobody touched is never converted back.
char taken_shown[32];
// Kept whole so that a layout at a new width can cut them again from the full text.
char lines_whole[14][160]; // the fourteen lines before they are cut to the block's width

/* A label may run on to its window's edge, here under the panel's scroll
   bar: a line is cut to its own label's width. The file name loses its
   start, keeping the number and extension that tell photographs apart; the
   other lines their end. */
void show_line(APP_STATE *app, int i)
{
    char cut[sizeof lines_whole[0] + 4];
    ui_tool_fit_text(app->gui, adj.exif_label[i], lines_whole[i], i == 0 ? 1 : 0, cut, sizeof cut);
    orv_gui_label_set_text(app->gui, adj.exif_label[i], cut);
    // A line cut here is read whole in its tooltip.
    orv_gui_set_widget_tooltip(app->gui, adj.exif_label[i], strcmp(cut, lines_whole[i]) ? lines_whole[i] : nullptr);
}

/* What each field held when last filled or handed to the photograph, and
   which photograph that was. A develop result syncs the panel between a key
   and the tick that hands the field on: it must not take back the key. */
std::string settled[F_COUNT];
// The photo_key that settled belongs to; typed text is only protected while this still matches.
std::string settled_for;

// The version is part of the key, so two versions of one file count as different photographs and
// do not keep each other's typed text. With no path open the key is empty.
std::string photo_key()
{
    const char *path = ui_develop_path();
    return path ? std::string(path) + '\n' + std::to_string(ui_develop_version()) : std::string();
}

/* "%Y-%m-%d %H:%M:%S" in local time; empty when it cannot be told. */
void local_time(int64_t t, char *out, size_t size)
{
    // Zero stands for no time recorded. The buffer is emptied again on failure because strftime
    // leaves it undefined when the text does not fit; a four digit year needs 20 bytes with the
    // terminator.
    out[0] = 0;
    const time_t when = (time_t)t;
    struct tm tm;
    if (t == 0 || !localtime_r(&when, &tm) || strftime(out, size, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        out[0] = 0;
}

const char *program_name(int code)
{
    static const char *const names[8] = {"manual",   "program", "aperture priority", "shutter priority",
                                         "creative", "action",  "portrait",          "landscape"};
    // Codes start at 1, so 3 gives "aperture priority"; 0 or anything above 8 gives null, and
    // info_lines then leaves that part out.
    return code >= 1 && code <= 8 ? names[code - 1] : nullptr;
}

const char *metering_name(int code)
{
    static const char *const names[6] = {"average", "centre weighted", "spot", "multi spot", "pattern", "partial"};
    return code >= 1 && code <= 6 ? names[code - 1] : nullptr;
}

void keyword_suggestions(const char *prefix, void *list, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    // Nothing is suggested before the first letter, or without a catalog.
    if (!app || !app->catalog || !prefix || !prefix[0])
        return;
    static char words[32][64];
    int count = 0;
    if (catalog_keywords(app->catalog, prefix, words, 32, &count) != 0)
        return;
    // The count is held to the 32 rows of words again, so a larger one cannot read past the array.
    for (int i = 0; i < count && i < 32; i++)
        orv_gui_suggest_add(list, words[i]);
}

// Needs the labels to exist; both callers have passed ready() first.
void refresh_exif(APP_STATE *app)
{
    info_lines(ui_develop_raw(), ui_develop_metadata(), lines_whole);
    for (int i = 0; i < 14; i++)
        show_line(app, i);
}

// The last field stands for the whole section: adjust_info_build makes the fields in order, and
// sets this id to -1 if a label is missing.
bool ready(const APP_STATE *app)
{
    return adj.built && app && app->gui && adj.info_field[F_COUNT - 1] >= 0;
}

} // namespace

void info_lines(const RAW_IMAGE *raw, const METADATA *meta, char lines[14][160])
{
    // Every line starts empty, so a null raw gives fourteen empty lines and a missing value leaves
    // its own row blank without moving the others.
    for (int i = 0; i < 14; i++)
        lines[i][0] = 0;
    if (!raw)
        return;
    const size_t n = sizeof lines[0];
    snprintf(lines[0], n, "%.*s", orv_str_utf8_cut(raw->name, 60), raw->name);
    uint32_t width, height;
    raw_upright_size(raw, &width, &height);
    snprintf(lines[1], n, "%ux%u", width, height);
    char camera[256];
    raw_camera_text(camera, sizeof camera, raw->make, raw->model);
    snprintf(lines[2], n, "%.*s", orv_str_utf8_cut(camera, 61), camera);
    const char *lens = raw->lens[0] ? raw->lens : "lens not recorded";
    snprintf(lines[3], n, "%.*s", orv_str_utf8_cut(lens, 70), lens);
    if (raw->focal > 0)
        snprintf(lines[4], n, "%.0f mm", (double)raw->focal);
    const double t = raw->shutter;
    // Times under a second are shown as fractions: 0.004 gives 1 / 0.004, "1/250 s", while 2.5
    // gives "2.5 s". Aperture and ISO share this row and appear only with a shutter time.
    if (t > 0) {
        if (t < 1)
            snprintf(lines[5], n, "1/%.0f s  f/%.1f  ISO %.0f", 1 / t, (double)raw->aperture, (double)raw->iso);
        else
            snprintf(lines[5], n, "%.1f s  f/%.1f  ISO %.0f", t, (double)raw->aperture, (double)raw->iso);
    }
    char when[64];
    local_time(raw->timestamp, when, sizeof when);
    // Once the metadata holds a capture time of its own, the row says that this one is the
    // camera's, as the field below shows the other.
    if (when[0])
        snprintf(lines[6], n, meta && meta->captured ? "camera said %s" : "%s", when);
    const char *program = program_name(raw->exposure_program), *metering = metering_name(raw->metering_mode);
    // The comma appears only between two known names: "program, spot", but "spot" alone.
    snprintf(lines[7], n, "%s%s%s", program ? program : "", program && metering ? ", " : "", metering ? metering : "");
    if (raw->software[0])
        snprintf(lines[8], n, "firmware %.*s", orv_str_utf8_cut(raw->software, 50), raw->software);
    if (raw->serial[0])
        snprintf(lines[9], n, "body %.*s", orv_str_utf8_cut(raw->serial, 50), raw->serial);
    // The sign becomes a letter, so a latitude of -33.5 reads "33.50000 S"; zero counts as N or E.
    if (raw->has_gps)
        snprintf(lines[10], n, "position %.5f %c, %.5f %c, %.0f m", fabs(raw->latitude), raw->latitude < 0 ? 'S' : 'N',
                 fabs(raw->longitude), raw->longitude < 0 ? 'W' : 'E', raw->altitude);
    if (raw->artist[0])
        snprintf(lines[11], n, "artist %.*s", orv_str_utf8_cut(raw->artist, 60), raw->artist);
    if (raw->copyright[0])
        snprintf(lines[12], n, "copyright %.*s", orv_str_utf8_cut(raw->copyright, 60), raw->copyright);
    // A body's colour matrix only matters to sensor data from a camera.
    const bool unlisted = !raw->rendered && (raw->make[0] || raw->model[0]) && !raw->model_known;
    // A named profile takes the row. Otherwise the note about an unlisted body is added only for
    // an image that is not rendered, names a make or model, and has model_known unset.
    if (raw->colour_profile[0])
        snprintf(lines[13], n, "colour profile %.*s", orv_str_utf8_cut(raw->colour_profile, 60), raw->colour_profile);
    else
        snprintf(lines[13], n, "colour from the decoder%s", unlisted ? ", which does not list this body" : "");
}

int adjust_info_build(APP_STATE *app)
{
    ORV_GUI_CTX *ctx = app->gui;
    const float s = adj_scale(app);
    for (int i = 0; i < 14; i++) {
        adj.exif_label[i] = orv_gui_add_label(ctx, adj.window, "", ORV_GUI_ALIGN_LEFT, 0, 0, 100 * s, 18 * s);
        // Stops at the first failure; the loop over the labels further down turns it into an
        // error.
        if (adj.exif_label[i] < 0)
            break;
        orv_gui_label_set_truncate(ctx, adj.exif_label[i], 1);
    }
    adj.all_tags = orv_gui_add_button(ctx, adj.window, "All tags...", ORV_GUI_BUTTON_ROUNDED, on_button, app, 0, 0,
                                      60 * s, 22 * s);
    if (adj.all_tags >= 0)
        orv_gui_set_widget_tooltip(ctx, adj.all_tags,
                                   "Every EXIF, GPS and XMP tag this file carries, in a window of its own");
    for (int f = 0; f < F_COUNT; f++) {
        const bool multi = f == F_CAPTION;
        // The fields get no change callback: adjust_info_tick reads their texts instead. Only the
        // caption takes several lines.
        adj.info_field[f] = orv_gui_add_textarea(ctx, adj.window, multi ? 1 : 0, fields[f].size, nullptr, app, 0, 0,
                                                 100 * s, (multi ? 60 : 22) * s);
        if (adj.info_field[f] < 0)
            break;
        orv_gui_textarea_set_placeholder(ctx, adj.info_field[f], fields[f].placeholder);
        orv_gui_set_widget_tooltip(ctx, adj.info_field[f], fields[f].tooltip);
    }
    // A missing label is folded into the last field's id, so the test below and ready() both catch
    // it.
    for (int i = 0; i < 14; i++)
        if (adj.exif_label[i] < 0)
            adj.info_field[F_COUNT - 1] = -1;
    if (adj.all_tags < 0 || adj.info_field[F_COUNT - 1] < 0) {
        orv_log(LOG_ERR, "cannot create the metadata fields");
        return -1;
    }
    orv_gui_textarea_set_suggest(ctx, adj.info_field[F_KEYWORDS], keyword_suggestions, ",", app);
    taken_shown[0] = 0;
    memset(lines_whole, 0, sizeof lines_whole);
    return 0;
}

float adjust_info_layout(APP_STATE *app, float offset)
{
    const float s = adj_scale(app);
    const float M = 8 * s, G = 4 * s, R = 22 * s, L = 18 * s;
    // The width left after both margins and 14 more, never under 1. A panel 300 wide at scale 1
    // gives 300 - 16 - 14 = 270.
    const float CW = fmaxf(1, adj.panel_rect[2] - 2 * M - 14);
    for (int i = 0; i < 14; i++) {
        adj_place(app, SEC_INFO, adj.exif_label[i], M, offset, CW, L);
        // Cut after placing, because show_line fits the text to the label's present width.
        if (adj.exif_label[i] >= 0)
            show_line(app, i);
        offset += L;
    }
    offset += 2 * G;
    adj_place(app, SEC_INFO, adj.all_tags, M, offset, fminf(CW, 90 * s), R);
    offset += R + G;
    // The order on screen, which differs from the enum: the time taken comes first. Each field
    // must be listed once, or it would not be placed.
    static const int order[F_COUNT] = {F_TAKEN, F_TITLE,   F_CAPTION, F_KEYWORDS, F_PLACE,
                                       F_CITY,  F_STATE,   F_COUNTRY, F_CREATOR,  F_RIGHTS};
    for (int f : order) {
        const float h = f == F_CAPTION ? 60 * s : R;
        adj_place(app, SEC_INFO, adj.info_field[f], M, offset, CW, h);
        offset += h + G;
    }
    // At scale 1 the section adds 584: 252 for the lines, 8 of gap, 26 for the button, 64 for the
    // caption and 26 for each of the nine other fields.
    return offset;
}

void adjust_info_sync(APP_STATE *app)
{
    if (!ready(app))
        return;
    ORV_GUI_CTX *ctx = app->gui;
    const int was = adj.syncing;
    // adjust_info_tick does nothing while this is set, so it cannot read half filled fields back
    // into the photograph.
    adj.syncing = 1;
    const std::string key = photo_key();
    const bool same = key == settled_for;
    // A field typed into since it settled keeps its text for the tick; an
    // unchanged text is not set again, which would move the caret.
    auto put = [&](int f, const char *text) {
        const char *now = orv_gui_textarea_get_text(ctx, adj.info_field[f]);
        // If "Par" was settled and the field now holds "Paris", the typed text stays and settled
        // keeps "Par", so the field still counts as changed. For another photograph the new text
        // replaces it.
        if (same && now && settled[f] != now)
            return;
        if (!now || strcmp(now, text) != 0)
            orv_gui_textarea_set_text(ctx, adj.info_field[f], text);
        settled[f] = text;
    };
    const METADATA *meta = ui_develop_metadata();
    for (int f = 0; f < F_COUNT; f++) {
        // The const is cast away only to share text_of with the tick; nothing is written through
        // it here.
        char *text = meta ? text_of((METADATA *)meta, f) : nullptr;
        if (f != F_KEYWORDS && f != F_TAKEN)
            put(f, text ? text : "");
    }
    char keywords[2079] = "";
    if (meta)
        metadata_keyword_list(meta, keywords, sizeof keywords);
    put(F_KEYWORDS, keywords);
    const RAW_IMAGE *raw = ui_develop_raw();
    const int64_t camera = raw ? raw->timestamp : 0;
    char taken[32];
    local_time(meta ? metadata_capture_time(meta, camera) : camera, taken, sizeof taken);
    const char *now = orv_gui_textarea_get_text(ctx, adj.info_field[F_TAKEN]);
    // Tested as in put, and before put updates settled: when a typed time is kept, taken_shown
    // must stay too, or the tick would no longer see a difference and would drop the edit.
    if (!(same && now && settled[F_TAKEN] != now))
        snprintf(taken_shown, sizeof taken_shown, "%s", taken);
    put(F_TAKEN, taken);
    // Set only now, since every put above compares against the photograph filled before.
    settled_for = key;
    adj.syncing = was;
    refresh_exif(app);
}

void adjust_info_tick(APP_STATE *app)
{
    const METADATA *meta = ui_develop_metadata();
    if (!ready(app) || !meta || adj.syncing)
        return;
    ORV_GUI_CTX *ctx = app->gui;
    // The edits go into a copy, so it can be compared with the current metadata and handed over
    // whole.
    METADATA copy = *meta;
    for (int f = 0; f < F_COUNT; f++) {
        char *text = text_of(&copy, f);
        const char *typed = orv_gui_textarea_get_text(ctx, adj.info_field[f]);
        if (text)
            snprintf(text, size_of(f), "%s", typed ? typed : "");
    }
    const char *keywords = orv_gui_textarea_get_text(ctx, adj.info_field[F_KEYWORDS]);
    metadata_set_keyword_list(&copy, keywords ? keywords : "");
    const char *taken = orv_gui_textarea_get_text(ctx, adj.info_field[F_TAKEN]);
    const RAW_IMAGE *raw = ui_develop_raw();
    bool retimed = false;
    // Time is handled only when its text has changed and there is a raw, whose own timestamp both
    // calls below need.
    if (taken && strcmp(taken, taken_shown) != 0 && raw && ui_develop_params()) {
        int64_t when = 0;
        // An emptied field passes 0 to drop the correction. taken_shown is emptied as well, so the
        // next tick does not do this again.
        if (!taken[0]) {
            metadata_set_capture_time(&copy, raw->timestamp, 0);
            taken_shown[0] = 0;
            retimed = true;
        } else if (metadata_time_from_local(taken, &when) == 0) {
            // A text that cannot be read as a time leaves the copy and taken_shown as they were,
            // so the stored time stays in force.
            metadata_set_capture_time(&copy, raw->timestamp, when);
            snprintf(taken_shown, sizeof taken_shown, "%s", taken);
            retimed = true;
        }
    }
    // Recorded before the metadata is handed over, so a sync that follows finds the fields settled
    // and may fill them from the photograph again.
    for (int f = 0; f < F_COUNT; f++) {
        const char *typed = orv_gui_textarea_get_text(ctx, adj.info_field[f]);
        settled[f] = typed ? typed : "";
    }
    settled_for = photo_key();
    // Ticks that change nothing stop here, without setting the metadata again.
    if (!metadata_equal(&copy, meta))
        ui_develop_set_metadata(app, &copy);
    // The camera's time row changes its wording when a correction is set or dropped.
    if (retimed)
        refresh_exif(app);
}

int adjust_info_button(APP_STATE *app, int widget)
{
    // A return of 1 means the press was this section's. The negative test keeps an id of -1 from
    // matching a button that was never made.
    if (widget < 0 || widget != adj.all_tags || !app)
        return 0;
    ui_meta_open_path(app, ui_develop_path());
    return 1;
}

extern "C" int ui_adjust_keyword_widget(void)
{
    return adj.built ? adj.info_field[F_KEYWORDS] : -1;
}

/* The thumbnail grid: cell geometry and drawing, the size strip under the
   grid, the requests for thumbnails and metadata and the taking of their
   results, and the marking of thumbnails that no longer match their edit. */
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include <allegro5/allegro_primitives.h>

#include "platform/vrel_platform.h"
#include "cache/thumb_cache.h"
#include "orv_gui_grid.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_palette.h"
#include "ui/ui_tasks.h"
#include "ui/ui_browser_private.h"

namespace {

// Set by whichever thread wrote a sidecar, read by the idle tick.
std::atomic<int> sidecars_changed{0};

// Indexed by the label number. Row 0 stands for "no label" and is not drawn, as draw_grid_cell
// accepts 1 to 5.
const unsigned char LABEL_RGB[6][3] = {{0, 0, 0}, {200, 60, 60}, {210, 180, 60}, {80, 180, 90}, {70, 130, 210},
                                       {150, 90, 200}};

const char SIZE_TIP[] = "Thumbnail size, as a share of the size thumbnails are made at (Settings). Ctrl and the "
                        "wheel over the grid change it too. Double click for the default";
const char GRID_TIP[] = "1 to 5 rate, 0 clears, 6 to 9 and minus label, P picks, X rejects, Enter opens";

ALLEGRO_COLOR slot(int n)
{
    return theme_current()->colors[n];
}

/* Cell width: the thumbnail edge scaled by the grid size. */
float cell_width(APP_STATE *state)
{
    // A thumbnail edge of 512 at a size of 35 percent and a scale of 1 gives 179.2 pixels, and
    // 358.4 at a scale of 2. Missing or nonpositive settings fall back to 180 design pixels, and
    // the width never drops below 1.
    float s = browser_scale(state);
    int edge = state ? state->settings.thumb_edge : 0;
    int size = state ? state->settings.grid_size : 0;
    float w = (edge < 1 || size < 1) ? 180.0f * s : (float)edge * (float)size / 100.0f * s;
    return w < 1.0f ? 1.0f : w;
}

int clamp_size(int percent)
{
    return percent < 10 ? 10 : percent > 100 ? 100 : percent;
}

void draw_text(ALLEGRO_FONT *font, ALLEGRO_COLOR c, float x, float y, int flags, const char *text)
{
    if (font)
        al_draw_text(font, c, x, y, flags, text);
}

// Called by al_do_multiline_text once per wrapped line. Returning true lets it go on to the next,
// so the counter ends as the number of lines.
bool count_line(int line, const char *text, int size, void *lines)
{
    (void)line, (void)text, (void)size;
    ++*(int *)lines;
    return true;
}

/* The caption's capture time, shorter forms tried in turn while it does not fit. */
void capture_caption(ALLEGRO_FONT *font, const CATALOG_ENTRY *e, float room, char *out, size_t size)
{
    struct tm tm;
    time_t t = (time_t)e->captured;
    // A capture time of 0 means the date is unknown, and a time that can't be converted is treated
    // the same.
    if (e->captured == 0 || vrel_platform_localtime(&t, &tm) != 0) {
        snprintf(out, size, "no date");
        return;
    }
    char date[32], clock[32];
    strftime(date, sizeof date, "%Y-%m-%d", &tm);
    strftime(clock, sizeof clock, "%H:%M:%S", &tm);
    // The forms tried are "2024-05-03 14:07:09.042", then the same without milliseconds, then
    // "14:07:09.042", then "14:07:09". The last is not measured, because draw_grid_cell shortens
    // whatever is still too wide. The font must not be null.
    snprintf(out, size, "%s %s.%03d", date, clock, e->captured_ms);
    if (al_get_text_width(font, out) <= room)
        return;
    snprintf(out, size, "%s %s", date, clock);
    if (al_get_text_width(font, out) <= room)
        return;
    snprintf(out, size, "%s.%03d", clock, e->captured_ms);
    if (al_get_text_width(font, out) <= room)
        return;
    snprintf(out, size, "%s", clock);
}

// Draws one cell: a square picture area as wide as the cell, and under it a strip with caption,
// stars, label, flag and stack size. The strip's offsets rely on the 34 design pixels that
// browser_apply_cell_size adds to the height.
void draw_grid_cell(int grid, size_t index, void *user, float x, float y, float w, float h)
{
    (void)grid;
    // The grid's item count and the list may differ for a moment, so an index past the end draws
    // nothing.
    if (index >= br.count)
        return;
    APP_STATE *state = (APP_STATE *)user;
    float s = state ? browser_scale(state) : 1.0f;
    ALLEGRO_FONT *font = state ? state->font : nullptr;
    const BROWSER_ITEM *it = &br.items[index];
    bool is_cursor = index == br.cursor;

    // With nothing chosen the cursor's cell is filled as if it were the selection. Once files are
    // chosen, the fill marks those and the cursor gets an outline, so the two can be told apart.
    if (it->chosen || (is_cursor && !br.chosen_count))
        al_draw_filled_rectangle(x - 3 * s, y - 3 * s, x + w + 3 * s, y + h + 3 * s, slot(4));
    if (is_cursor && br.chosen_count)
        al_draw_rectangle(x - 5 * s, y - 5 * s, x + w + 5 * s, y + h + 5 * s, slot(5), 2 * s);

    float sq = w;
    al_draw_filled_rectangle(x, y, x + w, y + sq, slot(2));
    if (it->bitmap) {
        float bw = (float)al_get_bitmap_width(it->bitmap), bh = (float)al_get_bitmap_height(it->bitmap);
        // The longer side is scaled to the cell and the shorter one follows. A 300 by 200 picture
        // in a cell 150 wide is drawn 150 by 100, with 25 pixels free above and below.
        float k = w / (bw > bh ? bw : bh);
        float dw = bw * k, dh = bh * k;
        // A missing file's last picture, faded behind the word.
        const float fade = it->missing ? 0.3f : 1.0f;
        // Colour and alpha are faded alike because Allegro's default blender expects premultiplied
        // alpha. Fading the alpha alone would leave the picture too bright.
        al_draw_tinted_scaled_bitmap(it->bitmap, al_map_rgba_f(fade, fade, fade, fade), 0, 0, bw, bh,
                                     x + (w - dw) / 2, y + (sq - dh) / 2, dw, dh, 0);
    }
    if (it->missing) {
        if (font) {
            float fh = (float)al_get_font_line_height(font);
            draw_text(font, al_map_rgb(230, 110, 110), x + w / 2, y + sq / 2 - 6 * s - fh / 2, ALLEGRO_ALIGN_CENTRE,
                      "missing");
        }
    } else if (!it->bitmap && font) {
        float fh = (float)al_get_font_line_height(font);
        draw_text(font, slot(6), x + w / 2, y + sq / 2 - 6 * s - fh / 2, ALLEGRO_ALIGN_CENTRE,
                  it->failed ? "no preview" : "...");
    }
    float base = y + sq;
    al_draw_filled_rectangle(x, base, x + w, y + h, slot(1));

    // Narrower cells leave the caption out, but the stars and marks below are still drawn.
    if (font && w >= 128 * s) {
        // The name buffer lets each byte grow to three when the name is mended.
        char caption[192];
        // The font stops at the first byte that is not UTF-8: a Latin-1 name
        // would show cut, or not at all.
        char name[3 * sizeof it->entry.name];
        orv_str_utf8_mend(name, sizeof name, it->entry.name);
        // The time must end before the flag letter. Text starts at 4 and may run for w - 34, so it
        // stops at w - 30, where the P or X is drawn.
        if (br.caption_time)
            capture_caption(font, &it->entry, w - 8 * s - 26 * s, caption, sizeof caption);
        else if (it->entry.version <= 0)
            snprintf(caption, sizeof caption, "%.*s", orv_str_utf8_cut(name, 127), name);
        else
            snprintf(caption, sizeof caption, "%.*s (copy %d)", orv_str_utf8_cut(name, 100), name,
                     it->entry.version);
        // Cut at the cell's edge rather than written over the next cell.
        char fitted[192];
        // If shortening fails, the whole caption is drawn rather than none.
        if (orv_gui_text_shorten(font, caption, 0, fitted, sizeof fitted, w - 8 * s) < 0)
            snprintf(fitted, sizeof fitted, "%s", caption);
        draw_text(font, slot(5), x + 4 * s, base + 4 * s, 0, fitted);
    }

    // Five stars at 11 design pixels need 55. In a cell 30 wide at scale 1 only 22 are free, so
    // the spacing becomes 4.4 and the radius 1.76. In wide cells the radius stops at 3.15.
    float spacing = 11 * s;
    if (5 * spacing > w - 8 * s)
        spacing = (w - 8 * s) / 5;
    float radius = 0.4f * spacing < 3.15f * s ? 0.4f * spacing : 3.15f * s;
    ALLEGRO_COLOR lit = al_map_rgb(235, 200, 90), unlit = al_map_rgb(70, 70, 76);
    for (int i = 0; i < 5; i++)
        al_draw_filled_circle(x + 4 * s + spacing * (i + 0.5f), base + 22 * s, radius,
                              i < it->entry.rating ? lit : unlit);

    int label = it->entry.label;
    // The range check also keeps the index inside LABEL_RGB.
    if (label >= 1 && label <= 5)
        al_draw_filled_rectangle(x + w - 16 * s, base + 17 * s, x + w - 4 * s, base + 27 * s,
                                 al_map_rgb(LABEL_RGB[label][0], LABEL_RGB[label][1], LABEL_RGB[label][2]));
    if (font && it->entry.flag == 1)
        draw_text(font, al_map_rgb(120, 220, 130), x + w - 30 * s, base + 4 * s, 0, "P");
    else if (font && it->entry.flag == -1)
        draw_text(font, al_map_rgb(230, 110, 110), x + w - 30 * s, base + 4 * s, 0, "X");
    // A stack of four shows as "[4]" while collapsed and as "4" while open. A single file shows no
    // number.
    if (font && it->stack_size > 1) {
        char text[24];
        snprintf(text, sizeof text, it->stack_collapsed ? "[%d]" : "%d", it->stack_size);
        draw_text(font, slot(4), x + w - 64 * s, base + 17 * s, 0, text);
    }
}

void draw_grid_background(int grid, void *user, float x, float y, float w, float h)
{
    (void)grid;
    APP_STATE *state = (APP_STATE *)user;
    al_draw_filled_rectangle(x, y, x + w, y + h, slot(0));
    ALLEGRO_FONT *font = state ? state->font : nullptr;
    if (br.count || !font)
        return;
    // A grid narrowed to a strip wraps its message rather than spilling over
    // the panes beside it.
    const char *text = browser_empty_text();
    const float room = w - 16 * browser_scale(state), line = al_get_font_line_height(font);
    int lines = 0;
    // The lines are counted first, since the block's height is needed to centre it. Three lines of
    // 20 pixels in a height of 200 start 70 from the top.
    al_do_multiline_text(font, room, text, count_line, &lines);
    al_draw_multiline_text(font, slot(5), x + w / 2, y + (h - lines * line) / 2, room, line, ALLEGRO_ALIGN_CENTRE,
                           text);
}

// Requests thumbnails for the cells in view, with `end` one past the last. The finished pictures
// come back through browser_take_thumb_result.
void grid_visible_range(int grid, size_t first, size_t end, void *user)
{
    (void)grid;
    APP_STATE *state = (APP_STATE *)user;
    int edge = ui_browser_thumb_edge(state);
    for (size_t i = first; i < end && i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        // An item is skipped if its picture is current, a request was already made or its file is
        // missing. A failed one keeps `asked` set, so it is not requested again until
        // browser_mark_stale or ui_browser_reload_thumbs clears that.
        if ((it->bitmap && !it->stale) || it->asked || it->missing)
            continue;
        it->asked = 1;
        // The key of the present edit is stored before the job is submitted. The result's own key
        // is compared with it, to tell whether the picture still fits.
        it->edit_key = thumb_cache_edit_key_version(it->entry.path, it->entry.version);
        jobs_submit_thumb(it->entry.id, it->entry.path, it->entry.version, it->entry.mtime, it->entry.size, edge);
    }
}

/* The one path every size change takes. */
void apply_grid_size(APP_STATE *state, int percent)
{
    // The value is clamped before it is stored, and the slider is set from the stored value, so
    // setting, slider and cells agree whether the change came from the wheel, the slider or a
    // caller.
    state->settings.grid_size = clamp_size(percent);
    app_state_settings_changed(state);
    orv_gui_slider_set_value(br.ctx, br.size_slider, state->settings.grid_size);
    browser_apply_cell_size(state);
    // Another cell size moves the rows, so the view is scrolled back to the cursor's cell.
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    orv_gui_mark_dirty(br.ctx);
}

// Each wheel step with Ctrl changes the size by 5 percent, so a delta of -2 takes 35 to 25.
// Returns 1 when it used the wheel and 0 when it did not.
int grid_wheel(int grid, int delta, int modifiers, void *user)
{
    (void)grid;
    APP_STATE *state = (APP_STATE *)user;
    if (!state || !(modifiers & ALLEGRO_KEYMOD_CTRL) || delta == 0)
        return 0;
    apply_grid_size(state, state->settings.grid_size + 5 * delta);
    return 1;
}

void on_size_slider(int widget, double value, void *user)
{
    (void)widget;
    if (user)
        apply_grid_size((APP_STATE *)user, (int)lround(value));
}

/* Places (when `place`) and measures the size strip; its height. */
float layout_size_strip(APP_STATE *state, int place, float x, float y, float w)
{
    // The label and slider share one row if at least 72 design pixels remain for the slider, else
    // the slider moves to a second row. At scale 1, with a label of 40 and a value text of 40, a
    // width of 160 leaves 62 and takes two rows, 60 high. A width of 300 leaves 202, capped to
    // 192, in one row.
    float s = browser_scale(state);
    float p = 6 * s, r = 30 * s;
    float label_w = 0, label_h = 0;
    orv_gui_label_fits(br.ctx, br.size_label, &label_w, &label_h);
    if (label_w <= 0)
        label_w = 128 * s;
    float v = orv_gui_slider_value_width(br.ctx, br.size_slider);
    float room = (x + w - p - v) - (x + p + label_w + p);
    if (room > 192 * s)
        room = 192 * s;
    float row_y = y + 3 * s;
    if (room < 72 * s) {
        if (place) {
            float sw = x + w - p - v - (x + p);
            orv_gui_widget_set_rect(br.ctx, br.size_label, x + p, row_y, label_w, r - p);
            orv_gui_widget_set_rect(br.ctx, br.size_slider, x + p, row_y + r, sw < 1 ? 1 : sw, r - p);
        }
        return 2 * r;
    }
    if (place) {
        orv_gui_widget_set_rect(br.ctx, br.size_label, x + p, row_y, label_w, r - p);
        orv_gui_widget_set_rect(br.ctx, br.size_slider, x + p + label_w + p, row_y, room, r - p);
    }
    return r;
}

// The strip is shown only if the grid is visible and ui_browser_set_grid_rect found it high
// enough. Both of those flags change separately, so each setter calls this afterwards.
void on_strip_visibility(void)
{
    int on = br.grid_shown && br.strip_shown;
    orv_gui_set_widget_visible(br.ctx, br.size_label, on);
    orv_gui_set_widget_visible(br.ctx, br.size_slider, on);
}

/* Float rectangle of the grid kept for the strip's measure at visibility changes. */
float grid_x, grid_y, grid_w, grid_h;

} // namespace

// True only for an open folder in the "This folder" scope with no items shown and none hidden. In
// any other scope an empty grid can't be blamed on the folder.
bool browser_folder_is_empty(void)
{
    // With nothing hidden in the open folder, no filter is to blame.
    return br.folder[0] && br.count == 0 && br.hidden == 0 &&
           orv_gui_combobox_get_selected(br.ctx, br.scope_combo) <= 0;
}

const char *browser_empty_text(void)
{
    if (!br.folder[0])
        return "Open a folder to start";
    if (browser_folder_is_empty())
        return "This folder has no photographs";
    return "Nothing here matches the filter";
}

// The cell is a square for the picture plus 34 design pixels for the strip below it. This has to
// run again whenever the size setting or the scale changes.
void browser_apply_cell_size(APP_STATE *state)
{
    float s = browser_scale(state);
    float w = cell_width(state);
    orv_gui_grid_set_cell_size(br.ctx, br.grid, w, w + 34 * s, 8 * s);
}

// Makes the label and slider without placing them; ui_browser_set_grid_rect does that. Returns -1
// if either could not be made. The stored size is clamped, so a setting outside 10 to 100 still
// gives a valid slider.
int browser_build_size_strip(APP_STATE *state)
{
    float s = browser_scale(state);
    br.caption_time = state->settings.grid_caption ? 1 : 0;
    br.size_label = orv_gui_add_label(br.ctx, br.window, "Size", 0, 0, 0, 128 * s, 24 * s);
    br.size_slider = orv_gui_add_slider(br.ctx, br.window, 0, on_size_slider, state, 0, 0, 72 * s, 24 * s, 10, 100,
                                        clamp_size(state->settings.grid_size));
    if (br.size_label < 0 || br.size_slider < 0)
        return -1;
    orv_gui_slider_set_step(br.ctx, br.size_slider, 1);
    orv_gui_slider_set_default(br.ctx, br.size_slider, 35);
    orv_gui_slider_set_value_format(br.ctx, br.size_slider, "%.0f %%");
    orv_gui_slider_set_value_visible(br.ctx, br.size_slider, 1);
    orv_gui_set_widget_tooltip(br.ctx, br.size_slider, SIZE_TIP);
    return 0;
}

int browser_build_grid(APP_STATE *state)
{
    ORV_GUI_GRID_CALLBACKS cb = {draw_grid_cell, draw_grid_background, grid_visible_range, nullptr, grid_wheel};
    // The click handling is added to the callbacks before the grid is created with them.
    browser_attach_click(&cb);
    br.grid = orv_gui_grid_new(br.ctx, br.window, &cb, state);
    if (br.grid < 0)
        return -1;
    browser_apply_cell_size(state);
    orv_gui_set_widget_tooltip(br.ctx, br.grid, GRID_TIP);
    return 0;
}

// Forgets which files were asked for metadata, so browser_queue_index may submit them again.
// Calling it without a table does no harm.
void browser_drop_index_table(void)
{
    if (br.index_asked)
        destroy_ht(&br.index_asked);
    br.index_asked = nullptr;
}

// Submits a metadata job for a file at most once per job generation. Files already indexed are
// skipped, and so are all files if the table can't be made.
void browser_queue_index(APP_STATE *state, const CATALOG_ENTRY *entry)
{
    if (!state || !entry || entry->indexed)
        return;
    uint32_t generation = jobs_generation();
    // After a generation change the older results are ignored by browser_take_thumb_result, so ids
    // noted under the old generation must not block new requests.
    if (!br.index_asked || br.index_generation != generation) {
        browser_drop_index_table();
        br.index_asked = new_ht(4096);
        br.index_generation = generation;
        if (!br.index_asked)
            return;
    }
    char key[32];
    snprintf(key, sizeof key, "%lld", (long long)entry->id);
    int64_t seen = 0;
    if (ht_get_int(br.index_asked, key, &seen) == 1)
        return;
    // The id is noted only after the job was accepted, so a refused one is tried again on the next
    // call.
    if (jobs_submit_index(state->catalog, entry->id, entry->path) == 0)
        ht_put_int(br.index_asked, key, 1);
}

// May run on a worker thread, so it touches nothing but the atomic flag. The items are looked at
// later, in browser_mark_stale.
void browser_on_sidecar_changed(const char *photo_path, void *user)
{
    (void)photo_path;
    (void)user;
    sidecars_changed = 1;
}

// Looks at the flag without clearing it; browser_mark_stale is what clears it.
int browser_sidecars_changed(void)
{
    return sidecars_changed.load();
}

void browser_mark_stale(APP_STATE *state)
{
    // The flag is cleared before the keys are read. A sidecar written during the loop sets it
    // again, so that change is picked up by the next call instead of being lost.
    if (!sidecars_changed.exchange(0))
        return;
    int changed = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        // An item with no picture and no request has no key to compare yet, and gets one when it
        // scrolls into view.
        if (!it->bitmap && !it->asked)
            continue;
        int64_t key = thumb_cache_edit_key_version(it->entry.path, it->entry.version);
        if (key == it->edit_key)
            continue;
        // Clearing `asked` lets grid_visible_range request the item again. The old picture stays
        // on show until the new one arrives, and storing the new key makes results still under way
        // for the old edit be turned away.
        it->asked = it->failed = 0;
        it->stale = 1;
        it->edit_key = key;
        changed++;
    }
    if (changed) {
        orv_log(LOG_DEBUG, "thumbnails: %d frame(s) want a new one", changed);
        orv_gui_mark_dirty(br.ctx);
    }
    (void)state;
}

// Takes one finished job into the list: a picture for a thumbnail job, a fresh catalog row for a
// metadata job. Results of an earlier generation are dropped. A bitmap that is not taken stays in
// the result.
void browser_take_thumb_result(APP_STATE *state, JOB_RESULT *result)
{
    if (result->generation != jobs_generation())
        return;
    BROWSER_ITEM *it = nullptr;
    for (uint64_t i = 0; i < br.count && !it; i++)
        if (br.items[i].entry.id == result->file_id)
            it = &br.items[i];
    // The file is not among the items shown, but its new metadata is still noted.
    if (!it) {
        if (result->kind == JOB_INDEX && result->ok)
            br.metadata_arrived = 1;
        return;
    }
    if (result->kind == JOB_THUMB && result->edit_key != it->edit_key) {
        // Made for another edit: a worker may finish an older request after
        // a newer one, and its picture would then stand for the edit undone.
        int64_t now = thumb_cache_edit_key_version(it->entry.path, it->entry.version);
        // Say the item waits for edit B and a late result for edit A arrives: B is current, so A
        // is dropped and the item keeps waiting. If the sidecar has moved on to C, the item is
        // marked for a new request. A result that matches the current edit is accepted even if the
        // item's key lagged behind.
        if (result->edit_key != now) {
            if (now != it->edit_key) {
                it->asked = it->failed = 0;
                it->stale = 1;
                it->edit_key = now;
                orv_gui_mark_dirty(br.ctx);
            }
            return;
        }
        it->edit_key = now;
    }
    if (result->kind == JOB_THUMB) {
        if (result->bitmap) {
            // Made on a worker as a memory bitmap: the display's kind draws fast.
            al_convert_bitmap(result->bitmap);
            if (it->bitmap)
                al_destroy_bitmap(it->bitmap);
            it->bitmap = result->bitmap;
            // The item now owns the bitmap; the null tells the result's holder that it was taken.
            result->bitmap = nullptr;
            it->stale = 0;
        } else {
            // An older picture, if there is one, stays in place.
            it->failed = 1;
        }
    } else if (result->kind == JOB_INDEX && result->ok) {
        CATALOG_ENTRY fresh;
        if (state->catalog && catalog_get(state->catalog, it->entry.id, &fresh) == CATALOG_OK) {
            // The query placed an unread file among the undated ones.
            if (fresh.captured != it->entry.captured || fresh.captured_ms != it->entry.captured_ms)
                br.resort_pending |= RESORT_LEARNED;
            it->entry = fresh;
        }
        br.metadata_arrived = 1;
    }
    browser_compose_status(state);
    orv_gui_mark_dirty(br.ctx);
}

extern "C" void ui_browser_set_grid_rect(APP_STATE *state, float x, float y, float w, float h)
{
    if (!state || !br.built)
        return;
    grid_x = x, grid_y = y, grid_w = w, grid_h = h;
    // The strip is measured first without being placed, because its height decides whether it is
    // shown and how much is left for the grid. A strip of 30 needs a total height above 60, one of
    // two rows above 120.
    float strip = layout_size_strip(state, 0, x, y, w);
    br.strip_shown = h > 2 * strip;
    float gh = br.strip_shown ? h - strip : h;
    if (br.strip_shown)
        layout_size_strip(state, 1, x, y + gh, w);
    on_strip_visibility();
    browser_apply_cell_size(state);
    orv_gui_grid_set_rect(br.ctx, br.grid, x, y, w, gh, 12 * browser_scale(state));
}

// The least width at which the strip still works in its two-row form: the wider of the label and
// the slider with its value, plus a margin of 6 on each side. A label of 40 and a value of 40 give
// 112 + 12 = 124 at scale 1.
extern "C" float ui_browser_min_width(APP_STATE *state)
{
    if (!br.built)
        return 0;
    float s = browser_scale(state);
    float label_w = 0, label_h = 0;
    orv_gui_label_fits(br.ctx, br.size_label, &label_w, &label_h);
    if (label_w < 0)
        label_w = 0;
    float slider = orv_gui_slider_value_width(br.ctx, br.size_slider) + 72 * s;
    return (label_w > slider ? label_w : slider) + 12 * s;
}

extern "C" void ui_browser_set_grid_size(APP_STATE *state, int percent)
{
    if (state && br.built)
        apply_grid_size(state, percent);
}

extern "C" void ui_browser_set_grid_visible(APP_STATE *state, int visible)
{
    if (!state || !br.built)
        return;
    br.grid_shown = visible ? 1 : 0;
    orv_gui_grid_set_visible(br.ctx, br.grid, br.grid_shown);
    on_strip_visibility();
}

// Switches the captions between name and capture time. The settings are written only if the value
// really changed.
extern "C" void ui_browser_set_caption(APP_STATE *state, int on)
{
    if (!state || !br.built)
        return;
    br.caption_time = on ? 1 : 0;
    if (state->settings.grid_caption != br.caption_time) {
        state->settings.grid_caption = br.caption_time;
        app_settings_save(&state->settings);
    }
    orv_gui_mark_dirty(br.ctx);
}

// Marks the thumbnails to be made again whether or not their edit changed, and returns how many.
// Items with no picture and no request are not counted, as they will be requested anyway. The
// present pictures stay visible meanwhile.
extern "C" int ui_browser_reload_thumbs(APP_STATE *state)
{
    if (!state || !br.built)
        return 0;
    int n = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        if (!it->bitmap && !it->asked)
            continue;
        it->asked = it->failed = 0;
        it->stale = 1;
        n++;
    }
    orv_gui_mark_dirty(br.ctx);
    return n;
}

// Gives the mean of red, green and blue over the thumbnail, from 0 for black to 1 for white; a
// pure red picture gives one third. Returns 0 without setting it when there is no picture or it
// doesn't match the current edit.
extern "C" int ui_browser_thumb_brightness(uint64_t index, double *brightness)
{
    if (!br.built || index >= br.count || !brightness)
        return 0;
    BROWSER_ITEM *it = &br.items[index];
    // The key is worked out afresh because a sidecar may have changed since browser_mark_stale
    // last ran.
    if (!it->bitmap || it->stale ||
        thumb_cache_edit_key_version(it->entry.path, it->entry.version) != it->edit_key)
        return 0;
    int w = al_get_bitmap_width(it->bitmap), h = al_get_bitmap_height(it->bitmap);
    if (w <= 0 || h <= 0)
        return 0;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(it->bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    if (!lr)
        return 0;
    uint64_t sum = 0;
    for (int y = 0; y < h; y++) {
        // The pitch can be negative in Allegro, so the row offset is computed with a signed type.
        const unsigned char *row = (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        for (int x = 0; x < w; x++)
            sum += (uint64_t)row[4 * x] + row[4 * x + 1] + row[4 * x + 2];
    }
    al_unlock_bitmap(it->bitmap);
    *brightness = (double)sum / ((double)w * h * 3 * 255);
    return 1;
}

extern "C" int ui_browser_thumb_edge(APP_STATE *state)
{
    // The edge requested from the thumbnail jobs grows with the interface scale: 512 at a scale of
    // 1.5 asks for 768.
    if (!state)
        return 512;
    return (int)((float)state->settings.thumb_edge * browser_scale(state));
}

extern "C" int ui_browser_columns(void)
{
    if (!br.built)
        return 0;
    int n = orv_gui_grid_columns(br.ctx, br.grid);
    // At least 1 once the browser is built, so 0 tells callers that it is not.
    return n < 1 ? 1 : n;
}

extern "C" int ui_browser_cell_centre(uint64_t index, float *x, float *y)
{
    if (!br.built || index >= br.count)
        return 0;
    float cx, cy, cw, ch;
    if (!orv_gui_grid_cell_rect(br.ctx, br.grid, (size_t)index, &cx, &cy, &cw, &ch))
        return 0;
    // Half the width is used downwards as well, which gives the middle of the square picture
    // rather than of the whole cell with its strip.
    float px = cx + cw / 2, py = cy + cw / 2;
    if (x)
        *x = px;
    if (y)
        *y = py;
    float gx, gy, gw, gh;
    if (!ui_browser_grid_rect(&gx, &gy, &gw, &gh))
        return 0;
    // The point is written even when it lies outside the view; the return value tells whether it
    // is within the grid's visible height.
    return py >= gy && py < gy + gh ? 1 : 0;
}

// Returns 0 for a grid without area, although the rectangle is then still written. Each pointer
// may be null.
extern "C" int ui_browser_grid_rect(float *x, float *y, float *w, float *h)
{
    if (!br.built)
        return 0;
    float gx = 0, gy = 0, gw = 0, gh = 0;
    if (!orv_gui_widget_screen_rect(br.ctx, br.grid, &gx, &gy, &gw, &gh))
        return 0;
    if (x)
        *x = gx;
    if (y)
        *y = gy;
    if (w)
        *w = gw;
    if (h)
        *h = gh;
    return gw > 0 && gh > 0 ? 1 : 0;
}

extern "C" int ui_browser_scrollbar_showing(void)
{
    return br.built ? orv_gui_grid_scrollbar_showing(br.ctx, br.grid) : 0;
}

extern "C" int ui_browser_scrollbar_widget(void)
{
    return br.built ? orv_gui_grid_scrollbar(br.ctx, br.grid) : -1;
}

extern "C" float ui_browser_scroll(void)
{
    return br.built ? orv_gui_grid_get_scroll(br.ctx, br.grid) : 0;
}

extern "C" int ui_browser_size_widget(void)
{
    return br.built ? br.size_slider : -1;
}

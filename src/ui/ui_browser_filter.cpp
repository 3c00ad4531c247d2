/* The filter bar above the grid: the scope, the rating, label, flag, camera
   and lens lists, the three range fields, the search field and "Clear"; and
   the catalog filter they make together. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "orv_gui_grid.h"
#include "orv_list.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_browser_private.h"

namespace {

// browser_read_filter_scope works from an item's place in this list, not from its words: places 1
// to 5 are lower bounds and places 6 to 10 are upper bounds. Moving or inserting an item changes
// what the others mean unless that code changes too.
const char *const RATING_ITEMS[] = {"Any rating",       "1 star and up",    "2 stars and up",  "3 stars and up",
                                    "4 stars and up",   "5 stars",          "No stars",        "1 star and less",
                                    "2 stars and less", "3 stars and less", "4 stars and less"};
// Past "Any label", an item's index minus 1 is the label number put into the filter: "No label"
// gives 0, Red gives 1, Purple gives 5. The colours stand in the same order as the rows of
// LABEL_RGB, which the grid draws from.
const char *const LABEL_ITEMS[] = {"Any label", "No label", "Red", "Yellow", "Green", "Blue", "Purple"};
// The index is turned into a catalog flag by the FLAGS table in browser_read_filter_scope, so both
// must keep the same order.
const char *const FLAG_ITEMS[] = {"Any flag", "Picked", "Rejected", "Unflagged"};

/* At most this many models or lenses besides the "Any" item. */
constexpr int LIST_MAX = 64;
/* Rows a scope over every folder or a collection shows at most. */
constexpr int SCOPE_LIMIT = 5000;

// Another scope can hold other cameras and lenses, so their lists are rebuilt first, with the
// earlier choices put back, and the grid is refreshed after that.
void on_scope(int widget, int index, void *user)
{
    (void)widget, (void)index;
    APP_STATE *state = (APP_STATE *)user;
    browser_fill_camera_filters(state);
    ui_browser_refresh(state);
}

void on_filter_choice(int widget, int index, void *user)
{
    (void)widget, (void)index;
    ui_browser_refresh((APP_STATE *)user);
}

void on_filter_text(int widget, const char *text, void *user)
{
    (void)widget, (void)text;
    ui_browser_refresh((APP_STATE *)user);
}

void on_clear_filters(int widget, void *user)
{
    (void)widget;
    browser_clear_filter_widgets();
    ui_browser_refresh((APP_STATE *)user);
}

// Makes an empty combobox whose width is given in design pixels and scaled here. Its position
// stays 0, 0 until ui_browser_set_filter_rect lays out the bar. The flag picks on_scope, which
// also rebuilds the camera and lens lists, instead of the plain refresh.
int add_combo(APP_STATE *state, float w, bool refreshes_cameras)
{
    float s = browser_scale(state);
    return orv_gui_add_combobox(br.ctx, br.window, refreshes_cameras ? on_scope : on_filter_choice, state, 0, 0, w * s,
                                24 * s);
}

// Makes a text field that refreshes the grid through on_filter_text. A negative id is handed back
// as it is, without a hint or tooltip, and browser_build_filter_bar checks it together with the
// others. The hint also matters for the layout, as field_width measures it.
int add_field(APP_STATE *state, float w, size_t max_len, const char *hint, const char *tip)
{
    float s = browser_scale(state);
    int id = orv_gui_add_textarea(br.ctx, br.window, 0, max_len, on_filter_text, state, 0, 0, w * s, 24 * s);
    if (id >= 0) {
        orv_gui_textarea_set_placeholder(br.ctx, id, hint);
        orv_gui_set_widget_tooltip(br.ctx, id, tip);
    }
    return id;
}

// Appends the items and selects the first, so the list starts on its "Any" entry. It does not
// clear the combobox, so it suits a new one.
void fill(int combo, const char *const *items, size_t n)
{
    for (size_t i = 0; i < n; i++)
        orv_gui_combobox_add_item(br.ctx, combo, items[i]);
    orv_gui_combobox_set_selected(br.ctx, combo, 0);
}

// A combobox with nothing selected reports a negative index. It counts as item 0 here, so callers
// read it as "no filter" or, for the scope, as "This folder".
int selected(int combo)
{
    int i = orv_gui_combobox_get_selected(br.ctx, combo);
    return i < 0 ? 0 : i;
}

/* The text of the selected item when it is not the "Any" one, else null. */
const char *chosen_text(int combo)
{
    int i = selected(combo);
    return i > 0 ? orv_gui_combobox_get_item_text(br.ctx, combo, i) : nullptr;
}

/* The first item from 1 on with that text is selected; else it is appended. */
void reselect_by_name(int combo, const char *text)
{
    int n = orv_gui_combobox_get_count(br.ctx, combo);
    for (int i = 1; i < n; i++) {
        const char *t = orv_gui_combobox_get_item_text(br.ctx, combo, i);
        if (t && strcmp(t, text) == 0) {
            orv_gui_combobox_set_selected(br.ctx, combo, i);
            return;
        }
    }
    // The rebuilt list may lack the name, for instance when no file in the new scope was taken
    // with that lens. Appending it keeps the filter in force and visible instead of dropping to
    // "Any".
    int i = orv_gui_combobox_add_item(br.ctx, combo, text);
    if (i >= 0)
        orv_gui_combobox_set_selected(br.ctx, combo, i);
}

/* Adds a text unless an item from 1 on already holds its first 127 bytes. */
void add_unique(int combo, const char *text)
{
    // A file whose metadata names no camera or lens adds no blank item.
    if (!text[0])
        return;
    // The count includes the "Any" item, so the list is full at 65 items, which is 64 names plus
    // that one.
    int n = orv_gui_combobox_get_count(br.ctx, combo);
    if (n > LIST_MAX)
        return;
    for (int i = 1; i < n; i++) {
        const char *t = orv_gui_combobox_get_item_text(br.ctx, combo, i);
        if (t && strncmp(t, text, 127) == 0)
            return;
    }
    orv_gui_combobox_add_item(br.ctx, combo, text);
}

} // namespace

// Creates the widgets, then fills the lists that have fixed items. Returns 0, or -1 when a widget
// could not be made. The camera and lens lists get just their "Any" item here, and
// browser_fill_camera_filters adds the names later, as it does nothing until the browser is built.
int browser_build_filter_bar(APP_STATE *state)
{
    br.scope_combo = add_combo(state, 110, true);
    br.rating_combo = add_combo(state, 128, false);
    br.label_combo = add_combo(state, 128, false);
    br.flag_combo = add_combo(state, 128, false);
    br.camera_combo = add_combo(state, 128, false);
    br.lens_combo = add_combo(state, 128, false);
    br.iso_text = add_field(state, 92, 32, "ISO 400-1600", "ISO range: a single value, or two separated by a dash");
    br.aperture_text = add_field(state, 92, 32, "f/2.8-8",
                                 "Aperture range as f numbers: a single value, or two separated by a dash");
    br.shutter_text = add_field(state, 92, 32, "sec 0.001-1",
                                "Shutter range in seconds: a single value, or two separated by a dash");
    br.search_text = add_field(state, 104, 127, "search",
                               "A word from the file name, the title, the caption or the keywords. Case does not "
                               "matter.");
    float s = browser_scale(state);
    br.clear_button = orv_gui_add_button(br.ctx, br.window, "Clear", 0, on_clear_filters, state, 0, 0, 70 * s, 24 * s);
    // The ids are checked together before an item or a tooltip is attached, so the calls below
    // work on valid widgets.
    for (int id : {br.scope_combo, br.rating_combo, br.label_combo, br.flag_combo, br.camera_combo, br.lens_combo,
                   br.iso_text, br.aperture_text, br.shutter_text, br.search_text, br.clear_button})
        if (id < 0)
            return -1;
    orv_gui_combobox_add_item(br.ctx, br.scope_combo, "This folder");
    orv_gui_combobox_add_item(br.ctx, br.scope_combo, "All folders");
    orv_gui_combobox_set_selected(br.ctx, br.scope_combo, 0);
    fill(br.rating_combo, RATING_ITEMS, sizeof RATING_ITEMS / sizeof *RATING_ITEMS);
    fill(br.label_combo, LABEL_ITEMS, sizeof LABEL_ITEMS / sizeof *LABEL_ITEMS);
    fill(br.flag_combo, FLAG_ITEMS, sizeof FLAG_ITEMS / sizeof *FLAG_ITEMS);
    orv_gui_combobox_add_item(br.ctx, br.camera_combo, "Any camera");
    orv_gui_combobox_set_selected(br.ctx, br.camera_combo, 0);
    orv_gui_combobox_add_item(br.ctx, br.lens_combo, "Any lens");
    orv_gui_combobox_set_selected(br.ctx, br.lens_combo, 0);
    orv_gui_set_widget_tooltip(br.ctx, br.scope_combo,
                               "Where the filters look: the folder you are in, every folder the catalog has seen, or "
                               "a collection, from the grid menu's Add to collection or Save filter as smart "
                               "collection");
    orv_gui_set_widget_tooltip(br.ctx, br.rating_combo, "Show only files with at least this many stars");
    orv_gui_set_widget_tooltip(br.ctx, br.label_combo, "Show only files carrying this colour label");
    orv_gui_set_widget_tooltip(br.ctx, br.flag_combo, "Show only picked, rejected or unflagged files");
    orv_gui_set_widget_tooltip(br.ctx, br.camera_combo, "Show only files from this camera");
    orv_gui_set_widget_tooltip(br.ctx, br.lens_combo, "Show only files taken with this lens");
    orv_gui_set_widget_tooltip(br.ctx, br.clear_button, "Clear every filter and show the whole folder");
    return 0;
}

// Puts the lists back to "Any" and empties the text fields. The scope is left alone, so clearing
// while a collection is shown stays in that collection. It does not refresh the grid itself;
// on_clear_filters does that afterwards.
void browser_clear_filter_widgets(void)
{
    for (int id : {br.rating_combo, br.label_combo, br.flag_combo, br.camera_combo, br.lens_combo})
        orv_gui_combobox_set_selected(br.ctx, id, 0);
    for (int id : {br.iso_text, br.aperture_text, br.shutter_text, br.search_text})
        orv_gui_textarea_set_text(br.ctx, id, "");
}

// Builds the catalog filter in layers: defaults, then folder and sort order, then the widgets if
// `with_widgets` is set, and last the chosen collection. The collection comes last because a smart
// rule fills just what the widgets left open. With `with_widgets` at 0 the result covers the whole
// scope, untouched by the bar.
void browser_read_filter_scope(APP_STATE *state, CATALOG_FILTER *f, int with_widgets)
{
    // Sets the "not set" values that the smart collection code below tests for, so it must come
    // before the other assignments.
    catalog_filter_defaults(f);
    f->folder_id = br.folder_id;
    f->sort = state->settings.grid_sort == 1 ? 1 : 0;
    f->group = state->settings.grid_group;
    f->descending = state->settings.grid_descending;
    int scope = selected(br.scope_combo);
    // "All folders" and the collections both drop the folder condition by setting the id to 0. As
    // such a scope can span the whole catalog, its row count is capped.
    if (scope > 0) {
        f->folder_id = 0;
        f->limit = SCOPE_LIMIT;
    }
    if (with_widgets) {
        int r = selected(br.rating_combo);
        // Item 3 gives a least rating of 3. Item 6, "No stars", gives a greatest rating of 0, and
        // item 10 gives 4. Item 0 leaves both bounds at their defaults.
        if (r >= 1 && r <= 5)
            f->min_rating = r;
        else if (r >= 6 && r <= 10)
            f->max_rating = r - 6;
        int l = selected(br.label_combo);
        if (l > 0)
            f->label = l - 1;
        // Indexed by the item: Picked is 1, Rejected is -1 and Unflagged is 0. As -1 is a real
        // flag, "any" needs a lower value, and the smart rule below tests for less than -1.
        static const int FLAGS[] = {-2, 1, -1, 0};
        int fl = selected(br.flag_combo);
        if (fl >= 1 && fl <= 3)
            f->flag = FLAGS[fl];
        if (const char *t = chosen_text(br.camera_combo))
            snprintf(f->model, sizeof f->model, "%s", t);
        if (const char *t = chosen_text(br.lens_combo))
            snprintf(f->lens, sizeof f->lens, "%s", t);
        // An empty or unreadable field gives 0 for both bounds, which the code below treats as not
        // set.
        ui_browser_parse_range(orv_gui_textarea_get_text(br.ctx, br.iso_text), &f->iso_min, &f->iso_max);
        ui_browser_parse_range(orv_gui_textarea_get_text(br.ctx, br.aperture_text), &f->aperture_min,
                               &f->aperture_max);
        ui_browser_parse_range(orv_gui_textarea_get_text(br.ctx, br.shutter_text), &f->shutter_min,
                               &f->shutter_max);
        const char *search = orv_gui_textarea_get_text(br.ctx, br.search_text);
        // The length is cut to at most 127 bytes at a character boundary, so that a multibyte
        // letter is not split.
        if (search && search[0])
            snprintf(f->text, sizeof f->text, "%.*s", orv_str_utf8_cut(search, 127), search);
    }
    // Items 0 and 1 are the fixed scopes, so item 2 is the first collection. The upper check
    // guards against a selection beyond the collections now loaded.
    if (scope < 2 || scope - 2 >= br.collection_count)
        return;
    const CATALOG_COLLECTION *c = &br.collections[scope - 2];
    // A plain collection is matched by its id, and the widgets' conditions still narrow it.
    if (!c->smart) {
        f->collection_id = c->id;
        return;
    }
    // A smart collection is a stored filter. Each condition is taken from it only where the bar
    // has none, so a choice in the bar replaces the rule's value: with a rule of 3 stars and up,
    // choosing "1 star and up" shows files from 1 star.
    CATALOG_FILTER rule;
    catalog_filter_from_text(c->rule, &rule);
    if (f->min_rating <= 0)
        f->min_rating = rule.min_rating;
    if (f->max_rating < 0)
        f->max_rating = rule.max_rating;
    if (f->label < 0)
        f->label = rule.label;
    if (f->flag < -1)
        f->flag = rule.flag;
    if (!f->model[0])
        memcpy(f->model, rule.model, sizeof f->model);
    if (!f->lens[0])
        memcpy(f->lens, rule.lens, sizeof f->lens);
    if (!f->text[0])
        memcpy(f->text, rule.text, sizeof f->text);
    // Each bound is merged by itself. With "400-" in the ISO field and a rule of 100 to 1600, the
    // lower bound stays 400 and the open upper bound becomes 1600.
    double *mine[] = {&f->iso_min, &f->iso_max, &f->aperture_min, &f->aperture_max, &f->shutter_min, &f->shutter_max};
    const double theirs[] = {rule.iso_min,      rule.iso_max,     rule.aperture_min,
                             rule.aperture_max, rule.shutter_min, rule.shutter_max};
    for (int i = 0; i < 6; i++)
        if (*mine[i] <= 0)
            *mine[i] = theirs[i];
    // The bar has no field for capture dates, so these bounds come from the rule.
    if (f->captured_min == 0)
        f->captured_min = rule.captured_min;
    if (f->captured_max == 0)
        f->captured_max = rule.captured_max;
}

// Reads "400" as 400 to 400, "400-1600" as both bounds, "400-" as 400 and 0, and "-1600" as 0 and
// 1600, where 0 means an open end. Returns 1 if a number was read, else 0. Both outputs are zeroed
// first, so they are defined on every return, and either pointer may be null.
extern "C" int ui_browser_parse_range(const char *text, double *from, double *to)
{
    double lo = 0, hi = 0;
    if (from)
        *from = 0;
    if (to)
        *to = 0;
    if (!text)
        return 0;
    while (*text == ' ' || *text == '\t')
        text++;
    if (!*text)
        return 0;
    bool got = false;
    const char *p = text;
    // A leading dash has to be caught before strtod, which would take "-1600" as a negative number
    // rather than as a range without a lower bound.
    if (*p != '-') {
        char *end;
        double v = strtod(p, &end);
        if (end != p) {
            got = true;
            p = end;
            while (*p == ' ' || *p == '\t')
                p++;
            // Without a dash after it the number is a single value and becomes both bounds. Other
            // text after it is ignored, so "400 iso" reads as 400.
            if (*p != '-') {
                if (from)
                    *from = v;
                if (to)
                    *to = v;
                return 1;
            }
            lo = v;
        }
    }
    // strtod skips leading blanks, so "400 - 1600" works too. If no number follows, the upper
    // bound stays 0.
    if (*p == '-') {
        p++;
        char *end;
        double v = strtod(p, &end);
        if (end != p) {
            hi = v;
            got = true;
        }
    }
    if (from)
        *from = lo;
    if (to)
        *to = hi;
    return got ? 1 : 0;
}

// Rebuilds the camera and lens lists from the files in the scope while keeping the user's choices.
// In the folder scope it also queues the rows for metadata reading, as their names are not known
// until then.
void browser_fill_camera_filters(APP_STATE *state)
{
    if (!state || !state->catalog || !br.built)
        return;
    // The chosen names are copied before the lists are cleared, because clearing removes the items
    // they come from. They are kept by name since the same lens may land at another index.
    char camera[128] = "", lens[128] = "";
    if (const char *t = chosen_text(br.camera_combo))
        snprintf(camera, sizeof camera, "%s", t);
    if (const char *t = chosen_text(br.lens_combo))
        snprintf(lens, sizeof lens, "%s", t);
    orv_gui_combobox_clear(br.ctx, br.camera_combo);
    orv_gui_combobox_clear(br.ctx, br.lens_combo);
    orv_gui_combobox_add_item(br.ctx, br.camera_combo, "Any camera");
    orv_gui_combobox_add_item(br.ctx, br.lens_combo, "Any lens");

    // The query starts from defaults and leaves out the bar's other filters, so the lists offer
    // what the scope holds and not just what is shown now. For a collection the names come from
    // the whole catalog, up to the row limit.
    CATALOG_FILTER f;
    catalog_filter_defaults(&f);
    int scope = selected(br.scope_combo);
    f.folder_id = br.folder_id;
    if (scope > 0) {
        f.folder_id = 0;
        f.limit = SCOPE_LIMIT;
    }
    LIST *rows = new_generic_list(0);
    if (rows && catalog_query(state->catalog, &f, rows) == CATALOG_OK) {
        for (LIST_NODE *n = rows->start; n; n = n->next) {
            const CATALOG_ENTRY *e = (const CATALOG_ENTRY *)n->ptr;
            add_unique(br.camera_combo, e->model);
            add_unique(br.lens_combo, e->lens);
            // Wider scopes are left out, so looking over all folders does not queue metadata jobs
            // for thousands of files.
            if (scope <= 0)
                browser_queue_index(state, e);
        }
    }
    if (rows)
        list_destroy(&rows);
    // "Any" is the starting point, and it stands when nothing was chosen before.
    orv_gui_combobox_set_selected(br.ctx, br.camera_combo, 0);
    orv_gui_combobox_set_selected(br.ctx, br.lens_combo, 0);
    if (camera[0])
        reselect_by_name(br.camera_combo, camera);
    if (lens[0])
        reselect_by_name(br.lens_combo, lens);
}

// Reads the collections again and rebuilds the scope list, keeping the chosen scope where it still
// exists. It does not refresh the grid.
void browser_reload_collections(APP_STATE *state)
{
    if (!state || !state->catalog)
        return;
    int index = selected(br.scope_combo);
    // The id has to be taken before the next call overwrites the array. An index would not do,
    // since an added or deleted collection shifts the ones after it.
    int64_t remembered = index >= 2 && index - 2 < br.collection_count ? br.collections[index - 2].id : 0;
    int n = catalog_collections(state->catalog, br.collections, BROWSER_MAX_COLLECTIONS);
    // A failed query returns a negative count and leaves no collections. The upper clamp keeps
    // later loops inside the array.
    br.collection_count = n < 0 ? 0 : n > BROWSER_MAX_COLLECTIONS ? BROWSER_MAX_COLLECTIONS : n;
    br.collections_loaded = 1;
    orv_gui_combobox_clear(br.ctx, br.scope_combo);
    orv_gui_combobox_add_item(br.ctx, br.scope_combo, "This folder");
    orv_gui_combobox_add_item(br.ctx, br.scope_combo, "All folders");
    for (int i = 0; i < br.collection_count; i++) {
        char text[128];
        snprintf(text, sizeof text, "%s%s", br.collections[i].smart ? "Smart: " : "", br.collections[i].name);
        orv_gui_combobox_add_item(br.ctx, br.scope_combo, text);
    }
    // A remembered collection that is gone falls back to "This folder". The two fixed scopes have
    // no id and keep their index.
    int pick = 0;
    if (remembered) {
        for (int i = 0; i < br.collection_count; i++)
            if (br.collections[i].id == remembered)
                pick = i + 2;
    } else if (index < 2 + br.collection_count) {
        pick = index;
    }
    orv_gui_combobox_set_selected(br.ctx, br.scope_combo, pick);
}

/* A field's width: `base` design pixels, widened so its grey hint shows
   whole in the interface font ("ISO 400-1600" does not fit 92 at 14 px). */
float field_width(int id, float base, float s)
{
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(br.ctx, id);
    const ALLEGRO_FONT *font = wg && wg->font ? wg->font : br.ctx->default_font;
    const ORV_GUI_TEXTAREA_DATA *td = wg ? (const ORV_GUI_TEXTAREA_DATA *)wg->kind_data : nullptr;
    const char *hint = td ? td->placeholder : nullptr;
    if (!font || !hint)
        return base * s;
    // With a scale of 1, a hint 90 pixels wide and a padding of 6, this needs 90 + 12 + 4 = 106,
    // so a base of 92 grows to 106.
    const float need = (float)al_get_text_width(font, hint) + 2 * br.ctx->style.textarea_padding + 4 * s;
    return need > base * s ? need : base * s;
}

/* The width widget `id` needs to show `text` whole, in its font. */
static float label_width(int id, const char *text)
{
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(br.ctx, id);
    const ALLEGRO_FONT *font = wg && wg->font ? wg->font : br.ctx->default_font;
    if (!wg || !font || !text)
        return 0;
    // What the widget's width holds besides text room, such as padding or an arrow, is measured
    // from its current size and added to the text. The extra pixel keeps rounding from cutting the
    // last letter.
    const float frame = wg->w - orv_gui_widget_text_room(br.ctx, id);
    return (float)al_get_text_width(font, text) + (frame > 0 ? frame : 0) + 1;
}

// Shares `room` among `n` widths. If all fit they stay natural; otherwise each gives up the same
// fraction of what lies between its natural and least width. With natural 100 and 50, least 60 and
// 50 and room 130, the fraction is 20 / 40, giving 80 and 50.
void browser_give_way(const float *natural, const float *least, int n, float room, float *out)
{
    float want = 0, floor = 0;
    for (int i = 0; i < n; i++) {
        want += natural[i];
        // A least width above the natural one is lowered to it, so that giving way can't widen a
        // field.
        floor += fminf(least[i], natural[i]);
    }
    for (int i = 0; i < n; i++) {
        const float low = fminf(least[i], natural[i]);
        // In the middle case `want` exceeds `room` and `room` is at least `floor`, so the divisor
        // is above zero. When even the least widths don't fit they shrink in proportion: least
        // widths 60 and 50 in a room of 55 become 30 and 25. No room gives 0.
        if (want <= room)
            out[i] = natural[i];
        else if (floor <= room)
            out[i] = natural[i] - (natural[i] - low) * (want - room) / (want - floor);
        else
            out[i] = room > 0 && floor > 0 ? low * room / floor : 0;
    }
}

// Lays the widgets out in one row from left to right. At scale 1 the base widths add up to 1200
// and the gaps to 72, so below 1272 pixels, or sooner if a hint widened a field, they start to
// give way.
extern "C" void ui_browser_set_filter_rect(APP_STATE *state, float x, float y, float w, float h)
{
    if (!state || !br.built)
        return;
    float s = browser_scale(state);
    const float gap = 6 * s, y0 = y + 3 * s, wh = h - 6 * s;
    // On a narrow window every field gives way down to a least width that
    // still shows its usual entry, before any text is cut, so that the
    // search field and Clear stay in reach.
    const int ids[] = {br.scope_combo,  br.rating_combo,  br.label_combo,  br.flag_combo,
                       br.camera_combo, br.lens_combo,    br.iso_text,     br.aperture_text,
                       br.shutter_text, br.search_text,   br.clear_button};
    const int n = (int)(sizeof ids / sizeof ids[0]);
    float natural[n], least[n], width[n];
    for (int i = 0; i < n; i++) {
        const int id = ids[i];
        if (id == br.iso_text || id == br.aperture_text || id == br.shutter_text)
            natural[i] = field_width(id, 92, s), least[i] = 64 * s;
        else if (id == br.search_text)
            natural[i] = 104 * s, least[i] = 64 * s;
        else if (id == br.clear_button)
            natural[i] = 70 * s, least[i] = label_width(id, orv_gui_button_get_label(br.ctx, id));
        else
            natural[i] = (id == br.scope_combo ? 110 : 128) * s,
            least[i] = label_width(id, orv_gui_combobox_get_item_text(br.ctx, id, 0));
    }
    // There is a gap before the first widget, between neighbours and after the last, hence n + 1
    // of them.
    browser_give_way(natural, least, n, w - (n + 1) * gap, width);
    float cx = x + gap;
    for (int i = 0; i < n; i++) {
        orv_gui_widget_set_rect(br.ctx, ids[i], cx, y0, width[i], wh);
        cx += width[i] + gap;
    }
}

// Shows or hides the bar, the grid with its size strip, and the folder tree if there is one.
extern "C" void ui_browser_set_visible(APP_STATE *state, int visible)
{
    if (!state || !br.built)
        return;
    int on = visible ? 1 : 0;
    for (int id : {br.scope_combo, br.rating_combo, br.label_combo, br.flag_combo, br.camera_combo, br.lens_combo,
                   br.iso_text, br.aperture_text, br.shutter_text, br.search_text, br.clear_button})
        orv_gui_set_widget_visible(br.ctx, id, on);
    ui_browser_set_grid_visible(state, on);
    if (br.tree)
        orv_gui_set_widget_visible(br.ctx, br.tree->listbox_id, on);
}

// Selects "All folders" or "This folder" from code and then takes the same steps as on_scope,
// lists first and refresh second.
extern "C" void ui_browser_set_scope(APP_STATE *state, int all)
{
    if (!state || !br.built)
        return;
    orv_gui_combobox_set_selected(br.ctx, br.scope_combo, all ? 1 : 0);
    browser_fill_camera_filters(state);
    ui_browser_refresh(state);
}

extern "C" int ui_browser_search_widget(void)
{
    return br.built ? br.search_text : -1;
}

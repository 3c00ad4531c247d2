/* Theme files: the context's default theme and style metrics as JSON, and
   the reading and writing both toolkit files share. Files are replaced
   whole through a synced temporary file, so a failed write leaves the old
   one. A number that is not finite counts as missing: cJSON reads 1e999 as
   infinity, and an int field takes a number clamped to the int range. */
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "orv_files.h"
#include "orv_gui_views_private.h"
#include "orv_log.h"

// Moves themes and style metrics between the context and JSON by walking tables of field names and
// offsets, so saving and loading share one list of keys. The small getters report whether a usable
// number was found and leave the target alone if not, which lets a partial file change just the
// values it names. Saving builds a tree and hands it to _json_write_file, which frees it; loading
// gets a tree from _json_read_file and must delete it itself. A loaded theme is also copied into
// the existing windows and widgets, while the style stays in the context alone.
int _json_number(const cJSON *item, double *value)
{
    if (!cJSON_IsNumber(item) || !isfinite(item->valuedouble))
        return 0;
    *value = item->valuedouble;
    return 1;
}

// Clamping comes before the cast because converting an out-of-range double to int is undefined in
// C++. 3e9 gives INT_MAX, and 2.9 is cut to 2. A NaN would pass both tests, so callers take the
// value from _json_number first.
int _json_int_of(double v)
{
    if (v >= (double)INT_MAX)
        return INT_MAX;
    if (v <= (double)INT_MIN)
        return INT_MIN;
    return (int)v;
}

// Returns 0 and leaves the field as it was when the key is absent or not a finite number, so
// callers can preset a default.
int _json_get_int(const cJSON *obj, const char *key, int *field)
{
    double v;
    if (!_json_number(cJSON_GetObjectItemCaseSensitive(obj, key), &v))
        return 0;
    *field = _json_int_of(v);
    return 1;
}

int _json_get_float(const cJSON *obj, const char *key, float *field)
{
    double v;
    // A value beyond the float range would become infinite: missing as well.
    if (!_json_number(cJSON_GetObjectItemCaseSensitive(obj, key), &v) || !isfinite((float)v))
        return 0;
    *field = (float)v;
    return 1;
}

// Colours are stored as four integers from 0 to 255 in the order red, green, blue, alpha. Finer
// steps of the float channels are lost on saving.
void _json_add_color(cJSON *obj, const char *key, ALLEGRO_COLOR c)
{
    unsigned char r, g, b, a;
    al_unmap_rgba(c, &r, &g, &b, &a);
    const int v[4] = {r, g, b, a};
    cJSON_AddItemToObject(obj, key, cJSON_CreateIntArray(v, 4));
}

// The passed colour is the fallback for a missing key, a value that is no array, or fewer than
// four elements. Elements after the fourth are ignored.
ALLEGRO_COLOR _json_get_color(const cJSON *obj, const char *key, ALLEGRO_COLOR c)
{
    const cJSON *arr = cJSON_GetObjectItemCaseSensitive(obj, key);
    if (!cJSON_IsArray(arr) || cJSON_GetArraySize(arr) < 4)
        return c;
    unsigned char v[4];
    for (int i = 0; i < 4; i++) {
        double d;
        // An element that is no finite number counts as 0. Others keep their low eight bits rather
        // than being clamped: 300 becomes 44 and -1 becomes 255.
        int n = _json_number(cJSON_GetArrayItem(arr, i), &d) ? _json_int_of(d) : 0;
        v[i] = (unsigned char)((unsigned)n & 0xFF);
    }
    return al_map_rgba(v[0], v[1], v[2], v[3]);
}

// Takes over root and deletes it on success and failure alike, so the caller must not touch it
// afterwards. Returns 0, or -1 if printing, growing the text or writing fails.
int _json_write_file(cJSON *root, const char *path)
{
    char *text = cJSON_Print(root);
    cJSON_Delete(root);
    if (!text)
        return -1;
    size_t n = strlen(text);
    // Two more bytes hold the final newline and the terminator; n + 1 are written, without the
    // terminator. Using realloc and free on cJSON's text requires that cJSON allocates with the
    // standard C functions.
    char *out = (char *)realloc(text, n + 2);
    if (!out) {
        // A failed realloc leaves the old block allocated, so it still has to be freed.
        cJSON_free(text);
        return -1;
    }
    out[n] = '\n';
    out[n + 1] = 0;
    int ok = orv_file_write_atomic(path, out, n + 1, 0644);
    free(out);
    return ok ? 0 : -1;
}

// Returns a tree the caller must delete, or NULL for a file that can't be opened, is empty,
// exceeds the limit, reads short or doesn't parse. missing_note is the log format that receives
// the path; with NULL a file that can't be opened goes unlogged.
cJSON *_json_read_file(const char *path, long limit, const char *missing_note)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        if (missing_note)
            orv_log(LOG_DEBUG, missing_note, path);
        return NULL;
    }
    // A failed seek or ftell yields -1 and is turned away together with the empty file. A size
    // equal to the limit is accepted.
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    if (size <= 0 || size > limit || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return NULL;
    }
    char *buf = NULL;
    // The extra byte is for the terminator that cJSON_Parse needs.
    ORV_CALLOC(buf, (size_t)size + 1, char);
    if (!buf) {
        fclose(f);
        return NULL;
    }
    size_t got = fread(buf, 1, (size_t)size, f);
    fclose(f);
    cJSON *root = got == (size_t)size ? cJSON_Parse(buf) : NULL;
    free(buf);
    return root;
}

/* The style fields in the file's order; the tooltip fields are not kept in files. */
typedef struct STYLE_KEY {
    const char *name;
    size_t offset;
    // Must match the field's real type, because saving and loading cast the address at offset
    // according to this letter.
    char type; /* f float, i int, c colour */
} STYLE_KEY;

// The field's own name becomes the JSON key, so renaming a field in ORV_GUI_STYLE makes its value
// in existing files go unread.
#define F(n) {#n, offsetof(ORV_GUI_STYLE, n), 'f'}
#define I(n) {#n, offsetof(ORV_GUI_STYLE, n), 'i'}
#define C(n) {#n, offsetof(ORV_GUI_STYLE, n), 'c'}
// A style field is saved and loaded only if it is listed here. The order affects just the layout
// of the written file.
static const STYLE_KEY STYLE_KEYS[] = {
    F(titlebar_h), F(min_win_w), F(min_win_h), F(title_padding), F(title_max_w_reserve), F(tb_btn_size),
    F(tb_btn_spacing), F(tb_btn_right_margin), F(tb_btn_glyph_thickness), F(scrollbar_size),
    F(scrollbar_thumb_min), F(scrollbar_thumb_padding), F(scrollbar_thumb_corner_r), C(scrollbar_track_color),
    C(scrollbar_thumb_color), F(global_scrollbar_size), F(global_scrollbar_thumb_min),
    F(global_scrollbar_thumb_padding), F(global_scrollbar_thumb_corner_r), F(global_scrollbar_border_thickness),
    C(global_scrollbar_track_color), C(global_scrollbar_thumb_color), C(global_scrollbar_thumb_border_color),
    F(grip_size), F(grip_line_thickness), C(grip_color), F(slider_track_size), F(slider_track_corner_r),
    F(slider_track_border_thickness), F(slider_handle_min_r), F(slider_handle_edge_offset),
    F(slider_handle_border_thickness), F(slider_value_label_offset), F(textarea_padding), F(textarea_cursor_width),
    F(textarea_cursor_blink_period), F(checkbox_max_size), F(checkbox_mark_margin), F(checkbox_mark_thickness),
    F(checkbox_label_gap), F(checkbox_label_offset), F(radio_circle_min_r), F(radio_circle_border_thickness),
    F(radio_inner_offset), F(radio_label_gap), F(listbox_default_item_height), F(radiolist_default_item_height),
    I(combobox_max_visible), I(dropmenu_max_visible), I(shape_mode), F(item_text_padding),
    F(item_selection_inset), F(item_height_pad), F(dropdown_arrow_reserve), F(dropdown_arrow_thickness),
    F(dropdown_arrow_half_h), F(dropdown_arrow_half_w), F(dropdown_border_thickness), F(label_padding),
    F(link_underline_thickness), C(link_color_normal), C(link_color_hover), F(scroll_step), F(global_scroll_step),
    F(combobox_max_dropdown_width)};
#undef F
#undef I
#undef C

// Theme entries need no type letter since the table holds colours alone; the three float fields
// are written and read by name.
typedef struct THEME_COLOR {
    const char *name;
    size_t offset;
} THEME_COLOR;

#define T(n) {#n, offsetof(ORV_GUI_THEME, n)}
static const THEME_COLOR THEME_COLORS[] = {T(bg_normal),   T(bg_hover),      T(bg_active),     T(border_normal),
                                           T(border_hover), T(border_active), T(text_normal),   T(text_hover),
                                           T(text_active), T(selection_color)};
#undef T

int orv_gui_save_theme_json(ORV_GUI_CTX *ctx, const char *filepath)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(filepath, -1);
    cJSON *root = cJSON_CreateObject();
    if (!root)
        return -1;
    cJSON *theme = cJSON_AddObjectToObject(root, "theme");
    cJSON *style = cJSON_AddObjectToObject(root, "style");
    // Offsets count bytes, so the base is a char pointer.
    const char *th = (const char *)&ctx->default_theme;
    for (const THEME_COLOR &c : THEME_COLORS)
        _json_add_color(theme, c.name, *(const ALLEGRO_COLOR *)(th + c.offset));
    cJSON_AddNumberToObject(theme, "border_thickness", ctx->default_theme.border_thickness);
    cJSON_AddNumberToObject(theme, "corner_rx", ctx->default_theme.corner_rx);
    cJSON_AddNumberToObject(theme, "corner_ry", ctx->default_theme.corner_ry);
    const char *st = (const char *)&ctx->style;
    for (const STYLE_KEY &k : STYLE_KEYS) {
        if (k.type == 'c')
            _json_add_color(style, k.name, *(const ALLEGRO_COLOR *)(st + k.offset));
        else if (k.type == 'i')
            cJSON_AddNumberToObject(style, k.name, *(const int *)(st + k.offset));
        else
            cJSON_AddNumberToObject(style, k.name, *(const float *)(st + k.offset));
    }
    // No delete follows, because root now belongs to the writer.
    return _json_write_file(root, filepath);
}

// Returns -1 if no tree could be read, else 0, even when both sections are absent. A file with
// just scroll_step under "style" changes that one metric and leaves the theme alone.
int orv_gui_load_theme_json(ORV_GUI_CTX *ctx, const char *filepath)
{
    ORV_ASSERT(ctx, -1);
    ORV_ASSERT(filepath, -1);
    cJSON *root = _json_read_file(filepath, 1048576, NULL);
    if (!root)
        return -1;
    const cJSON *theme = cJSON_GetObjectItemCaseSensitive(root, "theme");
    if (theme) {
        char *th = (char *)&ctx->default_theme;
        for (const THEME_COLOR &c : THEME_COLORS) {
            // The current colour is passed as the fallback, so a missing key writes back the same
            // value.
            ALLEGRO_COLOR *field = (ALLEGRO_COLOR *)(th + c.offset);
            *field = _json_get_color(theme, c.name, *field);
        }
        _json_get_float(theme, "border_thickness", &ctx->default_theme.border_thickness);
        _json_get_float(theme, "corner_rx", &ctx->default_theme.corner_rx);
        _json_get_float(theme, "corner_ry", &ctx->default_theme.corner_ry);
        // Windows and widgets hold their own copies of the theme, so changing the default alone
        // would not reach them. The copy is complete: a theme set on a single window or widget is
        // overwritten, even if the file names just one colour.
        list_foreach(n, ctx->windows)
        {
            ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)n->ptr;
            win->theme = ctx->default_theme;
            list_foreach(w, win->widgets)((ORV_GUI_WIDGET *)w->ptr)->theme = ctx->default_theme;
        }
    }
    const cJSON *style = cJSON_GetObjectItemCaseSensitive(root, "style");
    if (style) {
        char *st = (char *)&ctx->style;
        // The style has no copies to refresh here; fields are changed in place in the context.
        for (const STYLE_KEY &k : STYLE_KEYS) {
            if (k.type == 'c')
                *(ALLEGRO_COLOR *)(st + k.offset) = _json_get_color(style, k.name, *(ALLEGRO_COLOR *)(st + k.offset));
            else if (k.type == 'i')
                _json_get_int(style, k.name, (int *)(st + k.offset));
            else
                _json_get_float(style, k.name, (float *)(st + k.offset));
        }
    }
    cJSON_Delete(root);
    return 0;
}

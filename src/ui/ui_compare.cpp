/* The Compare window. Frames are copies of the grid's entries; marks go
   through the browser, so the grid and the captions agree. Pictures come as
   2048-pixel thumbnail jobs tagged with the catalog id, and the grid's own
   small thumbnail stands in until the large one arrives. */
#include "ui/ui_compare.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>

#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare_private.h"
#include "ui/ui_palette.h"
#include "ui/ui_shell.h"
#include "ui/ui_tool_window.h"

using namespace compare;

namespace {

const int FRAMES = 4;
const int EDGE = 2048;
// Sizes at scale 1, multiplied by ui_tool_scale where they are used: at 1.5 the gap is 9 and the
// caption 36.
const float GAP = 6, CAPTION = 24;

// A null bitmap with failed clear is drawn as "Rendering...", and with failed set as "could not be
// read". Once there is a bitmap it is drawn whatever failed says.
struct Frame {
    CATALOG_ENTRY entry;
    ALLEGRO_BITMAP *bitmap; /* owned; null while rendering */
    int failed;
};

// The state of the one Compare window. Ids of -1 mean a widget not yet made. A single view serves
// every frame, which is what keeps zoom and pan in step across them.
struct Compare {
    int built = 0;
    int window = -1;
    int canvas = -1;
    int close_button = -1;
    int detach_box = -1;
    // The content size last laid out, which draw_canvas checks to notice that a detached window
    // was resized.
    float laid_w = 0, laid_h = 0;
    Frame frames[FRAMES] = {};
    int frame_count = 0;
    int current_frame = 0;
    View view;
    // Where the button went down, moved along with each drag step so that the next one measures
    // only the new distance.
    float press_x = 0, press_y = 0;
    int dragged = 0;
    APP_STATE *app = nullptr;
};

Compare cmp;

bool usable(const APP_STATE *state)
{
    return cmp.built && state && state->gui;
}

bool is_open(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_open(state->gui, cmp.window);
}

// Goes through all the slots, not just frame_count of them. Assigning a fresh Frame does not
// release the bitmap, so it is destroyed first.
void free_frames()
{
    for (Frame &f : cmp.frames) {
        if (f.bitmap)
            al_destroy_bitmap(f.bitmap);
        f = Frame();
    }
    cmp.frame_count = 0;
}

/* The toolkit bitmap a worker's memory bitmap becomes for drawing. */
ALLEGRO_BITMAP *display_copy(ALLEGRO_BITMAP *bitmap)
{
    // The new-bitmap flags outlast this call, so the memory flag is cleared only for the clone and
    // the old flags are put back. The source bitmap is untouched and stays with its owner.
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(flags & ~ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *copy = al_clone_bitmap(bitmap);
    al_set_new_bitmap_flags(flags);
    return copy;
}

/* Places the canvas and the bottom row in a content area of w by h. */
void lay_out(APP_STATE *state, float w, float h)
{
    ORV_GUI_CTX *ctx = state->gui;
    // Measured from the bottom up: at scale 1 and a height of 600 the row starts at 570 and the
    // canvas is 564 high. In a window too low for the row the canvas height stops at zero.
    const float s = ui_tool_scale(state), g = GAP * s, r = 24 * s;
    const float row_y = h - g - r;
    orv_gui_widget_set_rect(ctx, cmp.detach_box, g, row_y, 140 * s, r);
    orv_gui_widget_set_rect(ctx, cmp.close_button, w - g - 80 * s, row_y, 80 * s, r);
    orv_gui_widget_set_rect(ctx, cmp.canvas, 0, 0, w, row_y - g > 0 ? row_y - g : 0);
    cmp.laid_w = w, cmp.laid_h = h;
    orv_gui_mark_dirty(ctx);
}

void place(APP_STATE *state)
{
    ORV_GUI_CTX *ctx = state->gui;
    const ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, cmp.window);
    if (!win)
        return;
    // A detached window fills its own display, so that display's size is the content size and the
    // window rectangle is not set.
    if (orv_gui_window_is_detached(ctx, cmp.window)) {
        ALLEGRO_DISPLAY *own = orv_gui_window_get_display(ctx, cmp.window);
        if (own)
            lay_out(state, (float)al_get_display_width(own), (float)al_get_display_height(own));
        return;
    }
    if (!state->display)
        return;
    const float dw = (float)al_get_display_width(state->display), dh = (float)al_get_display_height(state->display);
    // Attached, the window is centred over the main display: on 1920 by 1080 it is 1843.2 by
    // 1015.2, with margins of 38.4 and 32.4. The title bar is taken off before the content is laid
    // out.
    const float w = 0.96f * dw, h = 0.94f * dh;
    orv_gui_window_set_rect_axes(ctx, cmp.window, 0, 0, (dw - w) / 2, (dh - h) / 2, w, h);
    lay_out(state, w, h - win->titlebar_h);
}

/* Brings the window into the state the setting asks for; false on failure. */
bool follow_setting(APP_STATE *state)
{
    // Acts only when the window and the setting differ. It does not lay anything out, so callers
    // run place afterwards.
    ORV_GUI_CTX *ctx = state->gui;
    const bool want = state->settings.detach_compare != 0;
    const bool now = orv_gui_window_is_detached(ctx, cmp.window) != 0;
    if (want == now)
        return true;
    if (want && orv_gui_window_detach(ctx, cmp.window, ORV_GUI_NATIVE_RESIZABLE) != 0) {
        app_state_set_status(state, "the comparison could not be given its own window");
        return false;
    }
    if (!want && orv_gui_window_attach(ctx, cmp.window) != 0) {
        app_state_set_status(state, "the comparison could not be brought back");
        return false;
    }
    return true;
}

// Takes canvas coordinates and uses the same frame_rects as the drawing, so hits agree with what
// is seen. The caption belongs to its frame; the gaps between frames give -1.
int frame_at(float w, float h, float x, float y)
{
    const float s = ui_tool_scale(cmp.app);
    for (int i = 0; i < cmp.frame_count; i++) {
        Rect band, area;
        frame_rects(w, h, cmp.frame_count, s, i, &band, &area);
        Rect whole = {band.x, band.y, band.w, band.h + area.h};
        if (whole.holds(x, y))
            return i;
    }
    return -1;
}

void draw_frame(const Frame &f, bool current, const Rect &band, const Rect &area, ALLEGRO_FONT *font, float s)
{
    const THEME_PALETTE *p = theme_current();
    if (font) {
        char caption[256];
        caption_fitted(&f.entry, font, band.w, caption, sizeof caption);
        al_draw_text(font, p->colors[current ? 4 : 5], band.x, band.y + 4 * s, 0, caption);
    }
    int cx, cy, cw, ch;
    // A zoomed picture is larger than its area and would spill over its neighbours, so drawing is
    // clipped to the area. That is intersected with the clip already set, to stay inside what the
    // toolkit allows, and the old clip is restored afterwards.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    const float x0 = fmaxf(area.x, (float)cx), y0 = fmaxf(area.y, (float)cy);
    const float x1 = fminf(area.x + area.w, (float)(cx + cw)), y1 = fminf(area.y + area.h, (float)(cy + ch));
    if (x1 > x0 && y1 > y0) {
        al_set_clipping_rectangle((int)x0, (int)y0, (int)ceilf(x1 - x0), (int)ceilf(y1 - y0));
        if (f.bitmap) {
            const float bw = (float)al_get_bitmap_width(f.bitmap), bh = (float)al_get_bitmap_height(f.bitmap);
            const Rect d = picture_rect(area, bw, bh, cmp.view);
            al_draw_scaled_bitmap(f.bitmap, 0, 0, bw, bh, d.x, d.y, d.w, d.h, 0);
        } else if (font) {
            al_draw_text(font, p->colors[6], area.x + area.w / 2, area.y + (area.h - al_get_font_line_height(font)) / 2,
                         ALLEGRO_ALIGN_CENTRE, f.failed ? "could not be read" : "Rendering...");
        }
        al_set_clipping_rectangle(cx, cy, cw, ch);
    }
    // Drawn after the clip is restored, since the outline lies two pixels outside the picture area
    // and would be cut off.
    if (current)
        al_draw_rectangle(area.x - 2, area.y - 2, area.x + area.w + 2, area.y + area.h + 2, p->colors[4], 2 * s);
}

void draw_canvas(ORV_GUI_WIDGET *widget, ALLEGRO_FONT *font, void *user, float x, float y)
{
    auto *state = static_cast<APP_STATE *>(user);
    if (!cmp.built || !state)
        return;
    // A resized detached window is noticed here, at the next draw. This comes before the widget's
    // size is read below, so the frames use the new layout at once.
    if (orv_gui_window_is_detached(state->gui, cmp.window)) {
        ALLEGRO_DISPLAY *own = orv_gui_window_get_display(state->gui, cmp.window);
        if (own && ((float)al_get_display_width(own) != cmp.laid_w || (float)al_get_display_height(own) != cmp.laid_h))
            lay_out(state, (float)al_get_display_width(own), (float)al_get_display_height(own));
    }
    const float w = widget->w, h = widget->h, s = ui_tool_scale(state);
    al_draw_filled_rectangle(x, y, x + w, y + h, theme_preview_surround());
    for (int i = 0; i < cmp.frame_count; i++) {
        Rect band, area;
        frame_rects(w, h, cmp.frame_count, s, i, &band, &area);
        // frame_rects answers relative to the canvas; the canvas's own position is added for
        // drawing.
        band.x += x, band.y += y, area.x += x, area.y += y;
        draw_frame(cmp.frames[i], i == cmp.current_frame, band, area, font, s);
    }
}

/* Opens the current frame in the loupe, when the grid still shows it. */
void open_current(APP_STATE *state)
{
    const CATALOG_ENTRY &e = cmp.frames[cmp.current_frame].entry;
    const int64_t index = ui_browser_index_of(e.id, e.version);
    if (index < 0)
        return;
    // The index is looked up before this, because closing empties the frames that e refers to.
    ui_compare_close(state);
    ui_browser_click_cell(state, (uint64_t)index, 0, 0);
    ui_shell_open_in_loupe(state);
}

/* The picture whose fitted size drags are measured against. */
const Frame *drag_frame()
{
    // Falls back to the first frame while the current one has no picture. That one may have none
    // either, which is why the caller tests the bitmap again.
    const Frame &current = cmp.frames[cmp.current_frame];
    return current.bitmap ? &current : &cmp.frames[0];
}

int on_mouse(int widget, ORV_GUI_MOUSE_EVENT *ev, void *user)
{
    auto *state = static_cast<APP_STATE *>(user);
    const ORV_GUI_WIDGET *wg = orv_gui_get_widget(state->gui, widget);
    if (!cmp.built || !wg || cmp.frame_count == 0)
        return 0;
    const float s = ui_tool_scale(state);
    const int at = frame_at(wg->w, wg->h, ev->x, ev->y);
    Rect band, area;
    // Zooming needs a picture under the pointer, because its drawn rectangle decides which point
    // stays still. The new view then applies to every frame.
    if (ev->type == 5) {
        if (at < 0 || !cmp.frames[at].bitmap)
            return 0;
        frame_rects(wg->w, wg->h, cmp.frame_count, s, at, &band, &area);
        ALLEGRO_BITMAP *b = cmp.frames[at].bitmap;
        const Rect drawn = picture_rect(area, (float)al_get_bitmap_width(b), (float)al_get_bitmap_height(b), cmp.view);
        cmp.view = zoom_about(cmp.view, ev->wheel, ev->x, ev->y, area, drawn);
    } else if (ev->type == 1 && ev->button == 1) {
        cmp.dragged = 0;
        cmp.press_x = ev->x, cmp.press_y = ev->y;
    } else if (ev->type == 4) {
        const float dx = ev->x - cmp.press_x, dy = ev->y - cmp.press_y;
        // Less than 4 scaled pixels of movement is still a click, which at scale 2 means 8 pixels.
        // The press point stays put until then, so the first real step covers the whole distance.
        if (!cmp.dragged && hypotf(dx, dy) < 4 * s)
            return 1;
        cmp.dragged = 1;
        const Frame *f = drag_frame();
        const int i = (int)(f - cmp.frames);
        frame_rects(wg->w, wg->h, cmp.frame_count, s, i, &band, &area);
        if (f->bitmap) {
            const Rect d = picture_rect(area, (float)al_get_bitmap_width(f->bitmap),
                                        (float)al_get_bitmap_height(f->bitmap), cmp.view);
            // The centre is a fraction of the picture, so the distance is divided by the drawn
            // size: 100 pixels to the right on a picture drawn 1000 wide takes 0.5 to 0.4.
            // Clamping to 0..1 keeps some point of the picture in the middle of the area.
            cmp.view.centre_x = fminf(1, fmaxf(0, cmp.view.centre_x - dx / d.w));
            cmp.view.centre_y = fminf(1, fmaxf(0, cmp.view.centre_y - dy / d.h));
        }
        cmp.press_x = ev->x, cmp.press_y = ev->y;
    } else if (ev->type == 2 && ev->button == 1) {
        // A click on another frame makes it current and a click on the current one opens it. A
        // drag that ends over a frame does neither.
        if (!cmp.dragged && at >= 0) {
            if (at == cmp.current_frame) {
                open_current(state);
                return 1;
            }
            cmp.current_frame = at;
        }
        cmp.dragged = 0;
    } else {
        return 0;
    }
    orv_gui_mark_dirty(state->gui);
    return 1;
}

void close_pressed(int, void *data)
{
    ui_compare_close(static_cast<APP_STATE *>(data));
}

void detach_toggled(int, int checked, void *data)
{
    auto *state = static_cast<APP_STATE *>(data);
    if (!usable(state))
        return;
    // The choice is saved first, then the window follows it. place runs whether or not the switch
    // succeeded and lays out for the state the window is really in.
    state->settings.detach_compare = checked ? 1 : 0;
    app_settings_save(&state->settings);
    follow_setting(state);
    place(state);
    orv_gui_mark_dirty(state->gui);
}

void window_closed(int, void *data)
{
    ui_compare_close(static_cast<APP_STATE *>(data));
}

/* Rates or flags the current frame through the browser; the caption follows. */
void mark_current(APP_STATE *state, int rating, int flag)
{
    // A rating of -1 and a flag of -2 mean leave as it is; the flag needs its own value because -1
    // is a rejection. The copy held here changes only once the browser has accepted the mark, so
    // the caption cannot run ahead of the grid.
    CATALOG_ENTRY &e = cmp.frames[cmp.current_frame].entry;
    if (!ui_browser_mark_entry(state, e.id, e.version, rating, -1, flag))
        return;
    if (rating >= 0)
        e.rating = rating;
    if (flag != -2)
        e.flag = flag;
}

} // namespace

/* ---- What is shown ------------------------------------------------------- */

void compare::frame_rects(float w, float h, int count, float s, int i, Rect *band, Rect *area)
{
    // Four frames make two rows of two, any other count a single row. A count of zero is treated
    // as one column, so nothing is divided by zero.
    const int columns = count == 4 ? 2 : count > 0 ? count : 1, rows = count == 4 ? 2 : 1;
    const float g = GAP * s, t = CAPTION * s;
    // There is a gap on both sides of every column: three frames in a width of 1218 at scale 1
    // give (1218 - 24) / 3 = 398 each, and the second starts at 410.
    const float cw = (w - (float)(columns + 1) * g) / (float)columns;
    const float rh = (h - (float)(rows + 1) * g) / (float)rows;
    const float x = g + (float)(i % columns) * (cw + g), y = g + (float)(i / columns) * (rh + g);
    *band = {x, y, cw, t};
    *area = {x, y + t, cw, rh - t > 0 ? rh - t : 0};
}

void compare::caption_text(const CATALOG_ENTRY *entry, char *text, size_t size)
{
    const char *slash = strrchr(entry->path, '/');
    const char *name = entry->name[0] ? entry->name : slash ? slash + 1 : entry->path;
    // A rating outside 1 to 5 shows no stars. The number becomes the precision that cuts the
    // five-star string, so 3 prints "***".
    const int stars = entry->rating >= 1 && entry->rating <= 5 ? entry->rating : 0;
    const char *flag = entry->flag == 1 ? "  picked" : entry->flag == -1 ? "  rejected" : "";
    snprintf(text, size, "%.*s  %.*s%s", orv_str_utf8_cut(name, 100), name, stars, "*****", flag);
}

void compare::caption_fitted(const CATALOG_ENTRY *entry, ALLEGRO_FONT *font, float width, char *text, size_t size)
{
    char whole[256];
    caption_text(entry, whole, sizeof whole);
    // Without a font, or when shortening fails, the whole caption is used, cut only by the size of
    // the buffer.
    if (!font || orv_gui_text_shorten(font, whole, 0, text, (int)size, width) < 0)
        snprintf(text, size, "%s", whole);
}

Rect compare::picture_rect(const Rect &area, float bw, float bh, const View &view)
{
    if (bw <= 0 || bh <= 0)
        return {};
    // The smaller ratio makes the whole picture fit at zoom 1; the view's centre is then put in
    // the middle of the area. A 2000 by 1000 picture in an area of 400 by 300 gets 0.2 and is
    // drawn 400 by 200, 50 below the top when the centre is 0.5.
    const float f = fminf(area.w / bw, area.h / bh);
    const float w = bw * f * view.zoom, h = bh * f * view.zoom;
    return {area.x + area.w / 2 - view.centre_x * w, area.y + area.h / 2 - view.centre_y * h, w, h};
}

View compare::zoom_about(const View &view, int up, float px, float py, const Rect &area, const Rect &drawn)
{
    View v = view;
    // The two steps undo each other, as 1.25 times 0.8 is 1. The result is held between 1, the
    // fitted size, and 16.
    float zoom = view.zoom * (up > 0 ? 1.25f : 0.8f);
    zoom = zoom < 1 ? 1 : zoom > 16 ? 16 : zoom;
    // Back at the fitted size the pan is dropped too. The tolerance is there because repeated
    // float steps may not land on exactly 1.
    if (fabsf(zoom - 1) < 1e-3f) {
        v = View();
        return v;
    }
    if (drawn.w <= 0 || drawn.h <= 0)
        return v;
    // The picture point under the pointer, then the centre that keeps it there.
    const float ratio = zoom / view.zoom;
    // Offsets from the middle of the area, where the centre is drawn. With a pointer 100 to the
    // right, a drawn width of 1000 and zoom going from 1 to 1.25, the centre moves from 0.5 to 0.5
    // + 0.1 - 0.08 = 0.52; the point at 0.6 is then still 100 pixels from the middle.
    const float ox = px - (area.x + area.w / 2), oy = py - (area.y + area.h / 2);
    v.zoom = zoom;
    v.centre_x = view.centre_x + ox / drawn.w - ox / (drawn.w * ratio);
    v.centre_y = view.centre_y + oy / drawn.h - oy / (drawn.h * ratio);
    return v;
}

// Actions are looked up by name and tested against the user's bindings, ratings first, and the
// first match wins. value is written only on a match, so the caller has to set it beforehand.
Key compare::key_of(const SHORTCUTS *bindings, const ALLEGRO_EVENT *event, int *value)
{
    static const char *const rates[] = {"rate-0", "rate-1", "rate-2", "rate-3", "rate-4", "rate-5"};
    static const struct {
        const char *id;
        Key key;
        int value;
    } others[] = {{"flag-pick", KEY_FLAG, 1},     {"flag-reject", KEY_FLAG, -1},  {"flag-clear", KEY_FLAG, 0},
                  {"cursor-left", KEY_PREVIOUS, 0}, {"cursor-up", KEY_PREVIOUS, 0}, {"cursor-right", KEY_NEXT, 0},
                  {"cursor-down", KEY_NEXT, 0},   {"open-in-loupe", KEY_OPEN, 0}};
    for (int r = 0; r <= 5; r++)
        if (shortcut_test(bindings, shortcut_action_find(rates[r]), event)) {
            *value = r;
            return KEY_RATE;
        }
    for (const auto &o : others)
        if (shortcut_test(bindings, shortcut_action_find(o.id), event)) {
            *value = o.value;
            return o.key;
        }
    return KEY_NONE;
}

/* ---- Entry points -------------------------------------------------------- */

extern "C" int ui_compare_build(APP_STATE *state)
{
    if (cmp.built) {
        orv_log(LOG_ERR, "ui_compare_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    ORV_GUI_CTX *ctx = state->gui;
    const float s = ui_tool_scale(state);
    // Everything is gathered in a local copy and moved to cmp only at the end. If a step fails,
    // built stays 0 and the other entry points refuse to work on a half-made window.
    Compare c;
    c.app = state;
    c.window = ui_tool_window_make(state, "Compare", 400, 300);
    if (c.window < 0)
        return -1;
    // The size here is only a placeholder; place gives the canvas its real rectangle.
    c.canvas = orv_gui_add_custom(ctx, c.window, draw_canvas, state, 0, 0, 10, 10);
    if (c.canvas >= 0) {
        orv_gui_custom_set_mouse(ctx, c.canvas, on_mouse, state);
        orv_gui_set_widget_tooltip(ctx, c.canvas,
                                   "Wheel to zoom every frame, drag to pan them all. Click a frame to make it the one "
                                   "the keys rate and flag; click it again, or Enter, to open it");
    }
    c.close_button =
        orv_gui_add_button(ctx, c.window, "Close", ORV_GUI_BUTTON_ROUNDED, close_pressed, state, 0, 0, 80 * s, 24 * s);
    c.detach_box = orv_gui_add_checkbox(ctx, c.window, "Detach", state->settings.detach_compare != 0, detach_toggled,
                                        state, 0, 0, 140 * s, 24 * s);
    if (c.detach_box >= 0)
        orv_gui_set_widget_tooltip(ctx, c.detach_box,
                                   "Show the comparison in a window of its own, which can go to a second screen and be "
                                   "sized there, as the loupe's Detach does. Remembered");
    orv_gui_close_window(ctx, c.window);
    if (c.canvas < 0 || c.close_button < 0 || c.detach_box < 0)
        return -1;
    // Set after the close above, so that first close does not run the callback.
    orv_gui_window_set_close_callback(ctx, c.window, window_closed, state);
    c.built = 1;
    cmp = c;
    return 0;
}

extern "C" int ui_compare_open(APP_STATE *state)
{
    if (!usable(state))
        return 0;
    // One slot more than can be shown, so a fifth selected frame is noticed and refused.
    CATALOG_ENTRY chosen[FRAMES + 1];
    const int n = ui_browser_selected_entries(chosen, FRAMES + 1);
    if (n < 2 || n > FRAMES) {
        app_state_set_status(state, "select two to four frames to compare them");
        return 0;
    }
    // Reached only with a usable selection, so a refused one leaves an earlier comparison as it
    // was.
    free_frames();
    cmp.frame_count = n;
    cmp.current_frame = 0;
    cmp.view = View();
    cmp.dragged = 0;
    for (int i = 0; i < n; i++) {
        Frame &f = cmp.frames[i];
        f.entry = chosen[i];
        // A job that cannot be queued will never bring a picture, so its frame says so at once
        // instead of staying on "Rendering...".
        if (jobs_submit_thumb(f.entry.id, f.entry.path, f.entry.version, f.entry.mtime, f.entry.size, EDGE) != 0)
            f.failed = 1;
    }
    // Sized before it opens, then once more below if it was moved to or from its own display,
    // because the content size is different there.
    place(state);
    orv_gui_open_window(state->gui, cmp.window);
    orv_gui_checkbox_set_checked(state->gui, cmp.detach_box, state->settings.detach_compare != 0);
    if (follow_setting(state))
        place(state);
    orv_gui_focus_window(state->gui, cmp.window);
    orv_gui_mark_dirty(state->gui);
    return 1;
}

extern "C" void ui_compare_close(APP_STATE *state)
{
    if (!usable(state))
        return;
    // The close callback comes back here: empty the frames first.
    free_frames();
    if (orv_gui_window_is_open(state->gui, cmp.window))
        orv_gui_close_window(state->gui, cmp.window);
    orv_gui_mark_dirty(state->gui);
}

extern "C" int ui_compare_is_open(APP_STATE *state)
{
    return is_open(state) ? 1 : 0;
}

extern "C" int ui_compare_detached(APP_STATE *state)
{
    return usable(state) && orv_gui_window_is_detached(state->gui, cmp.window) ? 1 : 0;
}

extern "C" int ui_compare_window(void)
{
    return cmp.built ? cmp.window : -1;
}

extern "C" void ui_compare_relayout(APP_STATE *state)
{
    if (usable(state))
        place(state);
}

// Returns 1 when the result is used up here and 0 when it should go on to the grid, which includes
// small thumbnails that were copied.
extern "C" int ui_compare_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_THUMB || !is_open(state) || cmp.frame_count == 0)
        return 0;
    Frame *f = nullptr;
    for (int i = 0; i < cmp.frame_count && !f; i++)
        if (cmp.frames[i].entry.id == result->file_id)
            f = &cmp.frames[i];
    if (!f)
        return 0;
    orv_gui_mark_dirty(state->gui);
    if (!result->bitmap) {
        f->failed = 1;
        return 1;
    }
    const int edge = ui_browser_thumb_edge(state);
    // Both sides have to be within the grid's edge: with an edge of 256, a picture of 256 by 171
    // counts as the grid's. An existing picture is not replaced by it, since it may be the large
    // one.
    if (al_get_bitmap_width(result->bitmap) <= edge && al_get_bitmap_height(result->bitmap) <= edge) {
        // The grid's thumbnail: show a copy meanwhile and leave it to the grid.
        if (!f->bitmap)
            f->bitmap = display_copy(result->bitmap);
        return 0;
    }
    ALLEGRO_BITMAP *picture = result->bitmap;
    // Takes the bitmap over from the result, so whoever releases the result does not destroy it as
    // well. It then replaces any small copy, which is destroyed.
    result->bitmap = nullptr;
    al_convert_bitmap(picture);
    if (f->bitmap)
        al_destroy_bitmap(f->bitmap);
    f->bitmap = picture;
    f->failed = 0;
    return 1;
}

extern "C" int ui_compare_handle_key(APP_STATE *state, const ALLEGRO_EVENT *event)
{
    // The check for no frames also protects the remainders below from dividing by zero.
    if (!event || !is_open(state) || cmp.frame_count == 0)
        return 0;
    int value = 0;
    switch (key_of(&state->shortcuts, event, &value)) {
    case KEY_RATE: mark_current(state, value, -2); break;
    case KEY_FLAG: mark_current(state, -1, value); break;
    // Adding frame_count - 1 steps back without going negative: from 0 of three frames, (0 + 2) %
    // 3 gives 2, the last.
    case KEY_PREVIOUS: cmp.current_frame = (cmp.current_frame + cmp.frame_count - 1) % cmp.frame_count; break;
    case KEY_NEXT: cmp.current_frame = (cmp.current_frame + 1) % cmp.frame_count; break;
    // Returns at once, since opening the frame closes the comparison and leaves nothing here to
    // redraw.
    case KEY_OPEN: open_current(state); return 1;
    default: return 0;
    }
    orv_gui_mark_dirty(state->gui);
    return 1;
}

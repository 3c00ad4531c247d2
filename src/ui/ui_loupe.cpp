/* The loupe's geometry: the scroll bars beside it, the zoom and its limits,
   fit and one to one, panning through the bars, the placing of a newly
   shown picture and the mappings between screen points and source
   fractions. Everything here runs on the GUI thread. */
#include "ui/ui_loupe.h"

#include <algorithm>

#include "ui/ui_develop.h"
#include "ui/ui_develop_private.h"
#include "ui/ui_tool_window.h"

namespace {

// These bounds are applied in set_zoom_at; a fitted or restored zoom does not pass through them. A
// 10000 pixel wide picture fitted into a 100 pixel view gets 0.01.
const float zoom_min = 0.02f, zoom_max = 16.0f;

// On false neither output is written, so callers must test the result before using the sizes.
bool bitmap_size(float *bw, float *bh)
{
    if (!dev.shown)
        return false;
    *bw = (float)al_get_bitmap_width(dev.shown);
    *bh = (float)al_get_bitmap_height(dev.shown);
    return true;
}

// A negative widget id counts as not created yet.
bool widgets_ready(const APP_STATE *app)
{
    return app && app->gui && dev.loupe >= 0 && dev.hbar >= 0 && dev.vbar >= 0;
}

// Content, view and position are in bitmap pixels, not screen pixels, so on_scroll can turn a
// position into a centre without knowing the bar's length.
void set_bar(APP_STATE *app, int bar, double content, double view, double position)
{
    orv_gui_scrollbar_set_sizes(app->gui, bar, content, view);
    orv_gui_scrollbar_set_pos(app->gui, bar, position);
}

} // namespace

float loupe_scale(const APP_STATE *app)
{
    return ui_tool_scale(app);
}

// The centre is a bitmap pixel that lands on the middle of the view. With view_x 0, view_w 800,
// zoom 2 and centre_x 300, left is 400 - 600 = -200.
bool loupe_picture_rect(float *left, float *top, float *w, float *h)
{
    float bw, bh;
    if (!bitmap_size(&bw, &bh))
        return false;
    *w = bw * dev.zoom;
    *h = bh * dev.zoom;
    *left = dev.view_x + dev.view_w * 0.5f - dev.zoom * dev.centre_x;
    *top = dev.view_y + dev.view_h * 0.5f - dev.zoom * dev.centre_y;
    return true;
}

// A 4000 by 3000 bitmap in an 800 by 800 view gives min(0.2, 0.267) = 0.2. The fallback of 1
// avoids a division by zero and keeps the zoom positive, which the callers' later divisions rely
// on.
float loupe_fit_zoom(void)
{
    float bw, bh;
    if (!bitmap_size(&bw, &bh) || dev.view_w <= 0 || dev.view_h <= 0 || bw <= 0 || bh <= 0)
        return 1.0f;
    return std::min(dev.view_w / bw, dev.view_h / bh);
}

void loupe_clamp_centre(void)
{
    float bw, bh;
    if (!bitmap_size(&bw, &bh))
        return;
    dev.centre_x = std::clamp(dev.centre_x, 0.0f, bw);
    dev.centre_y = std::clamp(dev.centre_y, 0.0f, bh);
}

void loupe_owed_render(void)
{
    if (!dev.quick_owed)
        return;
    // Both debts are cleared before the render, so a nested call finds nothing owed. They are
    // dropped as well when there is no open photograph to render.
    dev.quick_owed = 0;
    dev.recompose_owed = 0;
    if (dev.owed_app && dev.open && dev.raw)
        develop_render(dev.owed_app, 1);
}

// The right and bottom edges are excluded, so two adjoining areas never both claim a point.
bool loupe_inside(float x, float y)
{
    return x >= dev.view_x && x < dev.view_x + dev.view_w && y >= dev.view_y && y < dev.view_y + dev.view_h;
}

void place_scrollbars(APP_STATE *app)
{
    if (!widgets_ready(app))
        return;
    float t = 12.0f * loupe_scale(app);
    float vw = dev.area_w, vh = dev.area_h;
    bool hbar = false, vbar = false;
    float bw, bh;
    if (bitmap_size(&bw, &bh) && dev.zoom > 0 && !dev.fit) {
        // One bar takes room from the other axis, so each test first asks whether the other axis
        // overflows. In an 800 by 600 area with t = 12, a 795 by 700 picture needs the vertical
        // bar; that leaves 788 across, so it needs the horizontal one too.
        float W = bw * dev.zoom, H = bh * dev.zoom;
        // The half pixel keeps a picture that fits exactly from growing bars.
        hbar = W > (H > dev.area_h + 0.5f ? dev.area_w - t : dev.area_w) + 0.5f;
        vbar = H > (W > dev.area_w + 0.5f ? dev.area_h - t : dev.area_h) + 0.5f;
        if (vbar)
            vw = dev.area_w - t;
        if (hbar)
            vh = dev.area_h - t;
    }
    // An area smaller than a bar would otherwise give the loupe a zero or negative size.
    vw = std::max(vw, 1.0f);
    vh = std::max(vh, 1.0f);
    // The new size is used from vw and vh below, because dev.view_w and dev.view_h are not renewed
    // until draw_loupe runs.
    orv_gui_widget_set_rect(app->gui, dev.loupe, dev.area_x, dev.area_y, vw, vh);
    orv_gui_widget_set_rect(app->gui, dev.hbar, dev.area_x, dev.area_y + vh, vw, t);
    orv_gui_widget_set_rect(app->gui, dev.vbar, dev.area_x + vw, dev.area_y, t, vh);
    orv_gui_set_widget_visible(app->gui, dev.hbar, hbar);
    orv_gui_set_widget_visible(app->gui, dev.vbar, vbar);
    dev.hbar_shown = hbar;
    dev.vbar_shown = vbar;
    // on_scroll returns at once while this is set, so a position set here is not mistaken for the
    // user's scrolling.
    dev.bars_busy = 1;
    // The position is the first visible bitmap pixel: with vw 800, zoom 2 and centre 300 the view
    // spans 400 pixels and starts at 100.
    if (hbar)
        set_bar(app, dev.hbar, bw, vw / dev.zoom, dev.centre_x - vw / dev.zoom * 0.5f);
    if (vbar)
        set_bar(app, dev.vbar, bh, vh / dev.zoom, dev.centre_y - vh / dev.zoom * 0.5f);
    dev.bars_busy = 0;
}

void on_scroll(int widget, APP_STATE *app, double position)
{
    if (!dev.shown || dev.bars_busy || !(dev.zoom > 0))
        return;
    // The reverse of the position set in place_scrollbars: 100 with view_w 800 and zoom 2 gives
    // back centre 300.
    if (widget == dev.hbar)
        dev.centre_x = dev.view_w * 0.5f / dev.zoom + (float)position;
    else if (widget == dev.vbar)
        dev.centre_y = dev.view_h * 0.5f / dev.zoom + (float)position;
    else
        return;
    loupe_clamp_centre();
    develop_mark_dirty(app);
}

void loupe_scroll_callback(int widget, double position, void *app)
{
    on_scroll(widget, (APP_STATE *)app, position);
}

// Zooms about the screen point (sx, sy), which keeps the same picture pixel under it unless the
// clamp moves the centre. Any zoom set this way ends the fit.
void set_zoom_at(APP_STATE *app, float zoom, float sx, float sy)
{
    zoom = std::clamp(zoom, zoom_min, zoom_max);
    // With no picture there is no point to hold, so just the zoom is stored.
    if (!dev.shown || !(dev.zoom > 0)) {
        dev.zoom = zoom;
        return;
    }
    float dx = sx - (dev.view_x + dev.view_w * 0.5f), dy = sy - (dev.view_y + dev.view_h * 0.5f);
    // The pixel under the point is centre + dx / zoom. For dx = 100 and a zoom from 1 to 2 the
    // centre moves by 100 - 50 = 50, and 50 + 100 / 2 is again 100 from the old centre.
    dev.centre_x += dx / dev.zoom - dx / zoom;
    dev.centre_y += dy / dev.zoom - dy / zoom;
    dev.zoom = zoom;
    dev.fit = 0;
    loupe_clamp_centre();
    if (app)
        place_scrollbars(app);
}

void place_view(APP_STATE *app)
{
    float bw, bh;
    if (!bitmap_size(&bw, &bh))
        return;
    // The kept centre is stored as fractions, so it fits a new bitmap of another size.
    if (dev.kept_view) {
        dev.centre_x = bw * dev.kept_centre_x;
        dev.centre_y = bh * dev.kept_centre_y;
        dev.fit = dev.kept_fit;
        bool sized = dev.view_w > 0 && dev.view_h > 0;
        if (dev.fit)
            dev.zoom = loupe_fit_zoom();
        else if (dev.showing == 2 && dev.shown_scale > 0)
            dev.zoom = dev.kept_magnification / dev.shown_scale;
        else
            dev.zoom = sized ? dev.kept_relative * loupe_fit_zoom() : dev.kept_relative;
        loupe_clamp_centre();
    } else {
        dev.centre_x = bw * 0.5f;
        dev.centre_y = bh * 0.5f;
        dev.fit = 1;
        // This is 1 while the loupe has no size; draw_loupe works the fit out again at each draw
        // while dev.fit is set.
        dev.zoom = loupe_fit_zoom();
    }
    place_scrollbars(app);
    develop_refresh_status();
}

bool loupe_map_init(GEOMETRY_MAP *map, const EDIT_PARAMS *edit)
{
    if (!dev.raw || !dev.base)
        return false;
    st_geometry_map_init(map, edit, dev.raw->flip, (int)dev.base->width, (int)dev.base->height);
    return true;
}

bool loupe_map_to_screen(const GEOMETRY_MAP *map, float sx, float sy, float *x, float *y)
{
    float left, top, W, H, u, v;
    if (!loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0))
        return false;
    st_geometry_map_back(map, sx, sy, &u, &v);
    *x = left + W * u;
    *y = top + H * v;
    return true;
}

// A point off the picture is still mapped, with fractions outside 0 to 1; pointer_to_source is the
// variant that refuses it.
int screen_to_source(float *sx, float *sy, float x, float y)
{
    float left, top, W, H;
    GEOMETRY_MAP map;
    if (!loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0) || !loupe_map_init(&map, &dev.params))
        return 0;
    st_geometry_map_forward(&map, (x - left) / W, (y - top) / H, sx, sy);
    return 1;
}

int source_to_screen(float *x, float *y, float sx, float sy)
{
    GEOMETRY_MAP map;
    if (!loupe_map_init(&map, &dev.params))
        return 0;
    return loupe_map_to_screen(&map, sx, sy, x, y) ? 1 : 0;
}

// All four edges count as inside. The fractions are written for a point off the picture too, but
// not when there is no picture.
bool loupe_picture_point(float x, float y, float *u, float *v)
{
    float left, top, W, H;
    if (!loupe_picture_rect(&left, &top, &W, &H) || !(W > 0) || !(H > 0))
        return false;
    *u = (x - left) / W, *v = (y - top) / H;
    return *u >= 0 && *u <= 1 && *v >= 0 && *v <= 1;
}

int pointer_to_source(float *sx, float *sy, float x, float y)
{
    float u, v;
    if (!loupe_picture_point(x, y, &u, &v))
        return 0;
    return screen_to_source(sx, sy, x, y);
}

void develop_place_view(void)
{
    place_view(dev.loupe_app);
}

// Before the loupe widget exists the area is not even stored, so it must be set again after
// creation.
extern "C" void ui_develop_set_rect(APP_STATE *app, float x, float y, float w, float h)
{
    if (dev.loupe < 0)
        return;
    dev.area_x = x, dev.area_y = y, dev.area_w = w, dev.area_h = h;
    place_scrollbars(app);
}

extern "C" void ui_develop_zoom_fit(APP_STATE *app)
{
    loupe_owed_render();
    float bw, bh;
    if (!bitmap_size(&bw, &bh))
        return;
    dev.fit = 1;
    dev.zoom = loupe_fit_zoom();
    dev.centre_x = bw * 0.5f;
    dev.centre_y = bh * 0.5f;
    develop_refresh_status();
    if (app) {
        place_scrollbars(app);
        develop_mark_dirty(app);
    }
}

extern "C" void ui_develop_zoom_actual(APP_STATE *app)
{
    loupe_owed_render();
    if (!dev.shown)
        return;
    // A bitmap at a quarter of full size needs zoom 4 for one to one. set_zoom_at caps the result,
    // so a scale below 1/16 stops at 16.
    float zoom = dev.showing == 2 && dev.shown_scale > 0 ? 1.0f / dev.shown_scale : 1.0f;
    // Anchoring at the middle makes dx and dy zero, so the centre stays put.
    set_zoom_at(app, zoom, dev.view_x + dev.view_w * 0.5f, dev.view_y + dev.view_h * 0.5f);
    develop_refresh_status();
    develop_mark_dirty(app);
}

extern "C" float ui_develop_zoom(int *fit)
{
    loupe_owed_render();
    if (fit)
        *fit = dev.fit;
    return dev.shown ? dev.zoom : 0.0f;
}

extern "C" void ui_develop_scrollbars(int *h, int *v)
{
    loupe_owed_render();
    if (h)
        *h = dev.hbar_shown;
    if (v)
        *v = dev.vbar_shown;
}

extern "C" int ui_develop_view_centre(float *fx, float *fy)
{
    float bw, bh;
    if (dev.showing != 2 || !bitmap_size(&bw, &bh) || bw <= 0 || bh <= 0)
        return 0;
    if (fx)
        *fx = dev.centre_x / bw;
    if (fy)
        *fy = dev.centre_y / bh;
    return 1;
}

extern "C" int ui_develop_drawn_rect(float *x, float *y, float *w, float *h)
{
    float left, top, W, H;
    if (!x || !y || !w || !h || !loupe_picture_rect(&left, &top, &W, &H))
        return 0;
    // The picture's rectangle is cut to the view: left -200 and W 1600 in a view from 0 to 800
    // give x 0 and w 800. With no overlap the outputs stay unwritten.
    float x0 = std::max(left, dev.view_x), y0 = std::max(top, dev.view_y);
    float x1 = std::min(left + W, dev.view_x + dev.view_w), y1 = std::min(top + H, dev.view_y + dev.view_h);
    if (!(x1 > x0) || !(y1 > y0))
        return 0;
    *x = x0, *y = y0, *w = x1 - x0, *h = y1 - y0;
    return 1;
}

extern "C" int ui_develop_screen_to_source(float *sx, float *sy, float x, float y)
{
    return sx && sy ? screen_to_source(sx, sy, x, y) : 0;
}

extern "C" int ui_develop_source_to_screen(float *x, float *y, float sx, float sy)
{
    return x && y ? source_to_screen(x, y, sx, sy) : 0;
}

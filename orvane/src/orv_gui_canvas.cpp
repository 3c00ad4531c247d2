/* The display size, the virtual canvas, adaptive resizing, window
   rectangles and the DPI scale. */
#include <math.h>

#include "orv_gui_private.h"
#include "orv_log.h"

// Fits the GUI to the display in one of two ways. A virtual canvas keeps the layout fixed and
// scales it evenly with centred margins, while adaptive mode recomputes window rectangles from
// stored fractions of the display; turning on adaptive mode clears the virtual size. The fractions
// have to be captured before a resize can use them, and changing a rectangle through
// orv_gui_window_set_rect_axes refreshes them. The rest works out the DPI scale, narrows clipping
// under a transform and decides which canvas scrollbars are needed, using the extent that
// _canvas_content_extent stored earlier.
void orv_gui_set_display(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    ORV_ASSERT_VOID(ctx);
    ctx->display = display;
}

void orv_gui_update_transform(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT_VOID(ctx);
    // Starts from no scaling and no offset, which is what stays when either the virtual or the
    // display size is unset.
    ctx->canvas_scale = 1.0f;
    ctx->canvas_off_x = ctx->canvas_off_y = 0.0f;
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->display_w > 0 && ctx->display_h > 0) {
        // The smaller ratio makes the whole canvas fit, and the other axis gets equal margins. A
        // 1280 by 720 canvas on a 1920 by 1200 display has ratios of 1.5 and 1.67, so the scale is
        // 1.5, with offsets of 0 and (1200 - 1080) / 2 = 60.
        float s = fminf(ctx->display_w / ctx->virtual_w, ctx->display_h / ctx->virtual_h);
        // The floor keeps the scale above zero, because orv_gui_screen_to_virtual divides by it.
        ctx->canvas_scale = fmaxf(0.01f, s);
        ctx->canvas_off_x = (ctx->display_w - ctx->virtual_w * ctx->canvas_scale) / 2;
        ctx->canvas_off_y = (ctx->display_h - ctx->virtual_h * ctx->canvas_scale) / 2;
    }
}

void orv_gui_set_display_size(ORV_GUI_CTX *ctx, float w, float h)
{
    ORV_ASSERT_VOID(ctx);
    ctx->display_w = w;
    ctx->display_h = h;
    ctx->display_size_set = 1;
    // The modes exclude each other: adaptive mode moves the windows themselves, while otherwise
    // only the canvas transform is recomputed.
    if (ctx->resize_mode == 1)
        orv_gui_apply_adaptive_resize(ctx, w, h);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        orv_gui_update_transform(ctx);
}

void orv_gui_set_virtual_size(ORV_GUI_CTX *ctx, float w, float h)
{
    ORV_ASSERT_VOID(ctx);
    // Exactly one positive dimension is refused and the old canvas kept. Two values of zero or
    // less are accepted and switch the virtual canvas off.
    if ((w > 0) != (h > 0)) {
        orv_log(LOG_ERR,
                "orv_gui_set_virtual_size: both dimensions must be > 0 (got w=%.1f, h=%.1f); virtual canvas not "
                "changed",
                w, h);
        return;
    }
    ctx->virtual_w = w > 0 ? w : 0;
    ctx->virtual_h = h > 0 ? h : 0;
    orv_gui_update_transform(ctx);
}

// Undoes the canvas transform: the offset is subtracted before dividing by the scale. With scale
// 1.5 and offsets 0 and 60, the point (960, 660) becomes (640, 400). A point in a margin gives a
// value outside the canvas, such as y = -20 for sy = 30. Either output pointer may be NULL.
void orv_gui_screen_to_virtual(ORV_GUI_CTX *ctx, float *vx, float *vy, float sx, float sy)
{
    ORV_ASSERT_VOID(ctx);
    int active = ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->canvas_scale > 0;
    if (vx)
        *vx = active ? (sx - ctx->canvas_off_x) / ctx->canvas_scale : sx;
    if (vy)
        *vy = active ? (sy - ctx->canvas_off_y) / ctx->canvas_scale : sy;
}

void _orv_gui_window_capture_normalized(ORV_GUI_WINDOW *win, float display_w, float display_h, float ref_w,
                                        float ref_h)
{
    // Each missing reference dimension falls back to the display's. If it is still not positive,
    // nothing is stored, which avoids dividing by zero and keeps the earlier fractions.
    if (ref_w <= 0)
        ref_w = display_w;
    if (ref_h <= 0)
        ref_h = display_h;
    if (!win || ref_w <= 0 || ref_h <= 0)
        return;
    win->norm[0] = win->x / ref_w;
    win->norm[1] = win->y / ref_h;
    win->norm[2] = win->w / ref_w;
    win->norm[3] = win->h / ref_h;
    // Only policy 2 resizes widgets, so only it needs their fractions. They are relative to the
    // window, so the window must have a size.
    if (win->resize_policy == 2 && win->w > 0 && win->h > 0)
        list_foreach(node, win->widgets) _widget_set_norm((ORV_GUI_WIDGET *)node->ptr, win);
}

void orv_gui_set_resize_mode(ORV_GUI_CTX *ctx, int mode)
{
    ORV_ASSERT_VOID(ctx);
    ctx->resize_mode = mode;
    if (mode != 1)
        return;
    ctx->virtual_w = ctx->virtual_h = 0;
    ctx->canvas_scale = 1.0f;
    ctx->canvas_off_x = ctx->canvas_off_y = 0;
    // The reference size has to be set before the loop, because each window's fractions are taken
    // against it.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    list_foreach(node, ctx->windows) _orv_gui_window_capture_normalized(
        (ORV_GUI_WINDOW *)node->ptr, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
}

int orv_gui_get_resize_mode(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    return ctx->resize_mode;
}

// Widget rectangles are rebuilt from fractions of the window size, not from their current values,
// so repeated resizing does not pile up rounding errors.
static void scale_widgets(ORV_GUI_WINDOW *win, float w, float h)
{
    list_foreach(node, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)node->ptr;
        wg->x = wg->norm[0] * w;
        wg->y = wg->norm[1] * h;
        wg->w = wg->norm[2] * w;
        wg->h = wg->norm[3] * h;
    }
}

void orv_gui_apply_adaptive_resize(ORV_GUI_CTX *ctx, float W, float H)
{
    ORV_ASSERT_VOID(ctx);
    if (W <= 0 || H <= 0)
        return;
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        // A window with its own native display is not laid out on this one, so its rectangle is
        // left alone.
        if (win->native_display)
            continue;
        // Policy 1 moves a window and keeps its size; policy 2 moves and scales it together with
        // its widgets. With any other policy the window stays where it is.
        if (win->resize_policy == 1) {
            win->x = win->norm[0] * W;
            win->y = win->norm[1] * H;
        } else if (win->resize_policy == 2) {
            win->x = win->norm[0] * W;
            win->y = win->norm[1] * H;
            win->w = win->norm[2] * W;
            win->h = win->norm[3] * H;
            float ww = win->w, wh = win->h;
            if (!(win->flags & ORV_GUI_WF_NO_TITLEBAR)) {
                // The minimum size applies only to windows with a title bar and is not written
                // back to norm, so the window returns to its proportional size when the display
                // grows. At norm[2] = 0.25 and min_w = 150, a display 400 wide gives 150 and one
                // 800 wide gives 200.
                win->w = fmaxf(win->min_w, win->w);
                win->h = fmaxf(win->min_h, win->h);
                ww = win->w, wh = win->h;
            }
            scale_widgets(win, ww, wh);
        }
    }
    ctx->dirty = 1;
}

void orv_gui_window_set_resize_policy(ORV_GUI_CTX *ctx, int id, int policy)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win)
        return;
    win->resize_policy = policy;
    _orv_gui_window_capture_normalized(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
}

int orv_gui_window_get_resize_policy(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    return win ? win->resize_policy : 0;
}

void orv_gui_window_update_normalized(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win)
        return;
    // The current display becomes the reference first, so the fractions describe the rectangle as
    // it stands now. Other windows keep their stored fractions, which do not depend on a later
    // reference.
    ctx->ref_display_w = ctx->display_w;
    ctx->ref_display_h = ctx->display_h;
    _orv_gui_window_capture_normalized(win, ctx->display_w, ctx->display_h, ctx->ref_display_w, ctx->ref_display_h);
}

// Sets the rectangle and treats the widgets per axis: a scaled axis follows the window, an
// unscaled one keeps its positions and sizes. When a window goes from 200 to 400 wide, a widget at
// x = 50 with norm 0.25 moves to 100 if scaled; otherwise it stays at 50 and its norm becomes
// 0.125.
void orv_gui_window_set_rect_axes(ORV_GUI_CTX *ctx, int id, int scale_x, int scale_y, float x, float y, float w,
                                  float h)
{
    ORV_ASSERT_VOID(ctx);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win)
        return;
    win->x = x, win->y = y;
    // A size of at least 1 keeps the divisions in the loop valid.
    win->w = w < 1 ? 1 : w;
    win->h = h < 1 ? 1 : h;
    list_foreach(node, win->widgets)
    {
        ORV_GUI_WIDGET *wg = (ORV_GUI_WIDGET *)node->ptr;
        if (scale_x) {
            wg->x = wg->norm[0] * win->w;
            wg->w = wg->norm[2] * win->w;
        } else {
            wg->norm[0] = wg->x / win->w;
            wg->norm[2] = wg->w / win->w;
        }
        if (scale_y) {
            wg->y = wg->norm[1] * win->h;
            wg->h = wg->norm[3] * win->h;
        } else {
            wg->norm[1] = wg->y / win->h;
            wg->norm[3] = wg->h / win->h;
        }
    }
    // The window's own fractions are refreshed too; otherwise the next adaptive resize would put
    // the old rectangle back.
    if (ctx->display_w > 0 && ctx->display_h > 0) {
        win->norm[0] = win->x / ctx->display_w;
        win->norm[1] = win->y / ctx->display_h;
        win->norm[2] = win->w / ctx->display_w;
        win->norm[3] = win->h / ctx->display_h;
    }
    ctx->dirty = 1;
}

void orv_gui_window_set_rect(ORV_GUI_CTX *ctx, int id, float x, float y, float w, float h)
{
    orv_gui_window_set_rect_axes(ctx, id, 1, 1, x, y, w, h);
}

void orv_gui_set_dpi_scale(ORV_GUI_CTX *ctx, float scale)
{
    ORV_ASSERT_VOID(ctx);
    ctx->dpi_scale = scale < 0.25f ? 0.25f : scale > 8.0f ? 8.0f : scale;
}

float orv_gui_get_dpi_scale(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 1.0f);
    return ctx->dpi_scale;
}

// Takes the larger of the two axis ratios, so a 1280 by 720 window with a 2560 by 1440 backbuffer
// gives 2. A ratio below 0.5 is taken as unusable and becomes 1, not 0.5; one above 8 becomes 8.
float orv_gui_dpi_ratio(float dw, float dh, float bw, float bh)
{
    if (dw <= 0 || dh <= 0 || bw <= 0 || bh <= 0)
        return 1.0f;
    float ratio = fmaxf(bw / dw, bh / dh);
    return ratio < 0.5f ? 1.0f : ratio > 8.0f ? 8.0f : ratio;
}

float orv_gui_detect_dpi_scale(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    ORV_ASSERT(ctx, 1.0f);
    ORV_ASSERT(display, 1.0f);
    ALLEGRO_BITMAP *bb = al_get_backbuffer(display);
    float ratio = 1.0f;
    if (bb)
        ratio = orv_gui_dpi_ratio((float)al_get_display_width(display), (float)al_get_display_height(display),
                                  (float)al_get_bitmap_width(bb), (float)al_get_bitmap_height(bb));
    // X11 never scales the backbuffer: its density is the Xft.dpi resource.
    const float dpi = ratio == 1.0f ? orv_gui_xft_dpi() : 0;
    // Passing 96 as the base turns a DPI value into a scale by the same rules: 144 gives 1.5. With
    // no positive DPI the ratio stays at 1.
    if (dpi > 0)
        ratio = orv_gui_dpi_ratio(96, 96, dpi, dpi);
    ctx->dpi_scale = ratio;
    return ratio;
}

// Allegro's clipping rectangle is in target pixels and ignores the transform, so the four corners
// are transformed by hand and their bounding box is used. The result is cut to the clipping
// already in force, so a nested call can only narrow it; the caller has to save and restore the
// old rectangle.
void _set_clipping_rect_transformed(int x, int y, int w, int h)
{
    const ALLEGRO_TRANSFORM *t = al_get_current_transform();
    float xs[4] = {(float)x, (float)(x + w), (float)x, (float)(x + w)};
    float ys[4] = {(float)y, (float)y, (float)(y + h), (float)(y + h)};
    float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (int i = 0; i < 4; i++) {
        if (t)
            al_transform_coordinates(t, &xs[i], &ys[i]);
        minx = fminf(minx, xs[i]), maxx = fmaxf(maxx, xs[i]);
        miny = fminf(miny, ys[i]), maxy = fmaxf(maxy, ys[i]);
    }
    int left = (int)minx, top = (int)miny;
    int right = left + (int)(maxx - minx), bottom = top + (int)(maxy - miny);
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    int nl = left > cx ? left : cx;
    int nt = top > cy ? top : cy;
    int nr = right < cx + cw ? right : cx + cw;
    int nb = bottom < cy + ch ? bottom : cy + ch;
    // Rectangles that do not overlap would give a negative size, which becomes 0 so that nothing
    // is drawn. A current range of 0 to 100 and a request for 80 to 150 leave 80 to 100.
    al_set_clipping_rectangle(nl, nt, nr - nl > 0 ? nr - nl : 0, nb - nt > 0 ? nb - nt : 0);
}

// Finds the furthest right and bottom edges of the open windows on this display. It starts from 0,
// so with no such windows the extent is 0 by 0. _canvas_bars reads the stored result, so this has
// to run after windows move and before the bars are worked out.
void _canvas_content_extent(ORV_GUI_CTX *ctx)
{
    float R = 0, B = 0;
    list_foreach(node, ctx->windows)
    {
        const ORV_GUI_WINDOW *win = (const ORV_GUI_WINDOW *)node->ptr;
        if ((win->state & ORV_GUI_WIN_OPEN) && !win->native_display) {
            R = fmaxf(R, win->x + win->w);
            B = fmaxf(B, win->y + win->h);
        }
    }
    ctx->content_w = R, ctx->content_h = B;
}

int _canvas_bars(const ORV_GUI_CTX *ctx, ORV_GUI_CANVAS_BARS *b)
{
    int virt = ctx->virtual_w > 0 && ctx->virtual_h > 0;
    b->cw = virt ? ctx->virtual_w : ctx->display_w;
    b->ch = virt ? ctx->virtual_h : ctx->display_h;
    b->size = ctx->style.global_scrollbar_size;
    b->v = b->h = 0;
    b->vis_w = b->cw, b->vis_h = b->ch;
    // Returns 0 when the canvas has no size, with both bars already marked as absent so that b can
    // still be read.
    if (b->cw <= 0 || b->ch <= 0)
        return 0;
    float R = ctx->content_w, B = ctx->content_h;
    // One bar narrows the view, which may call for the other.
    if (B > b->ch + 0.5f) {
        b->v = 1, b->vis_w = b->cw - b->size;
        // On an 800 by 600 canvas with bars of 12, content of 795 by 700 needs the vertical bar;
        // that leaves 788 across, so 795 now needs the horizontal bar too. The half pixel of slack
        // stops rounding alone from bringing up a bar.
        if (R > b->cw - b->size + 0.5f)
            b->h = 1, b->vis_h = b->ch - b->size;
    } else if (R > b->cw + 0.5f) {
        b->h = 1, b->vis_h = b->ch - b->size;
        if (B > b->ch - b->size + 0.5f)
            b->v = 1, b->vis_w = b->cw - b->size;
    }
    return 1;
}

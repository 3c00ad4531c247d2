/* Detached windows: a window moved into an Allegro display of its own and
   back, its states mirrored on that display, and their drawing. */
#include <math.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <allegro5/allegro_x.h>

#include "orv_gui_text_private.h"
#include "orv_log.h"

// Moves toolkit windows between the main canvas and Allegro displays of their own, and draws the
// ones that are out. Detaching saves the canvas rectangle and flags, creates the display and
// registers it with the context's event queue, so the queue has to be set beforehand.
// native_display is the mark of a detached window, and the other functions test it. Releasing
// remembers the display's place and size for the next detach, then destroys it. Hidden windows are
// released by the drawing pass, while maximising, minimising and dragging act on the display
// directly.
static int rounded_px(float v)
{
    int r = (int)(v + 0.5f);
    return r < 1 ? 1 : r;
}

static int has_titlebar(const ORV_GUI_WINDOW *win)
{
    return !(win->flags & ORV_GUI_WF_NO_TITLEBAR);
}

void orv_gui_set_event_queue(ORV_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue)
{
    ORV_ASSERT_VOID(ctx);
    ctx->event_queue = queue;
}

ALLEGRO_EVENT_QUEUE *orv_gui_get_event_queue(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, NULL);
    return ctx->event_queue;
}

// The caption takes precedence over the title. With both empty the display keeps the title it has.
void _native_set_title(ORV_GUI_WINDOW *win)
{
    const char *text = win->caption[0] ? win->caption : win->title;
    if (win->native_display && text[0])
        al_set_window_title(win->native_display, text);
}

static void set_min_size(ALLEGRO_DISPLAY *d, int min_w, int min_h)
{
    // The zeros leave the maximum size open. Applying comes second, as it enforces limits that
    // have already been stored.
    if (al_set_window_constraints(d, min_w, min_h, 0, 0))
        al_apply_window_constraints(d, true);
}

static void capture_widget_norms(ORV_GUI_WINDOW *win)
{
    // A window without an area gives nothing to measure against. Callers set the new size first,
    // because the norms are taken from the window as it stands.
    if (win->w > 0 && win->h > 0)
        list_foreach(node, win->widgets) _widget_set_norm((ORV_GUI_WIDGET *)node->ptr, win);
}

int orv_gui_window_detach(ORV_GUI_CTX *ctx, int id, int options)
{
    ORV_ASSERT(ctx, -1);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win) {
        orv_log(LOG_ERR, "orv_gui_window_detach: no window with id %d", id);
        return -1;
    }
    // Detaching twice is no error: only the options are replaced, and the display stays as it was
    // created.
    if (win->native_display) {
        win->native_flags = options;
        return 0;
    }
    if (!ctx->event_queue) {
        orv_log(LOG_ERR, "orv_gui_window_detach: no event queue set, call orv_gui_set_event_queue first");
        return -1;
    }
    int frameless = (options & ORV_GUI_NATIVE_FRAMELESS) != 0;
    // A system frame carries the title, so the toolkit's title bar goes.
    int sys_title = !frameless && has_titlebar(win);
    // Without its own title bar the window needs less height: 300 with a bar of 24 becomes 276. If
    // less than 1 would be left, the full height is kept.
    float h = win->h;
    if (sys_title && win->h - win->titlebar_h >= 1)
        h = win->h - win->titlebar_h;
    int dw = rounded_px(win->w), dh = rounded_px(h);
    // A size remembered from an earlier detach wins over the one on the canvas.
    if (win->native_w > 0 && win->native_h > 0)
        dw = rounded_px(win->native_w), dh = rounded_px(win->native_h);
    // INT32_MIN marks a position never recorded. Zero or negative values would not do, as they are
    // real desktop positions.
    int known_pos = win->native_x != INT32_MIN && win->native_y != INT32_MIN;

    // Creating a display changes the current target, and the new-display settings stay in force
    // for later displays. Everything touched below is therefore saved here and put back.
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    int old_flags = al_get_new_display_flags();
    int old_x, old_y;
    al_get_new_window_position(&old_x, &old_y);
    char old_title[256];
    // Copied, because the returned text lives in Allegro's own storage and setting a new title
    // overwrites it.
    snprintf(old_title, sizeof old_title, "%s", al_get_new_window_title());
    int flags = ALLEGRO_WINDOWED;
    // A frameless display is made resizable too, even if that was not asked for.
    if (options & (ORV_GUI_NATIVE_RESIZABLE | ORV_GUI_NATIVE_FRAMELESS))
        flags |= ALLEGRO_RESIZABLE;
    if (frameless)
        flags |= ALLEGRO_FRAMELESS;
    al_set_new_display_flags(flags);
    if (win->title[0])
        al_set_new_window_title(win->title);
    if (known_pos)
        al_set_new_window_position(win->native_x, win->native_y);
    ALLEGRO_DISPLAY *d = orv_gui_create_display(dw, dh);
    // Restored before the result is checked, so a failed creation also leaves the settings and
    // target as they were.
    al_set_new_display_flags(old_flags);
    al_set_new_window_position(old_x, old_y);
    al_set_new_window_title(old_title);
    if (target)
        al_set_target_bitmap(target);
    // Nothing in the window has been changed so far, so on failure it simply stays on the canvas.
    if (!d) {
        orv_log(LOG_ERR, "orv_gui_window_detach: al_create_display(%d, %d) failed for window %d", dw, dh, id);
        return -1;
    }

    win->native_display = d;
    _native_set_title(win);
    // Asked for again now that the window exists, since a window manager may have placed it
    // elsewhere.
    if (known_pos)
        al_set_window_position(d, win->native_x, win->native_y);
    // The lower limit leaves out the title bar just as the height did, otherwise the window could
    // not shrink to its real minimum.
    if (flags & ALLEGRO_RESIZABLE)
        set_min_size(d, rounded_px(win->min_w), rounded_px(sys_title ? win->min_h - win->titlebar_h : win->min_h));
    al_register_event_source(ctx->event_queue, al_get_display_event_source(d));

    win->native_flags = options;
    // Must come before the title bar flag is added below, or attaching would bring the window back
    // without its title bar.
    win->saved_flags = win->flags;
    win->detach_wanted = 1;
    win->native_hidden = 0;
    win->saved_rect[0] = win->x, win->saved_rect[1] = win->y;
    win->saved_rect[2] = win->w, win->saved_rect[3] = win->h;
    if (!frameless)
        win->flags |= ORV_GUI_WF_NO_TITLEBAR;
    win->x = win->y = 0;
    // Clears bits 1 to 8 of the state and sets the open bit, while higher bits survive. A window
    // that was minimised or maximised on the canvas thus does not carry that over as long as its
    // bit lies in this range.
    win->state = (win->state & ~0x1FE) | ORV_GUI_WIN_OPEN;
    memset(win->native_drag, 0, sizeof win->native_drag);
    win->native_dragging = 0;
    win->tb_hover = win->tb_pressed = 0;
    win->scroll_x = win->scroll_y = 0;
    // Read back from the display, because the size granted can differ from the one requested.
    win->w = win->native_w = (float)al_get_display_width(d);
    win->h = win->native_h = (float)al_get_display_height(d);
    capture_widget_norms(win);
    ctx->dirty = 1;
    orv_log(LOG_DEBUG, "orv_gui_window_detach: window %d ('%s') detached into a %dx%d native window", id, win->title,
            (int)win->w, (int)win->h);
    return 0;
}

// Does nothing for a window that is not detached. It leaves the canvas rectangle and flags to the
// caller, which follows up with back_on_canvas where the window lives on.
void _release_native_window(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win)
{
    ALLEGRO_DISPLAY *d = win->native_display;
    if (!d)
        return;
    // Position and size can only be asked of a living display, so they are recorded before
    // anything is torn down.
    al_get_window_position(d, &win->native_x, &win->native_y);
    win->native_w = (float)al_get_display_width(d);
    win->native_h = (float)al_get_display_height(d);
    win->native_display = NULL;
    win->native_hidden = 0;
    // The context may still point at this display for input or drawing, and those pointers would
    // dangle once it is destroyed.
    if (ctx->input_display == d)
        ctx->input_display = NULL;
    if (ctx->drawing_display == d)
        ctx->drawing_display = NULL;
    // The event source belongs to the display, so it has to leave the queue while the display
    // still exists.
    if (ctx->event_queue)
        al_unregister_event_source(ctx->event_queue, al_get_display_event_source(d));
    _batch_forget_display(d);
    al_destroy_display(d);
    // Destroying the current display leaves no target, so later drawing would have nowhere to go
    // without this.
    if (ctx->display)
        al_set_target_backbuffer(ctx->display);
}

/* Back on the canvas with the rectangle and flags it had before detaching. */
static void back_on_canvas(ORV_GUI_WINDOW *win)
{
    win->x = win->saved_rect[0], win->y = win->saved_rect[1];
    win->w = win->saved_rect[2], win->h = win->saved_rect[3];
    win->flags = win->saved_flags;
}

int orv_gui_window_attach(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, -1);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win) {
        orv_log(LOG_ERR, "orv_gui_window_attach: no window with id %d", id);
        return -1;
    }
    // A window closed while detached has already been put back by the drawing pass, but its
    // detach_wanted is still set. Attaching it clears that wish.
    if (!win->native_display) {
        win->detach_wanted = 0;
        return 0;
    }
    // The release records the native geometry first; only then is the canvas rectangle restored,
    // and the norms are taken last from the restored size.
    _release_native_window(ctx, win);
    back_on_canvas(win);
    win->detach_wanted = 0;
    win->scroll_x = win->scroll_y = 0;
    capture_widget_norms(win);
    ctx->dirty = 1;
    orv_log(LOG_DEBUG, "orv_gui_window_attach: window %d ('%s') is a pop-up again", id, win->title);
    return 0;
}

int orv_gui_window_is_detached(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    return win && win->native_display ? 1 : 0;
}

ALLEGRO_DISPLAY *orv_gui_window_get_display(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    return win ? win->native_display : NULL;
}

int orv_gui_window_from_display(ORV_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    ORV_ASSERT(ctx, -1);
    // Windows on the canvas have a NULL display too, so without this test NULL would match the
    // first of them.
    if (!display)
        return -1;
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        if (win->native_display == display)
            return win->id;
    }
    return -1;
}

int orv_gui_count_detached(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT(ctx, 0);
    int n = 0;
    // The comparison is 1 for a detached window and 0 for others, so the sum is the count.
    list_foreach(node, ctx->windows) n += ((ORV_GUI_WINDOW *)node->ptr)->native_display != NULL;
    return n;
}

int orv_gui_window_native_is_hidden(ORV_GUI_CTX *ctx, int id)
{
    ORV_ASSERT(ctx, 0);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win || !win->native_display)
        return 0;
    return win->drawing_halted || (al_get_display_flags(win->native_display) & ALLEGRO_MINIMIZED) ? 1 : 0;
}

int orv_gui_window_set_native_icons(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP **icons, int count)
{
    ORV_ASSERT(ctx, -1);
    if (count < 1) {
        orv_log(LOG_ERR, "orv_gui_window_set_native_icons: num_icons must be >= 1");
        return -1;
    }
    ORV_ASSERT(icons, -1);
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    if (!win || !win->native_display) {
        orv_log(LOG_ERR, "orv_gui_window_set_native_icons: window %d is not detached", id);
        return -1;
    }
    if (count == 1)
        al_set_display_icon(win->native_display, icons[0]);
    else
        al_set_display_icons(win->native_display, count, icons);
    return 0;
}

// Acts on frameless displays only. It follows the state bit, so callers change the bit first and
// then call this.
void _native_apply_minimised(ORV_GUI_WINDOW *win)
{
    ALLEGRO_DISPLAY *d = win->native_display;
    if (!d || !(win->native_flags & ORV_GUI_NATIVE_FRAMELESS))
        return;
    int minimised = (win->state & ORV_GUI_WIN_MINIMISED) != 0;
    int W = rounded_px(win->w);
    // Minimised means just the title bar remains, or a strip 1 pixel high if there is none.
    int H = !minimised ? rounded_px(win->h) : has_titlebar(win) ? rounded_px(win->titlebar_h) : 1;
    int resizable = (al_get_display_flags(d) & ALLEGRO_RESIZABLE) != 0;
    // The lower limit has to drop before shrinking, or it would stop the resize. On the way back
    // it is raised only after the window has grown again.
    if (resizable && minimised)
        set_min_size(d, rounded_px(win->min_w), H);
    if (al_get_display_width(d) != W || al_get_display_height(d) != H)
        al_resize_display(d, W, H);
    if (resizable && !minimised)
        set_min_size(d, rounded_px(win->min_w), rounded_px(win->min_h));
}

// Unlike the function above, this applies the full size whatever the state bit says, and to framed
// displays as well.
void _native_restore(ORV_GUI_WINDOW *win)
{
    ALLEGRO_DISPLAY *d = win->native_display;
    if (!d)
        return;
    int W = rounded_px(win->w), H = rounded_px(win->h);
    if (al_get_display_width(d) != W || al_get_display_height(d) != H)
        al_resize_display(d, W, H);
    if (al_get_display_flags(d) & ALLEGRO_RESIZABLE)
        set_min_size(d, rounded_px(win->min_w), rounded_px(win->min_h));
}

// Xlib's default handler ends the program on an error, for instance when the window has vanished
// in the meantime. Returning from this one lets it carry on.
static int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

/* Asks the window manager to maximise or restore the display and returns at
   once: Allegro's own request waits for a resize, which never comes when the
   manager drops the request (a window it has not taken over yet, a size that
   does not change) and the program would hang. The state property covers a
   window not yet managed; the message one that is. 1 when sent. */
static int ask_window_manager(ALLEGRO_DISPLAY *d, int maximise)
{
    Window w = (Window)al_get_x_window_id(d);
    // A separate connection, so these requests do not get mixed up with Allegro's own event
    // handling.
    Display *x = w ? XOpenDisplay(NULL) : NULL;
    if (!x)
        return 0;
    Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    Atom both[2] = {XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                    XInternAtom(x, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
    // The handler applies to the whole process and not just this connection, hence the old one is
    // kept and put back.
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    // Replaces the entire state list with the two maximised atoms, or removes it. Format 32 means
    // an array of long in Xlib, which is how Atom values are stored, so the array can be passed
    // directly.
    if (maximise)
        XChangeProperty(x, w, state, XA_ATOM, 32, PropModeReplace, (unsigned char *)both, 2);
    else
        XDeleteProperty(x, w, state);
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = state;
    e.xclient.format = 32;
    e.xclient.data.l[0] = maximise ? 1 : 0; /* add or remove */
    e.xclient.data.l[1] = (long)both[0];
    e.xclient.data.l[2] = (long)both[1];
    e.xclient.data.l[3] = 1; /* from an application */
    // Sent to the root window with these masks because that is where a window manager listens for
    // requests about other windows.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // Errors arrive later than the calls that caused them. Waiting for the server here makes them
    // come in while the ignoring handler is still set.
    XSync(x, False);
    XSetErrorHandler(old);
    XCloseDisplay(x);
    return 1;
}

/* Fills the monitor holding the display's top-left corner, else monitor 0. */
static void fill_monitor(ORV_GUI_WINDOW *win)
{
    ALLEGRO_DISPLAY *d = win->native_display;
    int dx = 0, dy = 0;
    al_get_window_position(d, &dx, &dy);
    ALLEGRO_MONITOR_INFO info, chosen;
    int found = 0;
    // The right and bottom limits are exclusive, so a shared border belongs to one monitor: with
    // ranges 0 to 1920 and 1920 to 3840, a window at 1920 is on the second.
    for (int i = 0; i < al_get_num_video_adapters() && !found; i++)
        if (al_get_monitor_info(i, &info) && info.x1 <= dx && dx < info.x2 && info.y1 <= dy && dy < info.y2)
            chosen = info, found = 1;
    if (!found && !(found = al_get_monitor_info(0, &chosen)))
        return;
    al_set_window_position(d, chosen.x1, chosen.y1);
    al_resize_display(d, chosen.x2 - chosen.x1, chosen.y2 - chosen.y1);
    win->w = (float)al_get_display_width(d);
    win->h = (float)al_get_display_height(d);
}

// Works as a switch: a maximised window is restored, any other is maximised. The window manager is
// asked first, and only if that is impossible is the display moved and resized from here. Once the
// request has been sent, win->w and win->h are not touched here.
int _native_maximize(ORV_GUI_CTX *ctx, ORV_GUI_WINDOW *win)
{
    (void)ctx;
    ALLEGRO_DISPLAY *d = win->native_display;
    // Without a window manager nobody would answer the request.
    int wm = orv_gui_window_manager_running();
    if (win->state & ORV_GUI_WIN_MAXIMISED) {
        if (!wm || !ask_window_manager(d, 0)) {
            if (wm)
                orv_log(LOG_DEBUG, "orv_gui_maximize_window: cannot ask the window manager to restore window %d",
                        win->id);
            win->w = win->restore[2];
            win->h = win->restore[3];
            al_resize_display(d, rounded_px(win->w), rounded_px(win->h));
        }
        win->state &= ~ORV_GUI_WIN_MAXIMISED;
        return 0;
    }
    // Saved before the size changes, since the restore branch reads the width and height back from
    // here.
    win->restore[0] = win->x, win->restore[1] = win->y;
    win->restore[2] = win->w, win->restore[3] = win->h;
    // Minimising is undone first, bit before display, so a frameless window is back to its full
    // size and limits when it gets maximised.
    win->state &= ~ORV_GUI_WIN_MINIMISED;
    _native_apply_minimised(win);
    if (!wm || !ask_window_manager(d, 1)) {
        if (wm)
            orv_log(LOG_DEBUG, "orv_gui_maximize_window: cannot ask the window manager to maximise window %d",
                    win->id);
        fill_monitor(win);
    }
    win->state |= ORV_GUI_WIN_MAXIMISED;
    return 0;
}

// Notes pointer and window in desktop coordinates, as positions inside the display shift whenever
// the display itself moves. If the pointer cannot be read, native_dragging stays 0 and
// _native_drag_move uses its other way.
void _native_drag_begin(ORV_GUI_WINDOW *win)
{
    win->native_dragging = 0;
    int mx = 0, my = 0;
    if (!win->native_display || !al_get_mouse_cursor_position(&mx, &my))
        return;
    int dx = 0, dy = 0;
    al_get_window_position(win->native_display, &dx, &dy);
    win->native_drag[0] = mx, win->native_drag[1] = my;
    win->native_drag[2] = dx, win->native_drag[3] = dy;
    win->native_dragging = 1;
}

void _native_drag_move(ORV_GUI_WINDOW *win, float px, float py)
{
    ALLEGRO_DISPLAY *d = win->native_display;
    if (!d)
        return;
    int cx = 0, cy = 0, mx = 0, my = 0, nx, ny;
    al_get_window_position(d, &cx, &cy);
    if (win->native_dragging && al_get_mouse_cursor_position(&mx, &my)) {
        // Start position plus the pointer's whole travel: a window at 100 with the pointer going
        // from 500 to 530 lands at 130. Counting from the start keeps errors from adding up over
        // many events.
        nx = win->native_drag[2] + mx - win->native_drag[0];
        ny = win->native_drag[3] + my - win->native_drag[1];
    } else {
        // Without the desktop pointer: its travel inside the display, which moves along.
        nx = cx + (int)lroundf(px - win->x - win->drag_dx);
        ny = cy + (int)lroundf(py - win->y - win->drag_dy);
    }
    // Skips the request when nothing would move.
    if (nx != cx || ny != cy)
        al_set_window_position(d, nx, ny);
}

// Works in two passes: first the hidden windows give up their displays, then each open one is
// drawn and flipped. The caller's target is put back at the end if it still exists.
void orv_gui_draw_detached(ORV_GUI_CTX *ctx)
{
    ORV_ASSERT_VOID(ctx);
    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    ALLEGRO_DISPLAY *current = al_get_current_display();
    // Closed detached windows give their display back and wait on the canvas.
    for (int again = 1; again;) {
        // A release ends the scan and starts a new one, until a full pass finds no hidden window
        // left.
        again = 0;
        list_foreach(node, ctx->windows)
        {
            ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
            if (win->native_display && win->native_hidden) {
                if (win->native_display == current)
                    target = NULL; // it goes with its display
                _release_native_window(ctx, win);
                back_on_canvas(win);
                again = 1;
                break;
            }
        }
    }
    list_foreach(node, ctx->windows)
    {
        ORV_GUI_WINDOW *win = (ORV_GUI_WINDOW *)node->ptr;
        ALLEGRO_DISPLAY *d = win->native_display;
        // Closed, halted and minimised windows are passed over before the target is switched, so
        // their displays are not touched.
        if (!d || !(win->state & ORV_GUI_WIN_OPEN) || win->drawing_halted ||
            (al_get_display_flags(d) & ALLEGRO_MINIMIZED))
            continue;
        al_set_target_backbuffer(d);
        ALLEGRO_TRANSFORM saved, identity;
        // Transforms belong to the target bitmap, so this has to follow the switch to the
        // display's backbuffer; earlier it would save that of another target.
        al_copy_transform(&saved, al_get_current_transform());
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_clear_to_color(win->theme.bg_normal);
        // Set only while this window is drawn, so code called from here can tell which display it
        // draws on.
        ctx->drawing_display = d;
        // Fitting comes before the drawing, so this frame already shows the adjusted window.
        if (win->autofit)
            orv_gui_window_apply_autofit(ctx, win->id);
        _draw_window(ctx, win, ctx->default_font, &ctx->style);
        // Batched shapes go out before the callback runs, so what it draws lands on top of the
        // window and not beneath it.
        _orvgui_flush();
        if (win->on_draw_content && !(win->state & ORV_GUI_WIN_MINIMISED))
            win->on_draw_content(win->id, win->on_draw_content_user);
        // Overlays follow the content callback, otherwise the content would cover them.
        _draw_overlays(ctx);
        _draw_textarea_suggest(ctx);
        if (orv_gui_tooltip_pending(ctx) == 2)
            _draw_tooltip(ctx);
        ctx->drawing_display = NULL;
        al_use_transform(&saved);
        // The flip acts on the current display, so it must happen before the next window or the
        // end of the function changes the target.
        al_flip_display();
    }
    if (target)
        al_set_target_bitmap(target);
}

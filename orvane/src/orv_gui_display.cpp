/* Whether a window manager runs, and creating a display with a bound.
   Allegro waits without end for a new
   window to be mapped, and a window manager may drop the map request: one
   that announced itself but is still starting, or one too busy to answer.
   While the creation runs, a watcher on an X connection of its own asks
   again for the new window and, past the bound, tells Allegro that the
   window is mapped, so that the program goes on with a window the manager
   never showed rather than hanging. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "orv_gui.h"
#include "orv_log.h"

namespace {

/* How long a creation may wait for its map, and when it asks again. */
const auto MAP_BOUND = std::chrono::milliseconds(5000);
const auto ASK_AGAIN = std::chrono::milliseconds(1000);

int ignore_x_error(Display *, XErrorEvent *)
{
    return 0;
}

/* The one 32-bit value of a window's property, when it has one of `type`. */
bool window_word(Display *x, Window w, Atom property, Atom type, unsigned long *value)
{
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    bool ok = XGetWindowProperty(x, w, property, 0, 1, False, type, &got, &format, &n, &after, &data) == Success &&
              data && got == type && format == 32 && n == 1;
    if (ok)
        *value = ((unsigned long *)data)[0];
    if (data)
        XFree(data);
    return ok;
}

/* Unmapped top-level windows of this process, as the server has them now. */
std::vector<Window> own_unmapped(Display *x)
{
    std::vector<Window> out;
    Window root = DefaultRootWindow(x), parent = 0, *kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, root, &root, &parent, &kids, &count))
        return out;
    Atom pid_atom = XInternAtom(x, "_NET_WM_PID", False);
    const unsigned long me = (unsigned long)getpid();
    for (unsigned int i = 0; i < count; i++) {
        XWindowAttributes a;
        unsigned long pid = 0;
        if (XGetWindowAttributes(x, kids[i], &a) && a.map_state == IsUnmapped && !a.override_redirect &&
            window_word(x, kids[i], pid_atom, XA_CARDINAL, &pid) && pid == me)
            out.push_back(kids[i]);
    }
    if (kids)
        XFree(kids);
    return out;
}

struct Watch {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    int released = 0;
};

void watch_map(Display *x, std::vector<Window> before, Watch *w)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        if (w->wake.wait_for(hold, ASK_AGAIN, [w] { return w->done; }))
            break;
        const bool past = std::chrono::steady_clock::now() - start >= MAP_BOUND;
        for (Window win : own_unmapped(x)) {
            bool old = false;
            for (Window b : before)
                old = old || b == win;
            if (old)
                continue;
            if (!past) {
                XMapWindow(x, win);
                continue;
            }
            XEvent e;
            memset(&e, 0, sizeof e);
            e.xmap.type = MapNotify;
            e.xmap.event = win;
            e.xmap.window = win;
            XSendEvent(x, win, False, StructureNotifyMask, &e);
            w->released = 1;
        }
        XSync(x, False);
    }
}

} // namespace

float orv_gui_xft_dpi_from(const char *resources)
{
    if (!resources || !resources[0])
        return 0;
    XrmInitialize();
    XrmDatabase db = XrmGetStringDatabase(resources);
    if (!db)
        return 0;
    char *type = nullptr;
    XrmValue value = {0, nullptr};
    float dpi = 0;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        char *end = nullptr;
        const double d = strtod(value.addr, &end);
        if (end != value.addr && d > 0 && d < 10000)
            dpi = (float)d;
    }
    XrmDestroyDatabase(db);
    return dpi;
}

/* The resources as xrdb left them on the root window, as GTK and Qt read them. */
float orv_gui_xft_dpi(void)
{
    Display *x = XOpenDisplay(NULL);
    if (!x)
        return 0;
    const float dpi = orv_gui_xft_dpi_from(XResourceManagerString(x));
    XCloseDisplay(x);
    return dpi;
}

int orv_gui_work_area(int *w, int *h)
{
    Display *x = XOpenDisplay(NULL);
    if (!x)
        return -1;
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(x);
    int aw = DisplayWidth(x, DefaultScreen(x)), ah = DisplayHeight(x, DefaultScreen(x));
    // A window manager's work area leaves out its panels: the current desktop's, or the first.
    unsigned long desktop = 0;
    window_word(x, root, XInternAtom(x, "_NET_CURRENT_DESKTOP", False), XA_CARDINAL, &desktop);
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(x, root, XInternAtom(x, "_NET_WORKAREA", False), 0, 1024, False, XA_CARDINAL, &got,
                           &format, &n, &after, &data) == Success &&
        data && got == XA_CARDINAL && format == 32 && n >= 4) {
        const unsigned long *v = (const unsigned long *)data + (4 * desktop + 3 < n ? 4 * desktop : 0);
        if (v[2] > 0 && v[3] > 0 && v[2] <= (unsigned long)aw && v[3] <= (unsigned long)ah)
            aw = (int)v[2], ah = (int)v[3];
    }
    if (data)
        XFree(data);
    XSync(x, False);
    XSetErrorHandler(old);
    XCloseDisplay(x);
    if (w)
        *w = aw;
    if (h)
        *h = ah;
    return 0;
}

/* The EWMH check: the root names a window that names itself. */
int orv_gui_window_manager_running(void)
{
    Display *x = XOpenDisplay(NULL);
    if (!x)
        return 0;
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    // A window manager that died leaves a stale id behind; asking it must not end the program.
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    unsigned long named = 0, self = 0;
    int running = window_word(x, DefaultRootWindow(x), check, XA_WINDOW, &named) && named &&
                  window_word(x, (Window)named, check, XA_WINDOW, &self) && self == named;
    XSync(x, False);
    XSetErrorHandler(old);
    XCloseDisplay(x);
    return running;
}

ALLEGRO_DISPLAY *orv_gui_create_display(int w, int h)
{
    Display *x = XOpenDisplay(NULL);
    if (!x)
        return al_create_display(w, h);
    XErrorHandler old = XSetErrorHandler(ignore_x_error);
    // Windows unmapped on purpose before this call are not ours to show.
    Watch watch;
    std::thread watcher;
    try {
        watcher = std::thread(watch_map, x, own_unmapped(x), &watch);
    } catch (...) {
        watcher = std::thread();
    }
    ALLEGRO_DISPLAY *d = al_create_display(w, h);
    if (watcher.joinable()) {
        {
            std::lock_guard<std::mutex> hold(watch.lock);
            watch.done = true;
        }
        watch.wake.notify_one();
        watcher.join();
    }
    XSetErrorHandler(old);
    XCloseDisplay(x);
    if (watch.released)
        orv_log(LOG_ERR, "the window manager did not show a new %dx%d window within %lld ms; going on without it", w,
                h, (long long)MAP_BOUND.count());
    return d;
}

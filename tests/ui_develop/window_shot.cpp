/*
 * Has the X server redirect the window to storage of its own, draws it, lets an outside command
 * save it as a PNG, then undoes the redirection. It works over a second X connection, with an
 * error handler that turns a refusal into a flag. Each way out closes the connection, and once the
 * handler is swapped the old one is put back.
 */
#include "window_shot.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>

#include <allegro5/allegro_x.h>

#include "shell_out.h"

namespace {

// At file scope because an Xlib error handler is given no pointer of the caller's.
bool x_failed;

int note_x_error(Display *, XErrorEvent *)
{
    x_failed = true;
    return 0;
}

} // namespace

std::string window_shot(ALLEGRO_DISPLAY *display, const std::string &png, const std::function<void()> &draw)
{
    Display *x = XOpenDisplay(nullptr);
    if (!x)
        return "no X display";
    int event_base = 0, error_base = 0;
    if (!XCompositeQueryExtension(x, &event_base, &error_base)) {
        XCloseDisplay(x);
        return "the X server has no Composite extension";
    }
    const Window window = al_get_x_window_id(display);
    // Xlib's own handler would end the test's process on a refusal.
    x_failed = false;
    XErrorHandler before = XSetErrorHandler(note_x_error);
    XCompositeRedirectWindow(x, window, CompositeRedirectAutomatic);
    // Requests are buffered and errors arrive later, so the flag means something only after this
    // round trip.
    XSync(x, False);
    if (x_failed) {
        XSetErrorHandler(before);
        XCloseDisplay(x);
        return "the X server would not keep the window's picture apart";
    }
    // Twice: the first frame may land before the server made the window's picture its own.
    draw();
    draw();
    al_rest(0.2);
    int status = -1;
    const std::string out =
        shell_line("import -window " + std::to_string((unsigned long)window) + " +repage '" + png + "' 2>&1", &status);
    XCompositeUnredirectWindow(x, window, CompositeRedirectAutomatic);
    // Flushes out late errors while the quiet handler is still installed.
    XSync(x, False);
    XSetErrorHandler(before);
    XCloseDisplay(x);
    return status == 0 ? "" : "import: " + out;
}

// Text fields and the X11 clipboard on a real X server, with real input from
// xdotool and other programs (xclip, xsel) reading and owning the selections.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "orv_clipboard.h"
#include "orv_gui_text_private.h"
#include "shell_out.h"
#include "test_needs.h"
#include "x11_env.h"

#include <X11/Xlib.h>

// Drives two text areas and the clipboard service through a live X server, with xdotool as the
// user and xclip, xsel or a second X connection as the other program. The fixture opens one
// display, fills it with a window holding the fields a and b, and hands Allegro's events to the
// context in pump(). Input and changes of selection owner arrive in their own time, so a test
// sends something and then pumps until the expected state shows. Requests for our own selection
// are answered even while the test thread blocks in a shell command. The last test replaces the
// service's clock to age transfers without waiting.
#define DEJAVU_SANS "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

namespace {

class TextX11 : public ::testing::Test {
protected:
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    int win = -1, a = -1, b = -1;
    XGeom geom;

    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon() && al_init_ttf_addon() && al_init_primitives_addon());
        ASSERT_TRUE(al_install_keyboard() && al_install_mouse());
        al_set_new_display_flags(ALLEGRO_WINDOWED);
        al_set_new_window_position(0, 0);
        display = al_create_display(640, 400);
        ASSERT_NE(display, nullptr);
        font = al_load_ttf_font(DEJAVU_SANS, 16, 0);
        ASSERT_NE(font, nullptr);
        queue = al_create_event_queue();
        al_register_event_source(queue, al_get_display_event_source(display));
        al_register_event_source(queue, al_get_keyboard_event_source());
        al_register_event_source(queue, al_get_mouse_event_source());
        ctx = orv_gui_new_ctx(font);
        orv_gui_set_display(ctx, display);
        orv_gui_set_display_size(ctx, 640, 400);
        win = orv_gui_add_window(ctx, "fields", 0, 0, 640, 400);
        // A fixed window at (0, 0) without a title bar keeps the fields where they are while the
        // tests drag the mouse across them.
        orv_gui_window_set_flags(ctx, win, ORV_GUI_WF_NO_TITLEBAR | ORV_GUI_WF_NOT_MOVABLE);
        a = orv_gui_add_textarea(ctx, win, 0, 0, nullptr, nullptr, 20, 20, 400, 30);
        b = orv_gui_add_textarea(ctx, win, 0, 0, nullptr, nullptr, 20, 80, 400, 30);
        draw();
        // Read once and used by at() for the whole test, so nothing may move the display
        // afterwards.
        geom = xwininfo_display(display);
        ASSERT_TRUE(geom.ok);
        // The keys xdotool types go to the window that has the X input focus, so it is set here;
        // the 200 ms let the focus events reach the context before a test types.
        xdo("windowfocus " + std::to_string((unsigned long)al_get_x_window_id(display)));
        pump(200);
    }
    // Runs even when an ASSERT in SetUp failed, hence the null checks. The context goes first,
    // while the font and display it was given still exist.
    void TearDown() override
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx); // stops the clipboard service too
        if (queue)
            al_destroy_event_queue(queue);
        if (font)
            al_destroy_font(font);
        if (display)
            al_destroy_display(display);
    }
    void draw()
    {
        al_set_target_backbuffer(display);
        al_clear_to_color(al_map_rgb(30, 30, 30));
        orv_gui_draw(ctx);
        al_flip_display();
    }
    // Hands every event to the toolkit until cond holds or ms have passed.
    bool pump(int ms, const std::function<bool()> &cond = nullptr)
    {
        double until = al_get_time() + ms / 1000.0;
        while (al_get_time() < until) {
            ALLEGRO_EVENT ev;
            // The inner loop ends after 20 ms without an event; only then is a frame drawn, cond
            // tried and the deadline looked at.
            while (al_wait_for_event_timed(queue, &ev, 0.02))
                orv_gui_process_event(ctx, ev);
            draw();
            if (cond && cond())
                return true;
        }
        // One last try after the deadline. Without a cond this is a plain delay that succeeds.
        return cond ? cond() : true;
    }
    void xdo(const std::string &args) { shell_output("xdotool " + args + " 2>&1"); }
    // A point of widget id in screen coordinates.
    std::string at(int id, float dx, float dy)
    {
        // For a display at (0, 0) and a widget at (20, 20), at(id, 10, 15) gives "30 35", the two
        // arguments xdotool's mousemove takes.
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
        return std::to_string(geom.x + (int)(wg->x + dx)) + " " + std::to_string(geom.y + (int)(wg->y + dy));
    }
    // The default dy of 15 is half the fields' height of 30, so the click lands on the middle
    // line, near the left edge.
    void click(int id, float dx = 10, float dy = 15)
    {
        xdo("mousemove " + at(id, dx, dy) + " click 1");
        pump(150);
    }
    std::string text(int id) { return orv_gui_textarea_get_text(ctx, id); }
};

TEST_F(TextX11, CtrlCReachesXclipAndXsel)
{
    VREL_SKIP_WITHOUT_TOOL("xclip");
    VREL_SKIP_WITHOUT_TOOL("xsel");
    orv_gui_textarea_set_text(ctx, a, "naïve café");
    click(a);
    xdo("key ctrl+a ctrl+c");
    // xclip is run again on each round, because the key events are only handled inside pump() and
    // the first rounds may still see the old selection.
    ASSERT_TRUE(pump(2000, [&] { return shell_output("xclip -o -selection clipboard 2>/dev/null") == "naïve café"; }));
    EXPECT_EQ(shell_output("xsel --clipboard --output 2>/dev/null"), "naïve café");
    // STRING is Latin-1; the other text targets keep UTF-8.
    EXPECT_EQ(shell_output("xclip -o -selection clipboard -t STRING 2>/dev/null"), "na\xefve caf\xe9");
    EXPECT_EQ(shell_output("xclip -o -selection clipboard -t text/plain 2>/dev/null"), "naïve café");
    // Ctrl+A published the selection as PRIMARY as well.
    EXPECT_EQ(shell_output("xclip -o -selection primary 2>/dev/null"), "naïve café");
}

TEST_F(TextX11, CtrlVTakesXclipsText)
{
    VREL_SKIP_WITHOUT_TOOL("xclip");
    // The shell's printf turns the octal pair 303 251 into C3 A9, the UTF-8 form of é. xclip stays
    // in the background to serve the selection, so its output is redirected: otherwise it would
    // hold the pipe open and shell_output would keep waiting.
    shell_output("printf 'h\\303\\251' | xclip -selection clipboard -i >/dev/null 2>&1");
    pump(100);
    click(b);
    xdo("key ctrl+v");
    EXPECT_TRUE(pump(2000, [&] { return text(b) == "hé"; })) << text(b);
    // Once another program owns CLIPBOARD, our own copy no longer answers.
    orv_clipboard_set(0, "ours");
    shell_output("printf 'theirs' | xclip -selection clipboard -i >/dev/null 2>&1");
    EXPECT_TRUE(pump(2000, [&] {
        // The returned string belongs to the caller. A null result counts as not ready yet, and
        // free accepts it.
        char *t = orv_clipboard_get(0);
        bool ok = t && std::string(t) == "theirs";
        free(t);
        return ok;
    }));
}

TEST_F(TextX11, MouseSelectionIsPrimaryAndMiddleClickPastesIt)
{
    VREL_SKIP_WITHOUT_TOOL("xclip");
    orv_gui_textarea_set_text(ctx, a, "select me please");
    // The drag starts 4 pixels into the field, so it must end 4 pixels beyond the width of the
    // first 9 bytes, "select me".
    float end = _text_wn(font, "select me", 9) + 4;
    // Press, motion and release are sent apart with a pump after the first two, so the toolkit
    // handles the motion while the button is still down.
    xdo("mousemove " + at(a, 4, 15) + " mousedown 1");
    pump(100);
    xdo("mousemove " + at(a, end, 15));
    pump(100);
    xdo("mouseup 1");
    ASSERT_TRUE(pump(2000, [&] { return shell_output("xclip -o -selection primary 2>/dev/null") == "select me"; }))
        << shell_output("xclip -o -selection primary 2>/dev/null");
    click(b);
    EXPECT_EQ(orv_gui_get_focus(ctx), b);
    // The pointer still rests in b from the click before, so the middle button pastes there. That
    // left click must not have replaced the PRIMARY selection.
    xdo("click 2");
    EXPECT_TRUE(pump(2000, [&] { return text(b) == "select me"; })) << text(b);
}

TEST_F(TextX11, LargeDataGoesOutInIncrements)
{
    VREL_SKIP_WITHOUT_TOOL("xclip");
    // 1 MiB is too much for one property, so the owner has to send it piece by piece.
    std::string data(1 << 20, 0);
    // The term i / 977 keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte
    // 65536 is 67. Pieces that are swapped or sent twice therefore show up, which a count of bytes
    // alone would miss. Zero bytes occur too, so the data cannot be handled as a C string.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)((i * 131 + i / 977) & 0xFF);
    ASSERT_EQ(orv_clipboard_set_data(0, "application/x-vantrel-test", data.data(), data.size()), 0);
    EXPECT_EQ(shell_output("xclip -o -selection clipboard -t TARGETS 2>/dev/null"),
              "TARGETS\napplication/x-vantrel-test\n");
    std::string got = shell_output("xclip -o -selection clipboard -t application/x-vantrel-test 2>/dev/null");
    EXPECT_EQ(got.size(), data.size());
    // Compared as a bool so that a failure does not print a megabyte of binary data.
    EXPECT_TRUE(got == data);
    // Our own read asks the server too when the text target is not held.
    size_t len = 0;
    // Starts at a value that is no index into names, so a call that leaves it unset is noticed.
    int idx = -2;
    const char *names[] = {"image/png", "application/x-vantrel-test"};
    // image/png is not held, so the second name must match and idx becomes 1. The buffer is the
    // caller's to free.
    void *back = orv_clipboard_get_data(0, names, 2, &len, &idx);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(len, data.size());
    free(back);
    // A text answers the text names without X traffic.
    orv_clipboard_set(0, "plain");
    const char *prefer[] = {"image/png", "UTF8_STRING"};
    back = orv_clipboard_get_data(0, prefer, 2, &len, &idx);
    ASSERT_NE(back, nullptr);
    // The comparison reads up to a zero byte, so the text has to come back terminated.
    EXPECT_STREQ((char *)back, "plain");
    EXPECT_EQ(idx, 1);
    free(back);
    // An empty text gives up the selection: other programs find no owner.
    orv_clipboard_set(0, "");
    int st = 0;
    shell_output("xclip -o -selection clipboard >/dev/null 2>&1", &st);
    EXPECT_NE(st, 0);
}

// The clock the transfer slots age by, set by the test.
std::atomic<double> slot_clock{1000.0};
// The hook takes a plain function, so the time lives in a global. It is atomic because the service
// reads it while the test thread is busy elsewhere.
double read_slot_clock()
{
    return slot_clock.load();
}

// A requestor that never takes the increments keeps its transfer slot: four
// stalled transfers fill the slots and a fifth large request is refused,
// until a slot has been silent for more than 5 s.
TEST_F(TextX11, StalledTransfersHoldTheFourSlots)
{
    slot_clock = 1000.0;
    _orv_clipboard_set_clock(read_slot_clock);
    // Large enough that a granted request is answered with the type INCR instead of the data.
    std::string data(300000, 'x');
    ASSERT_EQ(orv_clipboard_set_data(0, "application/x-vantrel-test", data.data(), data.size()), 0);
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Atom clip = XInternAtom(d, "CLIPBOARD", False), prop = XInternAtom(d, "STALLED", False);
    Atom target = XInternAtom(d, "application/x-vantrel-test", False), incr = XInternAtom(d, "INCR", False);
    // The answer's property and, when named, the type written there.
    auto ask = [&](Atom *type) {
        // Each request gets a window of its own, so the same property name serves several
        // transfers at once. The windows stay until XCloseDisplay, which keeps the stalled
        // requestors alive through the later rounds.
        Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(d, clip, target, prop, w, CurrentTime);
        XFlush(d);
        XEvent ev;
        for (int i = 0; i < 200; i++) {
            if (XCheckTypedWindowEvent(d, w, SelectionNotify, &ev)) {
                *type = None;
                if (ev.xselection.property != None) {
                    int format;
                    unsigned long n, after;
                    unsigned char *v = nullptr;
                    // Only the type is wanted, so one unit is read. Delete is False on purpose:
                    // deleting the INCR property is the signal for the owner to send the next
                    // piece, and leaving it in place is what stalls the transfer.
                    XGetWindowProperty(d, w, prop, 0, 1, False, AnyPropertyType, type, &format, &n, &after, &v);
                    if (v)
                        XFree(v);
                }
                return ev.xselection.property;
            }
            usleep(10000);
        }
        // No answer within 200 rounds of 10 ms. The value differs from both prop and None, so
        // silence fails a test that expects a grant as well as one that expects a refusal.
        return (Atom)-1;
    };
    for (int i = 0; i < 4; i++) {
        Atom type = None;
        EXPECT_EQ(ask(&type), prop) << i;
        EXPECT_EQ(type, incr) << i;
    }
    // The slots were last active at 1000. At 1001 they are 1 s old and at 1005 exactly 5 s, which
    // is not more than 5, so both requests are refused; at 1005.5 a slot may be taken over.
    const struct {
        double at;
        bool granted;
    } later[] = {{1001.0, false}, {1005.0, false}, {1005.5, true}};
    for (auto &c : later) {
        slot_clock = c.at;
        Atom type = None;
        EXPECT_EQ(ask(&type), c.granted ? prop : (Atom)None) << c.at;
        EXPECT_EQ(type, c.granted ? incr : (Atom)None) << c.at;
    }
    // The clock is set without naming a context, so it is taken out again before other tests use
    // the clipboard.
    _orv_clipboard_set_clock(nullptr);
    XCloseDisplay(d);
}

} // namespace

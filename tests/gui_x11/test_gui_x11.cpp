// Detached windows on a real X server (an Xvfb of 1920 x 1080 of their own).
#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "x11_env.h"

namespace fs = std::filesystem;

namespace {

// Turns toolkit windows into X windows of their own and back, and compares the context's record of
// each with what the X server reports through xwininfo, screenshots and mapped state. The fixture
// gives the context a font and an event queue but no main display, and pump() passes that queue's
// events on. Most tests run without a window manager; DroppingManager plays one that ignores map
// requests, and Openbox is a real one. Closing a detached window frees its display only at the
// next orv_gui_draw_detached(), so tests that check the release call that first.
void fill_red(ORV_GUI_WIDGET *wg, ALLEGRO_FONT *, void *, float x, float y)
{
    al_draw_filled_rectangle(x, y, x + wg->w, y + wg->h, al_map_rgb(255, 0, 0));
}

// A window manager that drops the first `drop` map requests and grants the
// rest, as one that is still starting or too busy does.
class DroppingManager {
public:
    // Selecting SubstructureRedirectMask on the root window makes the server send other clients'
    // map requests here instead of carrying them out; only one client at a time may hold it. XSync
    // makes sure it is in force before the constructor returns, so the first request cannot slip
    // past. The thread starts last, and from then until the join it alone uses x_.
    explicit DroppingManager(int drop) : drop_(drop)
    {
        x_ = XOpenDisplay(nullptr);
        if (!x_)
            return;
        XSelectInput(x_, DefaultRootWindow(x_), SubstructureRedirectMask);
        XSync(x_, False);
        thread_ = std::thread([this] { run(); });
    }
    // The thread must have ended before its connection is closed. It sees stop_ after one poll
    // timeout, about 50 ms, at the latest. Closing the connection ends the redirection, so later
    // windows map directly again.
    ~DroppingManager()
    {
        stop_ = 1;
        if (thread_.joinable())
            thread_.join();
        if (x_)
            XCloseDisplay(x_);
    }
    int requests() const { return seen_; }

private:
    void run()
    {
        pollfd p = {ConnectionNumber(x_), POLLIN, 0};
        while (!stop_) {
            // Xlib may already have read events into its own queue, where poll on the socket would
            // not see them, so the queue is emptied before waiting.
            while (XPending(x_)) {
                XEvent e;
                XNextEvent(x_, &e);
                // Other event types are neither counted nor answered. With drop_ at 1 the first
                // request makes seen_ 1, which is not above 1, and is ignored; the second makes it
                // 2 and the window is mapped.
                if (e.type == MapRequest && ++seen_ > drop_)
                    XMapWindow(x_, e.xmaprequest.window);
            }
            XFlush(x_);
            poll(&p, 1, 50);
        }
    }
    Display *x_ = nullptr;
    int drop_;
    std::atomic<int> seen_{0}, stop_{0};
    std::thread thread_;
};

// Each test gets a fresh context and a temporary home directory, which TearDown removes.
class GuiX11 : public ::testing::Test {
protected:
    ALLEGRO_FONT *font = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
    std::string home;

    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under xvfb-run";
        // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
        char tmpl[] = "/tmp/vrel_gui_x11_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        // The directories are redirected before Allegro and the context start, so files looked up
        // through these variables land in the temporary home.
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
        ASSERT_TRUE(al_init_primitives_addon());
        font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 14, 0);
        ASSERT_NE(font, nullptr);
        queue = al_create_event_queue();
        ctx = orv_gui_new_ctx(font);
        ASSERT_NE(ctx, nullptr);
        // The same queue that pump() reads: events of the detached displays have to arrive there
        // to reach the context.
        orv_gui_set_event_queue(ctx, queue);
    }
    void TearDown() override
    {
        if (ctx)
            orv_gui_destroy_ctx(&ctx);
        if (queue)
            al_destroy_event_queue(queue);
        if (font)
            al_destroy_font(font);
        fs::remove_all(home);
    }
    // Feeds the queue's events to the context until `done` holds, at most
    // two seconds.
    template <typename F> bool pump(F done)
    {
        // 100 rounds with a rest of 20 ms make the two seconds. done is called several times a
        // round and once more at the end, so it must not change anything.
        for (int i = 0; i < 100 && !done(); i++) {
            ALLEGRO_EVENT ev;
            while (al_get_next_event(queue, &ev))
                orv_gui_process_event(ctx, ev);
            if (!done())
                al_rest(0.02);
        }
        return done();
    }
    // The tests expect these numbers back after a detach and attach: x 40, width 400, height 300
    // and flags 0x700.
    int window(float h = 300)
    {
        int id = orv_gui_add_window(ctx, "Detached", 40, 50, 400, h);
        orv_gui_window_set_flags(ctx, id, 0x700);
        return id;
    }
};

} // namespace

// Settles what the other tests build on: maximising expects 1920 x 1080, and most of them need a
// server without a window manager.
TEST_F(GuiX11, ScreenIsTheOneAskedFor)
{
    XGeom root = xwininfo_root();
    ASSERT_TRUE(root.ok);
    EXPECT_EQ(root.w, 1920);
    EXPECT_EQ(root.h, 1080);
    EXPECT_EQ(orv_gui_window_manager_running(), 0);
}

TEST_F(GuiX11, FramedDetachDropsTheTitleBarAndAttachRestores)
{
    int id = window();
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    // Options 0 leave the frame to the system, so the toolkit's own title bar of 28 pixels goes
    // and 300 becomes 272. While detached the flags gain one bit, 0x700 to 0x780, which attaching
    // takes away again.
    ASSERT_EQ(orv_gui_window_detach(ctx, id, 0), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(orv_gui_window_from_display(ctx, d), id);
    XGeom g = xwininfo_display(d);
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 272);
    EXPECT_EQ(win->flags, 0x780);
    EXPECT_FLOAT_EQ(win->x, 0);
    EXPECT_FLOAT_EQ(win->h, 272);
    EXPECT_EQ(orv_gui_window_detach(ctx, id, 1), 0); // already detached: only the options
    EXPECT_EQ(win->native_flags, 1);
    EXPECT_EQ(orv_gui_count_detached(ctx), 1);
    EXPECT_FLOAT_EQ(orv_gui_detect_dpi_scale(ctx, d), 1.0f);

    // Noted before the attach, which destroys the display; afterwards there would be nothing left
    // to ask for the id.
    unsigned long xid = (unsigned long)al_get_x_window_id(d);
    ASSERT_EQ(orv_gui_window_attach(ctx, id), 0);
    EXPECT_EQ(orv_gui_count_detached(ctx), 0);
    EXPECT_TRUE(window_gone(xid));
    EXPECT_FLOAT_EQ(win->x, 40);
    EXPECT_FLOAT_EQ(win->w, 400);
    EXPECT_FLOAT_EQ(win->h, 300);
    EXPECT_EQ(win->flags, 0x700);
    EXPECT_EQ(win->detach_wanted, 0);

    // Too low for the system frame's share: the full height is kept.
    int low = window(20);
    // Taking 28 from a height of 20 would leave less than nothing.
    ASSERT_EQ(orv_gui_window_detach(ctx, low, 0), 0);
    EXPECT_EQ(xwininfo_display(orv_gui_window_get_display(ctx, low)).h, 20);
}

TEST_F(GuiX11, CloseReleasesTheDisplayAndOpenBringsItBack)
{
    int id = window();
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    ASSERT_EQ(orv_gui_window_detach(ctx, id, 1), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    al_set_window_position(d, 300, 200);
    XGeom before = xwininfo_display(d);
    unsigned long xid = (unsigned long)al_get_x_window_id(d);

    // Closing only marks the window; its display lives on until the detached windows are next
    // drawn. The geometry and flags from before the detach come back with that release.
    orv_gui_close_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_detached(ctx, id), 1); // released at the next detached drawing
    orv_gui_draw_detached(ctx);
    EXPECT_EQ(orv_gui_window_is_detached(ctx, id), 0);
    EXPECT_TRUE(window_gone(xid));
    EXPECT_EQ(orv_gui_window_is_open(ctx, id), 0);
    EXPECT_FLOAT_EQ(win->x, 40);
    EXPECT_EQ(win->flags, 0x700);
    // Unlike an attach, which clears it, a close keeps this wish, and so opening the window
    // detaches it again.
    EXPECT_EQ(win->detach_wanted, 1);

    orv_gui_open_window(ctx, id);
    ASSERT_EQ(orv_gui_window_is_detached(ctx, id), 1);
    XGeom after = xwininfo_display(orv_gui_window_get_display(ctx, id));
    EXPECT_EQ(after.w, 400);
    EXPECT_EQ(after.h, 272);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    // Comparing with before alone would also pass if the display had never moved to 300.
    EXPECT_EQ(after.x, 300);
}

// user points to the int that counts the calls.
void count_close(int, void *user)
{
    ++*(int *)user;
}

// The detached window's own display events: the server resizes it, drawing
// is halted and resumed, and the close button's message closes it once.
TEST_F(GuiX11, DetachedDisplayResizeHaltAndClose)
{
    int id = window();
    ORV_GUI_WINDOW *win = orv_gui_get_window(ctx, id);
    ASSERT_EQ(orv_gui_window_detach(ctx, id, ORV_GUI_NATIVE_RESIZABLE), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    const unsigned long xid = (unsigned long)al_get_x_window_id(d);
    char id_text[32];
    snprintf(id_text, sizeof id_text, "%lu", xid);
    // The resize comes from another program, so the toolkit learns of it only through a display
    // event taken from the queue. The null pointer ends the argument list.
    const char *size[] = {"windowsize", id_text, "520", "330", nullptr};
    run_capture("xdotool", size);
    EXPECT_TRUE(pump([&] { return win->w == 520 && win->h == 330; })) << win->w << " x " << win->h;
    EXPECT_FLOAT_EQ(win->native_w, 520);
    EXPECT_FLOAT_EQ(win->native_h, 330);

    // X never halts drawing; the events are Allegro's own records.
    ALLEGRO_EVENT ev = {};
    // The source tells the context which detached window the event concerns.
    ev.display.source = d;
    ev.type = ALLEGRO_EVENT_DISPLAY_HALT_DRAWING;
    orv_gui_process_event(ctx, ev);
    EXPECT_EQ(orv_gui_window_native_is_hidden(ctx, id), 1);
    ev.type = ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
    orv_gui_process_event(ctx, ev);
    EXPECT_EQ(orv_gui_window_native_is_hidden(ctx, id), 0);

    // What a window manager sends when its close button is pressed.
    int closes = 0;
    win->on_close = count_close;
    win->on_close_user = &closes;
    const char *close[] = {id_text, nullptr};
    run_capture(VREL_CLOSE_WINDOW, close);
    // pump() stops at the first call; the check after it makes sure that the callback ran just
    // once.
    EXPECT_TRUE(pump([&] { return closes > 0; }));
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(orv_gui_window_is_open(ctx, id), 0);
    orv_gui_draw_detached(ctx);
    EXPECT_EQ(orv_gui_window_is_detached(ctx, id), 0);
    EXPECT_TRUE(window_gone(xid));
}

TEST_F(GuiX11, FramelessMinimiseAndRestore)
{
    int id = window();
    ASSERT_EQ(orv_gui_window_detach(ctx, id, ORV_GUI_NATIVE_FRAMELESS), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    EXPECT_EQ(xwininfo_display(d).h, 300); // keeps its own title bar
    EXPECT_EQ(orv_gui_get_window(ctx, id)->flags, 0x700);
    orv_gui_minimize_window(ctx, id);
    // A minimised window shrinks to its title bar, the same 28 pixels that a framed detach takes
    // off.
    EXPECT_EQ(xwininfo_display(d).h, 28);
    orv_gui_restore_window(ctx, id);
    XGeom g = xwininfo_display(d);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 300);
}

TEST_F(GuiX11, FramelessMaximiseWithoutWindowManagerFillsTheMonitor)
{
    int id = window();
    ASSERT_EQ(orv_gui_window_detach(ctx, id, ORV_GUI_NATIVE_FRAMELESS), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    // Moved away from the corner first, so that finding it at (0, 0) proves the maximising moved
    // it.
    al_set_window_position(d, 500, 400);
    orv_gui_maximize_window(ctx, id); // must return: nobody would answer Allegro's request
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 1);
    XGeom g = xwininfo_display(d);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, 1920);
    EXPECT_EQ(g.h, 1080);
    // The second call toggles back to the earlier size.
    orv_gui_maximize_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 0);
    g = xwininfo_display(d);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 300);
}

TEST_F(GuiX11, DetachOutlivesADroppedMapRequest)
{
    // With one dropped request the retry is granted and the window shows. With 1 << 30 no request
    // is ever granted: the detach must still succeed in time, and the window stays unmapped.
    struct Case {
        int drop;
        int shown;
    } cases[] = {{1, 1}, {1 << 30, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.drop);
        // Lives for one round of the loop, so each case starts with its own count of requests.
        DroppingManager wm(c.drop);
        int id = window();
        alarm(60); // a hang ends the test here rather than at the suite's timeout
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(orv_gui_window_detach(ctx, id, 0), 0);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Cancels the pending alarm, which would otherwise end the whole test program later on.
        alarm(0);
        EXPECT_LT(seconds, 10.0);
        EXPECT_GE(wm.requests(), 2); // asked again after the first was dropped
        std::string xid = std::to_string(al_get_x_window_id(orv_gui_window_get_display(ctx, id)));
        const char *args[] = {"-id", xid.c_str(), nullptr};
        std::string state = run_capture("xwininfo", args);
        EXPECT_EQ(state.find("IsViewable") != std::string::npos, c.shown != 0) << state;
        // Attached while this manager still runs, so the next case starts with no detached window.
        orv_gui_window_attach(ctx, id);
    }
}

TEST_F(GuiX11, DetachedDrawingReachesTheServer)
{
    int id = window();
    int wid = orv_gui_add_custom(ctx, id, fill_red, nullptr, 20, 20, 100, 60);
    (void)wid;
    ASSERT_EQ(orv_gui_window_detach(ctx, id, 0), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    al_set_window_position(d, 100, 100);
    orv_gui_draw_detached(ctx);
    std::string shot = home + "/shot.png";
    ASSERT_TRUE(screenshot(shot));
    // Without a title bar the content starts at the display's top.
    XGeom g = xwininfo_display(d);
    // The widget covers x 20 to 120 and y 20 to 80, so (60, 40) is red and (200, 40) lies to its
    // right. Had the content stayed 28 pixels lower, below a title bar, it would start at y 48 and
    // (60, 40) would miss it.
    EXPECT_NE(png_pixel(shot, g.x + 60, g.y + 40).find("(255,0,0)"), std::string::npos)
        << png_pixel(shot, g.x + 60, g.y + 40);
    EXPECT_EQ(png_pixel(shot, g.x + 200, g.y + 40).find("(255,0,0)"), std::string::npos);
}

TEST_F(GuiX11, WindowManagerPathAsksTheManager)
{
    ASSERT_EQ(orv_gui_window_manager_running(), 0);
    Openbox wm(home);
    ASSERT_EQ(orv_gui_window_manager_running(), 1);

    int framed = window();
    ASSERT_EQ(orv_gui_window_detach(ctx, framed, 0), 0);
    // The size is that of the display itself, without the frame the manager puts around it, so it
    // equals the one measured without a manager.
    XGeom g = xwininfo_display(orv_gui_window_get_display(ctx, framed));
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 272);

    int id = window();
    ASSERT_EQ(orv_gui_window_detach(ctx, id, ORV_GUI_NATIVE_FRAMELESS), 0);
    ALLEGRO_DISPLAY *d = orv_gui_window_get_display(ctx, id);
    orv_gui_maximize_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 1);
    // The manager answers in its own time; the call itself never waits.
    for (int i = 0; i < 150 && (g = xwininfo_display(d)).w <= 400; i++)
        usleep(20000);
    EXPECT_GT(g.w, 400);
    EXPECT_GT(g.h, 300);
    orv_gui_maximize_window(ctx, id);
    EXPECT_EQ(orv_gui_window_is_maximised(ctx, id), 0);
    // The reading is taken inside the condition, so g holds the latest size when the loop ends,
    // after at most 150 waits of 20 ms.
    for (int i = 0; i < 150 && (g = xwininfo_display(d)).w > 400; i++)
        usleep(20000);
    EXPECT_EQ(g.w, 400);

    // A manager that went away leaves a stale id on the root window.
    orv_gui_destroy_ctx(&ctx);
    // The context is gone before the manager stops. An answer based on the root window's entry
    // alone would still be 1 here, so the check has to find out whether the window it names
    // exists.
    wm.stop();
    EXPECT_EQ(orv_gui_window_manager_running(), 0);
}

// Looks at what the X server shows, through programs independent of the
// toolkit: xwininfo for a window's geometry, ImageMagick for its pixels.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <filesystem>
#include <string>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <allegro5/allegro_x.h>

#include "orv_common.h"
#include "orv_gui.h"
#include "orv_str.h"

struct XGeom {
    int ok = 0, x = 0, y = 0, w = 0, h = 0;
};

inline std::string run_capture(const char *program, const char *const args[])
{
    ORV_STR *out = nullptr;
    int status = -1;
    std::string text;
    if (orv_spawn_capture(program, args, 10000, 1 << 20, &out, &status, nullptr) && out)
        text.assign(out->data, out->written);
    if (out)
        free_orvstr_nolog(&out);
    return text;
}

inline int field(const std::string &text, const char *name)
{
    size_t at = text.find(name);
    return at == std::string::npos ? -1 : atoi(text.c_str() + at + strlen(name));
}

// Geometry of a window as the server has it; ok is 0 once the window is gone.
inline XGeom xwininfo_window(unsigned long xid)
{
    char id[32];
    snprintf(id, sizeof id, "0x%lx", xid);
    const char *args[] = {"-id", id, nullptr};
    std::string text = run_capture("xwininfo", args);
    XGeom g;
    if (text.find("Width:") == std::string::npos)
        return g;
    g.ok = 1;
    g.x = field(text, "Absolute upper-left X:");
    g.y = field(text, "Absolute upper-left Y:");
    g.w = field(text, "Width:");
    g.h = field(text, "Height:");
    return g;
}

// The server handles a destroyed window's requests in its own time: 1 once
// the window is gone, 0 when it is still there after three seconds.
inline int window_gone(unsigned long xid)
{
    for (int i = 0; i < 150; i++) {
        if (!xwininfo_window(xid).ok)
            return 1;
        usleep(20000);
    }
    return 0;
}

inline XGeom xwininfo_display(ALLEGRO_DISPLAY *d)
{
    return xwininfo_window((unsigned long)al_get_x_window_id(d));
}

inline XGeom xwininfo_root()
{
    const char *args[] = {"-root", nullptr};
    std::string text = run_capture("xwininfo", args);
    XGeom g;
    g.ok = text.find("Width:") != std::string::npos;
    g.w = field(text, "Width:");
    g.h = field(text, "Height:");
    return g;
}

// Captures the whole screen into a PNG file; 1 on success.
inline int screenshot(const std::string &path)
{
    const char *args[] = {"-window", "root", path.c_str(), nullptr};
    int status = -1;
    return orv_spawn_wait("import", args, &status);
}

// "srgb(r,g,b)" or similar for one pixel of a PNG file, as ImageMagick reads it.
inline std::string png_pixel(const std::string &path, int x, int y)
{
    char fmt[64];
    snprintf(fmt, sizeof fmt, "%%[pixel:p{%d,%d}]", x, y);
    const char *args[] = {path.c_str(), "-format", fmt, "info:", nullptr};
    return run_capture("convert", args);
}

// An openbox window manager on the current X server, with a private home.
class Openbox {
public:
    explicit Openbox(const std::string &home)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", (char *)nullptr);
            _exit(127);
        }
        // It announces itself on the root window once it manages the screen.
        for (int i = 0; i < 500 && pid_ > 0 && !orv_gui_window_manager_running(); i++)
            usleep(10000);
    }
    ~Openbox() { stop(); }
    void stop()
    {
        if (pid_ <= 0)
            return;
        // A manager that does not leave within two seconds is made to.
        kill(pid_, SIGTERM);
        int i = 0;
        while (waitpid(pid_, nullptr, WNOHANG) == 0 && i++ < 200)
            usleep(10000);
        if (i > 200) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// What a demo program starts with: the picture it writes, a windowed display
// at the screen's top left, DejaVu Sans and a context drawing on the display.
struct DemoStart {
    std::string out;
    ALLEGRO_DISPLAY *display = nullptr;
    ALLEGRO_FONT *font = nullptr;
    ORV_GUI_CTX *ctx = nullptr;
};

// 0, or the demo's exit code: 2 without an output path, 3 when Allegro does
// not start, 4 without the display, the font or the context.
inline int demo_start(int argc, char **argv, const char *name, int w, int h, int font_px, DemoStart *d)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s OUTPUT.png\n", name);
        return 2;
    }
    d->out = argv[1];
    std::filesystem::create_directories(std::filesystem::path(d->out).parent_path());
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon())
        return 3;
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    al_set_new_window_position(0, 0);
    d->display = al_create_display(w, h);
    d->font = al_load_ttf_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", font_px, 0);
    d->ctx = d->display && d->font ? orv_gui_new_ctx(d->font) : nullptr;
    if (!d->ctx)
        return 4;
    orv_gui_set_display(d->ctx, d->display);
    return 0;
}

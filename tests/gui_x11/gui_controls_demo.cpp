// Shows the basic controls in every state on a real display and writes a
// screenshot for a person to look at.
// Usage: gui_controls_demo OUTPUT.png (run under its own 1920 x 1080 Xvfb).
#include <stdio.h>

#include <filesystem>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "controls_scene.h"
#include "x11_env.h"

int main(int argc, char **argv)
{
    DemoStart start;
    if (int code = demo_start(argc, argv, "gui_controls_demo", 1600, 900, 14, &start))
        return code;
    ORV_GUI_CTX *ctx = start.ctx;
    orv_gui_set_display_size(ctx, 1600, 900);
    controls_scene::build(ctx, 1600, 900);

    al_set_target_backbuffer(start.display);
    al_clear_to_color(al_map_rgb(24, 26, 30));
    orv_gui_draw(ctx);
    al_flip_display();
    xwininfo_root(); // a round trip: the server has shown the frame
    int ok = screenshot(start.out);

    orv_gui_destroy_ctx(&ctx);
    al_destroy_font(start.font);
    al_destroy_display(start.display);
    if (!ok) {
        fprintf(stderr, "gui_controls_demo: could not write %s\n", start.out.c_str());
        return 6;
    }
    printf("gui_controls_demo: wrote %s\n", start.out.c_str());
    return 0;
}

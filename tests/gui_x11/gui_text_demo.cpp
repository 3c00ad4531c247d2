// Shows the text widgets on a real display and writes a screenshot for a
// person to look at: left, centred, right and justified labels with a
// selection and a hovered link; text areas with a placeholder, a mask, a
// selection, several lines and an open suggestion panel.
// Usage: gui_text_demo OUTPUT.png (run under its own Xvfb).
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "x11_env.h"

namespace {

const char *const kWords[] = {"aperture", "apochromat", "apple", "april", "apex", "exposure", "histogram"};

// Offers each word that starts with the prefix, matching case. For "ap" that is five of the seven
// words; an empty prefix would match them all.
void suggest(const char *prefix, void *list, void *)
{
    for (const char *w : kWords)
        if (strncmp(w, prefix, strlen(prefix)) == 0)
            orv_gui_suggest_add(list, w);
}

// Sends a typed character through the same entry point as real input, so the widget with the focus
// receives it. Keys that produce no text pass 0 as unichar.
void key(ORV_GUI_CTX *ctx, int keycode, int unichar, unsigned mods = 0)
{
    ALLEGRO_EVENT ev;
    // Zeroing the event gives the fields not set here a defined value.
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_KEY_CHAR;
    ev.keyboard.keycode = keycode;
    ev.keyboard.unichar = unichar;
    ev.keyboard.modifiers = mods;
    orv_gui_process_event(ctx, ev);
}

void motion(ORV_GUI_CTX *ctx, int x, int y)
{
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = x, ev.mouse.y = y;
    orv_gui_process_event(ctx, ev);
}

// Long enough to wrap in a label 400 wide, with a newline so that short last lines show up next to
// the justified ones.
const char *kJustified =
    "Edits live beside each photograph in a small file of their own, so the photograph itself is never "
    "written to. Open a folder, pick the pictures worth keeping, and develop them with the tools on the "
    "right.\nA second paragraph starts here and ends short.";

} // namespace

int main(int argc, char **argv)
{
    DemoStart start;
    if (int code = demo_start(argc, argv, "gui_text_demo", 900, 560, 15, &start))
        return code;
    ORV_GUI_CTX *ctx = start.ctx;
    orv_gui_set_display_size(ctx, 900, 560);

    int lw = orv_gui_add_window(ctx, "Labels", 10, 10, 430, 540);
    orv_gui_add_label(ctx, lw, "Left aligned", ORV_GUI_ALIGN_LEFT, 10, 10, 400, 26);
    orv_gui_add_label(ctx, lw, "Centred", ORV_GUI_ALIGN_CENTER, 10, 40, 400, 26);
    orv_gui_add_label(ctx, lw, "Right aligned", ORV_GUI_ALIGN_RIGHT, 10, 70, 400, 26);
    int sel = orv_gui_add_label(ctx, lw, "A selection in a label", ORV_GUI_ALIGN_LEFT, 10, 100, 400, 26);
    int just = orv_gui_add_label(ctx, lw, kJustified, ORV_GUI_ALIGN_JUSTIFY, 10, 135, 400, 190);
    int link = orv_gui_add_label_link(ctx, lw, "A hovered link", "https://example.invalid/", ORV_GUI_ALIGN_LEFT,
                                      nullptr, nullptr, 10, 335, 400, 26);
    orv_gui_add_label(ctx, lw, "Several lines\ncentred\nin one label", ORV_GUI_ALIGN_CENTER, 10, 370, 400, 70);
    orv_gui_add_label(ctx, lw, "/a/very/long/path/that/does/not/fit/into/the/label/photo.raw", 0, 10, 450, 200, 26);
    // The selection is written straight into the label's private data. The cast holds only because
    // the id belongs to a label.
    ORV_GUI_LABEL_DATA *ld = (ORV_GUI_LABEL_DATA *)orv_gui_get_widget(ctx, sel)->kind_data;
    // Offsets 2 to 11 cover the word "selection"; the end is the offset after its last letter.
    ld->sel_start = 2, ld->sel_end = 11;
    ld = (ORV_GUI_LABEL_DATA *)orv_gui_get_widget(ctx, just)->kind_data;
    ld->sel_start = 6, ld->sel_end = 60;

    int tw = orv_gui_add_window(ctx, "Text areas", 460, 10, 430, 540);
    int ph = orv_gui_add_textarea(ctx, tw, 0, 0, nullptr, nullptr, 10, 10, 400, 30);
    orv_gui_textarea_set_placeholder(ctx, ph, "Search keywords");
    int pw = orv_gui_add_textarea(ctx, tw, 0, 64, nullptr, nullptr, 10, 50, 400, 30);
    orv_gui_textarea_set_mask_char(ctx, pw, '*');
    orv_gui_textarea_set_text(ctx, pw, "secret");
    int st = orv_gui_add_textarea(ctx, tw, 0, 0, nullptr, nullptr, 10, 90, 400, 30);
    orv_gui_textarea_set_text(ctx, st, "a field with a selection");
    // Offsets 2 to 7 mark the word "field".
    orv_gui_textarea_set_selection(ctx, st, 2, 7);
    int ml = orv_gui_add_textarea(ctx, tw, 1, 0, nullptr, nullptr, 10, 130, 400, 110);
    orv_gui_textarea_set_text(ctx, ml,
                              "Several lines of text wrap at the field's width, character by character.\n"
                              "\nAn empty line above; the selection spans it.\nLast line.");
    // The range starts inside the first line and ends just after the L of the last one. The two
    // newlines at offsets 72 and 73 lie within it, so the empty line between them is selected too.
    orv_gui_textarea_set_selection(ctx, ml, 60, 120);
    int sg = orv_gui_add_textarea(ctx, tw, 0, 0, nullptr, nullptr, 10, 260, 400, 30);
    orv_gui_textarea_set_suggest(ctx, sg, suggest, ",", nullptr);
    // The focus must be set before the keys are sent, or they would not reach this field.
    orv_gui_set_focus(ctx, sg);
    key(ctx, ALLEGRO_KEY_E, 'e');
    key(ctx, ALLEGRO_KEY_X, 'x');
    // The comma is the separator given to the suggestion setup, so completion starts afresh after
    // it and works on "ap" rather than on the whole text.
    key(ctx, ALLEGRO_KEY_COMMA, ',');
    key(ctx, ALLEGRO_KEY_SPACE, ' ');
    key(ctx, ALLEGRO_KEY_A, 'a');
    key(ctx, ALLEGRO_KEY_P, 'p');
    // Down is sent last, when the panel has entries to move through.
    key(ctx, ALLEGRO_KEY_DOWN, 0);
    float lx, ly, lw2, lh2;
    orv_gui_widget_screen_rect(ctx, link, &lx, &ly, &lw2, &lh2);
    // Aims 20 pixels right and 10 down from the link's corner, inside its 26 pixel height and over
    // its left-aligned text.
    motion(ctx, (int)lx + 20, (int)ly + 10);

    al_set_target_backbuffer(start.display);
    al_clear_to_color(al_map_rgb(24, 24, 28));
    orv_gui_draw(ctx);
    al_flip_display();
    // Gives the server time to show the flipped frame before the screen is captured.
    al_rest(0.3);
    // The result is kept rather than acted on at once, so the clean-up below runs even when the
    // screenshot fails.
    int ok = screenshot(start.out);
    printf("%s: %s\n", start.out.c_str(), ok ? "written" : "FAILED");
    orv_gui_destroy_ctx(&ctx);
    al_destroy_font(start.font);
    al_destroy_display(start.display);
    return ok ? 0 : 6;
}

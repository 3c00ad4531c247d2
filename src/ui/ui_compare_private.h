/* What the Compare window shows, worked out without a window; for its own
   file and its tests only. */
#pragma once

#include <stddef.h>

#include <allegro5/allegro_font.h>

#include "catalog/catalog.h"
#include "input/shortcuts.h"

namespace compare {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool holds(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

/* The shared magnification and the picture point at every frame's centre. */
struct View {
    float zoom = 1, centre_x = 0.5f, centre_y = 0.5f;
};

/* Frame i of `count` on a canvas of w by h at scale s: its caption band and
   the picture area below it. */
void frame_rects(float w, float h, int count, float s, int i, Rect *band, Rect *area);
/* The caption: file name, stars and the flag's word. */
void caption_text(const CATALOG_ENTRY *entry, char *text, size_t size);
/* The caption as drawn: cut at the end with "..." where a band of `width`
   is too narrow for it, as three frames at a large interface scale are. */
void caption_fitted(const CATALOG_ENTRY *entry, ALLEGRO_FONT *font, float width, char *text, size_t size);
/* Where a picture of bw by bh is drawn in `area` under `view`. */
Rect picture_rect(const Rect &area, float bw, float bh, const View &view);
/* One wheel notch (up > 0) with the pointer at (px, py) over a frame whose
   picture is drawn at `drawn`: the picture point under the pointer stays. */
View zoom_about(const View &view, int up, float px, float py, const Rect &area, const Rect &drawn);

/* What a key does in the window. */
enum Key { KEY_NONE, KEY_RATE, KEY_FLAG, KEY_PREVIOUS, KEY_NEXT, KEY_OPEN };
/* The key's effect; the rating or flag through `value`. */
Key key_of(const SHORTCUTS *bindings, const ALLEGRO_EVENT *event, int *value);

} // namespace compare

// Turns a preview's bytes into a bitmap as the preview loader does, with the
// sizes a damaged RAW could claim, then box-reduces it.
#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include <cstddef>
#include <cstdint>

#include "raw/raw_thumb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = al_install_system(ALLEGRO_VERSION_INT, nullptr) && al_init_image_addon();
    if (!ready || !data || size < 6)
        return 0;
    // Header: format, width and height (16 bits each, kept small), reduce size.
    int format = 1 + data[0] % 3;
    int width = (data[1] | data[2] << 8) % 1024;
    int height = (data[3] | data[4] << 8) % 1024;
    int target = data[5] % 80;
    ALLEGRO_BITMAP *b = raw_thumb_decode(format, width, height, data + 6, size - 6);
    if (!b)
        return 0;
    if (al_get_bitmap_width(b) * al_get_bitmap_height(b) <= 1 << 22) {
        ALLEGRO_BITMAP *small = raw_thumb_reduce(b, target);
        if (small)
            al_destroy_bitmap(small);
    }
    al_destroy_bitmap(b);
    return 0;
}

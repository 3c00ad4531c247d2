/* The one lock of a model service: an Allegro mutex made on first use, a
   thread that loses the race to make it destroying its own, and taken apart
   at shut-down. Internal to the model services. */
#pragma once

#include <allegro5/allegro.h>

#include <atomic>

inline ALLEGRO_MUTEX *model_lock_made(std::atomic<ALLEGRO_MUTEX *> &slot)
{
    ALLEGRO_MUTEX *m = slot.load();
    if (m)
        return m;
    ALLEGRO_MUTEX *made = al_create_mutex();
    if (!made)
        return nullptr;
    ALLEGRO_MUTEX *expected = nullptr;
    if (slot.compare_exchange_strong(expected, made))
        return made;
    al_destroy_mutex(made);
    return expected;
}

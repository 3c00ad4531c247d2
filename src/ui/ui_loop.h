/* The main loop, one pass at a time, the drawing of one frame and the
   shut-down that ends every run once the application state exists. */
#pragma once

#include <allegro5/allegro.h>

#include "app/app_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a pass does with an event and between events. Null members are skipped. */
typedef struct MAIN_LOOP_HOOKS {
    void (*job)(APP_STATE *state, ALLEGRO_EVENT *event);   /* an event of the jobs' type */
    void (*input)(APP_STATE *state, ALLEGRO_EVENT *event); /* any other, timer ticks too */
    /* After every event: the cursor, the layout, the pumps; nonzero when the
       GUI wants a frame. */
    int (*settle)(APP_STATE *state, ALLEGRO_EVENT *event);
    int (*idle[3])(APP_STATE *state); /* each only on an empty queue; nonzero wants a frame */
    int (*owed)(void);                /* a render waits to be shown */
    void (*frame)(APP_STATE *state);  /* draws and shows one frame */
} MAIN_LOOP_HOOKS;

typedef struct MAIN_LOOP {
    APP_STATE *state;
    ALLEGRO_EVENT_QUEUE *queue;
    ALLEGRO_EVENT_SOURCE *keyboard; /* the registered keyboard source, null when none */
    ALLEGRO_EVENT event;
    int redraw;
    double last_frame;
    double (*clock)(void); /* null: Allegro's */
    const MAIN_LOOP_HOOKS *hooks;
} MAIN_LOOP;

/* The program's own hooks. */
const MAIN_LOOP_HOOKS *main_loop_hooks(void);
void main_loop_init(MAIN_LOOP *loop, APP_STATE *state, ALLEGRO_EVENT_QUEUE *queue);
/* One pass; 0 when the running flag is down and the loop should end. */
int main_loop_pass(MAIN_LOOP *loop);
/* Passes until the running flag is down; 0. */
int main_loop_run(MAIN_LOOP *loop);
/* Follows a change of the keyboard map by installing the keyboard again. */
void keyboard_follow_keymap(MAIN_LOOP *loop);

/* Clears to the palette's background and draws every open window; no flip. */
void draw_frame(APP_STATE *state);

/* Stops every service in order and frees the state; the status to return
   (the process ends here when a model session could not be joined). */
int app_shutdown(APP_STATE **state, ALLEGRO_TIMER **timer, int status);

#ifdef __cplusplus
}
#endif

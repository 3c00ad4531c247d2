/* Undo history: one zero-initialised allocation of 64 edits plus a small tail. */
#include "edit/edit_history.h"

#include <cstring>

#include "orv_log.h"

// Keeps whole edits side by side in one block, with a position that undo, redo and goto move. The
// states below count are valid and current is one of them; those after it are the redo side, which
// the next recorded push cuts off. kinds holds the step kind of each state, 0 meaning that nothing
// folds into it. serial grows with each recorded push, move or reset, so a caller can compare it
// to notice a change.
struct EDIT_HISTORY {
    EDIT_PARAMS states[EDIT_HISTORY_STATES];
    int kinds[EDIT_HISTORY_STATES];
    int count;
    int current;
    int serial;
};

static void start_over(EDIT_HISTORY *h, const EDIT_PARAMS *start, int serial)
{
    // Zeroing also leaves the neutral edit in state 0 when no start is given, and kind 0, so the
    // first step cannot fold into it.
    memset((void *)h, 0, sizeof(*h));
    if (start) {
        h->states[0] = *start;
        edit_params_clamp(&h->states[0]);
    }
    h->count = 1;
    h->current = 0;
    h->serial = serial;
}

EDIT_HISTORY *edit_history_new(const EDIT_PARAMS *start)
{
    EDIT_HISTORY *h = nullptr;
    ORV_CALLOC(h, 1, EDIT_HISTORY);
    if (!h)
        return nullptr;
    start_over(h, start, 1);
    return h;
}

void edit_history_free(EDIT_HISTORY **h)
{
    if (!h || !*h)
        return;
    free(*h);
    *h = nullptr;
}

void edit_history_reset(EDIT_HISTORY *h, const EDIT_PARAMS *start)
{
    if (!h)
        return;
    // The serial moves on instead of restarting, so a reset is seen as a change.
    start_over(h, start, h->serial + 1);
}

int edit_history_push(EDIT_HISTORY *h, const EDIT_PARAMS *e, int kind)
{
    if (!h || !e)
        return 0;
    // Compared after the range rules, so a change that clamping removes is no step.
    if (edit_params_equal(e, &h->states[h->current]))
        return 0;
    h->serial++;
    // State 0 is kept from folding, so there is a state to go back to.
    if (kind != 0 && kind == h->kinds[h->current] && h->current > 0) {
        h->states[h->current] = *e;
        edit_params_clamp(&h->states[h->current]);
        h->count = h->current + 1;
        return 1;
    }
    int at = h->current + 1;
    if (at == EDIT_HISTORY_STATES) {
        // When full, the oldest state drops out and the rest move down one place.
        memmove((void *)&h->states[0], &h->states[1], sizeof(EDIT_PARAMS) * (EDIT_HISTORY_STATES - 1));
        memmove(&h->kinds[0], &h->kinds[1], sizeof(int) * (EDIT_HISTORY_STATES - 1));
        at = EDIT_HISTORY_STATES - 1;
    }
    h->states[at] = *e;
    edit_params_clamp(&h->states[at]);
    h->kinds[at] = kind;
    h->count = at + 1;
    h->current = at;
    return 1;
}

void edit_history_seal(EDIT_HISTORY *h)
{
    if (h)
        h->kinds[h->current] = 0;
}

static int move_to(EDIT_HISTORY *h, int index, EDIT_PARAMS *out)
{
    h->current = index;
    h->serial++;
    *out = h->states[index];
    return 1;
}

int edit_history_undo(EDIT_HISTORY *h, EDIT_PARAMS *out)
{
    if (!h || !out || h->current <= 0)
        return 0;
    return move_to(h, h->current - 1, out);
}

int edit_history_redo(EDIT_HISTORY *h, EDIT_PARAMS *out)
{
    if (!h || !out || h->current + 1 >= h->count)
        return 0;
    return move_to(h, h->current + 1, out);
}

int edit_history_goto(EDIT_HISTORY *h, int index, EDIT_PARAMS *out)
{
    if (!h || !out || index < 0 || index >= h->count || index == h->current)
        return 0;
    // Sealed, so the next push starts a step of its own instead of overwriting the state jumped
    // to.
    h->kinds[index] = 0;
    return move_to(h, index, out);
}

int edit_history_depth(const EDIT_HISTORY *h)
{
    return h ? h->count : 0;
}

int edit_history_position(const EDIT_HISTORY *h)
{
    return h ? h->current : -1;
}

const EDIT_PARAMS *edit_history_state(const EDIT_HISTORY *h, int index)
{
    if (!h || index < 0 || index >= h->count)
        return nullptr;
    return &h->states[index];
}

const EDIT_PARAMS *edit_history_current(const EDIT_HISTORY *h)
{
    if (!h || h->count <= 0)
        return nullptr;
    return &h->states[h->current];
}

int edit_history_can_undo(const EDIT_HISTORY *h)
{
    return h && h->current > 0;
}

int edit_history_can_redo(const EDIT_HISTORY *h)
{
    return h && h->current + 1 < h->count;
}

int edit_history_serial(const EDIT_HISTORY *h)
{
    return h ? h->serial : 0;
}

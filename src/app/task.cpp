/* The task list. One table in list order, owned by the GUI thread; a task's
   two cells are the only words a worker touches, and only atomically. */
#include "app/task.h"

#include <allegro5/allegro.h>
#include <stdio.h>
#include <string.h>

#include "orv_list.h"
#include "orv_log.h"
#include "orv_str.h"

namespace {

/* The edit is its own allocation: most items carry none, and a whole
   EDIT_PARAMS in each would zero megabytes for a card of photographs. */
typedef struct TASK_ITEM {
    char path[1024];
    EDIT_PARAMS *edit; /* null when the item has none */
    // Handed to the dispatch hook as it is; a negative version was stored as 0.
    int version;
    int sequence; /* the task's added count once this item was added */
} TASK_ITEM;

// Takes a void pointer so that a list can call it for its items. The edit goes first, as it is
// reached through the item.
void item_free(void *p)
{
    auto *item = static_cast<TASK_ITEM *>(p);
    if (item)
        free(item->edit);
    free(item);
}

// A path the task needs besides its items. A folder hold counts in task_holder_under but is passed
// over when a single file is asked for.
typedef struct TASK_HELD {
    char path[1024];
    int folder;
} TASK_HELD;

// An item moves from queue to in_flight when it is handed out, and from there to done, dropped or
// stopped when it is booked. A failed item raises both done and failed, so failed is a part of
// done.
typedef struct TASK {
    int id;
    int kind;
    char title[128];
    int state;
    LIST *queue; /* TASK_ITEMs not yet handed out */
    // Goes up with each item queued and down again when one is removed or dropped, so that done
    // can still reach it.
    int added;
    int done;
    int failed;
    int in_flight;
    // Once raised it stays raised for the life of the task; resuming does not lower it.
    int cancel; /* read by workers */
    // The time of the latest hand-out. With several items out, the earlier ones have no time of
    // their own.
    double last_hand_out;
    // Sum over timed_count booked items; the two give the average behind the remaining time.
    double timed_seconds;
    int timed_count;
    // Path of the latest item handed out, emptied once nothing is in flight.
    char current_item[1024];
    char current_label[48];
    // -1 while no worker has reported anything.
    int progress; /* written by workers */
    LIST *holds;  /* TASK_HELDs */
    char note[64];
} TASK;

// Allegro's time needs an installed system. Without one the clock stands at 0, so elapsed times
// come out as 0.
double default_clock(void)
{
    return al_is_system_installed() ? al_get_time() : 0.0;
}

// Entries 0 to count - 1 of the list are non-null and without gaps, and the loops below rely on
// it. Their order is also the order in which ordered kinds run.
struct Tasks {
    TASK *list[TASK_MAX] = {};
    int count = 0;
    int cursor = 0; /* where the shared round robin starts */
    int capacity = 1;
    // 0 stands for not set and is read as 1 by own_capacity.
    int kind_capacity[TASK_STACK + 1] = {};
    TASK_DISPATCH dispatch = nullptr;
    void *user = nullptr;
    TASK_FORGET forget = nullptr;
    TASK_CLOCK clock = default_clock;
    int next_id = 1; /* never reset: a window may still hold an old id */
};
Tasks tasks;

// Indexed by kind, so the order must be that of the TASK_ kinds, and a new last kind also moves
// the bound TASK_STACK used throughout.
const char *const KIND_TEXT[] = {
    "Export",         "Web gallery", "Contact sheet", "Building cache", "Back up",
    "Move",           "Import",      "HDR merge",     "Model download", "Camera profiles",
    "Auto settings",  "Timelapse",   "Image stack",
};
const char *const STATE_TEXT[] = {"Queued", "Running", "Paused", "Finished", "Stopped"};

/* Kinds whose items are photographs the task reads or writes. */
const unsigned PHOTO_ITEM_KINDS = 1u << TASK_EXPORT | 1u << TASK_CACHE | 1u << TASK_BACKUP |
                                  1u << TASK_MOVE | 1u << TASK_IMPORT | 1u << TASK_AUTO;

/* Bit k of a kind mask; 0 for a kind no mask can name. */
unsigned kind_bit(int kind)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the range test.
    return kind >= 0 && kind < 32 ? 1u << kind : 0;
}

// The acquire load pairs with the release store of cell_set: who sees a value also sees what the
// storing thread wrote before it.
int cell_get(const int *cell)
{
    return __atomic_load_n(cell, __ATOMIC_ACQUIRE);
}

void cell_set(int *cell, int value)
{
    __atomic_store_n(cell, value, __ATOMIC_RELEASE);
}

/* Copies at most cap - 1 bytes without splitting a UTF-8 character. */
void copy_cut(char *dst, size_t cap, const char *src)
{
    // strnlen gives cap when no end was found within cap bytes, so n >= cap means the text does
    // not fit.
    size_t n = strnlen(src, cap);
    if (n >= cap) {
        n = cap - 1;
        // Steps back while the first byte left out continues a character. With cap 4, "ab" and a
        // two-byte character start at n = 3, step to 2 and copy just "ab".
        while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80)
            n--;
    }
    memcpy(dst, src, n);
    dst[n] = '\0';
}

bool has_ended(const TASK *t)
{
    return t->state == TASK_FINISHED || t->state == TASK_STOPPED;
}

// Leans on the order of the kinds: everything from TASK_EXPORT up to and including TASK_CACHE
// draws on the one shared capacity.
bool shares_capacity(int kind)
{
    return kind >= TASK_EXPORT && kind <= TASK_CACHE;
}

int own_capacity(int kind)
{
    if (kind < 0 || kind > TASK_STACK)
        return 1;
    return tasks.kind_capacity[kind] > 1 ? tasks.kind_capacity[kind] : 1;
}

// Positions change with task_move and task_forget_finished, so callers hold ids and each call
// looks the position up anew.
int index_of(int id)
{
    for (int i = 0; i < tasks.count; i++)
        if (tasks.list[i]->id == id)
            return i;
    return -1;
}

TASK *find(int id)
{
    int i = index_of(id);
    return i < 0 ? nullptr : tasks.list[i];
}

// Counts from 0 at the head of the queue; null for a negative n or one past the end.
TASK_ITEM *queued(TASK *t, int n)
{
    if (n < 0)
        return nullptr;
    list_foreach(node, t->queue) {
        if (n-- == 0)
            return static_cast<TASK_ITEM *>(node->ptr);
    }
    return nullptr;
}

LIST_NODE *queued_node(TASK *t, int n)
{
    if (n < 0)
        return nullptr;
    list_foreach(node, t->queue) {
        if (n-- == 0)
            return node;
    }
    return nullptr;
}

void clear_current(TASK *t)
{
    t->current_item[0] = '\0';
    t->current_label[0] = '\0';
    cell_set(&t->progress, -1);
}

// The hook runs before the memory goes, so the cells from task_progress_slot and task_cancel_flag
// are still valid during it and dangle afterwards.
void free_task(TASK *t)
{
    if (tasks.forget)
        tasks.forget(t->id);
    list_destroy(&t->queue);
    list_destroy(&t->holds);
    free(t);
}

/* Gives the first queued item to the dispatch hook; 1 when it took it. */
bool hand_out(TASK *t)
{
    // The shift takes the item out of the queue, so from here on this function owns it and has to
    // free it or put it back.
    auto *item = static_cast<TASK_ITEM *>(list_shift(t->queue));
    if (!item)
        return false;
    // Counted out before the hook runs, so that a hook may book the item at once.
    t->in_flight++;
    t->last_hand_out = tasks.clock();
    // A result other than 0 means the hook refused the item. It then goes back to the front, so
    // the order holds and the next pump offers the same item first.
    if (tasks.dispatch(t->id, item->path, item->edit, item->sequence, item->version, tasks.user) != 0) {
        t->in_flight--;
        if (!list_unshift(t->queue, item, item_free))
            item_free(item);
        return false;
    }
    // A hook that booked the item at once has already brought in_flight back and cleared the
    // current fields; filling them now would show an item that is over.
    if (t->in_flight > 0) {
        snprintf(t->current_item, sizeof t->current_item, "%s", item->path);
        if (item->edit)
            copy_cut(t->current_label, sizeof t->current_label, item->edit->denoise_model);
        else
            t->current_label[0] = '\0';
        cell_set(&t->progress, -1);
    }
    // The path and edit given to the hook die here, so they are valid during the hook's call and
    // no longer.
    item_free(item);
    return true;
}

/* One pass of the shared round robin from the cursor; how many it handed out. */
int shared_round(const TASK *ordered_head, int *in_flight)
{
    // The start is kept apart because the cursor moves during the pass. With three tasks and the
    // cursor at 2, the pass visits 2, 0 and 1.
    int handed = 0, start = tasks.cursor;
    for (int i = 0; i < tasks.count; i++) {
        if (*in_flight >= tasks.capacity)
            break;
        int at = (start + i) % tasks.count;
        TASK *t = tasks.list[at];
        // Running cache tasks each get a turn, while of the ordered kinds just the head does. One
        // pass gives a task at most one item.
        bool eligible = t->state == TASK_RUNNING && (t->kind == TASK_CACHE || t == ordered_head);
        if (eligible && hand_out(t)) {
            (*in_flight)++;
            handed++;
            // The next pass begins behind the task just served, which keeps one cache task from
            // taking every free place.
            tasks.cursor = (at + 1) % tasks.count;
        }
    }
    return handed;
}

void fill_info(const TASK *t, TASK_INFO *info)
{
    memset(info, 0, sizeof *info);
    info->id = t->id;
    info->kind = t->kind;
    // Copies as many bytes as the array in TASK_INFO has, so the arrays in TASK must be at least
    // that large.
    memcpy(info->title, t->title, sizeof info->title);
    info->state = t->state;
    info->added = t->added;
    info->done = t->done;
    info->failed = t->failed;
    info->in_flight = t->in_flight;
    info->queued = (int)t->queue->item_count;
    memcpy(info->note, t->note, sizeof info->note);
    double now = tasks.clock();
    // -1 stands for no estimate: nothing timed yet, or the task is neither running nor paused.
    info->remaining = -1;
    bool live = t->state == TASK_RUNNING || t->state == TASK_PAUSED;
    if (t->timed_count > 0 && live) {
        int left = t->added - t->done;
        // The average time per item times the items not yet done, including those in flight. Three
        // items timed at 30 s and 10 left give 100 s; if the latest went out 4 s ago, a running
        // task shows 96.
        double remaining = t->timed_seconds / t->timed_count * (left > 0 ? left : 0);
        if (t->state == TASK_RUNNING && t->in_flight > 0)
            remaining -= now - t->last_hand_out;
        info->remaining = remaining > 0 ? remaining : 0;
    }
    info->elapsed = -1;
    info->progress = -1;
    if (t->in_flight > 0) {
        info->elapsed = now - t->last_hand_out;
        info->progress = cell_get(&t->progress);
        memcpy(info->current_item, t->current_item, sizeof info->current_item);
        memcpy(info->current_label, t->current_label, sizeof info->current_label);
    }
}

/* Finished and stopped tasks with nothing out need nothing any more. */
bool needs_nothing(const TASK *t)
{
    return t->state == TASK_FINISHED || (t->state == TASK_STOPPED && t->in_flight == 0);
}

bool task_needs_file(TASK *t, const char *path)
{
    // For the other kinds the item texts are not compared as photographs; their holds below still
    // count.
    if (PHOTO_ITEM_KINDS & kind_bit(t->kind)) {
        if (t->in_flight > 0 && strcmp(t->current_item, path) == 0)
            return true;
        list_foreach(node, t->queue) {
            if (strcmp(static_cast<TASK_ITEM *>(node->ptr)->path, path) == 0)
                return true;
        }
    }
    list_foreach(node, t->holds) {
        auto *held = static_cast<TASK_HELD *>(node->ptr);
        if (!held->folder && strcmp(held->path, path) == 0)
            return true;
    }
    return false;
}

/* The task of the mask that needs the file, or null. */
TASK *holder_of(const char *path, unsigned kinds)
{
    // Searches in list order, so with several tasks needing the file the first in the list is
    // named.
    for (int i = 0; i < tasks.count; i++) {
        TASK *t = tasks.list[i];
        if (needs_nothing(t) || !(kinds & kind_bit(t->kind)))
            continue;
        if (task_needs_file(t, path))
            return t;
    }
    return nullptr;
}

// `length` is that of the folder without a separator at its end. "/a/b" covers "/a/b" and "/a/b/c"
// but not "/a/bc", which is why the character after the prefix is tested.
bool is_under(const char *path, const char *folder, size_t length)
{
    if (strncmp(path, folder, length) != 0)
        return false;
    char next = path[length];
    return next == '\0' || next == '/' || next == '\\';
}

bool needs_under(TASK *t, const char *folder, size_t length)
{
    // Items of these two kinds are left out of the path test; what such a task needs on disk
    // counts through its holds.
    if (t->kind != TASK_MODEL && t->kind != TASK_PROFILES) {
        if (t->in_flight > 0 && is_under(t->current_item, folder, length))
            return true;
        list_foreach(node, t->queue) {
            if (is_under(static_cast<TASK_ITEM *>(node->ptr)->path, folder, length))
                return true;
        }
    }
    list_foreach(node, t->holds) {
        if (is_under(static_cast<TASK_HELD *>(node->ptr)->path, folder, length))
            return true;
    }
    return false;
}

/* Whether a task that has begun blocks a move across it. */
bool running_and_begun(const TASK *t)
{
    return t->state == TASK_RUNNING && (t->done > 0 || t->in_flight > 0);
}

} // namespace

// Leaves the empty list with default settings. The hooks, capacities and clock are reset too, so
// they have to be set after this call.
extern "C" void task_init(void)
{
    task_shutdown();
}

// Without a hook task_pump hands out nothing, and the items wait in their queues.
extern "C" void task_set_dispatch(TASK_DISPATCH dispatch, void *user)
{
    tasks.dispatch = dispatch;
    tasks.user = user;
}

extern "C" void task_set_forget_hook(TASK_FORGET forget)
{
    tasks.forget = forget;
}

// Read for kinds from TASK_BACKUP on; the kinds before it go by task_set_capacity instead.
extern "C" void task_set_kind_capacity(int kind, int capacity)
{
    if (kind >= 0 && kind <= TASK_STACK)
        tasks.kind_capacity[kind] = capacity > 1 ? capacity : 1;
}

extern "C" int task_set_capacity(int capacity)
{
    tasks.capacity = capacity > 1 ? capacity : 1;
    return 1;
}

extern "C" TASK_CLOCK task_set_clock(TASK_CLOCK clock)
{
    tasks.clock = clock ? clock : default_clock;
    return default_clock;
}

extern "C" const char *task_kind_text(int kind)
{
    return kind >= 0 && kind <= TASK_STACK ? KIND_TEXT[kind] : "Work";
}

extern "C" const char *task_state_text(int state)
{
    return state >= TASK_QUEUED && state <= TASK_STOPPED ? STATE_TEXT[state] : "?";
}

extern "C" int task_kind_ordered(int kind)
{
    // The ordered kinds are those before TASK_CACHE. The cache shares their capacity but does not
    // wait for its place in the list.
    return kind >= 0 && kind < TASK_CACHE;
}

// The new task is queued and empty: add items, then call task_start, since the pump passes over a
// task that is not running.
extern "C" int task_create(int kind, const char *title)
{
    if (tasks.count >= TASK_MAX) {
        orv_log(LOG_ERR, "task: the list is full at %d", TASK_MAX);
        return -1;
    }
    TASK *task;
    ORV_CALLOC(task, 1, TASK);
    if (!task)
        return -1;
    task->queue = new_generic_list(-1);
    task->holds = new_generic_list(-1);
    if (!task->queue || !task->holds) {
        if (task->queue)
            list_destroy(&task->queue);
        free(task);
        return -1;
    }
    // Ids start at 1, which leaves 0 free to mean "no task" in the holder functions.
    task->id = tasks.next_id++;
    task->kind = kind;
    copy_cut(task->title, sizeof task->title, title && *title ? title : task_kind_text(kind));
    task->state = TASK_QUEUED;
    // The zeroed memory would read as a progress of 0, so "none" has to be set.
    task->progress = -1;
    tasks.list[tasks.count++] = task;
    orv_log(LOG_DEBUG, "task %d: %s, \"%s\"", task->id, task_kind_text(kind), task->title);
    return task->id;
}

// Items may be added while the task is queued, running or paused, but not once it has ended. On
// failure the task is unchanged.
extern "C" int task_add_version(int task, const char *path, const EDIT_PARAMS *snapshot, int version)
{
    TASK *t = find(task);
    if (!t || has_ended(t) || !path || !*path)
        return -1;
    // A cut path would name another file.
    if (strlen(path) >= sizeof(TASK_ITEM::path)) {
        orv_log(LOG_ERR, "task %d: the path is too long: %.*s...", task, orv_str_utf8_cut(path, 64), path);
        return -1;
    }
    TASK_ITEM *item;
    ORV_CALLOC(item, 1, TASK_ITEM);
    if (!item)
        return -1;
    memcpy(item->path, path, strlen(path) + 1);
    if (snapshot) {
        // A copy of its own, so changes to the caller's edit after this call do not reach the
        // queued item.
        item->edit = static_cast<EDIT_PARAMS *>(malloc(sizeof(EDIT_PARAMS)));
        if (!item->edit) {
            free(item);
            return -1;
        }
        *item->edit = *snapshot;
    }
    item->version = version > 0 ? version : 0;
    // 1 for the first item. Those already queued keep their number when another one is removed.
    item->sequence = t->added + 1;
    if (!list_push(t->queue, item, item_free)) {
        item_free(item);
        return -1;
    }
    t->added++;
    return 0;
}

extern "C" int task_add(int task, const char *path, const EDIT_PARAMS *snapshot)
{
    return task_add_version(task, path, snapshot, 0);
}

// Takes a paused task as well as a queued one. A task started without items stays running and
// waits for them.
extern "C" int task_start(int task)
{
    TASK *t = find(task);
    if (!t || has_ended(t))
        return -1;
    t->state = TASK_RUNNING;
    return 0;
}

// Items already out go on and are booked as usual; the pause just keeps the pump from handing out
// more.
extern "C" int task_pause(int task)
{
    TASK *t = find(task);
    if (!t || t->state != TASK_RUNNING)
        return -1;
    t->state = TASK_PAUSED;
    orv_log(LOG_NOTICE, "task %d paused after %d of %d", t->id, t->done, t->added);
    return 0;
}

// Refuses a task that is still queued, so task_resume_all does not start one that was never
// started.
extern "C" int task_resume(int task)
{
    TASK *t = find(task);
    if (!t || t->state != TASK_PAUSED)
        return -1;
    t->state = TASK_RUNNING;
    return 0;
}

// Ends the task at once, but its items in flight are still out: each has to be booked, and until
// then task_forget_finished keeps the task.
extern "C" int task_stop(int task)
{
    TASK *t = find(task);
    if (!t || has_ended(t))
        return -1;
    list_empty(t->queue);
    cell_set(&t->cancel, 1);
    t->state = TASK_STOPPED;
    orv_log(LOG_NOTICE, "task %d stopped after %d of %d", t->id, t->done, t->added);
    return 0;
}

// Raises the flags and leaves states and queues alone, so the pump would still hand out items of a
// running task.
extern "C" void task_cancel_all(void)
{
    for (int i = 0; i < tasks.count; i++)
        cell_set(&tasks.list[i]->cancel, 1);
}

extern "C" int task_pause_all(void)
{
    int paused = 0;
    for (int i = 0; i < tasks.count; i++)
        if (tasks.list[i]->state == TASK_RUNNING && task_pause(tasks.list[i]->id) == 0)
            paused++;
    return paused;
}

extern "C" int task_resume_all(void)
{
    int resumed = 0;
    for (int i = 0; i < tasks.count; i++)
        if (task_resume(tasks.list[i]->id) == 0)
            resumed++;
    return resumed;
}

// Swaps the task with the nearest ordered one that has not ended, in the direction's sign. From
// export A, cache C, export B, moving B up gives B, C, A.
extern "C" int task_move(int task, int direction)
{
    int at = index_of(task);
    if (at < 0 || direction == 0)
        return -1;
    TASK *t = tasks.list[at];
    if (!task_kind_ordered(t->kind) || has_ended(t) || running_and_begun(t))
        return -1;
    int step = direction < 0 ? -1 : 1;
    int other = at + step;
    // Tasks that are unordered or have ended are stepped over and keep their places.
    while (other >= 0 && other < tasks.count &&
           (!task_kind_ordered(tasks.list[other]->kind) || has_ended(tasks.list[other])))
        other += step;
    // A running task that has begun stays in front: it can neither be moved nor be changed places
    // with.
    if (other < 0 || other >= tasks.count || running_and_begun(tasks.list[other]))
        return -1;
    tasks.list[at] = tasks.list[other];
    tasks.list[other] = t;
    return 0;
}

// Fills the shared capacity in rounds first, then the kinds with a capacity of their own. Call it
// again after an item is booked or a task is started, as those calls hand out nothing themselves.
extern "C" int task_pump(void)
{
    if (!tasks.dispatch || tasks.count == 0)
        return 0;
    int shared = 0;
    const TASK *ordered_head = nullptr;
    for (int i = 0; i < tasks.count; i++) {
        TASK *t = tasks.list[i];
        // Counted in whatever state the task is: items of a paused or stopped task still take up
        // places until they are booked.
        if (shares_capacity(t->kind))
            shared += t->in_flight;
        // The first running one. A paused or queued task does not hold back the ordered tasks
        // behind it.
        if (!ordered_head && task_kind_ordered(t->kind) && t->state == TASK_RUNNING)
            ordered_head = t;
    }
    int handed = 0;
    // The list may have become shorter since the last pump. The test for an empty list above keeps
    // this from dividing by zero.
    tasks.cursor %= tasks.count;
    // Ends when the places are taken or a whole round gave nothing out, be it for empty queues or
    // a hook that refuses.
    while (shared < tasks.capacity) {
        int round = shared_round(ordered_head, &shared);
        if (round == 0)
            break;
        handed += round;
    }
    for (int i = 0; i < tasks.count; i++) {
        TASK *t = tasks.list[i];
        // Shared kinds were served above; this relies on TASK_BACKUP being the first kind after
        // TASK_CACHE.
        if (t->state != TASK_RUNNING || t->kind < TASK_BACKUP)
            continue;
        while (t->in_flight < own_capacity(t->kind) && hand_out(t))
            handed++;
    }
    return handed;
}

extern "C" void task_item_done(int task, int ok)
{
    TASK *t = find(task);
    // The task may be gone by the time its item is reported; the id then finds nothing and the
    // report is ignored.
    if (!t)
        return;
    if (t->in_flight > 0)
        t->in_flight--;
    if (t->in_flight == 0)
        clear_current(t);
    t->done++;
    if (!ok)
        t->failed++;
    // A stopped task still counts its late items but keeps its state and takes no more timings.
    if (t->state == TASK_STOPPED)
        return;
    // Measured from the latest hand-out, so call this before the pump gives the task its next
    // item.
    double took = tasks.clock() - t->last_hand_out;
    if (took >= 0) {
        t->timed_seconds += took;
        t->timed_count++;
    }
    // Holds for a paused task too: with nothing queued and nothing out, it finishes without being
    // resumed.
    if (t->in_flight == 0 && t->queue->item_count == 0)
        t->state = TASK_FINISHED;
}

namespace {

// An item that ends neither done nor failed; a dropped one no longer counts
// as added, a stopped one still does.
void item_left(int task, bool uncount)
{
    TASK *t = find(task);
    if (!t)
        return;
    if (t->in_flight > 0)
        t->in_flight--;
    if (uncount && t->added > 0)
        t->added--;
    if (t->in_flight == 0) {
        clear_current(t);
        // A task whose last item was dropped or stopped finishes here, even if none was done.
        if (t->state != TASK_STOPPED && t->queue->item_count == 0)
            t->state = TASK_FINISHED;
    }
}

} // namespace

// Of 10 added with one dropped, 9 remain as the total.
extern "C" void task_item_dropped(int task)
{
    item_left(task, true);
}

extern "C" void task_item_stopped(int task)
{
    item_left(task, false);
}

extern "C" int task_set_note(int task, const char *note)
{
    TASK *t = find(task);
    if (!t)
        return -1;
    copy_cut(t->note, sizeof t->note, note ? note : "");
    return 0;
}

// The path is copied and stays until the task is freed. Once the task needs nothing any more, the
// holder functions pass over its holds.
extern "C" int task_hold(int task, const char *path, int folder)
{
    TASK *t = find(task);
    if (!t || !path || !*path || strlen(path) >= sizeof(TASK_HELD::path))
        return -1;
    TASK_HELD *held;
    ORV_CALLOC(held, 1, TASK_HELD);
    if (!held)
        return -1;
    memcpy(held->path, path, strlen(path) + 1);
    held->folder = folder ? 1 : 0;
    if (!list_push(t->holds, held, free)) {
        free(held);
        return -1;
    }
    return 0;
}

extern "C" int task_holder(const char *path, unsigned kinds, TASK_INFO *info)
{
    if (!path)
        return 0;
    TASK *t = holder_of(path, kinds);
    if (!t)
        return 0;
    if (info)
        fill_info(t, info);
    return t->id;
}

// `held` counts the paths that some task needs, while the result and `info` describe the holder of
// the first such path. The rest are still searched after that one, to complete the count.
extern "C" int task_holder_of(char *const *paths, size_t count, unsigned kinds, TASK_INFO *info,
                              size_t *held)
{
    TASK *first = nullptr;
    size_t needed = 0;
    for (size_t i = 0; paths && i < count; i++) {
        if (!paths[i])
            continue;
        TASK *t = holder_of(paths[i], kinds);
        if (!t)
            continue;
        needed++;
        if (!first)
            first = t;
    }
    if (held)
        *held = needed;
    if (!first)
        return 0;
    if (info)
        fill_info(first, info);
    return first->id;
}

extern "C" int task_holder_under(const char *folder, TASK_INFO *info)
{
    if (!folder || !*folder)
        return 0;
    size_t length = strlen(folder);
    // Takes off separators at the end, so "/photos/" is compared as "/photos" and the separator
    // test in is_under fits. A single character is left alone.
    while (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\'))
        length--;
    for (int i = 0; i < tasks.count; i++) {
        TASK *t = tasks.list[i];
        // Cache tasks do not hold a folder, even if they have items in it.
        if (needs_nothing(t) || t->kind == TASK_CACHE)
            continue;
        if (needs_under(t, folder, length)) {
            if (info)
                fill_info(t, info);
            return t->id;
        }
    }
    return 0;
}

// The cell lies inside the task, so the pointer must not be used after the task is forgotten or
// the list shut down.
extern "C" int *task_progress_slot(int task)
{
    TASK *t = find(task);
    return t ? &t->progress : nullptr;
}

extern "C" int *task_cancel_flag(int task)
{
    TASK *t = find(task);
    return t ? &t->cancel : nullptr;
}

extern "C" int task_count(void)
{
    return tasks.count;
}

// Queued and paused tasks count as active too; a stopped one does not, even with items still out.
extern "C" int task_active(void)
{
    int active = 0;
    for (int i = 0; i < tasks.count; i++)
        if (!has_ended(tasks.list[i]))
            active++;
    return active;
}

extern "C" int task_info(int task, TASK_INFO *info)
{
    TASK *t = find(task);
    if (!t || !info)
        return -1;
    fill_info(t, info);
    return 0;
}

extern "C" int task_info_at(int index, TASK_INFO *info)
{
    if (index < 0 || index >= tasks.count || !info)
        return -1;
    fill_info(tasks.list[index], info);
    return 0;
}

extern "C" int task_forget_finished(void)
{
    int kept = 0, freed = 0;
    for (int i = 0; i < tasks.count; i++) {
        TASK *t = tasks.list[i];
        // A stopped task with items out stays, because workers may still read and write its cells.
        if (has_ended(t) && t->in_flight == 0) {
            free_task(t);
            freed++;
        } else {
            // Moves the kept tasks forward over the freed ones, so their order holds and no gap is
            // left.
            tasks.list[kept++] = t;
        }
    }
    for (int i = kept; i < tasks.count; i++)
        tasks.list[i] = nullptr;
    tasks.count = kept;
    return freed;
}

// Both `path` and `version` may be null when not wanted; a path too long for `size` is cut between
// characters.
extern "C" int task_queued_at(int task, int n, char *path, size_t size, int *version)
{
    TASK *t = find(task);
    TASK_ITEM *item = t ? queued(t, n) : nullptr;
    if (!item)
        return -1;
    if (path && size)
        copy_cut(path, size, item->path);
    if (version)
        *version = item->version;
    return 0;
}

extern "C" int task_remove_queued(int task, int n)
{
    TASK *t = find(task);
    if (!t || has_ended(t))
        return -1;
    LIST_NODE *node = queued_node(t, n);
    if (!node)
        return -1;
    free(remove_list_node_f(t->queue, node));
    if (t->added > 0)
        t->added--;
    // No booking will follow to end a task that is now empty, so it ends here: finished if
    // something was done, else stopped.
    if (t->queue->item_count == 0 && t->in_flight == 0)
        t->state = t->done > 0 ? TASK_FINISHED : TASK_STOPPED;
    return 0;
}

// Tells an item without an edit (0, `edit` untouched) from one that is not there (-1).
extern "C" int task_queued_edit(int task, int n, EDIT_PARAMS *edit)
{
    TASK *t = find(task);
    TASK_ITEM *item = t ? queued(t, n) : nullptr;
    if (!item || !edit)
        return -1;
    if (!item->edit)
        return 0;
    *edit = *item->edit;
    return 1;
}

extern "C" int task_queued_edit_set(int task, int n, const EDIT_PARAMS *edit)
{
    TASK *t = find(task);
    TASK_ITEM *item = t ? queued(t, n) : nullptr;
    if (!item || !edit)
        return -1;
    // An item added without an edit gets one here. An item already handed out is no longer in the
    // queue and cannot be changed this way.
    if (!item->edit && !(item->edit = static_cast<EDIT_PARAMS *>(malloc(sizeof(EDIT_PARAMS)))))
        return -1;
    *item->edit = *edit;
    return 0;
}

// Flags go up before any task is freed, and the forget hook is cleared after the loop because
// free_task still calls it. next_id is left as it is, so old ids find nothing later.
extern "C" void task_shutdown(void)
{
    task_cancel_all();
    for (int i = 0; i < tasks.count; i++) {
        free_task(tasks.list[i]);
        tasks.list[i] = nullptr;
    }
    tasks.count = 0;
    tasks.cursor = 0;
    tasks.dispatch = nullptr;
    tasks.user = nullptr;
    tasks.forget = nullptr;
    tasks.capacity = 1;
    for (int &c : tasks.kind_capacity)
        c = 0;
    tasks.clock = default_clock;
}

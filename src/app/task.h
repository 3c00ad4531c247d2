/* The task list: the user-visible queue of background work. The GUI thread
   creates tasks, adds their items and pumps the list; the pump hands items one
   at a time to a dispatch hook that turns each into a job, and the result
   router reports each item back. Exports, galleries and contact sheets run one
   task at a time in list order and share one capacity with the cache prefill;
   every other kind runs beside them with a capacity of its own per task.

   Everything here belongs to the GUI thread. Workers touch only a task's
   cancel and progress cells, through their addresses, atomically. */
#pragma once

#include <stddef.h>

#include "edit/edit_params.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TASK_EXPORT 0
#define TASK_GALLERY 1
#define TASK_SHEET 2
#define TASK_CACHE 3
#define TASK_BACKUP 4
#define TASK_MOVE 5
#define TASK_IMPORT 6
#define TASK_HDR 7
#define TASK_MODEL 8
#define TASK_PROFILES 9
#define TASK_AUTO 10
#define TASK_TIMELAPSE 11
#define TASK_STACK 12

#define TASK_QUEUED 0
#define TASK_RUNNING 1
#define TASK_PAUSED 2
#define TASK_FINISHED 3 /* ended */
#define TASK_STOPPED 4  /* ended */

/* Most tasks the list holds. */
#define TASK_MAX 64

/* A copy of one task for the windows. */
typedef struct TASK_INFO {
    int id;
    int kind;
    char title[128];
    int state;
    int added;     /* items added, less those removed or dropped */
    int done;      /* items back, failed or not */
    int failed;
    int in_flight; /* handed out, not yet back */
    int queued;
    double remaining; /* seconds, -1 when not estimated */
    char current_item[1024]; /* empty when nothing is in flight */
    char current_label[48];
    double elapsed; /* seconds the current item has run, -1 when nothing is in flight */
    int progress;   /* thousandths, -1 when not known or nothing is in flight */
    char note[64];
} TASK_INFO;

/* Turns one item into jobs: 0 when it took the item, non-zero to leave it queued. */
typedef int (*TASK_DISPATCH)(int task, const char *path, const EDIT_PARAMS *snapshot, int sequence,
                             int version, void *user);
typedef void (*TASK_FORGET)(int task);
typedef double (*TASK_CLOCK)(void);

/* Same as task_shutdown. */
void task_init(void);
void task_set_dispatch(TASK_DISPATCH dispatch, void *user);
/* Called with a task's id when the task is freed. */
void task_set_forget_hook(TASK_FORGET forget);
/* Items one task of a kind (0 to 12) may have in flight, at least 1. */
void task_set_kind_capacity(int kind, int capacity);
/* Items of exports, galleries, sheets and cache prefills in flight together,
   at least 1. Returns 1. */
int task_set_capacity(int capacity);
/* Sets the clock in seconds (null: the default) and returns the default. */
TASK_CLOCK task_set_clock(TASK_CLOCK clock);

const char *task_kind_text(int kind);
const char *task_state_text(int state);
/* 1 for the kinds that run one task at a time in list order. */
int task_kind_ordered(int kind);

/* The new id, or -1 when the list is full. A null or empty title takes the
   kind's text. */
int task_create(int kind, const char *title);
/* Appends an item (the snapshot copied when given); 0 or -1. */
int task_add_version(int task, const char *path, const EDIT_PARAMS *snapshot, int version);
int task_add(int task, const char *path, const EDIT_PARAMS *snapshot);
int task_start(int task);
int task_pause(int task);
int task_resume(int task);
/* Drops the queued items and sets the cancel cell; items in flight still
   come back through task_item_done. */
int task_stop(int task);
void task_cancel_all(void);
int task_pause_all(void);
int task_resume_all(void);
/* Moves an export, gallery or sheet task one place among the others that
   have not ended: towards the head for a negative direction. */
int task_move(int task, int direction);
/* Hands out what the capacities allow; returns how many items. */
int task_pump(void);
void task_item_done(int task, int ok);
/* An item that will not come back as an item. */
void task_item_dropped(int task);
/* An item that came back unfinished because its task was stopped: neither
   done nor failed. */
void task_item_stopped(int task);
int task_set_note(int task, const char *note);
/* Records that the task needs a file, or a whole folder when `folder` is non-zero. */
int task_hold(int task, const char *path, int folder);
/* The id of a task of the `kinds` mask (bit k for kind k) that needs the
   file, else 0. */
int task_holder(const char *path, unsigned kinds, TASK_INFO *info);
/* The holder of the first of the paths that is needed; `held` gets how many are. */
int task_holder_of(char *const *paths, size_t count, unsigned kinds, TASK_INFO *info, size_t *held);
/* The id of a task that needs the folder or something inside it, else 0. */
int task_holder_under(const char *folder, TASK_INFO *info);
/* The task's cells, valid until the task is freed; null for no such task. */
int *task_progress_slot(int task);
int *task_cancel_flag(int task);
int task_count(void);
int task_active(void);
int task_info(int task, TASK_INFO *info);
int task_info_at(int index, TASK_INFO *info);
/* Frees every ended task with nothing in flight; returns how many. */
int task_forget_finished(void);
int task_queued_at(int task, int n, char *path, size_t size, int *version);
int task_remove_queued(int task, int n);
/* 1 with the item's snapshot, 0 when it has none, -1 for no such item. */
int task_queued_edit(int task, int n, EDIT_PARAMS *edit);
int task_queued_edit_set(int task, int n, const EDIT_PARAMS *edit);
/* Cancels and frees every task, removes the hooks and restores the
   capacities and the clock. Ids keep counting. */
void task_shutdown(void);

#ifdef __cplusplus
}
#endif

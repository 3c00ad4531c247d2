/* What the Import window's two files share: the record with its slots, and
   the rules worked out from copies alone so that they can be checked
   without a window. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/task.h"
#include "import/import.h"

#define UI_IMPORT_SLOTS 8

typedef struct UI_IMPORT_SLOT {
    int task; /* 0: free */
    IMPORT_SETTINGS request;
    int scanned; /* the scan's result came back */
    uint64_t found, copied, already, failed;
    char folder[1024]; /* the last destination folder a copy named */
    char first_failure[400]; /* "name: reason" of the first picture that failed */
} UI_IMPORT_SLOT;

typedef struct UI_IMPORT {
    int built;
    int window;
    int from, into, backup, name;
    int browse_from, browse_into, browse_backup;
    int backup_tick;
    int status;
    int go, stop, close;
    int followed; /* 0: none */
    int shown_done, shown_items;
    UI_IMPORT_SLOT slots[UI_IMPORT_SLOTS];
} UI_IMPORT;

extern UI_IMPORT import_ui;

/* Same folder: trailing "/" and "\" dropped (one character kept), then the
   same non-zero length and bytes. */
int ui_import_same_folder(const char *a, const char *b);
/* The notice of an import that ended with failures: how many, then the first
   one's name and reason and how many others failed. */
void ui_import_failure_notice(const UI_IMPORT_SLOT *slot, char *out, size_t size);
/* The refusal of a request before any task is looked at, or null. The
   backup counts only when `backup_ticked`. */
const char *ui_import_refusal(const IMPORT_SETTINGS *request, int backup_ticked);
/* Running: neither finished nor stopped with nothing in flight. */
int ui_import_task_running(const TASK_INFO *info);
/* What the running import `other` still needs of `request`: "this card",
   "the folder it imports into", or null when they do not meet. */
const char *ui_import_conflict(const IMPORT_SETTINGS *request, const IMPORT_SETTINGS *other);
/* The outcome of an ended slot (`stopped`: its task was stopped), at most
   127 characters. */
void ui_import_outcome(const UI_IMPORT_SLOT *slot, int stopped, char *out, size_t size);
/* The file number of a task item: the source is item 1. */
int ui_import_file_number(int sequence);

/* Self-test of the browser's back up and move ("archive") of the chosen
   photographs with their sidecars: copied byte for byte as a task, found
   already there the second time, held against a delete or a back up while a
   move has them, left alone by a move stopped before it started, and moved
   with their catalog rating. It works on two copies of a RAW photograph in a
   private temporary folder, which it removes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "orv_files.h"
#include "app/task.h"
#include "platform/vrel_platform.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_folders.h"

namespace {

const char *const FOLDERS[] = {"shoot", "backup", "archive"};
const char *const FRAMES[] = {"frame one", "frame two"};
enum { SHOOT, BACKUP, ARCHIVE };

struct Backup {
    APP_STATE *state;
    char top[512];
    char folders[3][600];
    char ext[64];
    int failures = 0;
};

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

/* A frame's path in one of the three folders. */
void frame_in(const Backup *b, int folder, int frame, char *out, size_t size)
{
    snprintf(out, size, "%s/%s%s", b->folders[folder], FRAMES[frame], b->ext);
}

/* Frame one and its sidecar in `folder` hold the shoot's bytes. */
bool same_as_shoot(const Backup *b, int folder)
{
    char from[700], to[700], from_car[1100], to_car[1100];
    frame_in(b, SHOOT, 0, from, sizeof from);
    frame_in(b, folder, 0, to, sizeof to);
    return orv_file_same_content(from, to) == 1 && sidecar_path(from, from_car, sizeof from_car) == 0 &&
           sidecar_path(to, to_car, sizeof to_car) == 0 && orv_file_same_content(from_car, to_car) == 1;
}

/* The last readable task of that kind, and whether there was one. */
bool last_task(int kind, TASK_INFO *info)
{
    for (int i = task_count() - 1; i >= 0; i--)
        if (task_info_at(i, info) == 0 && info->kind == kind)
            return true;
    return false;
}

void back_up(Backup *b, int move)
{
    ui_browser_select_all(b->state, 1);
    ui_browser_archive_to(b->state, b->folders[move ? ARCHIVE : BACKUP], move);
}

int make_frames(Backup *b, const char *photo)
{
    for (int i = 0; i < 3; i++) {
        snprintf(b->folders[i], sizeof b->folders[i], "%s/%s", b->top, FOLDERS[i]);
        if (mkdir(b->folders[i], 0700) != 0)
            return -1;
    }
    for (int i = 0; i < 2; i++) {
        char path[700];
        frame_in(b, SHOOT, i, path, sizeof path);
        if (copy_file(photo, path) != 0)
            return -1;
    }
    return 0;
}

void copy_twice(Backup *b)
{
    back_up(b, 0);
    wait_for_archive(b->state);
    const char *status = b->state->status;
    printf("backup: %s\n", status);
    if (!strstr(status, "2 photographs backed up") || !same_as_shoot(b, BACKUP))
        selftest_fail(&b->failures, "both frames and the edit must be copied, byte for byte");
    TASK_INFO info;
    const bool found = last_task(TASK_BACKUP, &info);
    printf("backup: the task counted %d of %d\n", found ? info.done : -1, found ? info.added : -1);
    if (!found || info.state != TASK_FINISHED || info.added != 2 || info.done != 2)
        selftest_fail(&b->failures, "the back up must be a task that ends at the two photographs");

    back_up(b, 0);
    wait_for_archive(b->state);
    printf("backup: again, %s\n", b->state->status);
    if (!strstr(b->state->status, "2 of them already there"))
        selftest_fail(&b->failures, "a second back up must find them already there");
}

/* While a move holds the frames, a delete and a back up are refused in a
   window; the move, stopped before it started, leaves the frames. */
void during_move(Backup *b)
{
    APP_STATE *state = b->state;
    back_up(b, 1);
    TASK_INFO info;
    int move = 0;
    for (int i = task_count() - 1; i >= 0 && !move; i--)
        if (task_info_at(i, &info) == 0 && info.kind == TASK_MOVE && info.state == TASK_RUNNING)
            move = info.id;
    char one[700], two[700];
    frame_in(b, SHOOT, 0, one, sizeof one);
    frame_in(b, SHOOT, 1, two, sizeof two);

    ui_browser_select_all(state, 1);
    ui_browser_delete_chosen(state);
    printf("backup: delete during a move: %s\n", state->status);
    if (!move || !ui_confirm_is_open(state) || !strstr(state->status, "Delete cancelled") || !exists(one))
        selftest_fail(&b->failures, "a delete of photographs a move holds must be refused, in a window");
    ui_confirm_close(state);

    back_up(b, 0);
    printf("backup: back up during a move: %s\n", state->status);
    if (!ui_confirm_is_open(state) || !strstr(state->status, "Back up cancelled"))
        selftest_fail(&b->failures, "a back up of photographs being moved must be refused, in a window");
    ui_confirm_close(state);

    if (move)
        task_stop(move);
    ui_browser_tick(state);
    if (!exists(one) || !exists(two))
        selftest_fail(&b->failures, "a move stopped before it started must leave the frames");
}

void archive(Backup *b)
{
    back_up(b, 1);
    wait_for_archive(b->state);
    printf("backup: archive, %s; %zu frame(s) left in the shoot\n", b->state->status,
           (size_t)ui_browser_frame_count());
    char one[700], two[700], car[1100], moved[700];
    frame_in(b, SHOOT, 0, one, sizeof one);
    frame_in(b, SHOOT, 1, two, sizeof two);
    frame_in(b, ARCHIVE, 0, moved, sizeof moved);
    const bool car_gone = sidecar_path(one, car, sizeof car) == 0 && !exists(car);
    if (exists(one) || exists(two) || !car_gone || !exists(moved) || ui_browser_frame_count() != 0)
        selftest_fail(&b->failures, "an archive must empty the shoot and fill the archive");

    int64_t id = 0;
    CATALOG_ENTRY entry;
    const bool known = catalog_file_id(b->state->catalog, moved, &id) == CATALOG_OK && id > 0 &&
                       catalog_get(b->state->catalog, id, &entry) == CATALOG_OK;
    const int rating = known ? entry.rating : -1;
    if (rating == 4)
        printf("backup: the archived frame kept its rating of %d\n", rating);
    else
        selftest_fail(&b->failures, "the rating must have followed the file, got %d", rating);
}

/* Every frame's catalog row, sidecar and file, then the folders. */
void clean_up(Backup *b)
{
    if (!b->top[0])
        return;
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 2; i++) {
            char path[700], car[1100];
            frame_in(b, f, i, path, sizeof path);
            int64_t id = 0;
            if (catalog_file_id(b->state->catalog, path, &id) == CATALOG_OK && id > 0)
                catalog_remove_file(b->state->catalog, id);
            if (sidecar_path(path, car, sizeof car) == 0)
                unlink(car);
            unlink(path);
        }
        rmdir(b->folders[f]);
    }
    rmdir(b->top);
}

} // namespace

extern "C" int selftest_backup(APP_STATE *state)
{
    const char *first = first_raw_path();
    if (!first || !state->catalog) {
        printf("backup: FAILED, no photograph to copy\n");
        return 1;
    }
    auto *b = new Backup();
    b->state = state;
    char photo[1024], kept[1024];
    snprintf(photo, sizeof photo, "%s", first);
    const char *selected = ui_browser_selected_folder();
    snprintf(kept, sizeof kept, "%s", selected ? selected : "");
    const char *dot = strrchr(vrel_platform_basename(photo), '.');
    snprintf(b->ext, sizeof b->ext, "%s", dot ? dot : "");

    const char *tmp = getenv("TMPDIR");
    // A folder of its own, never one that was there, so the clean-up
    // removes only what the test made.
    if (!make_private_dir_in(tmp && tmp[0] ? tmp : "/tmp", b->top, sizeof b->top, "vantrel-backup-test") ||
        make_frames(b, photo) != 0) {
        printf("backup: FAILED, the test frames could not be copied\n");
        clean_up(b);
        delete b;
        return 1;
    }

    char one[700];
    frame_in(b, SHOOT, 0, one, sizeof one);
    EDIT_PARAMS edit;
    edit_params_defaults(&edit);
    edit.exposure = 0.7f;
    sidecar_write(one, &edit);
    ui_browser_open_folder(state, b->folders[SHOOT]);
    int64_t id = 0;
    if (catalog_file_id(state->catalog, one, &id) == CATALOG_OK)
        catalog_set_rating(state->catalog, id, 4);

    copy_twice(b);
    during_move(b);
    archive(b);

    if (kept[0])
        ui_browser_open_folder(state, kept);
    clean_up(b);
    const int failures = b->failures;
    delete b;
    printf("backup: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

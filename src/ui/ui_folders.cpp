/* The folder column: a tree that starts at the home folder and the file-system
   roots, lists a folder's subfolders when it is first expanded, follows the
   open folder, notices folders that appear or vanish, and makes and removes
   folders. */
#include "ui/ui_folders.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <allegro5/allegro_native_dialog.h>

#include "app/task.h"
#include "platform/vrel_platform.h"
#include "orv_log.h"
#include "orv_str.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_palette.h"
#include "ui/ui_tasks.h"
#include "ui/ui_browser_private.h"

namespace {

/* Time of the last poll or rebuild, seconds of the Allegro clock. */
double tree_polled_at = 0;
constexpr double POLL_EVERY = 2.0;
// Levels that count_contents and remove_tree go down, the folder itself being level 1. It bounds
// their recursion.
constexpr int REMOVE_DEPTH = 64;

// A clock set in the state replaces the Allegro clock. Both the rebuild and the poll read the time
// here; otherwise their difference would mix two clocks.
double now(APP_STATE *state)
{
    return state && state->clock ? state->clock() : al_get_time();
}

// stat follows links, so a link to a folder is a folder here. The counting and removing code uses
// lstat instead, to stay out of linked folders.
bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds a slash only where one is needed: "/" and "srv" give "/srv", "/srv" and "photos" give
// "/srv/photos".
std::string join(const char *folder, const char *name)
{
    std::string p(folder);
    if (p.empty() || p.back() != '/')
        p += '/';
    return p + name;
}

/* Subfolders of a folder (links to folders count), no dot folders, in natural order. */
bool list_subfolders(const char *folder, std::vector<std::string> &out)
{
    out.clear();
    DIR *dir = opendir(folder);
    if (!dir)
        return false;
    while (struct dirent *d = readdir(dir)) {
        // This also drops "." and "..", which would otherwise make the tree list a folder inside
        // itself.
        if (d->d_name[0] == '.')
            continue;
        std::string p = join(folder, d->d_name);
        if (!is_dir(p))
            continue;
        // When memory runs out for one entry, that entry is logged and left out and the listing
        // goes on, so the directory is still closed below.
        try {
            out.push_back(std::move(p));
        } catch (...) {
            orv_log(LOG_ERR, "cannot list the subfolder %s", d->d_name);
        }
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const std::string &a, const std::string &b) {
        return str_natcasecmp(vrel_platform_basename(a.c_str()), vrel_platform_basename(b.c_str())) < 0;
    });
    return true;
}

// 0 when the folder cannot be read. A node's mtime is also 0 until it is first listed, and
// browser_poll_tree passes over such nodes.
int64_t mtime_of(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? (int64_t)st.st_mtime : 0;
}

/* The folder node behind a tree row, or -1. */
int node_of_row(int row)
{
    if (!br.tree || row < 0 || row >= br.tree->node_count)
        return -1;
    // The tree row carries the node's index plus one, so that a row with null user data gives -1
    // and not node 0. The range test refuses an index beyond the nodes in use.
    intptr_t n = (intptr_t)br.tree->nodes[row].user_data - 1;
    return n >= 0 && n < br.node_count ? (int)n : -1;
}

bool row_valid(const FOLDER_NODE *n)
{
    return br.tree && n->row >= 0 && n->row < br.tree->node_count;
}

// Adds a tree row and its node together and returns the row, or -1. The array grows from 64 by
// doubling and may move, so pointers into br.nodes do not survive a call.
int add_folder_node(const char *path, const char *label, int parent)
{
    if (br.node_count == br.node_capacity) {
        int cap = br.node_capacity ? br.node_capacity * 2 : 64, ok = 0;
        ORV_REALLOC(br.nodes, FOLDER_NODE, (size_t)cap, ok);
        if (!ok)
            return -1;
        br.node_capacity = cap;
    }
    FOLDER_NODE *n = &br.nodes[br.node_count];
    memset(n, 0, sizeof *n);
    snprintf(n->path, sizeof n->path, "%s", path);
    // node_count goes up only after the row was made: a failure leaves the slot free for the next
    // call, and the index stored in the row is the one this node gets.
    int row = orv_gui_tree_add_node(br.tree, label, parent, (void *)(intptr_t)(br.node_count + 1));
    if (row < 0)
        return -1;
    // Marked expandable without looking inside, so the folder is not read until it is expanded and
    // fill_folder runs.
    orv_gui_tree_set_expandable(br.tree, row, 1);
    n->row = row;
    br.node_count++;
    return row;
}

void fill_folder(int row, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    int k = node_of_row(row);
    if (k < 0)
        return;
    // Copied because add_folder_node below may move br.nodes. The time is taken before the
    // listing: a subfolder made while the listing runs leaves a newer time on the folder, and the
    // next poll notices it.
    char path[BROWSER_PATH_SIZE];
    snprintf(path, sizeof path, "%s", br.nodes[k].path);
    br.nodes[k].mtime = mtime_of(path);
    br.nodes[k].polled = (int64_t)time(nullptr);
    (void)state;
    std::vector<std::string> subs;
    if (!list_subfolders(path, subs))
        return;
    for (const std::string &p : subs)
        add_folder_node(p.c_str(), vrel_platform_basename(p.c_str()), row);
}

void on_tree_select(int row, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    int k = node_of_row(row);
    // Selecting the folder that is already open does nothing, so it is not read again.
    if (k < 0 || strcmp(br.nodes[k].path, br.folder) == 0)
        return;
    // A copy, so that opening the folder does not depend on br.nodes staying in place.
    char path[BROWSER_PATH_SIZE];
    snprintf(path, sizeof path, "%s", br.nodes[k].path);
    ui_browser_open_folder(state, path);
}

/* What a folder holds, counted down to REMOVE_DEPTH levels; false when it cannot be opened. */
bool count_contents(const std::string &folder, int depth, size_t *files, size_t *folders)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return false;
    while (struct dirent *d = readdir(dir)) {
        // Unlike the tree, this counts dot files and dot folders, because removing the folder
        // takes them too.
        if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
            continue;
        std::string p = join(folder.c_str(), d->d_name);
        struct stat st;
        // A link counts as a file even when it leads to a folder, as remove_tree will unlink it
        // and leave its target alone.
        if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            (*folders)++;
            if (depth < REMOVE_DEPTH)
                count_contents(p, depth + 1, files, folders);
        } else {
            (*files)++;
        }
    }
    closedir(dir);
    return true;
}

// Empties a folder from the bottom up, because rmdir takes only an empty one. What could not be
// removed inside is logged and the rest still goes; the failure then shows in the result, since
// the rmdir of each folder above it fails.
bool remove_tree(const std::string &path, int depth)
{
    if (depth > REMOVE_DEPTH) {
        orv_log(LOG_ERR, "remove: %s is nested deeper than %d, stopping", path.c_str(), REMOVE_DEPTH);
        return false;
    }
    if (DIR *dir = opendir(path.c_str())) {
        while (struct dirent *d = readdir(dir)) {
            if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."))
                continue;
            std::string p = join(path.c_str(), d->d_name);
            struct stat st;
            // A link to a folder goes to unlink, so nothing outside the tree is touched.
            if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(p, depth + 1);
            else if (unlink(p.c_str()) != 0)
                orv_log(LOG_ERR, "remove: %s could not be removed", p.c_str());
        }
        closedir(dir);
    }
    return rmdir(path.c_str()) == 0;
}

/* The home folder and the file-system roots are never removed from here. */
bool is_protected(const char *folder)
{
    if (!br.tree)
        return strcmp(folder, "/") == 0;
    // A row without a parent is Home or a root. Paths are compared whole, so folders inside them
    // can still be removed.
    for (int i = 0; i < br.node_count; i++)
        if (row_valid(&br.nodes[i]) && br.tree->nodes[br.nodes[i].row].parent < 0 &&
            strcmp(br.nodes[i].path, folder) == 0)
            return true;
    return strcmp(folder, "/") == 0;
}

void on_remove_answer(APP_STATE *state, void *user)
{
    (void)user;
    browser_remove_confirmed(state);
}

void on_folder_button(int widget, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    if (widget == br.remove_button) {
        ui_browser_ask_remove_folder(state);
        return;
    }
    // The chooser starts at the folder selected in the tree, else at the open one, else where the
    // system likes.
    const char *start = ui_browser_selected_folder();
    if (!start)
        start = br.folder[0] ? br.folder : nullptr;
    if (!al_is_native_dialog_addon_initialized() && !al_init_native_dialog_addon()) {
        app_state_set_status(state, "the file chooser is unavailable on this system");
        return;
    }
    // Save mode lets the user type a name that does not exist yet; browser_make_folder then
    // creates it.
    ALLEGRO_FILECHOOSER *chooser = al_create_native_file_dialog(start, "New folder", nullptr, ALLEGRO_FILECHOOSER_SAVE);
    if (!chooser) {
        app_state_set_status(state, "the file chooser is unavailable on this system");
        return;
    }
    if (al_show_native_file_dialog(state->display, chooser) && al_get_native_file_dialog_count(chooser) > 0) {
        // The path belongs to the chooser, so it is used before the chooser is destroyed.
        const char *path = al_get_native_file_dialog_path(chooser, 0);
        if (path && path[0])
            browser_make_folder(state, path);
    }
    al_destroy_native_file_dialog(chooser);
}

} // namespace

int browser_build_tree(APP_STATE *state)
{
    float s = browser_scale(state);
    br.tree = orv_gui_tree_create(br.ctx, br.window, on_tree_select, state, 0, 0, 230 * s, 100);
    if (!br.tree) {
        orv_log(LOG_ERR, "cannot create the folder tree");
        return -1;
    }
    orv_gui_tree_set_expand_callback(br.tree, fill_folder, state);
    // Both buttons share one handler, which tells them apart by widget. Their size here is a
    // placeholder until ui_browser_set_tree_rect places them.
    br.new_button = orv_gui_add_button(br.ctx, br.window, "New...", 0, on_folder_button, state, 0, 0, 16, 16);
    br.remove_button = orv_gui_add_button(br.ctx, br.window, "Remove...", 0, on_folder_button, state, 0, 0, 16, 16);
    if (br.new_button < 0 || br.remove_button < 0) {
        orv_log(LOG_ERR, "cannot create the folder buttons");
        orv_gui_tree_free(&br.tree);
        return -1;
    }
    orv_gui_set_widget_tooltip(br.ctx, br.new_button, "Make a folder inside the one the tree has selected");
    orv_gui_set_widget_tooltip(br.ctx, br.remove_button,
                               "Remove the folder that is showing. An empty one goes; a full one goes only if "
                               "Settings says it may.");
    return 0;
}

void browser_free_tree(void)
{
    if (br.tree)
        orv_gui_tree_free(&br.tree);
    free(br.nodes);
    br.nodes = nullptr;
    br.node_count = br.node_capacity = 0;
}

void browser_build_tree_roots(APP_STATE *state)
{
    (void)state;
    if (!br.tree)
        return;
    // The rows and the node count are reset together, because rows refer to nodes by index. The
    // array keeps its capacity for the refill.
    orv_gui_tree_clear(br.tree);
    br.node_count = 0;
    char home[BROWSER_PATH_SIZE] = "";
    if (ALLEGRO_PATH *p = al_get_standard_path(ALLEGRO_USER_HOME_PATH)) {
        browser_absolute_folder(al_path_cstr(p, '/'), home, sizeof home);
        al_destroy_path(p);
    }
    if (home[0]) {
        int row = add_folder_node(home, "Home", -1);
        // Expanding Home lists its subfolders through fill_folder, so the tree opens with
        // something below its first row.
        if (row >= 0)
            orv_gui_tree_expand(br.tree, row);
    }
    char roots[32][32];
    int n = vrel_platform_roots(roots, 32);
    for (int i = 0; i < n; i++)
        add_folder_node(roots[i], roots[i], -1);
    orv_gui_tree_rebuild(br.tree);
}

int browser_reveal_folder(const char *path)
{
    if (!br.tree || !path || !path[0])
        return -1;
    // A folder that already has a row is selected as it is; nothing has to be listed.
    for (int i = 0; i < br.node_count; i++)
        if (row_valid(&br.nodes[i]) && strcmp(br.nodes[i].path, path) == 0) {
            orv_gui_tree_set_selection(br.tree, br.nodes[i].row);
            orv_gui_tree_rebuild(br.tree);
            return br.nodes[i].row;
        }
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < br.node_count; i++) {
        const FOLDER_NODE *n = &br.nodes[i];
        size_t len = strlen(n->path);
        if (!row_valid(n) || len == 0 || strncmp(n->path, path, len) != 0)
            continue;
        char next = path[len], last = n->path[len - 1];
        // The longest ancestor wins, and a match must end at a separator. For "/a/bc/d" the node
        // "/a/b" fails because "c" follows it, and "/a" beats "/", which passes by ending in a
        // slash itself.
        if ((next == '\0' || next == '/' || next == '\\' || last == '/' || last == '\\') && len > best_len) {
            best = i;
            best_len = len;
        }
    }
    if (best < 0)
        return -1;
    int row = br.nodes[best].row;
    std::string target(path);
    // Goes down one level at a time from the ancestor. For "/a/bc/d" starting at "/a" the cuts are
    // "/a", "/a/bc" and "/a/bc/d".
    for (size_t i = best_len; i <= target.size(); i++) {
        if (i < target.size() && target[i] != '/' && target[i] != '\\')
            continue;
        std::string cut = target.substr(0, i);
        if (cut.empty())
            continue;
        // Expanding comes before the search, as it is what creates the nodes of the next level. A
        // level without a node, such as a dot folder, leaves row where it was, so the nearest
        // listed ancestor ends up selected.
        orv_gui_tree_expand(br.tree, row);
        for (int k = 0; k < br.node_count; k++)
            if (row_valid(&br.nodes[k]) && cut == br.nodes[k].path) {
                row = br.nodes[k].row;
                break;
            }
    }
    orv_gui_tree_expand(br.tree, row);
    orv_gui_tree_set_selection(br.tree, row);
    orv_gui_tree_rebuild(br.tree);
    return row;
}

extern "C" double ui_browser_refresh_tree(APP_STATE *state)
{
    if (!state || !br.built || !br.tree)
        return 0;
    // The rebuild throws every row away, so what the tree keeps as its state is saved before it
    // and applied after it.
    ORV_GUI_TREE_STATE saved;
    memset(&saved, 0, sizeof saved);
    int have = orv_gui_tree_state_save(br.tree, &saved) == 0;
    browser_build_tree_roots(state);
    if (have) {
        orv_gui_tree_state_apply(br.tree, &saved);
        orv_gui_tree_state_free(&saved);
    }
    if (br.folder[0]) {
        if (is_dir(br.folder)) {
            int row = browser_reveal_folder(br.folder);
            if (row >= 0) {
                orv_gui_tree_expand(br.tree, row);
                orv_gui_tree_rebuild(br.tree);
            }
        } else {
            char child[BROWSER_PATH_SIZE], parent[BROWSER_PATH_SIZE];
            snprintf(child, sizeof child, "%s", br.folder);
            // The open folder has vanished: climb until a parent exists and open that. With
            // "/srv/a/b" open and "/srv/a" gone, "/srv" opens. The climb ends when a path is its
            // own parent or has none.
            while (vrel_platform_dirname(child, parent, sizeof parent) == 0 && strcmp(parent, child) != 0) {
                if (is_dir(parent)) {
                    ui_browser_open_folder(state, parent);
                    break;
                }
                snprintf(child, sizeof child, "%s", parent);
            }
        }
    }
    // A rebuild counts as a poll, so the next one waits the full interval.
    tree_polled_at = now(state);
    orv_gui_mark_dirty(br.ctx);
    return tree_polled_at;
}

void browser_poll_tree(APP_STATE *state)
{
    if (!br.tree || now(state) - tree_polled_at < POLL_EVERY)
        return;
    tree_polled_at = now(state);
    std::vector<std::string> subs;
    for (int i = 0; i < br.node_count; i++) {
        FOLDER_NODE *n = &br.nodes[i];
        // A folder that was never listed has no children in the tree that could be out of date.
        if (!n->mtime || !row_valid(n))
            continue;
        if (!is_dir(n->path)) {
            orv_log(LOG_DEBUG, "tree: %s is gone", n->path);
            ui_browser_refresh_tree(state);
            // The refresh has refilled br.nodes, so n and the loop's position no longer hold; the
            // remaining folders wait for the next poll.
            return;
        }
        int64_t m = mtime_of(n->path);
        // File times are compared in whole seconds. A folder changed at 1000 and listed at 1000
        // may change again within that second and still show 1000, so it is listed again until a
        // later second is on record.
        if (m == n->mtime && m < n->polled)
            continue;
        list_subfolders(n->path, subs);
        int missing = 0;
        for (const std::string &p : subs) {
            bool known = false;
            for (int k = 0; k < br.node_count && !known; k++)
                known = row_valid(&br.nodes[k]) && p == br.nodes[k].path;
            missing += known ? 0 : 1;
        }
        int children = 0;
        for (int r = 0; r < br.tree->node_count; r++)
            children += br.tree->nodes[r].parent == n->row ? 1 : 0;
        // Both tests are needed. A renamed subfolder leaves the count equal but its new name is
        // missing; a removed one leaves no name missing but the count is lower.
        if (missing || (int)subs.size() != children) {
            orv_log(LOG_DEBUG, "tree: the subfolders of %s changed", n->path);
            ui_browser_refresh_tree(state);
            return;
        }
        // A change that left the subfolders alone, such as a new photograph, ends here: the new
        // time is recorded and the tree is not rebuilt.
        n->mtime = m;
        n->polled = (int64_t)time(nullptr);
    }
}

int browser_make_folder(APP_STATE *state, const char *path)
{
    // One level is made and its parent must exist; a name already in use fails too. The process's
    // umask narrows the mode.
    if (mkdir(path, 0777) != 0) {
        orv_log(LOG_ERR, "cannot make %s", path);
        app_state_set_status(state, "that folder could not be made");
        return -1;
    }
    // Refreshed before the opening, so the new folder can already have its row in the tree.
    ui_browser_refresh_tree(state);
    ui_browser_open_folder(state, path);
    orv_gui_mark_dirty(br.ctx);
    return 0;
}

extern "C" void ui_browser_ask_remove_folder(APP_STATE *state)
{
    if (!state || !br.built)
        return;
    if (!br.folder[0]) {
        app_state_set_status(state, "no folder is open to remove");
        return;
    }
    // One answer must never empty a home or a whole disk.
    if (is_protected(br.folder)) {
        app_state_set_status(state, "the home folder and the roots stay; pick a folder inside them to remove");
        return;
    }
    size_t files = 0, folders = 0;
    // Counted before asking, so the question can name what would go, and a folder that cannot be
    // opened is refused.
    if (!count_contents(br.folder, 1, &files, &folders)) {
        app_state_set_status(state, "that folder cannot be read");
        return;
    }
    if ((files || folders) && !state->settings.delete_full_folders) {
        app_state_set_status(state,
                             "that folder is not empty. Settings has the switch that lets one go with what is in it");
        return;
    }
    const char *where = state->settings.delete_permanently ? "for good" : "to the trash";
    char title[128], text[256];
    snprintf(title, sizeof title, "Remove %.*s?", orv_str_utf8_cut(vrel_platform_basename(br.folder), 80),
             vrel_platform_basename(br.folder));
    // One file and two folders read "1 file and 2 folders go to the trash with it".
    if (!files && !folders)
        snprintf(text, sizeof text, "The folder is empty. It goes %s.", where);
    else
        snprintf(text, sizeof text, "%zu file%s and %zu folder%s go %s with it, photographs or not.", files,
                 files == 1 ? "" : "s", folders, folders == 1 ? "" : "s", where);
    ui_confirm_ask(state, title, text, "Remove", on_remove_answer, nullptr, nullptr, nullptr);
}

void browser_remove_confirmed(APP_STATE *state)
{
    if (!state || !br.built || !br.folder[0])
        return;
    // Checked again because the question may have stood open for a while. Tasks are asked about
    // here for the same reason: one may have begun to use the folder since.
    if (is_protected(br.folder)) {
        app_state_set_status(state, "the home folder and the roots stay; pick a folder inside them to remove");
        return;
    }
    TASK_INFO info;
    if (task_holder_under(br.folder, &info) > 0) {
        ui_tasks_refuse(state, "Remove cancelled", &info, "this folder");
        return;
    }
    // A copy, because opening another folder below changes br.folder while the old path is still
    // needed for the messages.
    char folder[BROWSER_PATH_SIZE], parent[BROWSER_PATH_SIZE] = "";
    snprintf(folder, sizeof folder, "%s", br.folder);
    // An empty parent means there is none to open afterwards.
    if (vrel_platform_dirname(folder, parent, sizeof parent) != 0 || strcmp(parent, folder) == 0)
        parent[0] = '\0';
    const char *develop = ui_develop_path();
    size_t len = strlen(folder);
    // The character after the prefix decides: with "/p/ab" removed, a photograph in "/p/ab/" is
    // closed and one in "/p/abc/" stays open. It is closed before its file goes.
    if (develop && strncmp(develop, folder, len) == 0 && (develop[len] == '/' || develop[len] == '\0'))
        ui_develop_close(state);

    bool removed;
    char trashed[BROWSER_PATH_SIZE] = "";
    if (!state->settings.delete_permanently)
        removed = vrel_platform_trash(folder, trashed, sizeof trashed) == 0;
    else
        removed = remove_tree(folder, 1);
    if (!removed) {
        orv_log(LOG_ERR, "remove: %s could not be removed", folder);
        app_state_set_status(state, "the folder could not be removed");
        // Part of it may be gone: list again what is left, so the catalog keeps
        // exactly the rows of the files that stayed.
        if (is_dir(folder))
            ui_browser_open_folder(state, folder);
        else if (parent[0])
            ui_browser_open_folder(state, parent);
        ui_browser_refresh_tree(state);
        return;
    }
    if (trashed[0])
        orv_log(LOG_NOTICE, "remove: %s moved to %s", folder, trashed);
    // Done before the parent opens, while br.folder_id still stands for the removed folder.
    if (catalog_begin(state->catalog) == CATALOG_OK) {
        catalog_prune(state->catalog, br.folder_id, nullptr, 0);
        catalog_commit(state->catalog);
    }
    char status[128];
    snprintf(status, sizeof status, "%.*s removed", orv_str_utf8_cut(vrel_platform_basename(folder), 80),
             vrel_platform_basename(folder));
    if (parent[0])
        ui_browser_open_folder(state, parent);
    // Written after the parent was opened, so that a status set by the opening does not replace
    // it.
    app_state_set_status(state, status);
    ui_browser_refresh_tree(state);
    orv_gui_mark_dirty(br.ctx);
}

extern "C" void ui_browser_set_tree_rect(APP_STATE *state, float x, float y, float w, float h)
{
    if (!state || !br.built || !br.tree)
        return;
    float s = browser_scale(state);
    float b = 30 * s, g = 4 * s;
    // At scale 1 a button is 30 high with a gap of 4. A height of 400 leaves 332 for the list and
    // puts the buttons at 336 and 370, ending at 400. At 102 or less the list takes the whole
    // height.
    if (h > 3 * (b + g)) {
        float th = h - 2 * (b + g);
        orv_gui_widget_set_rect(br.ctx, br.tree->listbox_id, x, y, w, th);
        orv_gui_widget_set_rect(br.ctx, br.new_button, x, y + th + g, w, b);
        orv_gui_widget_set_rect(br.ctx, br.remove_button, x, y + th + b + 2 * g, w, b);
    } else {
        orv_gui_widget_set_rect(br.ctx, br.tree->listbox_id, x, y, w, h);
    }
}

extern "C" void ui_browser_set_tree_visible(APP_STATE *state, int visible)
{
    if (!state || !br.built || !br.tree)
        return;
    int on = visible ? 1 : 0;
    orv_gui_set_widget_visible(br.ctx, br.tree->listbox_id, on);
    orv_gui_set_widget_visible(br.ctx, br.new_button, on);
    orv_gui_set_widget_visible(br.ctx, br.remove_button, on);
}

// The pointer leads into br.nodes, so copy the path before anything that adds nodes or rebuilds
// the tree.
extern "C" const char *ui_browser_selected_folder(void)
{
    if (!br.built || !br.tree)
        return nullptr;
    int k = node_of_row(orv_gui_tree_get_selection(br.tree));
    return k >= 0 ? br.nodes[k].path : nullptr;
}

extern "C" int ui_browser_tree_rows(const char **labels, int *depths, int capacity)
{
    if (!br.built || !br.tree)
        return 0;
    int n = 0;
    // Follows row_map, so the result has the rows as they are shown and not in the order of their
    // making. Either array may be null; the labels still belong to the tree.
    for (int r = 0; r < br.tree->row_count && n < capacity; r++, n++) {
        const ORV_GUI_TREE_NODE *node = &br.tree->nodes[br.tree->row_map[r]];
        if (labels)
            labels[n] = node->label;
        if (depths)
            depths[n] = node->depth;
    }
    return n;
}

extern "C" int ui_browser_tree_roots(const char **paths, int capacity)
{
    if (!br.built || !br.tree || !paths)
        return 0;
    int n = 0;
    // In the order they were added, Home first when there is one. The paths point into br.nodes
    // and last until it changes.
    for (int i = 0; i < br.node_count && n < capacity; i++)
        if (row_valid(&br.nodes[i]) && br.tree->nodes[br.nodes[i].row].parent < 0)
            paths[n++] = br.nodes[i].path;
    return n;
}

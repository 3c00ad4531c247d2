/* The browser's record, opening a folder into the catalog, the refresh from
   the catalog, the status text and the read accessors. */
#include "ui/ui_browser.h"

#include <dirent.h>
#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/task.h"
#include "app/vrel_jobs.h"
#include "platform/vrel_platform.h"
#include "orv_gui_grid.h"
#include "orv_list.h"
#include "orv_log.h"
#include "orv_str.h"
#include "raw/img_formats.h"
#include "sidecar/sidecar.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_palette.h"
#include "ui/ui_tasks.h"
#include "ui/ui_browser_private.h"
#include "ui/ui_tool_window.h"

// Records a folder's pictures in the catalog and builds the grid's rows from a catalog query, not
// from the directory itself. ui_browser_open_folder runs scan_folder and then ui_browser_refresh,
// which fills a new item array, moves the thumbnails over by id, retires the old array and places
// the cursor again. Everything shares br: ui_browser_build must have run before folders open or
// refreshes work, and br.cursor has to stay below br.count while there are rows. The accessors
// hand out pointers into br.items, which hold only until the next refresh or ui_browser_close.
BROWSER_STATE br;

namespace {

// The task now filling the cache, 0 for none. It is kept so that the next folder can stop it.
int prefill_task = 0;
/* The array a refresh let go of, bitmaps gone, kept for the next refresh: a
   fresh one of 5,000 rows is some 19 MB, and faulting that in anew on every
   keystroke in the search field costs more than the query. */
BROWSER_ITEM *spare = nullptr;
uint64_t spare_capacity = 0;
// May exceed br.count, since a larger spare can be reused and collapsed stacks shorten the count.
// It is handed to retire_array together with the array.
uint64_t items_capacity = 0; // of br.items
// The last path browser_absolute_file was asked about, and its answer.
char resolved_in[BROWSER_PATH_SIZE], resolved_out[BROWSER_PATH_SIZE];

bool ready(const APP_STATE *state)
{
    return state && br.built && state->catalog;
}

// Starts with a text, so ui_browser_open_failure has something to return before any opening has
// failed.
char open_failure[512] = "that folder could not be read";

/* Keeps why an opening failed; a cause in the catalog goes to the status
   line too, since it holds for every folder, not the one asked for. */
int refuse_open(APP_STATE *state, int catalog_code)
{
    const char *path = state ? state->catalog_path : "";
    // A missing catalog is looked at first, through the code kept in the state, because then no
    // folder can open whatever was asked. The path is cut at 400 bytes, which with some 70 bytes
    // of wording stays inside the 512 of open_failure.
    if (state && !state->catalog && br.built) {
        const int code = state->catalog_code;
        if (code == CATALOG_ERR_DAMAGED)
            snprintf(open_failure, sizeof open_failure, "the catalog is damaged, so no folder can be listed: %.400s",
                     path);
        else if (code == CATALOG_ERR_LOCKED)
            snprintf(open_failure, sizeof open_failure,
                     "the catalog is in use by another program, so no folder can be listed: %.400s", path);
        else if (code)
            snprintf(open_failure, sizeof open_failure, "there is no catalog (%s), so no folder can be listed",
                     catalog_strerror(code));
        else
            snprintf(open_failure, sizeof open_failure, "there is no catalog, so no folder can be listed");
    } else if (state && catalog_code == CATALOG_ERR_LOCKED) {
        snprintf(open_failure, sizeof open_failure, "the catalog is in use by another program: %.400s", path);
    } else {
        // This cause belongs to the one folder, so it is only kept for ui_browser_open_failure:
        // the return skips the log and the status line.
        snprintf(open_failure, sizeof open_failure, "that folder could not be read");
        return -1;
    }
    orv_log(LOG_ERR, "%s", open_failure);
    app_state_set_status(state, open_failure);
    return -1;
}

/* A relative path rebased on the current directory and made canonical; an
   absolute one as it is. False when nothing can be made. */
bool absolute_of(const char *path, std::string &out)
{
    // Copied first, so a relative path that cannot be resolved comes back as it was given; only an
    // empty result is reported as false.
    out = path;
    if (path[0] == '/')
        return true;
    std::error_code ec;
    // The weak form also accepts a path whose last parts do not exist, where the strict one would
    // fail.
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (!ec && !p.empty())
        out = p.string();
    return !out.empty();
}

// Frees the array for good, for closing; retire_array is the one that keeps the memory. A null
// array with count 0 is fine.
void destroy_items(BROWSER_ITEM *items, uint64_t count)
{
    for (uint64_t i = 0; i < count; i++)
        if (items[i].bitmap)
            al_destroy_bitmap(items[i].bitmap);
    free(items);
}

/* An array of at least n items: the spare when it is large enough. The
   caller fills every field of the items it uses. */
BROWSER_ITEM *take_array(uint64_t n, uint64_t *capacity)
{
    BROWSER_ITEM *fresh = spare;
    *capacity = spare_capacity;
    // The spare leaves its slot whether or not it fits. One with room for 5,000 serves a request
    // for 300 and keeps its capacity of 5,000; for 6,000 it is freed and a new array is made.
    spare = nullptr;
    spare_capacity = 0;
    if (fresh && *capacity >= n)
        return fresh;
    free(fresh);
    *capacity = n;
    ORV_CALLOC(fresh, n, BROWSER_ITEM);
    return fresh;
}

/* The old array's bitmaps go; the array itself becomes the spare. */
void retire_array(BROWSER_ITEM *items, uint64_t count, uint64_t capacity)
{
    for (uint64_t i = 0; i < count; i++)
        if (items[i].bitmap)
            al_destroy_bitmap(items[i].bitmap);
    if (!items)
        return;
    // Of two candidates the larger stays, and on a tie the present spare does, so at most one
    // unused array is held.
    if (spare && spare_capacity >= capacity) {
        free(items);
        return;
    }
    free(spare);
    spare = items;
    spare_capacity = capacity;
}

/* The name text of an item as captions and the status show it. */
void name_text(const BROWSER_ITEM *it, char *out, size_t size)
{
    // Version 0 is the photograph itself and gets its bare name. A copy's name is cut shorter, at
    // 100 instead of 127, to leave room for the number behind it.
    if (it->entry.version <= 0)
        snprintf(out, size, "%.*s", orv_str_utf8_cut(it->entry.name, 127), it->entry.name);
    else
        snprintf(out, size, "%.*s (copy %d)", orv_str_utf8_cut(it->entry.name, 100), it->entry.name, it->entry.version);
}

/* Lists the folder's picture files into the catalog inside one transaction;
   the number recorded, -1 when the folder cannot be read. */
int scan_folder(APP_STATE *state, const char *folder, int *catalog_code)
{
    DIR *dir = opendir(folder);
    // catalog_code is left untouched here, which lets the caller tell an unreadable folder from a
    // catalog that refused the transaction.
    if (!dir) {
        orv_log(LOG_ERR, "cannot read the folder %s", folder);
        return -1;
    }
    CATALOG *cat = state->catalog;
    if ((*catalog_code = catalog_begin(cat)) != CATALOG_OK) {
        closedir(dir);
        orv_log(LOG_ERR, "cannot read the folder %s", folder);
        return -1;
    }
    // Every picture file listed is kept by name, whether or not its row could
    // be written this time: a failed put must not let the prune drop the
    // photograph's marks. When the list cannot hold a name, no prune at all.
    std::vector<std::string> names;
    bool names_complete = true;
    int recorded = 0;
    std::string full;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be cleared before each call.
        errno = 0;
        struct dirent *d = readdir(dir);
        if (!d) {
            // A listing cut short names only some files: prune nothing then.
            if (errno)
                names_complete = false;
            break;
        }
        full.assign(folder);
        // The root folder already ends in a slash. The folder must not be empty, since back()
        // needs a character; browser_absolute_folder refuses empty paths.
        if (full.back() != '/')
            full += '/';
        full += d->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || img_format_of(d->d_name) == IMG_FORMAT_UNKNOWN)
            continue;
        // A pipe, socket or device named like a picture would only block the
        // workers that read it.
        if (!S_ISREG(st.st_mode)) {
            orv_log(LOG_NOTICE, "folder %s: %s is left out, it is not a regular file", folder, d->d_name);
            continue;
        }
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        // Tested before anything is written to the entry, so a cut name can never enter the
        // catalog as if it were another file.
        if (strlen(d->d_name) >= sizeof e.name || full.size() >= sizeof e.path) {
            orv_log(LOG_NOTICE, "folder %s: %s is left out, its path is longer than %zu bytes", folder, d->d_name,
                    sizeof e.path - 1);
            continue;
        }
        try {
            names.emplace_back(d->d_name);
        } catch (...) {
            names_complete = false;
        }
        e.folder_id = br.folder_id;
        snprintf(e.name, sizeof e.name, "%s", d->d_name);
        e.size = (int64_t)st.st_size;
        e.mtime = (int64_t)st.st_mtime;
        // The put comes before the copies are matched because they are recorded under e.id, read
        // after this call. A failed put skips the copies and the count, while the name is already
        // kept for the prune.
        if (catalog_put(cat, &e) != CATALOG_OK)
            continue;
        int versions[SIDECAR_MAX_COPIES];
        int loaded = SIDECAR_OK;
        // The result is a count that is clamped below: a negative one becomes 0, and one above
        // SIDECAR_MAX_COPIES is held to the size of the array. A sidecar that does not exist is an
        // ordinary case, not a read failure.
        int n = sidecar_copies_checked(full.c_str(), versions, SIDECAR_MAX_COPIES, &loaded);
        // A sidecar that cannot be read lists no copies; its copies' rows stay.
        if (loaded == SIDECAR_OK || loaded == SIDECAR_ENOENT)
            catalog_sync_copies(cat, e.id, versions, n < 0 ? 0 : n > SIDECAR_MAX_COPIES ? SIDECAR_MAX_COPIES : n);
        else
            orv_log(LOG_WARNING, "%s: its sidecar could not be read (%s); its copies are kept as they were",
                    full.c_str(), sidecar_strerror(loaded));
        recorded++;
    }
    closedir(dir);
    if (names_complete) {
        // These pointers lead into the strings of names, so names must not change until the prune
        // is done.
        std::vector<const char *> keep;
        keep.reserve(names.size());
        for (const std::string &n : names)
            keep.push_back(n.c_str());
        catalog_prune(cat, br.folder_id, keep.data(), (int)keep.size());
    } else {
        orv_log(LOG_ERR, "folder %s: not every name could be kept; no row was dropped", folder);
    }
    // Reached with and without a prune, so the transaction begun above is always closed; the early
    // returns lie before it has started.
    catalog_commit(cat);
    return recorded;
}

void start_prefill(APP_STATE *state)
{
    // One prefill at a time: the one for the previous folder is stopped before the setting is even
    // looked at, so switching prefill off also ends a running one at the next folder.
    if (prefill_task > 0) {
        task_stop(prefill_task);
        task_forget_finished();
        prefill_task = 0;
    }
    if (!state->settings.prefill || br.count == 0)
        return;
    int task = task_create(TASK_CACHE, vrel_platform_basename(br.folder));
    if (task <= 0)
        return;
    int taken = 0;
    for (uint64_t i = 0; i < br.count; i++)
        if (task_add_version(task, br.items[i].entry.path, nullptr, br.items[i].entry.version) == 0)
            taken++;
    // The id is remembered only for a task that took at least one row and did start.
    if (taken > 0 && task_start(task) == 0) {
        prefill_task = task;
        return;
    }
    // A task that got no rows or would not start is stopped and forgotten, so it does not linger
    // in the list.
    task_stop(task);
    task_forget_finished();
}

/* Which rows of the new array stay once stacks are collapsed. Ids are
   unique, so "the first item with that id" is found through an index of
   them, made only when some row is stacked. */
void collapse_stacks(BROWSER_ITEM *items, uint64_t *count)
{
    auto expanded = [](int64_t id) {
        for (int i = 0; i < br.expanded_count; i++)
            if (br.expanded[i] == id)
                return true;
        return false;
    };
    uint64_t n = *count;
    bool stacked = false;
    for (uint64_t i = 0; i < n; i++) {
        // Cleared for every row before the early return, so rows without a stack are known to have
        // size 0.
        items[i].stack_size = 0;
        stacked = stacked || items[i].entry.stack_id;
    }
    if (!stacked)
        return;
    std::unordered_map<int64_t, uint64_t> index;
    try {
        index.reserve(n);
        for (uint64_t i = 0; i < n; i++)
            index.emplace(items[i].entry.id, i);
    } catch (...) {
        // An empty index is the sign of failure: this point is reached only with at least one row,
        // so a finished index cannot be empty.
        index.clear();
    }
    // The index when it could be made, else the scan the rule states.
    auto find = [&](int64_t id) -> BROWSER_ITEM * {
        if (!index.empty()) {
            auto at = index.find(id);
            return at == index.end() ? nullptr : &items[at->second];
        }
        for (uint64_t j = 0; j < n; j++)
            if (items[j].entry.id == id)
                return &items[j];
        return nullptr;
    };
    // Counting is a pass of its own because a top may lie behind its members. A top that carries
    // its own id as stack_id counts itself: ids 7, 8 and 9, all with stack_id 7, give row 7 a size
    // of 3. When the top is not among the rows, its members count nowhere.
    for (uint64_t i = 0; i < n; i++)
        if (items[i].entry.stack_id)
            if (BROWSER_ITEM *top = find(items[i].entry.stack_id))
                top->stack_size++;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; i++) {
        BROWSER_ITEM *it = &items[i];
        bool keep = true;
        // A group of one is no stack, so only a size of 2 or more gets the collapsed mark, and not
        // while its id is in br.expanded.
        if (it->stack_size >= 2)
            it->stack_collapsed = expanded(it->entry.id) ? 0 : 1;
        int64_t top = it->entry.stack_id;
        if (top && top != it->entry.id && !expanded(top)) {
            const BROWSER_ITEM *t = find(top);
            keep = !(t && t->stack_size >= 2);
        }
        if (keep && kept != i)
            items[kept] = *it;
        kept += keep ? 1 : 0;
    }
    *count = kept;
}

/* Where the item with this id lies in the old array, searched from `next`
   on and wrapping around once; -1 when it is not there. Ids are unique in an
   array, so past the first probe an index of the old ids answers the same
   as the scan, without costing old x new steps when a filter widens. */
int64_t find_old(const BROWSER_ITEM *old_items, uint64_t old_count, uint64_t next, int64_t id,
                 std::unordered_map<int64_t, uint64_t> &index, int &indexed)
{
    // Both arrays usually run in the same order, so the row after the last hit is mostly the right
    // one. The remainder is needed because next can equal old_count; old_count itself must not be
    // 0, which the loop in carry_over ensures.
    if (old_items[next % old_count].entry.id == id)
        return (int64_t)(next % old_count);
    // indexed is 0 before the first try, 1 once the index is ready and -1 when it could not be
    // made. It lives in carry_over, so the index is built at most once in a refresh.
    if (indexed == 0) {
        indexed = -1; // when the index cannot be made, the scan answers
        try {
            index.reserve(old_count);
            for (uint64_t j = 0; j < old_count; j++)
                index.emplace(old_items[j].entry.id, j);
            indexed = 1;
        } catch (...) {
            index.clear();
        }
    }
    if (indexed > 0) {
        auto at = index.find(id);
        return at == index.end() ? -1 : (int64_t)at->second;
    }
    // Starts at 1 because the first probe is already done. With 5 old rows and next at 4, row 4
    // was the probe and rows 0, 1, 2 and 3 follow.
    for (uint64_t k = 1; k < old_count; k++)
        if (old_items[(next + k) % old_count].entry.id == id)
            return (int64_t)((next + k) % old_count);
    return -1;
}

/* Thumbnails of the old array move to the new one by id. */
void carry_over(BROWSER_ITEM *old_items, uint64_t old_count, uint32_t old_generation, uint32_t generation)
{
    uint64_t next = 0;
    std::unordered_map<int64_t, uint64_t> index;
    int indexed = 0;
    for (uint64_t i = 0; i < br.count && old_count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        int64_t found = find_old(old_items, old_count, next, it->entry.id, index, indexed);
        if (found >= 0) {
            uint64_t j = (uint64_t)found;
            BROWSER_ITEM *o = &old_items[j];
            it->bitmap = o->bitmap;
            // Ownership of the bitmap moves with the pointer. Without this null, retire_array
            // would destroy a bitmap the new row still draws.
            o->bitmap = nullptr;
            it->edit_key = o->edit_key;
            it->failed = o->failed;
            it->stale = o->stale;
            // A request of an older generation was dropped: ask again, also
            // for a stale picture, which would otherwise stay stale for good.
            if (old_generation == generation)
                it->asked = o->asked;
            else
                it->asked = ((it->bitmap && !o->stale) || o->failed) ? 1 : 0;
            // Continuing behind the hit keeps the two arrays in step, so the next search mostly
            // ends at its first probe.
            next = j + 1;
        }
    }
}

/* Rows whose file was moved or deleted outside the program keep their
   marks in the catalog; the grid tells them apart. One stat a row. */
void mark_missing(void)
{
    br.missing = 0;
    struct stat st;
    for (uint64_t i = 0; i < br.count; i++) {
        BROWSER_ITEM *it = &br.items[i];
        // Only an absent file or folder counts as missing. Another failure, such as a refused
        // permission, leaves the row unmarked.
        it->missing = stat(it->entry.path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
        br.missing += (uint64_t)it->missing;
    }
}

void place_cursor(int64_t id, const char *name, int version, bool remembered)
{
    br.cursor = 0;
    if (br.count && remembered) {
        bool found = false;
        // The id is the sure match. When it is gone, the same name and version are looked for from
        // the end backwards; with neither found, the cursor stays on the first row.
        for (uint64_t i = 0; i < br.count && !found; i++)
            if (br.items[i].entry.id == id) {
                br.cursor = i;
                found = true;
            }
        for (uint64_t i = br.count; i-- > 0 && !found;)
            if (br.items[i].entry.version == version && strcmp(br.items[i].entry.name, name) == 0) {
                br.cursor = i;
                found = true;
            }
    }
    if (br.count && br.cursor >= br.count)
        br.cursor = br.count - 1;
    br.anchor = br.cursor;
    br.saved_choice_valid = 0;
}

/* Each file once: a copy is left out when an earlier taken item has its path. */
int paths_once(const char **paths, int capacity, bool chosen_only)
{
    // The views point into the paths of br.items, so nothing may refresh the browser while this
    // runs.
    std::unordered_set<std::string_view> taken;
    int n = 0;
    for (uint64_t i = 0; i < br.count && n < capacity; i++) {
        const BROWSER_ITEM *it = &br.items[i];
        if (chosen_only && !it->chosen)
            continue;
        std::string_view p(it->entry.path);
        if (it->entry.version > 0 && taken.count(p))
            continue;
        taken.insert(p);
        // The caller gets pointers, not copies; they are good until the items are replaced.
        paths[n++] = it->entry.path;
    }
    return n;
}

} // namespace

float browser_scale(APP_STATE *state)
{
    return ui_tool_scale(state);
}

// Null and empty come back as given. Any other path returns a static buffer that the next call
// with a different path overwrites, so a caller that needs it longer must copy it.
const char *browser_absolute_file(const char *path)
{
    if (!path || !path[0])
        return path;
    // Asking for the same path again costs one comparison instead of another walk through the file
    // system.
    if (strcmp(path, resolved_in) == 0 && resolved_out[0])
        return resolved_out;
    std::string out;
    absolute_of(path, out);
    snprintf(resolved_in, sizeof resolved_in, "%s", path);
    snprintf(resolved_out, sizeof resolved_out, "%s", out.c_str());
    return resolved_out;
}

int browser_absolute_folder(const char *path, char *out, size_t size)
{
    if (!path || !path[0] || !out || size < 2)
        return 0;
    std::string s;
    if (!absolute_of(path, s))
        return 0;
    // Folders are recorded under this text, so "/a/b/" and "/a/b" must come out alike. The size
    // test keeps "/" from being emptied.
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    // The output is limited to the smaller of the caller's size and BROWSER_PATH_SIZE.
    snprintf(out, size < BROWSER_PATH_SIZE ? size : BROWSER_PATH_SIZE, "%s", s.c_str());
    return 1;
}

void browser_set_pending_open(void)
{
    if (!br.count) {
        br.pending_path[0] = '\0';
        return;
    }
    // Copied instead of pointed at, so the request outlives a refresh that replaces the items.
    snprintf(br.pending_path, sizeof br.pending_path, "%s", br.items[br.cursor].entry.path);
    br.pending_version = br.items[br.cursor].entry.version;
}

extern "C" int ui_browser_build(APP_STATE *state, int window)
{
    if (!state || !state->gui)
        return -1;
    if (br.built) {
        orv_log(LOG_ERR, "ui_browser_build called twice");
        return -1;
    }
    memset(&br, 0, sizeof br);
    // A refresh of 5,000 rows lets go of some 40 MB that the next keystroke
    // in the search field needs again: kept by the allocator rather than
    // handed back and faulted in anew, it saves more time than the query takes.
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    br.window = window;
    // After the memset the widget ids would be 0, which the code takes as valid: it tests for ids
    // of 0 and above. So -1 marks those not made yet.
    br.grid = -1;
    br.ctx = state->gui;
    br.new_button = br.remove_button = -1;
    if (browser_build_filter_bar(state) != 0) {
        orv_log(LOG_ERR, "cannot create the filter bar");
        return -1;
    }
    if (browser_build_size_strip(state) != 0) {
        orv_log(LOG_ERR, "cannot create the size strip under the grid");
        return -1;
    }
    if (browser_build_tree(state) != 0)
        return -1; // logged by the tree
    if (browser_build_grid(state) != 0) {
        orv_log(LOG_ERR, "cannot create the thumbnail grid");
        // The tree exists by now and has to be released; the failures before it had no tree to
        // free.
        browser_free_tree();
        return -1;
    }
    br.grid_shown = 1;
    // Set only when every part stands. The watcher comes after it, and ui_browser_close removes
    // the watcher only if this is set.
    br.built = 1;
    sidecar_set_watcher(browser_on_sidecar_changed, nullptr);
    browser_build_tree_roots(state);
    browser_compose_status(state);
    return 0;
}

extern "C" void ui_browser_close(void)
{
    destroy_items(br.items, br.count);
    // The spare lies outside br and must be freed on its own. Both pointers are nulled, so a
    // second close frees neither again.
    free(spare);
    spare = nullptr;
    spare_capacity = items_capacity = 0;
    br.items = nullptr;
    br.count = 0;
    br.cursor = br.chosen_count = br.anchor = 0;
    // Closed already, the context it was built in may be gone.
    if (br.built && br.grid >= 0 && br.ctx)
        orv_gui_grid_set_count(br.ctx, br.grid, 0);
    browser_drop_index_table();
    browser_free_tree();
    br.folder[0] = '\0';
    br.folder_id = 0;
    if (br.built)
        sidecar_set_watcher(nullptr, nullptr);
    // Cleared last, since the grid and watcher steps above depend on it.
    br.built = 0;
}

extern "C" const char *ui_browser_open_failure(const APP_STATE *)
{
    return open_failure;
}

extern "C" int ui_browser_open_folder(APP_STATE *state, const char *path)
{
    if (!ready(state) || !path)
        return refuse_open(state, CATALOG_OK);
    char folder[BROWSER_PATH_SIZE];
    if (!browser_absolute_folder(path, folder, sizeof folder))
        return refuse_open(state, CATALOG_OK);
    // Begins a new job generation before the rows change. The refresh below then sees that its
    // rows' older thumbnail requests were dropped, and carry_over lets them be asked for again.
    jobs_new_generation();
    int64_t id = 0;
    int code = catalog_folder_id(state->catalog, folder, &id);
    if (code != CATALOG_OK) {
        orv_log(LOG_ERR, "cannot record the folder %s", folder);
        return refuse_open(state, code);
    }
    // Must be set before the scan, which writes this id into each entry and prunes the rows of
    // this folder.
    br.folder_id = id;
    snprintf(br.folder, sizeof br.folder, "%s", folder);
    // code holds CATALOG_OK here, so if the scan fails with it unchanged, refuse_open blames the
    // folder and not the catalog.
    int recorded = scan_folder(state, folder, &code);
    if (recorded < 0)
        return refuse_open(state, code);

    browser_reveal_folder(folder);
    snprintf(state->settings.last_folder, sizeof state->settings.last_folder, "%s", folder);
    app_settings_save(&state->settings);
    orv_gui_grid_set_scroll(br.ctx, br.grid, 0);
    br.cursor = 0;
    br.metadata_arrived = 0;
    browser_fill_camera_filters(state);
    ui_browser_refresh(state);

    const char *develop = ui_develop_path();
    if (develop && develop[0]) {
        // The rows hold absolute paths, so the open photograph's path is brought to the same form
        // before they are compared.
        const char *abs = browser_absolute_file(develop);
        for (uint64_t i = 0; i < br.count; i++)
            if (strcmp(br.items[i].entry.path, abs) == 0) {
                br.cursor = br.anchor = i;
                break;
            }
    }
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    // Takes the row under the cursor, so it must come after the cursor has been put on the open
    // photograph.
    browser_set_pending_open();
    start_prefill(state);
    orv_log(LOG_NOTICE, "folder %s: %d file(s)", folder, recorded);
    browser_compose_status(state);
    // Counts the files recorded in the catalog, which can differ from the rows shown once filters,
    // copies and stacks play in.
    return recorded;
}

extern "C" void ui_browser_refresh(APP_STATE *state)
{
    if (!ready(state))
        return;
    if (!br.collections_loaded)
        browser_reload_collections(state);
    int64_t cur_id = 0;
    char cur_name[sizeof(CATALOG_ENTRY::name)] = "";
    int cur_version = 0;
    // The row under the cursor is remembered by id, name and version, copied out because its array
    // is about to be retired.
    bool remembered = br.count > 0;
    if (remembered) {
        const CATALOG_ENTRY *e = &br.items[br.cursor].entry;
        cur_id = e->id;
        snprintf(cur_name, sizeof cur_name, "%s", e->name);
        cur_version = e->version;
    }

    CATALOG_FILTER filter;
    browser_read_filter_scope(state, &filter, 1);
    LIST *rows = new_generic_list(0);
    if (!rows)
        return;
    // br.items is not touched until a full replacement is ready, so a failed list, query or
    // allocation leaves the old rows on the grid.
    if (catalog_query(state->catalog, &filter, rows) != CATALOG_OK) {
        list_destroy(&rows);
        return;
    }
    br.hidden = 0;
    CATALOG_FILTER scope;
    browser_read_filter_scope(state, &scope, 0);
    // A query its limit did not cut counted the filter's rows already.
    int64_t all = 0, shown = (int64_t)rows->item_count;
    // With a limit of 100, 80 rows are the whole answer; exactly 100 may have been cut, so then
    // the catalog is asked for the true number.
    bool counted = filter.limit <= 0 || shown < filter.limit ||
                   catalog_count(state->catalog, &filter, &shown) == CATALOG_OK;
    // Hidden is what the scope holds beyond the filter: 120 in scope and 80 matching give 40. If
    // either count fails it stays 0.
    if (counted && catalog_count(state->catalog, &scope, &all) == CATALOG_OK && all > shown)
        br.hidden = (uint64_t)(all - shown);

    BROWSER_ITEM *old_items = br.items;
    uint64_t old_count = br.count;
    uint32_t old_generation = br.refresh_generation;
    uint32_t generation = jobs_generation();
    BROWSER_ITEM *fresh = nullptr;
    uint64_t fresh_capacity = 0, old_capacity = items_capacity;
    uint64_t n = rows->item_count;
    if (n) {
        fresh = take_array(n, &fresh_capacity);
        if (!fresh) {
            list_destroy(&rows);
            return;
        }
        uint64_t i = 0;
        for (LIST_NODE *node = rows->start; node && i < n; node = node->next, i++) {
            // The entry is copied whole and the rest of the item, from bitmap to its end, is
            // zeroed, which a reused array needs. This relies on the order in BROWSER_ITEM: a new
            // field that should start at zero belongs after bitmap.
            memcpy(&fresh[i].entry, node->ptr, sizeof fresh[i].entry);
            memset((char *)&fresh[i] + offsetof(BROWSER_ITEM, bitmap), 0,
                   sizeof(BROWSER_ITEM) - offsetof(BROWSER_ITEM, bitmap));
        }
    }
    list_destroy(&rows);
    br.items = fresh;
    br.count = n;
    items_capacity = fresh_capacity;
    br.cursor = br.chosen_count = 0;
    // Done before the thumbnails are carried over, so a row folded into its stack claims no bitmap
    // and its old one is destroyed with the old array.
    if (fresh)
        collapse_stacks(fresh, &br.count);
    br.refresh_generation = generation;
    carry_over(old_items, old_count, old_generation, generation);
    // Only after carry_over: the bitmaps still in the old array are those no new row took.
    retire_array(old_items, old_count, old_capacity);
    // Has to precede the indexing below, which passes over missing files.
    mark_missing();

    place_cursor(cur_id, cur_name, cur_version, remembered);
    for (uint64_t i = 0; i < br.count; i++)
        if (!br.items[i].missing)
            browser_queue_index(state, &br.items[i].entry);
    orv_gui_grid_set_count(br.ctx, br.grid, (size_t)br.count);
    browser_compose_status(state);
    orv_gui_mark_dirty(br.ctx);
}

void browser_refresh_keeping_selection(APP_STATE *state)
{
    // The selection is remembered by id, since positions change with the refresh and new items
    // start unchosen.
    std::vector<int64_t> ids;
    if (br.chosen_count) {
        try {
            ids.reserve(br.chosen_count);
            for (uint64_t i = 0; i < br.count; i++)
                if (br.items[i].chosen)
                    ids.push_back(br.items[i].entry.id);
        } catch (...) {
            // Short of memory, the selection is given up but the refresh still takes place.
            ids.clear();
        }
    }
    ui_browser_refresh(state);
    if (ids.empty())
        return;
    std::unordered_set<int64_t> want(ids.begin(), ids.end());
    // Counted anew, because some chosen rows may no longer be shown: of three chosen with one
    // filtered out, two remain.
    br.chosen_count = 0;
    for (uint64_t i = 0; i < br.count; i++) {
        br.items[i].chosen = want.count(br.items[i].entry.id) ? 1 : 0;
        br.chosen_count += (uint64_t)br.items[i].chosen;
    }
    browser_compose_status(state);
}

void browser_rescan_in_place(APP_STATE *state, const char *path, int version, int choose)
{
    if (!ready(state) || !br.folder[0])
        return;
    std::string cur_path;
    int cur_version = 0;
    if (br.count) {
        // A copy, not a pointer: reopening the folder replaces the array this path lives in.
        cur_path = br.items[br.cursor].entry.path;
        cur_version = br.items[br.cursor].entry.version;
    }
    // Read before reopening, which scrolls the grid to the top.
    float scroll = orv_gui_grid_get_scroll(br.ctx, br.grid);
    char folder[BROWSER_PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", br.folder);
    ui_browser_open_folder(state, folder);
    orv_gui_grid_set_scroll(br.ctx, br.grid, scroll);
    auto find = [](const char *p, int v) -> int64_t {
        for (uint64_t i = 0; i < br.count; i++)
            if (br.items[i].entry.version == v && strcmp(br.items[i].entry.path, p) == 0)
                return (int64_t)i;
        return -1;
    };
    // The photograph under the cursor before wins. Failing that, the given path becomes the cursor
    // and replaces the selection; with no path the first row is taken. A given path that is not
    // found leaves the cursor where opening the folder put it.
    int64_t at = cur_path.empty() ? -1 : find(cur_path.c_str(), cur_version);
    if (at >= 0) {
        br.cursor = (uint64_t)at;
    } else if (path && (at = find(path, version)) >= 0) {
        for (uint64_t i = 0; i < br.count; i++)
            br.items[i].chosen = 0;
        br.chosen_count = 0;
        if (choose) {
            br.items[at].chosen = 1;
            br.chosen_count = 1;
        }
        br.cursor = (uint64_t)at;
    } else if (!path && br.count) {
        br.cursor = 0;
    }
    br.anchor = br.cursor;
    br.saved_choice_valid = 0;
    // Comes after the old scroll position is restored, so the view moves from there to wherever
    // the cursor is.
    if (br.count)
        orv_gui_grid_scroll_to(br.ctx, br.grid, br.cursor);
    // Opening the folder noted its own cursor row, so the request is made again for the final one.
    browser_set_pending_open();
    browser_compose_status(state);
    orv_gui_mark_dirty(br.ctx);
}

void browser_compose_status(APP_STATE *state)
{
    int reading = jobs_running(JOB_THUMB) + jobs_running(JOB_INDEX) > 0;
    br.jobs_running = reading;
    const char *suffix = reading ? " | reading..." : "";
    if (!br.folder[0]) {
        snprintf(br.status, sizeof br.status, "No folder open. Pick one in the folder column on the left.");
        return;
    }
    char hidden[64] = "";
    if (br.hidden > 0)
        snprintf(hidden, sizeof hidden, " (%" PRIu64 " hidden)", br.hidden);
    // Appended behind the hidden count, so both can stand together, as in " (40 hidden) (2
    // missing)".
    if (br.missing > 0)
        snprintf(hidden + strlen(hidden), sizeof hidden - strlen(hidden), " (%" PRIu64 " missing)", br.missing);
    if (!br.count) {
        snprintf(br.status, sizeof br.status, "%.*s | %s%s", orv_str_utf8_cut(br.folder, 140), br.folder,
                 browser_folder_is_empty() ? "no photographs" : "nothing matches the filter", hidden);
        return;
    }
    const BROWSER_ITEM *it = &br.items[br.cursor];
    char name[160], exposure[64], part[72] = "";
    name_text(it, name, sizeof name);
    ui_browser_exposure_text(exposure, sizeof exposure, it->entry.iso, it->entry.aperture, it->entry.shutter);
    if (exposure[0])
        snprintf(part, sizeof part, " | %s", exposure);
    // Entry 0 is the open folder, 1 all folders, and from 2 on a collection at the entry less 2:
    // entry 3 is collections[1]. Without a combo it counts as the folder.
    int scope = br.scope_combo >= 0 && state && state->gui ? orv_gui_combobox_get_selected(br.ctx, br.scope_combo) : 0;
    if (scope <= 0) {
        // Each text is cut on its own, so a long folder or file name cannot push the numbers off
        // the end of the line.
        if (br.chosen_count)
            snprintf(br.status, sizeof br.status,
                     "%.*s | %" PRIu64 " of %" PRIu64 "%s | %.*s%.*s | %" PRIu64 " selected%s",
                     orv_str_utf8_cut(br.folder, 70), br.folder, br.cursor + 1, br.count, hidden,
                     orv_str_utf8_cut(name, 50), name, orv_str_utf8_cut(part, 32), part, br.chosen_count, suffix);
        else
            snprintf(br.status, sizeof br.status, "%.*s | %" PRIu64 " of %" PRIu64 "%s | %.*s%.*s%s",
                     orv_str_utf8_cut(br.folder, 90), br.folder, br.cursor + 1, br.count, hidden,
                     orv_str_utf8_cut(name, 60), name, orv_str_utf8_cut(part, 32), part, suffix);
        return;
    }
    const char *where = "All folders";
    if (scope >= 2 && scope - 2 < br.collection_count)
        where = br.collections[scope - 2].name;
    char dir[BROWSER_PATH_SIZE] = "";
    if (vrel_platform_dirname(it->entry.path, dir, sizeof dir) != 0)
        dir[0] = '\0';
    // From 5,000 rows on the line says these are only the first ones. The folder of the photograph
    // is added because rows here can come from several.
    snprintf(br.status, sizeof br.status, "%.*s | %" PRIu64 " of %" PRIu64 "%s%s | %.*s%.*s in %.*s%s",
             orv_str_utf8_cut(where, 40), where, br.cursor + 1, br.count, br.count > 4999 ? " (the first ones)" : "",
             hidden, orv_str_utf8_cut(name, 50), name, orv_str_utf8_cut(part, 32), part, orv_str_utf8_cut(dir, 40), dir,
             suffix);
}

extern "C" const char *ui_browser_status(void)
{
    return br.status;
}

extern "C" void ui_browser_exposure_text(char *buffer, size_t size, double iso, double aperture, double shutter)
{
    if (!buffer || !size)
        return;
    buffer[0] = '\0';
    char parts[3][32];
    int n = 0;
    // A value of 0 or less counts as unknown and is left out, so the result can be empty. ISO 400,
    // aperture 2.8 and shutter 0.004 give "ISO 400  f/2.8  1/250s".
    if (iso > 0)
        snprintf(parts[n++], sizeof parts[0], "ISO %.0f", iso);
    if (aperture > 0)
        snprintf(parts[n++], sizeof parts[0], "f/%.1f", aperture);
    if (shutter > 0) {
        if (shutter < 1)
            snprintf(parts[n++], sizeof parts[0], "1/%.0fs", 1.0 / shutter);
        else
            snprintf(parts[n++], sizeof parts[0], "%.3gs", shutter);
    }
    for (int i = 0; i < n; i++) {
        size_t used = strlen(buffer);
        // Stops once there is no room for another character and the terminator; the last part
        // written may be cut, but the text stays terminated.
        if (used + 1 >= size)
            break;
        snprintf(buffer + used, size - used, "%s%s", used ? "  " : "", parts[i]);
    }
}

extern "C" const char *ui_browser_folder(void)
{
    return br.built && br.folder[0] ? br.folder : nullptr;
}

extern "C" uint64_t ui_browser_frame_count(void)
{
    return br.built ? br.count : 0;
}

extern "C" const char *ui_browser_selected_path(void)
{
    // Points into the items, so a caller that keeps the path across a refresh must copy it.
    return br.built && br.count ? br.items[br.cursor].entry.path : nullptr;
}

extern "C" int ui_browser_selected_version(void)
{
    return br.built && br.count ? br.items[br.cursor].entry.version : 0;
}

extern "C" const char *ui_browser_cell_path(uint64_t index)
{
    return br.built && index < br.count ? br.items[index].entry.path : nullptr;
}

extern "C" int ui_browser_cursor_entry(uint64_t *index, CATALOG_ENTRY *entry)
{
    if (!br.built || !br.count)
        return 0;
    if (index)
        *index = br.cursor;
    if (entry)
        *entry = br.items[br.cursor].entry;
    return 1;
}

extern "C" int ui_browser_cursor_edit(EDIT_PARAMS *edit)
{
    if (!br.built || !br.count || !edit)
        return 0;
    const CATALOG_ENTRY *e = &br.items[br.cursor].entry;
    // Read from the sidecar at each call, not from the catalog row; a failed read is reported as
    // 0.
    return sidecar_read_version(e->path, e->version, edit, nullptr, 0) == 0 ? 1 : 0;
}

extern "C" int64_t ui_browser_index_of(int64_t id, int version)
{
    if (!br.built)
        return -1;
    // The position holds only for the present rows. A photograph that is filtered out or folded
    // into a stack gives -1.
    for (uint64_t i = 0; i < br.count; i++)
        if (br.items[i].entry.id == id && br.items[i].entry.version == version)
            return (int64_t)i;
    return -1;
}

extern "C" int ui_browser_visible_paths(APP_STATE *state, const char **paths, int capacity)
{
    if (!state || !br.built || !paths || capacity <= 0)
        return 0;
    return paths_once(paths, capacity, false);
}

extern "C" int ui_browser_chosen_paths(APP_STATE *state, const char **paths, int capacity)
{
    if (!state || !br.built || !paths || capacity <= 0)
        return 0;
    // With nothing chosen this falls back to every visible path, unlike
    // ui_browser_selected_entries, which then returns none.
    return paths_once(paths, capacity, br.chosen_count > 0);
}

extern "C" int ui_browser_visible_entries(CATALOG_ENTRY *entries, int capacity)
{
    if (!br.built || !entries)
        return 0;
    int n = 0;
    for (uint64_t i = 0; i < br.count && n < capacity; i++)
        if (br.items[i].entry.version <= 0)
            entries[n++] = br.items[i].entry;
    return n;
}

extern "C" int ui_browser_selected_entries(CATALOG_ENTRY *entries, int capacity)
{
    if (!br.built || !entries)
        return 0;
    int n = 0;
    for (uint64_t i = 0; i < br.count && n < capacity; i++)
        if (br.items[i].chosen)
            entries[n++] = br.items[i].entry;
    return n;
}

// Counts rows, so a photograph and its copy are two here although the path lists may name the file
// once. With nothing chosen, the row under the cursor counts as one.
extern "C" uint64_t ui_browser_export_count(int all)
{
    if (!br.built)
        return 0;
    if (all)
        return br.count;
    if (br.chosen_count)
        return br.chosen_count;
    return br.count ? 1 : 0;
}

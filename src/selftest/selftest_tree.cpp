/* Self-tests of the browser's folder side: the tree shows and remembers the
   folder opened, reveals one outside home and follows folders made and
   removed behind the program's back; a search kept to the folder on show
   finds nothing of another folder while a search of every folder finds the
   copy placed there. Both remove what they made. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "catalog/catalog.h"
#include "orv_gui_text.h"
#include "platform/vrel_platform.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_folders.h"

namespace {

bool is_dir(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

/* The tree's selection copied, empty when there is none: the browser's own
   string moves with the next rebuild of the tree. */
void selection(char *out, size_t size)
{
    const char *s = ui_browser_selected_folder();
    snprintf(out, size, "%s", s ? s : "");
}

const char *or_nothing(const char *s)
{
    return s && s[0] ? s : "nothing";
}

/* Waits for a visible row labelled "probe" to be there (want 1) or gone
   (want 0). The browser polls the tree every 2 s, so this outlasts a poll.
   Every visible row is read: revealing a folder under a crowded /tmp opens
   hundreds of rows before it. */
int tree_wait_for_row(APP_STATE *state, int want)
try {
    std::vector<const char *> labels(256);
    const double deadline = al_get_time() + 6.0;
    while (al_get_time() < deadline) {
        ui_browser_tick(state);
        int n = ui_browser_tree_rows(labels.data(), nullptr, (int)labels.size());
        while (n == (int)labels.size()) {
            labels.resize(labels.size() * 2);
            n = ui_browser_tree_rows(labels.data(), nullptr, (int)labels.size());
        }
        if (n > 0) {
            int found = 0;
            for (int i = 0; i < n && !found; i++)
                found = labels[i] && strcmp(labels[i], "probe") == 0;
            if (found == want)
                return 1;
        } else if (!want) {
            return 1;
        }
        selftest_poll(state, 0.05);
    }
    return 0;
} catch (...) {
    return 0;
}

void tree_report(int *failures)
{
    const char *roots[8];
    const int n = ui_browser_tree_roots(roots, 8);
    printf("tree: %d root(s)\n", n);
    for (int i = 0; i < n; i++)
        printf("  root: %s\n", roots[i]);
    if (n <= 0)
        selftest_fail(failures, "the tree has to start somewhere");
    const char *labels[64];
    int depths[64];
    const int rows = ui_browser_tree_rows(labels, depths, 64);
    printf("tree: first %d row(s)\n", rows);
    for (int i = 0; i < rows; i++)
        printf("  %*s%s\n", 2 * (depths[i] > 0 ? depths[i] : 0), "", labels[i]);
}

/* Steps 6 to 9 on a fresh folder outside home; it is gone afterwards. */
void tree_refresh(APP_STATE *state, const char *fresh, int *failures)
{
    char shown[1024];
    ui_browser_open_folder(state, fresh);
    selection(shown, sizeof shown);
    printf("tree: opened %s, pointing at %s\n", fresh, or_nothing(shown));
    if (strcmp(shown, fresh) != 0)
        selftest_fail(failures, "a folder outside home must be revealed in the tree");

    char child[1100];
    snprintf(child, sizeof child, "%s/probe", fresh);
    const int appeared = mkdir(child, 0700) == 0 && tree_wait_for_row(state, 1);
    printf("tree: a folder made outside the program %s\n", appeared ? "appeared" : "did not appear");
    if (!appeared)
        selftest_fail(failures, "a new folder must show without a restart");
    rmdir(child);
    const int went = tree_wait_for_row(state, 0);
    printf("tree: removed, it %s\n", went ? "went" : "stayed");
    if (!went)
        selftest_fail(failures, "a removed folder must go without a restart");

    rmdir(fresh);
    bool moved = false;
    const double deadline = al_get_time() + 6.0;
    while (!moved && al_get_time() < deadline) {
        ui_browser_tick(state);
        selection(shown, sizeof shown);
        moved = shown[0] && strcmp(shown, fresh) != 0;
        if (!moved)
            selftest_poll(state, 0.05);
    }
    printf("tree: the folder on show removed, now at %s\n", or_nothing(shown));
    if (!moved)
        selftest_fail(failures, "when the folder on show goes, its parent must be shown");
}

/* The folder named by TMPDIR, else "/tmp". */
const char *temp_root(void)
{
    const char *tmp = getenv("TMPDIR");
    return tmp && tmp[0] ? tmp : "/tmp";
}

const char *extension_of(const char *path)
{
    const char *dot = strrchr(vrel_platform_basename(path), '.');
    return dot ? dot : "";
}

} // namespace

extern "C" int selftest_tree(APP_STATE *state)
{
    int failures = 0;
    tree_report(&failures);

    char kept[1024];
    selection(kept, sizeof kept);
    printf("tree: pointing at %s\n", or_nothing(kept));
    if (!kept[0])
        selftest_fail(&failures, "opening a folder must select it in the tree");
    else if (kept[0] != '/')
        selftest_fail(&failures, "the tree must hold an absolute path");
    const char *remembered = state->settings.last_folder;
    printf("tree: remembered %s\n", or_nothing(remembered));
    if (!remembered[0] || (kept[0] && strcmp(remembered, kept) != 0))
        selftest_fail(&failures, "the folder shown must be the folder remembered");

    char fresh[1024] = "";
    if (ALLEGRO_PATH *temp = al_get_standard_path(ALLEGRO_TEMP_PATH)) {
        al_set_path_filename(temp, nullptr);
        snprintf(fresh, sizeof fresh, "%.900svantrel-tree-%ld", al_path_cstr(temp, '/'), (long)time(nullptr));
        al_destroy_path(temp);
    }
    // mkdir makes only a new folder: one already there is not ours to remove.
    if (!fresh[0] || mkdir(fresh, 0700) != 0) {
        selftest_fail(&failures, "a folder for the refresh check could not be made");
        printf("tree: FAILED\n");
        return 1;
    }
    tree_refresh(state, fresh, &failures);

    if (kept[0])
        ui_browser_open_folder(state, kept);
    printf("tree: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

extern "C" int selftest_search(APP_STATE *state)
{
    const char *first = first_raw_path();
    if (!first || !state->catalog) {
        printf("search: FAILED, no photograph to copy\n");
        return 1;
    }
    // The grid's strings go with the next folder opened.
    char photo[1024], kept[1024];
    snprintf(photo, sizeof photo, "%s", first);
    selection(kept, sizeof kept);

    // A folder of its own, never one that was there: the search must count
    // exactly one copy, and the clean-up removes only what the test made.
    char folder[512], copy[640];
    if (!make_private_dir_in(temp_root(), folder, sizeof folder, "vantrel-search-test")) {
        printf("search: FAILED, no folder for the copy could be made\n");
        return 1;
    }
    snprintf(copy, sizeof copy, "%s/zzsearchprobe%s", folder, extension_of(photo));
    int failures = 0;
    if (copy_file(photo, copy) != 0)
        selftest_fail(&failures, "the photograph could not be copied to %s", copy);

    ui_browser_open_folder(state, folder);
    if (kept[0])
        ui_browser_open_folder(state, kept);
    orv_gui_textarea_set_text(state->gui, ui_browser_search_widget(), "zzsearchprobe");
    ui_browser_refresh(state);
    const uint64_t here = ui_browser_frame_count();
    ui_browser_set_scope(state, 1);
    const uint64_t everywhere = ui_browser_frame_count();
    CATALOG_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    uint64_t index = 0;
    const bool at = everywhere > 0 && ui_browser_cursor_entry(&index, &entry) == 1;
    printf("search: \"zzsearchprobe\" finds %zu here and %zu in every folder, at %s\n", (size_t)here,
           (size_t)everywhere, at ? entry.path : "nothing");
    if (here != 0 || everywhere != 1 || !at || strcmp(entry.path, copy) != 0)
        selftest_fail(&failures, "this folder must find nothing and every folder the one copy");
    printf("search: %s\n", ui_browser_status());

    ui_browser_set_scope(state, 0);
    orv_gui_textarea_set_text(state->gui, ui_browser_search_widget(), "");
    ui_browser_refresh(state);

    int64_t id = 0;
    if (catalog_file_id(state->catalog, copy, &id) == CATALOG_OK)
        catalog_remove_file(state->catalog, id);
    empty_and_remove(folder);
    if (is_dir(folder))
        selftest_fail(&failures, "the test folder %s could not be removed", folder);
    printf("search: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

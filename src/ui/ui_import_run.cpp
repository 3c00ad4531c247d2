/* The imports once started: handing their items to the jobs, taking the
   scan and copy results into the slots, and reporting each import's outcome
   on the first tick after its task ended. */
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/vrel_jobs_batch.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "orv_str.h"
#include "platform/vrel_platform.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_import.h"
#include "ui/ui_import_private.h"

namespace {

// Shared with the rest of the window's code through import_ui. A slot belongs to one import while
// its task number is non-zero: scan and copy results add to its counts, and report_ended clears it
// once the task has ended.
UI_IMPORT &I = import_ui;

UI_IMPORT_SLOT *slot_of(int task)
{
    // A free slot has task 0, so a search for 0 would return an unused slot as if an import owned
    // it.
    if (task <= 0)
        return nullptr;
    for (UI_IMPORT_SLOT &slot : I.slots)
        if (slot.task == task)
            return &slot;
    return nullptr;
}

size_t trimmed_length(const char *path)
{
    size_t len = strlen(path);
    // Keeping one character stops the root from becoming an empty path: "/photos//" gives 7, "/"
    // gives 1 and "" gives 0.
    while (len > 1 && (path[len - 1] == '/' || path[len - 1] == '\\'))
        len--;
    return len;
}

/* Two existing paths that are one directory, whatever their spelling. */
bool same_directory(const char *a, const char *b)
{
    struct stat sa, sb;
    // stat follows links, and device and inode together identify a directory, so a link matches
    // its target. A path that does not exist yet gives false here.
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

/* The folder `path` names once the import has made it: the parts that exist
   resolved through their links (a link to a folder not made yet included),
   "." and ".." applied to the rest. "" is the root. False for a loop of links
   or a path that cannot be held. */
bool folder_once_made(const char *path, std::string *out)
{
    std::string whole;
    if (path[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        whole = cwd;
        whole += '/';
    }
    whole += path;
    std::vector<std::string> todo; // the components still to walk, the next one last
    // Puts the parts of `text` ahead of what is left to walk. They go in reversed because the next
    // part is taken from the back; empty parts, from doubled or trailing slashes, are dropped.
    auto push_front = [&todo](const std::string &text) {
        std::vector<std::string> parts;
        size_t from = 0;
        while (from <= text.size()) {
            const size_t to = text.find('/', from);
            const size_t end = to == std::string::npos ? text.size() : to;
            if (end > from)
                parts.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    push_front(whole);
    std::string at;
    int links = 0;
    while (!todo.empty()) {
        const std::string part = todo.back();
        todo.pop_back();
        if (part == ".")
            continue;
        // Applied to the path as resolved so far, after its links were followed: with /a a link to
        // /x/y, "/a/../b" becomes "/x/b". At the root `at` is already empty and stays so.
        if (part == "..") {
            const size_t slash = at.rfind('/');
            at.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        const std::string next = at + "/" + part;
        struct stat st;
        // A part that is not there yet is made as named; whatever follows it is too.
        if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40)
                return false;
            target[n] = '\0';
            // An absolute target starts again from the root. A relative one goes on from the
            // folder that holds the link, which `at` still names because `next` was not taken
            // over.
            if (target[0] == '/')
                at.clear();
            push_front(target);
            continue;
        }
        at = next;
    }
    *out = at;
    return true;
}

/* Whether `inner` is `outer` or a folder below it. */
bool within(const std::string &inner, const std::string &outer)
{
    // The character after the shared part has to be a slash: "/photos/2024" is within "/photos",
    // but "/photos2" is not. With "" for the root, the leading slash of `inner` meets the test.
    return inner.compare(0, outer.size(), outer) == 0 && (inner.size() == outer.size() || inner[outer.size()] == '/');
}

/* The backup and the destination as they will be: one folder, or one inside
   the other, leaves no second copy apart from the first. */
bool backup_meets_destination(const char *backup, const char *base)
{
    // These two tests settle folders that are spelled alike or already exist. The walk below adds
    // folders not made yet and one folder inside the other, tested both ways round.
    if (ui_import_same_folder(backup, base) || same_directory(backup, base))
        return true;
    std::string b, d;
    if (!folder_once_made(backup, &b) || !folder_once_made(base, &d))
        return false;
    return within(b, d) || within(d, b);
}

void show(APP_STATE *state, const char *text, bool label)
{
    if (label)
        orv_gui_label_set_text(state->gui, I.status, text);
    app_state_set_status(state, text);
    orv_gui_mark_dirty(state->gui);
}

// The slot is cleared last, because the message, the notice and the folder to open are all read
// from it. A task that no longer exists counts as ended but not as stopped.
void report_ended(APP_STATE *state, UI_IMPORT_SLOT *slot, bool exists, const TASK_INFO &info)
{
    char message[128];
    ui_import_outcome(slot, exists && info.state == TASK_STOPPED, message, sizeof message);
    // Following ends here, so the progress part of the same tick returns early and does not write
    // over the outcome just shown.
    const bool followed = slot->task == I.followed;
    if (followed)
        I.followed = 0;
    show(state, message, followed);
    if (slot->failed > 0) {
        char text[640];
        ui_import_failure_notice(slot, text, sizeof text);
        ui_confirm_notify(state, "An import did not finish", text);
    }
    if (slot->folder[0] && slot->copied + slot->already > 0)
        ui_browser_open_folder(state, slot->folder);
    *slot = UI_IMPORT_SLOT();
}

} // namespace

void ui_import_failure_notice(const UI_IMPORT_SLOT *slot, char *out, size_t size)
{
    int at = snprintf(out, size, "%" PRIu64 " of %" PRIu64 " file%s could not be copied", slot->failed, slot->found,
                      slot->found == 1 ? "" : "s");
    // snprintf returns the length the whole text needed, so a value of `size` or more means the
    // buffer is full and `out + at` would lie outside it.
    if (at < 0 || (size_t)at >= size)
        return;
    // The first failure is named and the rest are counted: with 3 failures among 12 the notice
    // reads "3 of 12 files could not be copied. NAME: REASON; 2 others failed too."
    const uint64_t others = slot->failed > 0 ? slot->failed - 1 : 0;
    if (!slot->first_failure[0])
        snprintf(out + at, size - (size_t)at, "; the log says why.");
    else if (others)
        snprintf(out + at, size - (size_t)at, ". %s; %" PRIu64 " other%s failed too.", slot->first_failure, others,
                 others == 1 ? "" : "s");
    else
        snprintf(out + at, size - (size_t)at, ". %s.", slot->first_failure);
}

int ui_import_same_folder(const char *a, const char *b)
{
    if (!a || !b)
        return 0;
    const size_t la = trimmed_length(a), lb = trimmed_length(b);
    // Two empty paths are not the same folder, so a backup left unset matches nothing.
    return la > 0 && la == lb && memcmp(a, b, la) == 0;
}

const char *ui_import_refusal(const IMPORT_SETTINGS *request, int backup_ticked)
{
    struct stat st;
    if (!request->import_source[0] || stat(request->import_source, &st) != 0)
        return "Choose the card, or the folder, to import from.";
    if (!request->import_base[0])
        return "Choose where the photographs go.";
    if (backup_ticked && !request->import_backup[0])
        return "Choose the backup folder, or untick Backup.";
    // A backup that is the destination under another spelling would count
    // every copy as already there and leave no second copy.
    if (request->import_backup[0] && backup_meets_destination(request->import_backup, request->import_base))
        return "The backup has to be another folder, ideally another disk.";
    return nullptr;
}

int ui_import_task_running(const TASK_INFO *info)
{
    if (info->state == TASK_FINISHED)
        return 0;
    // A stopped import with copies in flight still counts as running, which keeps its slot until
    // their results have been added.
    return !(info->state == TASK_STOPPED && info->in_flight == 0);
}

const char *ui_import_conflict(const IMPORT_SETTINGS *request, const IMPORT_SETTINGS *other)
{
    if (ui_import_same_folder(request->import_source, other->import_source))
        return "this card";
    // Compared crosswise, so one import's backup folder being the other's destination is a
    // conflict too.
    const char *mine[] = {request->import_base, request->import_backup};
    const char *theirs[] = {other->import_base, other->import_backup};
    for (const char *a : mine)
        for (const char *b : theirs)
            if (a[0] && b[0] && ui_import_same_folder(a, b))
                return "the folder it imports into";
    return nullptr;
}

void ui_import_outcome(const UI_IMPORT_SLOT *slot, int stopped, char *out, size_t size)
{
    const uint64_t found = slot->found, copied = slot->copied, already = slot->already, failed = slot->failed;
    const uint64_t processed = copied + already + failed;
    const size_t cap = size < 128 ? size : 128;
    // The order of the cases matters, since each relies on the ones before it having failed. With
    // 12 found, 7 copied, 2 already there and 1 failed, 10 are processed and the text begins
    // "Stopped after 10 of 12".
    if (found == 0 && !stopped)
        snprintf(out, cap, "No photographs found in %.*s", orv_str_utf8_cut(slot->request.import_source, 80),
                 slot->request.import_source);
    else if (found == 0)
        snprintf(out, cap, "Import stopped before it found anything");
    else if (processed < found)
        snprintf(out, cap,
                 "Stopped after %" PRIu64 " of %" PRIu64 ": %" PRIu64 " copied, %" PRIu64 " already there, %" PRIu64
                 " failed",
                 processed, found, copied, already, failed);
    else if (failed > 0)
        snprintf(out, cap,
                 "Imported %" PRIu64 " of %" PRIu64 ": %" PRIu64 " copied, %" PRIu64 " already there, %" PRIu64
                 " failed (see the log)",
                 copied + already, found, copied, already, failed);
    else
        snprintf(out, cap, "Imported %" PRIu64 ": %" PRIu64 " copied, %" PRIu64 " already there", found,
                 copied, already);
}

int ui_import_file_number(int sequence)
{
    // Item 2 is photograph 1 and item 5 is photograph 4; the lower limit gives item 1 the number 1
    // as well.
    return sequence - 1 < 1 ? 1 : sequence - 1;
}

extern "C" int ui_import_dispatch(int task, const char *path, int sequence)
{
    UI_IMPORT_SLOT *slot = slot_of(task);
    if (!slot)
        return -1;
    // Only a result marks the scan done: a scan the job layer refused is asked for again.
    if (!slot->scanned)
        return jobs_import_scan(task);
    return jobs_import_submit(task, path, ui_import_file_number(sequence));
}

extern "C" void ui_import_scanned(APP_STATE *state, JOB_RESULT *result)
{
    if (!I.built || !state || !result || result->kind != JOB_IMPORT_SCAN)
        return;
    UI_IMPORT_SLOT *slot = slot_of(result->task);
    if (!slot)
        return;
    // Set before the photographs are added, so that an item dispatched from here on is copied and
    // does not ask for another scan.
    slot->scanned = 1;
    // The tick reads a note as a scan still going.
    task_set_note(result->task, "");
    // Counts what the task accepted, not what the scan listed: ui_import_outcome compares the
    // results with this number, and a refused path would make a complete import read as stopped
    // short.
    uint64_t added = 0;
    for (uint64_t i = 0; i < result->scan_count; i++)
        if (result->scan_paths[i] && task_add(result->task, result->scan_paths[i], nullptr) == 0)
            added++;
    slot->found += added;
    if (result->task == I.followed && added == 0 && state->gui) {
        orv_gui_label_set_text(state->gui, I.status, "No photographs found.");
        orv_gui_mark_dirty(state->gui);
    }
}

extern "C" int ui_import_handle_job(APP_STATE *state, JOB_RESULT *result)
{
    (void)state;
    if (!I.built || !result)
        return 0;
    // ui_import_scanned takes the content of a scan result; here it is just claimed.
    if (result->kind == JOB_IMPORT_SCAN)
        return 1;
    if (result->kind != JOB_IMPORT)
        return 0;
    if (UI_IMPORT_SLOT *slot = slot_of(result->task)) {
        // A negative count is taken as 0, because the cast to unsigned would turn it into a huge
        // number.
        slot->copied += result->copied > 0 ? (uint64_t)result->copied : 0;
        slot->already += result->already > 0 ? (uint64_t)result->already : 0;
        slot->failed += result->failed > 0 ? (uint64_t)result->failed : 0;
        // `message` holds the reason after a failure and the destination folder after a copy, so
        // the counts decide how it is read. Later failures leave the first one in place.
        if (result->failed > 0 && !slot->first_failure[0] && result->message[0]) {
            const char *name = vrel_platform_basename(result->text);
            snprintf(slot->first_failure, sizeof slot->first_failure, "%.*s: %s", orv_str_utf8_cut(name, 100), name,
                     result->message);
        }
        // A failed copy names the folder it could not write: the browser is not sent there.
        if (result->message[0] && (result->copied > 0 || result->already > 0))
            snprintf(slot->folder, sizeof slot->folder, "%s", result->message);
    }
    return 1;
}

extern "C" void ui_import_tick(APP_STATE *state)
{
    if (!I.built || !state || !state->gui)
        return;
    // Ended imports are reported before any progress is shown, and a slot whose task has gone is
    // treated as ended so that it becomes free again.
    for (UI_IMPORT_SLOT &slot : I.slots) {
        if (slot.task == 0)
            continue;
        TASK_INFO info = {};
        const bool exists = task_info(slot.task, &info) == 0;
        if (exists && ui_import_task_running(&info))
            continue;
        report_ended(state, &slot, exists, info);
    }
    TASK_INFO info;
    if (I.followed <= 0 || task_info(I.followed, &info) != 0)
        return;
    // Unchanged counts return early, so an idle tick neither rewrites the status nor asks for a
    // redraw.
    if (info.done == I.shown_done && info.added == I.shown_items)
        return;
    I.shown_done = info.done;
    I.shown_items = info.added;
    const UI_IMPORT_SLOT *slot = slot_of(I.followed);
    char text[64];
    // The number shown is the copy under way, limited to the total: 4 done of 10 shows 5 of 10,
    // and 10 done still shows 10 of 10.
    if (!info.note[0] && slot && slot->scanned)
        snprintf(text, sizeof text, "Copying %d of %d...", info.done + 1 < info.added ? info.done + 1 : info.added,
                 info.added);
    else
        snprintf(text, sizeof text, "Looking for photographs...");
    show(state, text, true);
}

/* The selection test's delete and folder parts: information, capture time
   and XMP applied to the chosen frames, deletes that ask first and go to the
   trash unless the settings say otherwise, and a folder removal that refuses
   a full folder unless allowed and never follows a link out of it. Both
   work in temporary folders of their own and remove what they made. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "meta/metadata.h"
#include "meta/xmp_sidecar.h"
#include "orv_gui.h"
#include "orv_gui_text.h"
#include "platform/vrel_platform.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_loop.h"
#include "ui/ui_shell.h"

namespace {

// The action number given to press_develop_action for the delete key; it has to follow the
// program's own numbering.
enum { DELETE_ACTION = 53 };
// Seconds, so a shift of +1:00 must turn 1700000000 into 1700003600 exactly.
const int64_t TIME = 1700000000, HOUR = 3600;
const char RIGHTS[] = "Copyright 2026";

// Passed from step to step. The steps build on one another: the frames made first are given
// metadata, shifted, written out and finally deleted.
struct Del {
    APP_STATE *state;
    char folder[1024];
    char one[1200], two[1200];
    char trash[1024] = ""; // the trash's files folder, empty when there is none
    int failures = 0;
};


// lstat looks at the name itself, so a link counts as there even when what it points at is gone,
// and it is not followed.
bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Drawing follows the new layout so that later clicks meet the widgets where they now are.
void lay_out(APP_STATE *state)
{
    ui_shell_relayout(state);
    draw_frame(state);
}

// Also called again after a file has been added to the folder, so that the browser lists it before
// the test selects frames.
void open_folder(APP_STATE *state, const char *folder)
{
    ui_browser_open_folder(state, folder);
    ui_browser_tick(state);
    lay_out(state);
}

/* Clicks the question's button of that caption; false when it has none. */
bool press_button(APP_STATE *state, const char *label)
{
    const int button = orv_gui_window_find_button(state->gui, ui_confirm_window(), label);
    float x, y, w, h;
    // A missing button is caught first, so its rectangle is not asked for. The click goes to the
    // middle: x 100 with width 80 gives 140.
    if (button < 0 || !orv_gui_widget_screen_rect(state->gui, button, &x, &y, &w, &h))
        return false;
    click_through(state, SELFTEST_DOWN, x + w / 2, y + h / 2);
    click_through(state, SELFTEST_UP, x + w / 2, y + h / 2);
    return true;
}

// Both halves are kept together because sidecar_write_all writes both: changing one means carrying
// the other along.
struct Sidecar {
    EDIT_PARAMS edit;
    METADATA meta;
};

std::unique_ptr<Sidecar> read_sidecar(const char *photo)
{
    auto s = std::make_unique<Sidecar>();
    edit_params_defaults(&s->edit);
    // Anything but SIDECAR_OK leaves the metadata blank, so a frame without a sidecar reads as
    // having empty fields and a capture time of 0.
    if (sidecar_read_all(photo, &s->edit, &s->meta) != SIDECAR_OK)
        memset(&s->meta, 0, sizeof s->meta);
    return s;
}

void set_override(const char *photo, int64_t seconds)
{
    // Reads the sidecar, changes the time and writes it all back, so that the title, artist and
    // edit already there are kept.
    auto s = read_sidecar(photo);
    metadata_set_capture_time(&s->meta, 0, seconds);
    sidecar_write_all(photo, &s->edit, &s->meta);
}

// Version 0 is the file itself and higher numbers are its virtual copies. The -1 for an entry that
// cannot be found never equals a time the tests expect.
int64_t catalog_time(APP_STATE *state, const char *photo, int version)
{
    int64_t id = 0;
    CATALOG_ENTRY entry;
    if (catalog_version_id(state->catalog, photo, version, &id) != CATALOG_OK ||
        catalog_get(state->catalog, id, &entry) != CATALOG_OK)
        return -1;
    return entry.captured;
}

/* Whether the first 4095 bytes of a file hold every one of the texts. */
bool file_holds(const char *path, const char *a, const char *b)
{
    char text[4096] = "";
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    // At most 4095 bytes are read, which leaves room for the terminator. strstr stops at the first
    // zero byte, so this suits text files; b may be null when one text is enough.
    text[fread(text, 1, sizeof text - 1, f)] = '\0';
    fclose(f);
    return strstr(text, a) && (!b || strstr(text, b));
}

std::string xmp_of(const char *photo)
{
    char path[1300] = "";
    xmp_sidecar_path(photo, path, sizeof path);
    return path;
}

/* The trash's files folder, found by trashing a probe; empty without one. */
void find_trash(const char *probe, char *out, size_t size)
{
    // Emptied first, so each way out that finds no trash leaves an empty string, which is what the
    // callers test for.
    out[0] = '\0';
    write_stub_file(probe);
    char trashed[700] = "";
    if (vrel_platform_trash(probe, trashed, sizeof trashed) != 0) {
        unlink(probe);
        return;
    }
    // The trash's folder is taken from where the probe ended up and not assumed, since that
    // differs between machines.
    if (vrel_platform_dirname(trashed, out, size) != 0)
        out[0] = '\0';
    // Clears the probe out again, so that looking for the trash leaves nothing in it.
    forget_trashed(trashed);
}

// Supposes the file kept its name in the trash. The frames are named after their temporary folder,
// which makes a clash with something already there unlikely.
std::string in_trash(const char *trash, const char *path, const char *suffix = "")
{
    return std::string(trash) + "/" + vrel_platform_basename(path) + suffix;
}

void make_frames(Del *d)
{
    const char *base = vrel_platform_basename(d->folder);
    // The folder's name is put in front, cut to 80 characters, so the files can be recognised
    // later in a trash shared with everything else.
    snprintf(d->one, sizeof d->one, "%s/%.80s-one.jpg", d->folder, base);
    snprintf(d->two, sizeof d->two, "%s/%.80s-two.jpg", d->folder, base);
    write_stub_file(d->one);
    write_stub_file(d->two);
    auto s = std::make_unique<Sidecar>();
    edit_params_defaults(&s->edit);
    memset(&s->meta, 0, sizeof s->meta);
    snprintf(s->meta.title, sizeof s->meta.title, "one only");
    snprintf(s->meta.artist, sizeof s->meta.artist, "A Photographer");
    snprintf(s->meta.copyright, sizeof s->meta.copyright, "%s", RIGHTS);
    snprintf(s->meta.location, sizeof s->meta.location, "Etretat");
    metadata_add_keyword(&s->meta, "shoot");
    // The sidecar is on the disk before the folder is opened, so the browser meets the frame with
    // its metadata in place.
    sidecar_write_all(d->one, &s->edit, &s->meta);
    open_folder(d->state, d->folder);
    const size_t n = (size_t)ui_browser_frame_count();
    printf("selection: the delete folder holds %zu frame(s)\n", n);
    if (n != 2)
        selftest_fail(&d->failures, "the two files made for the delete are not both there");
}

void apply_info(Del *d)
{
    APP_STATE *state = d->state;
    ui_browser_select_all(state, 1);
    // The click makes the first frame the one the information is taken from; selecting everything
    // again brings the other frame back in as the target.
    ui_browser_click_cell(state, 0, 0, 0);
    ui_browser_select_all(state, 1);
    const int n = ui_browser_apply_info(state);
    printf("selection: info written onto %d of the others\n", n);
    if (n != 1)
        selftest_fail(&d->failures, "it must write onto the one other frame");
    auto s = read_sidecar(d->two);
    const METADATA &m = s->meta;
    if (strcmp(m.artist, "A Photographer") != 0 || strcmp(m.copyright, RIGHTS) != 0 ||
        strcmp(m.location, "Etretat") != 0 || m.keyword_count != 1 || strcmp(m.keywords[0], "shoot") != 0)
        selftest_fail(&d->failures, "the four fields did not arrive, got %s / %s / %s / %d", m.artist, m.copyright,
             m.location, m.keyword_count);
    if (m.title[0])
        selftest_fail(&d->failures, "the title travelled and must not, got %s", m.title);
}

void shift_time(Del *d)
{
    APP_STATE *state = d->state;
    // Only the first frame gets a time. The second keeps 0, so one shift tests both a frame that
    // must move and one that must not.
    set_override(d->one, TIME);
    ui_browser_select_all(state, 1);
    ui_browser_ask_shift_time(state);
    draw_frame(state);
    if (!ui_confirm_is_open(state))
        selftest_fail(&d->failures, "shifting the time must ask by how much");
    if (ui_confirm_text_widget() >= 0)
        orv_gui_textarea_set_text(state->gui, ui_confirm_text_widget(), "+1:00");
    answer_yes(state);
    auto s = read_sidecar(d->one);
    printf("selection: after +1:00 the corrected time is %lld\n", (long long)s->meta.captured);
    if (s->meta.captured != TIME + HOUR)
        selftest_fail(&d->failures, "+1:00 through the dialog must move it by an hour");
    if (strcmp(s->meta.artist, "A Photographer") != 0)
        selftest_fail(&d->failures, "the shift must keep the rest of the sidecar");
    // The catalog keeps its own capture time, so a shift that reached only the sidecar would still
    // sort by the old one.
    if (state->catalog && catalog_time(state, d->one, 0) != TIME + HOUR)
        selftest_fail(&d->failures, "the catalog must sort by the shifted time, has %lld",
             (long long)catalog_time(state, d->one, 0));
    // 0 means no time. A shift that simply added would leave 3600 here.
    if (read_sidecar(d->two)->meta.captured != 0)
        selftest_fail(&d->failures, "a frame with no time must be left without one");
    if (ui_browser_selection_count() != 2)
        selftest_fail(&d->failures, "the selection must survive the shift, %zu left",
                      (size_t)ui_browser_selection_count());
    // Counts the frames moved: 1, because the second has no time. It also brings the first back to
    // TIME for the step that follows.
    if (ui_browser_shift_time(state, -HOUR) != 1)
        selftest_fail(&d->failures, "shifting back must move the one frame with a time");
    const int64_t back = read_sidecar(d->one)->meta.captured;
    if (back != TIME)
        selftest_fail(&d->failures, "shifting back must return it, got %lld", (long long)back);
}

void shift_with_copy(Del *d)
{
    APP_STATE *state = d->state;
    // Clears the selection before the click, so that the first frame alone is duplicated.
    ui_browser_select_all(state, 0);
    ui_browser_click_cell(state, 0, 0, 0);
    const int version = ui_browser_duplicate(state);
    CATALOG_ENTRY entry;
    // The copy must have been given a number and the cursor must be on it; without that, the shift
    // below would not test a frame and its copy together.
    if (version <= 0 || !ui_browser_cursor_entry(nullptr, &entry) || entry.version <= 0) {
        selftest_fail(&d->failures, "a virtual copy of the first frame could not be made");
    } else {
        ui_browser_select_all(state, 1);
        ui_browser_shift_time(state, HOUR);
        const int64_t moved = read_sidecar(d->one)->meta.captured;
        printf("selection: a frame and its copy shifted by +1:00 move it to %lld\n", (long long)moved);
        // The frame and its copy share one file. Shifting once for each of them would give TIME
        // plus 7200.
        if (moved != TIME + HOUR)
            selftest_fail(&d->failures, "a frame and its copy chosen together must move one hour");
        if (state->catalog && catalog_time(state, d->one, version) != TIME + HOUR)
            selftest_fail(&d->failures, "the copy must sort by the file's time, has %lld",
                 (long long)catalog_time(state, d->one, version));
    }
    set_override(d->one, TIME);
    // The copy is taken out of both the sidecar and the catalog, because write_xmp further on
    // expects exactly two frames.
    if (version > 0) {
        int64_t id = 0;
        sidecar_remove_copy(d->one, version);
        if (state->catalog && catalog_version_id(state->catalog, d->one, version, &id) == CATALOG_OK)
            catalog_remove_copy(state->catalog, id);
    }
    int64_t id = 0;
    // set_override writes only the sidecar, so the catalog is brought back to the same time
    // separately.
    if (state->catalog && catalog_file_id(state->catalog, d->one, &id) == CATALOG_OK)
        catalog_set_captured(state->catalog, id, TIME);
    ui_browser_refresh(state);
    ui_browser_select_all(state, 0);
}

void write_xmp(Del *d)
{
    APP_STATE *state = d->state;
    if (!xmp_sidecar_available())
        return;
    // Kept so the user's choice can be put back at the end; this step needs the setting first on
    // and then off.
    const int32_t kept = state->settings.write_xmp;
    state->settings.write_xmp = 1;
    ui_browser_click_cell(state, 0, 0, 0);
    ui_browser_select_all(state, 1);
    ui_browser_apply_info(state);
    // The keyword is looked for as a list item, so a file that held the artist but lost the
    // keywords would fail.
    if (file_holds(xmp_of(d->two).c_str(), "A Photographer", "<rdf:li>shoot</rdf:li>"))
        printf("selection: the XMP file beside the other frame has the artist\n");
    else
        selftest_fail(&d->failures, "Info applied with XMP on must reach the XMP file");
    // Turned off so that the files counted next come from the command itself and not from the
    // setting.
    state->settings.write_xmp = 0;
    ui_browser_select_all(state, 1);
    const int n = ui_browser_write_xmp(state);
    printf("selection: Write XMP files wrote %zu, %s\n", (size_t)(n > 0 ? n : 0), state->status);
    // The first frame's own title in its own file shows that each frame is written with its own
    // metadata.
    if (n != 2 || !file_holds(xmp_of(d->one).c_str(), "one only", nullptr))
        selftest_fail(&d->failures, "Write XMP files must write beside every chosen frame");
    state->settings.write_xmp = kept;
}

const char *both_there(const Del *d)
{
    return exists(d->one) && exists(d->two) ? "both there" : "not both there";
}

void delete_key(Del *d)
{
    APP_STATE *state = d->state;
    click_cell(state, 0, 0);
    press_develop_action(state, DELETE_ACTION);
    draw_frame(state);
    if (!ui_confirm_is_open(state))
        selftest_fail(&d->failures, "the delete key must ask first");
    // Cancel answers the question, and the files checked next must both still be there for the
    // delete steps below.
    press_button(state, "Cancel");
    printf("selection: after Cancel the two files are %s\n", both_there(d));
    if (!exists(d->one) || !exists(d->two))
        selftest_fail(&d->failures, "Cancel must not delete anything");
}

void delete_to_trash(Del *d)
{
    APP_STATE *state = d->state;
    char probe[1200];
    // The probe is made beside the frames, so that it goes to the same trash as they will. This
    // must happen before the delete, while the folder is known.
    snprintf(probe, sizeof probe, "%s/%.80s-probe.jpg", d->folder, vrel_platform_basename(d->folder));
    find_trash(probe, d->trash, sizeof d->trash);
    // Set here and not assumed, because the user's own setting may be to delete for good.
    state->settings.delete_permanently = 0;
    ui_browser_select_all(state, 1);
    ui_browser_ask_delete(state);
    draw_frame(state);
    if (!press_button(state, "Delete"))
        selftest_fail(&d->failures, "the question has no Delete button");
    const bool gone = !exists(d->one) && !exists(d->two);
    printf("selection: after Delete the two files are %s\n", gone ? "gone" : "still there");
    if (!gone)
        selftest_fail(&d->failures, "Delete must remove the chosen files");
    // The file comes from write_xmp; where XMP is not available there was none, and this has
    // nothing to find.
    if (exists(xmp_of(d->two).c_str()))
        selftest_fail(&d->failures, "the XMP file must go with its photograph");
    if (ui_confirm_is_open(state))
        selftest_fail(&d->failures, "answering must close the question");
    if (!d->trash[0]) {
        printf("selection: SKIP where they went, this machine has no trash\n");
        return;
    }
    const bool there = exists(in_trash(d->trash, d->one).c_str());
    printf("selection: the first one is %s the trash\n", there ? "in" : "NOT in");
    if (!there)
        selftest_fail(&d->failures, "a delete must be one somebody can take back");
    // Takes six names back out of the trash: each photograph, its sidecar and its XMP file.
    for (const char *photo : {d->one, d->two})
        for (const char *suffix : {"", ".vrel", ".xmp"})
            forget_trashed(in_trash(d->trash, photo, suffix).c_str());
}

void delete_for_good(Del *d)
{
    APP_STATE *state = d->state;
    char third[1200];
    snprintf(third, sizeof third, "%s/%.80s-third.jpg", d->folder, vrel_platform_basename(d->folder));
    write_stub_file(third);
    // Opened again so that the new file is listed; the first two are gone by now, so selecting all
    // means this one.
    open_folder(state, d->folder);
    ui_browser_select_all(state, 1);
    state->settings.delete_permanently = 1;
    ui_browser_ask_delete(state);
    answer_yes(state);
    if (exists(third))
        selftest_fail(&d->failures, "with the setting on Delete must still remove it");
    // Needs the folder found by delete_to_trash, so that step has to run first. A file lying there
    // was moved and not erased.
    if (d->trash[0]) {
        const std::string trashed = in_trash(d->trash, third);
        const bool there = exists(trashed.c_str());
        printf("selection: with the setting on it is %s in the trash\n", there ? "STILL" : "not");
        if (there) {
            selftest_fail(&d->failures, "for good must mean for good");
            forget_trashed(trashed.c_str());
        }
    }
    // Clears up when the delete failed; when it worked there is nothing left to remove.
    unlink(third);
}

} // namespace

extern "C" int selection_delete(APP_STATE *state)
{
    auto d = std::make_unique<Del>();
    d->state = state;
    if (!make_temp_dir(d->folder, sizeof d->folder, "vrel-delete")) {
        printf("selection: SKIP the delete, no temporary directory\n");
        return 0;
    }
    // The delete steps change this setting both ways; it is put back once they are done.
    const int32_t permanently = state->settings.delete_permanently;
    make_frames(d.get());
    apply_info(d.get());
    shift_time(d.get());
    shift_with_copy(d.get());
    write_xmp(d.get());
    delete_key(d.get());
    delete_to_trash(d.get());
    delete_for_good(d.get());
    state->settings.delete_permanently = permanently;
    // Removes what a failed delete left behind, sidecars and XMP files included, so that the
    // folder can be emptied.
    for (const char *photo : {d->one, d->two}) {
        sidecar_remove(photo);
        unlink(xmp_of(photo).c_str());
        unlink(photo);
    }
    empty_and_remove(d->folder);
    // The number of failures, where selection_folders returns just 0 or 1.
    return d->failures;
}

namespace {

// A folder with a file, a subfolder with another file, and a link to a folder outside it that
// holds kept.
struct Tree {
    char top[1024];
    char inside[1100], elsewhere[1100], one[1100], deep[1200], kept[1200], link[1100];
};

void make_tree(Tree *t)
{
    snprintf(t->inside, sizeof t->inside, "%s/inside", t->top);
    // Beside top and not under it, so removing top may reach it only by following the link.
    snprintf(t->elsewhere, sizeof t->elsewhere, "%s-elsewhere", t->top);
    snprintf(t->one, sizeof t->one, "%s/one.jpg", t->top);
    snprintf(t->deep, sizeof t->deep, "%s/deep.jpg", t->inside);
    snprintf(t->kept, sizeof t->kept, "%s/kept.jpg", t->elsewhere);
    snprintf(t->link, sizeof t->link, "%s/a-link", t->top);
    // The folders must exist before the files inside them can be made.
    mkdir(t->inside, 0700);
    mkdir(t->elsewhere, 0700);
    write_stub_file(t->one);
    write_stub_file(t->deep);
    write_stub_file(t->kept);
    if (vrel_platform_make_symlink(t->elsewhere, t->link) != 0)
        printf("folders: could not make a link, that part is not checked\n");
}

void remove_tree(APP_STATE *state, const Tree *t, int *failures)
{
    open_folder(state, t->top);
    // The first of two passes over the same tree: refused with the setting off, then removed with
    // it on. The first must leave the tree whole for the second.
    state->settings.delete_full_folders = 0;
    ui_browser_ask_remove_folder(state);
    if (ui_confirm_is_open(state)) {
        selftest_fail(failures, "a full folder must be refused, not asked about");
        // Closed so that a question asked by mistake is not taken for the second pass's own.
        ui_confirm_close(state);
    }
    if (!exists(t->one))
        selftest_fail(failures, "refusing must leave everything alone");
    printf("folders: with the setting off a full folder is refused\n");

    // Deletes for good here, so this pass leaves nothing in the trash; remove_to_trash tests that
    // road with a folder of its own.
    state->settings.delete_full_folders = state->settings.delete_permanently = 1;
    ui_browser_ask_remove_folder(state);
    draw_frame(state);
    if (!ui_confirm_is_open(state))
        selftest_fail(failures, "with the setting on it must ask");
    answer_yes(state);
    const bool gone = !exists(t->top) && !exists(t->one) && !exists(t->deep);
    printf("folders: after Remove the tree is %s\n", gone ? "gone" : "still there");
    if (!gone)
        selftest_fail(failures, "Remove must take the folder and what is under it");
    // The one file outside the tree. Losing it would mean that the removal went through the link.
    if (exists(t->kept))
        printf("folders: what the link pointed at is untouched\n");
    else
        selftest_fail(failures, "the remove followed a link out of the folder");
}

void remove_to_trash(APP_STATE *state, int *failures)
{
    char bin[1024], one[1100], probe[1100];
    if (!make_temp_dir(bin, sizeof bin, "vrel-tree-bin")) {
        printf("folders: SKIP the trash pass, no temporary directory\n");
        return;
    }
    snprintf(one, sizeof one, "%s/one.jpg", bin);
    write_stub_file(one);
    open_folder(state, bin);
    // delete_full_folders is still 1 from remove_tree and this folder is not empty, so this pass
    // must run after that one.
    state->settings.delete_permanently = 0;
    ui_browser_ask_remove_folder(state);
    draw_frame(state);
    answer_yes(state);
    if (exists(bin)) {
        selftest_fail(failures, "Remove must take the folder to the trash");
        empty_and_remove(bin);
    }
    char trash[1024];
    // The probe stands beside the folder and not in it, because the folder should be gone by now.
    snprintf(probe, sizeof probe, "%s-probe", bin);
    find_trash(probe, trash, sizeof trash);
    if (!trash[0]) {
        printf("folders: SKIP where it went, this machine has no trash\n");
        return;
    }
    // The folder is expected in the trash as one piece, under its own name and with its file still
    // inside.
    const std::string trashed = in_trash(trash, bin), inner = trashed + "/one.jpg";
    const bool there = exists(trashed.c_str());
    printf("folders: the folder is %s the trash\n", there ? "in" : "NOT in");
    if (!there) {
        selftest_fail(failures, "a removed folder must be one somebody can take back");
        return;
    }
    if (!exists(inner.c_str()))
        selftest_fail(failures, "what was under it must have gone with it");
    // The file goes first, so that the folder is empty when it is cleared from the trash.
    unlink(inner.c_str());
    forget_trashed(trashed.c_str());
}

} // namespace

extern "C" int selection_folders(APP_STATE *state)
{
    Tree t;
    if (!make_temp_dir(t.top, sizeof t.top, "vrel-tree")) {
        printf("folders: SKIP, no temporary directory\n");
        return 0;
    }
    // Both settings are read before either pass changes them and are put back after the last one.
    const int32_t full = state->settings.delete_full_folders, permanently = state->settings.delete_permanently;
    int failures = 0;
    make_tree(&t);
    remove_tree(state, &t, &failures);
    remove_to_trash(state, &failures);
    state->settings.delete_full_folders = full;
    state->settings.delete_permanently = permanently;
    // What a failed remove left, the link first so nothing is followed.
    unlink(t.link);
    // Files go before the folders that hold them, since rmdir takes only an empty one. After a
    // removal that worked, the calls under top find nothing.
    unlink(t.deep);
    rmdir(t.inside);
    unlink(t.one);
    rmdir(t.top);
    // The folder outside the tree is meant to survive the test, so it is removed here on every
    // run.
    unlink(t.kept);
    rmdir(t.elsewhere);
    printf("folders: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

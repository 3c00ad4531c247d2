/* The context menu of the grid and the loupe: one pop-up built once, fitted
   before every opening to where it was opened and to what is chosen. A pick
   runs against the browser's chosen frames through the browser's own
   operations, so the menu, the keys and the toolbar stay one behaviour.

   Index: tables · fitting (pure) · build · opening · picks · accessors */
#include <stdio.h>
#include <string.h>

#include <string>

#include "orv_common.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "orv_str.h"
#include "app/app_state.h"
#include "ui/ui_export.h"
#include "ui/ui_compare.h"
#include "ui/ui_cull.h"
#include "ui/ui_paste.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_gridmenu_private.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_timelapse.h"
#include "ui/ui_tool_window.h"

using namespace gridmenu;

/* ---- tables ---------------------------------------------------------- */
namespace {

// Builds one pop-up menu and turns picks in it into calls on the browser, export, compare and
// other tool modules. The build step adds the table entries to the toolkit popup and keeps the
// item indexes it returns in the single global Menu. Before an opening, the current selection,
// collection and grid settings are gathered into a Context, a pure function turns that into a
// Look, and the Look is applied to the stored items. A pick comes back as an id, not an item
// index, and id ranges decide whether it marks frames, changes the grid's view or runs an action.
// The openers do nothing until the build has succeeded, and freeing resets the global so that a
// build can run again.
struct Entry {
    const char *caption;
    const char *tip;
};

// Indexed by action id: add_actions reads ACTION[id] and registers the same id with the toolkit,
// and run_action switches on it. The rows must therefore stay in the order of the action enum, or
// a caption would run another entry's action.
const Entry ACTION[ACTIONS] = {
    {"Open in the loupe", "Develop the frame under the pointer"},
    {"Compare...", "Show the two to four selected frames side by side, zoomed and panned together"},
    {"Export...", "Open the export dialog, which acts on what is chosen"},
    {"Copy settings", "Take the adjustments of the frame under the pointer"},
    {"Copy some settings...", "Choose which groups of adjustments to write, and onto which frames"},
    {"Paste settings", "Write the copied adjustments onto every chosen frame"},
    {"Sync settings...", "Make the other selected frames like the one under the pointer, the parts ticked in the dialog"},
    {"Apply this info...", "Write this photograph's artist, copyright, place and keywords onto the others"},
    {"Shift capture time...", "Move the capture time of every chosen frame by hours and minutes, for a wrong clock"},
    {"Write XMP files", "Write the XMP file other programs read beside every chosen frame, now"},
    {"Make a virtual copy", "A second edit of this photograph, shown as a frame of its own; the file is not copied"},
    {"Add to collection...",
     "Put the chosen frames in a collection, from any folders; asks its name, a new one is made"},
    {"Remove from collection", "Take the chosen frames out of the collection the grid is showing; the files stay"},
    {"Save filter as smart collection...",
     "Keep the filter bar as a smart collection: every frame of every folder it finds, now and later"},
    {"Delete this collection...", "Remove the collection the grid is showing, after asking; its frames are not touched"},
    {"Stack", "Stack the selected frames under the one under the pointer, folded in the grid (Ctrl+G)"},
    {"Unstack", "Take the chosen frames out of their stacks; a stack's top frame takes the whole stack apart"},
    {"Edit in external editor", "Export this frame as a TIFF beside it and open that in the editor set in Settings"},
    {"Merge to HDR", "Merge the selected frames of a bracket into one photograph, written as a TIFF beside them"},
    {"Back up...", "Copy the chosen photographs with their edits to another folder, each copy checked"},
    {"Move to...", "Move the chosen photographs with their edits to another folder; ratings and labels follow"},
    {"Find bursts...",
     "Look through every photograph the grid shows for bursts, the same picture taken twice and soft frames"},
    {"Delete...", "Remove every chosen frame from the disk, after asking; a copy loses only its edit"},
    {"Open containing folder", "Show the folder this photograph is in, in the desktop's file manager"},
    {"Timelapse...",
     "A video of the selected frames: runs taken close together played as a timelapse, the others held"},
    {"Image stack...",
     "Stack the selected frames into one photograph, aligned and averaged, a TIFF beside them (Ctrl+Shift+K)"},
};

// Indexed by the SUB_ constants, so a row's position decides which contents fill puts under it.
// ui_gridmenu_open_submenu also matches these captions, so renaming one changes the name its
// callers must pass.
const Entry SUBMENU[SUBMENUS] = {
    {"Rating", "Stars, as the number keys set them"},
    {"Label", "A colour label"},
    {"Flag", "Picked, rejected, or neither"},
    {"Settings", "Carry adjustments from one frame to others"},
    {"Metadata", "Artist, capture time, XMP files"},
    {"Organise", "Virtual copies, stacks, collections, culling"},
    {"Export", "Write pictures out, or hand one to another program"},
    {"Files", "Show, back up, move or delete the files"},
    {"Captions", "What the line under each thumbnail says: the file name or when it was taken"},
    {"Sort", "The order of the grid: by name or date, grouped first or not, either way round"},
};

// The position is the number of stars handed to the browser, so "No stars" at 0 is what clears a
// rating.
const char *const RATINGS[6] = {"No stars", "1 star", "2 stars", "3 stars", "4 stars", "5 stars"};
// As with the stars, the position is the label value that run_pick passes on, with 0 for no label.
const char *const LABELS[6] = {"No label", "Red", "Yellow", "Green", "Blue", "Purple"};
const char *const FLAGS[3] = {"Pick", "Reject", "Neither"};
// Runs parallel to FLAGS: the row picked is translated through this table because the flag values
// are not the row numbers. The second row, "Reject", gives -1 and the third, "Neither", gives 0.
const int FLAG_VALUE[3] = {1, -1, 0};
// The position is the value kept in the grid_group setting, used both to tick the current group
// and to set a new one. Reordering the names would change the meaning of a stored setting.
const char *const GROUP_NAMES[GROUPS] = {"None", "Rating", "Label",   "Flag",         "Camera", "Lens",
                                         "ISO",  "Aperture", "Shutter", "Focal length", "Folder"};
// Row 0 or 1 is the caption value given to ui_browser_set_caption; look_of ticks row 1 for any
// non-zero setting.
const Entry CAPTION_ENTRY[2] = {
    {"File name", "Show each photograph's file name under it"},
    {"Capture date", "Show when each photograph was taken under it, to the millisecond where the camera records it; "
                     "the date goes first when a cell is narrow"},
};
const Entry SORT_ENTRY[2] = {
    {"By name", "Order the frames by file name"},
    {"By date", "Order the frames by capture time; a frame with no capture time comes last"},
};
// Row 1 is descending, matching the 0 or 1 that run_pick passes as the descending argument of
// ui_browser_set_order.
const Entry DIRECTION_ENTRY[2] = {
    {"Ascending", "A to Z, oldest first"},
    {"Descending", "Z to A, newest first"},
};
const Entry GROUP_ENTRY = {"Group", "Group the frames first, then order them inside each group. Groups keep their "
                                    "own order: most stars first, picked first"};

/* Submenu contents by action; -1 is a separator. */
const int ROOT_ACTIONS[] = {OPEN_LOUPE, COMPARE};
const int IN_SETTINGS[] = {COPY, COPY_SOME, PASTE, SYNC};
const int IN_METADATA[] = {APPLY_INFO, SHIFT_TIME, WRITE_XMP};
const int IN_ORGANISE[] = {VIRTUAL_COPY, STACK, UNSTACK, -1, COLLECTION_ADD, COLLECTION_REMOVE, SAVE_SMART,
                           COLLECTION_DELETE, -1, FIND_BURSTS};
const int IN_EXPORTS[] = {EXPORT, EXTERNAL_EDIT, MERGE_HDR, TIMELAPSE, IMAGE_STACK};
const int IN_FILES[] = {OPEN_FOLDER, -1, BACK_UP, MOVE_TO, -1, DELETE};

// Actions that need several frames or act on the grid as a whole. Opening from the loupe narrows
// the choice to one photograph, so they are hidden there rather than greyed out.
const int LOUPE_HIDDEN[] = {OPEN_LOUPE, COMPARE, SYNC, APPLY_INFO, STACK, MERGE_HDR, COLLECTION_REMOVE,
                            SAVE_SMART, COLLECTION_DELETE, FIND_BURSTS, TIMELAPSE, IMAGE_STACK};
// Entries that stay visible in the grid's menu but are greyed out until at least two frames are
// chosen. COMPARE is not here because it also has an upper limit.
const int NEED_SEVERAL[] = {SYNC, APPLY_INFO, STACK, MERGE_HDR, TIMELAPSE, IMAGE_STACK};

// Both the number of name slots in Menu and the capacity passed to the browser, so the add dialog
// offers at most 64 existing collections.
const int COLLECTIONS_LISTED = 64;
const size_t NAME_SHOWN = 60;

} // namespace

/* ---- fitting (pure) -------------------------------------------------- */
namespace gridmenu {

// Works from the Context alone and touches neither the toolkit nor the browser; fit does the
// gathering and the applying. It starts from everything shown and enabled, or everything hidden
// for VIEW_ONLY, and then makes exceptions, so later assignments deliberately override earlier
// ones.
Look look_of(const Context &c)
{
    Look l;
    const bool view = c.mode == VIEW_ONLY;
    for (int i = 0; i < ACTIONS; i++)
        l.action_shown[i] = !view, l.action_enabled[i] = true;
    for (int i = 0; i < SUBMENUS; i++)
        l.submenu_shown[i] = !view;
    // The view submenus go the other way from the rest: VIEW_ONLY shows these two alone, FROM_GRID
    // shows them with everything else, and FROM_LOUPE leaves them out since they only affect the
    // grid.
    l.submenu_shown[SUB_CAPTIONS] = l.submenu_shown[SUB_SORT] = c.mode != FROM_LOUPE;
    l.caption_checked[c.caption ? 1 : 0] = true;
    // The sort value indexes a two-element array, so a setting outside 0 and 1 is left without a
    // tick instead of writing past the end. The group value below gets the same range check.
    if (c.sort == 0 || c.sort == 1)
        l.sort_checked[c.sort] = true;
    l.direction_checked[c.descending ? 1 : 0] = true;
    if (c.group >= 0 && c.group < GROUPS)
        l.group_checked[c.group] = true;
    // Must come before the collection lines, which would otherwise bring two actions back into the
    // view-only menu whenever a collection is showing.
    if (view)
        return l;
    // These depend on the grid showing a collection of either kind. The loupe loop has to follow,
    // because it hides both again even when a collection is showing.
    l.action_shown[COLLECTION_REMOVE] = l.action_shown[COLLECTION_DELETE] = c.collection;
    if (c.mode == FROM_LOUPE)
        for (int a : LOUPE_HIDDEN)
            l.action_shown[a] = false;
    // With one frame chosen both this and the NEED_SEVERAL entries are disabled; with three all
    // are enabled; with five only COMPARE is disabled.
    l.action_enabled[COMPARE] = c.chosen >= 2 && c.chosen <= 4;
    for (int a : NEED_SEVERAL)
        l.action_enabled[a] = c.chosen > 1;
    return l;
}

// Writes the menu's heading: a count, or the file name when exactly one frame is chosen. A null
// buffer or a zero size is left alone, and a null path is accepted.
void title_of(char *out, size_t size, uint64_t chosen, const char *path)
{
    if (!out || !size)
        return;
    // Zero also takes this branch, so an empty grid is headed "0 frames".
    if (chosen != 1) {
        snprintf(out, size, "%zu frames", (size_t)chosen);
        return;
    }
    // For "/photos/a.jpg" the name is "a.jpg"; a path without a slash is used whole. A null path,
    // or one ending in a slash, leaves no name and falls back to "one frame".
    const char *slash = path ? strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : path;
    if (name && *name)
        snprintf(out, size, "%.*s", orv_str_utf8_cut(name, 60), name);
    else
        snprintf(out, size, "one frame");
}

} // namespace gridmenu

/* ---- build ----------------------------------------------------------- */
namespace {

// Holds the toolkit's item indexes, which are needed to show, enable, tick or press an entry
// later. They are separate from the pick ids: action[DELETE] is where the item sits in the popup,
// while DELETE is what on_pick receives.
struct Menu {
    bool built = false;
    APP_STATE *state = nullptr;
    ORV_GUI_POPUP *popup = nullptr;
    int action[ACTIONS] = {};
    int submenu[SUBMENUS] = {};
    int caption[2] = {};
    int sort[2] = {};
    int direction[2] = {};
    // The Group submenu hangs under Sort rather than the root, so it has its own field and is not
    // part of submenu[]. The fitting never hides it separately; it goes with its parent.
    int group_submenu = -1;
    int group[GROUPS] = {};
    // Set by fit at each opening and not cleared on closing, so it only means something while the
    // popup is open.
    Mode mode = FROM_GRID;
    // The text behind the names offered by ask_collection. It stays here after that function
    // returns and is overwritten the next time the names are asked for.
    char collection_names[COLLECTIONS_LISTED][64] = {};
};

// The one menu of the process. M.built is the guard the public functions test before they use the
// popup.
Menu M;

void on_pick(ORV_GUI_POPUP *, int id, void *user);

/* Adds one entry; false (and the build fails) when the toolkit refuses. */
bool add(int *index, ORV_GUI_POPUP *p, int parent, const char *caption, const char *tip, int id)
{
    *index = orv_gui_popup_add_item(p, parent, caption, tip, id);
    return *index >= 0;
}

bool add_submenu(int *index, ORV_GUI_POPUP *p, int parent, const Entry &e)
{
    *index = orv_gui_popup_add_submenu(p, parent, e.caption, e.tip);
    return *index >= 0;
}

// Adds the listed actions under parent in list order, storing each toolkit index in m.action under
// the action's own id. A negative list entry becomes a separator and must be tested first, since
// it cannot index the tables. The first refusal stops the work with false.
bool add_actions(Menu &m, int parent, const int *list, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        if (list[i] < 0) {
            if (orv_gui_popup_add_separator(m.popup, parent) < 0)
                return false;
        } else if (!add(&m.action[list[i]], m.popup, parent, ACTION[list[i]].caption, ACTION[list[i]].tip, list[i])) {
            return false;
        }
    }
    return true;
}

// Takes the length from the array type, so a list can grow without a count to keep in step.
template <size_t N> bool add_actions(Menu &m, int parent, const int (&list)[N])
{
    return add_actions(m, parent, list, N);
}

// Adds n rows whose pick ids run from base: the fourth rating row gets PICK_RATING + 3, which
// run_pick turns back into 3 stars. The toolkit indexes are dropped because these rows are never
// ticked, hidden or disabled on their own.
bool add_marks(Menu &m, int parent, const char *const *names, int n, int base)
{
    int index;
    for (int i = 0; i < n; i++)
        if (!add(&index, m.popup, parent, names[i], nullptr, base + i))
            return false;
    return true;
}

// Submenus are created first, in the order they appear at the root, and filled afterwards, because
// their indexes serve as the parents of their contents. Once ok turns false each remaining step is
// skipped, and the caller discards the half-filled popup.
bool fill(Menu &m)
{
    ORV_GUI_POPUP *p = m.popup;
    const int root = 0;
    int *s = m.submenu;
    bool ok = add_actions(m, root, ROOT_ACTIONS) &&
              orv_gui_popup_add_separator(p, root) >= 0;
    // Relies on the SUB_ values from SUB_RATING to SUB_FLAG being consecutive; the loop from
    // SUB_SETTINGS to SUB_EXPORTS relies on the same. A new constant inside either range also
    // needs its SUBMENU row and its contents.
    for (int i = SUB_RATING; ok && i <= SUB_FLAG; i++)
        ok = add_submenu(&s[i], p, root, SUBMENU[i]);
    ok = ok && orv_gui_popup_add_separator(p, root) >= 0;
    for (int i = SUB_SETTINGS; ok && i <= SUB_EXPORTS; i++)
        ok = add_submenu(&s[i], p, root, SUBMENU[i]);
    ok = ok && orv_gui_popup_add_separator(p, root) >= 0 && add_submenu(&s[SUB_FILES], p, root, SUBMENU[SUB_FILES]) &&
         orv_gui_popup_add_separator(p, root) >= 0 && add_submenu(&s[SUB_CAPTIONS], p, root, SUBMENU[SUB_CAPTIONS]) &&
         add_submenu(&s[SUB_SORT], p, root, SUBMENU[SUB_SORT]);
    ok = ok && add_marks(m, s[SUB_RATING], RATINGS, 6, PICK_RATING) && add_marks(m, s[SUB_LABEL], LABELS, 6, PICK_LABEL) &&
         add_marks(m, s[SUB_FLAG], FLAGS, 3, PICK_FLAG) && add_actions(m, s[SUB_SETTINGS], IN_SETTINGS) &&
         add_actions(m, s[SUB_METADATA], IN_METADATA) && add_actions(m, s[SUB_ORGANISE], IN_ORGANISE) &&
         add_actions(m, s[SUB_EXPORTS], IN_EXPORTS) && add_actions(m, s[SUB_FILES], IN_FILES);
    for (int i = 0; ok && i < 2; i++)
        ok = add(&m.caption[i], p, s[SUB_CAPTIONS], CAPTION_ENTRY[i].caption, CAPTION_ENTRY[i].tip, PICK_CAPTION + i);
    for (int i = 0; ok && i < 2; i++)
        ok = add(&m.sort[i], p, s[SUB_SORT], SORT_ENTRY[i].caption, SORT_ENTRY[i].tip, PICK_SORT + i);
    // Gives the Sort submenu three parts divided by separators: the sort key, the nested Group
    // submenu, then the direction.
    ok = ok && orv_gui_popup_add_separator(p, s[SUB_SORT]) >= 0 && add_submenu(&m.group_submenu, p, s[SUB_SORT], GROUP_ENTRY);
    for (int i = 0; ok && i < GROUPS; i++)
        ok = add(&m.group[i], p, m.group_submenu, GROUP_NAMES[i], nullptr, PICK_GROUP + i);
    ok = ok && orv_gui_popup_add_separator(p, s[SUB_SORT]) >= 0;
    for (int i = 0; ok && i < 2; i++)
        ok = add(&m.direction[i], p, s[SUB_SORT], DIRECTION_ENTRY[i].caption, DIRECTION_ENTRY[i].tip,
                 PICK_DIRECTION + i);
    return ok;
}

} // namespace

// Returns 0 on success and -1 on failure. A second call without ui_gridmenu_free in between is
// refused and leaves the existing menu as it is.
extern "C" int ui_gridmenu_build(APP_STATE *state)
{
    if (M.built) {
        orv_log(LOG_ERR, "ui_gridmenu_build called twice");
        return -1;
    }
    if (!state || !state->gui)
        return -1;
    // Everything is assembled in a local and copied to M only once complete, so a failed build
    // leaves M unbuilt and the openers inactive.
    Menu m;
    m.state = state;
    // The callback's user pointer is the application state, not the local Menu, so copying the
    // Menu afterwards leaves no pointer to a dead local. The state must outlive the popup.
    m.popup = orv_gui_popup_new(state->gui, on_pick, state, ui_tool_scale(state));
    if (!m.popup || !fill(m)) {
        orv_log(LOG_ERR, "the right click menu could not be built");
        orv_gui_popup_free(&m.popup);
        return -1;
    }
    m.built = true;
    // The copy hands the popup pointer over to M. Menu has no destructor, so the local going out
    // of scope does not free the popup.
    M = m;
    return 0;
}

extern "C" void ui_gridmenu_free(void)
{
    if (M.popup)
        orv_gui_popup_free(&M.popup);
    // Back to the defaults, with built false, so later calls are ignored and the menu can be built
    // again.
    M = Menu();
}

/* ---- opening --------------------------------------------------------- */
namespace {

uint64_t chosen_now(APP_STATE *state)
{
    // Nothing selected means the frame under the cursor, when there is one.
    const uint64_t n = ui_browser_selection_count();
    (void)state;
    // With five frames selected this gives 5, with none selected in a grid that has frames 1, and
    // with an empty grid 0.
    return n ? n : (ui_browser_frame_count() ? 1 : 0);
}

// Brings the one popup in line with the present state. Settings and selection are read afresh
// here, so changes made through the keys or the toolbar show at the next opening.
void fit(APP_STATE *state, Mode mode)
{
    Context c;
    c.mode = mode;
    c.chosen = chosen_now(state);
    int smart = 0;
    // True for smart and plain collections alike; the smart flag is not used here. Taking frames
    // out of a smart collection is turned down later, in run_action.
    c.collection = ui_browser_current_collection(&smart) != 0;
    c.caption = state->settings.grid_caption;
    c.sort = state->settings.grid_sort;
    c.descending = state->settings.grid_descending;
    c.group = state->settings.grid_group;
    const Look l = look_of(c);
    ORV_GUI_POPUP *p = M.popup;
    for (int i = 0; i < ACTIONS; i++) {
        orv_gui_popup_set_shown(p, M.action[i], l.action_shown[i]);
        orv_gui_popup_set_enabled(p, M.action[i], l.action_enabled[i]);
    }
    for (int i = 0; i < SUBMENUS; i++)
        orv_gui_popup_set_shown(p, M.submenu[i], l.submenu_shown[i]);
    // Sends false as well as true, which clears the ticks left by the previous opening.
    for (int i = 0; i < 2; i++) {
        orv_gui_popup_set_checked(p, M.caption[i], l.caption_checked[i]);
        orv_gui_popup_set_checked(p, M.sort[i], l.sort_checked[i]);
        orv_gui_popup_set_checked(p, M.direction[i], l.direction_checked[i]);
    }
    for (int i = 0; i < GROUPS; i++)
        orv_gui_popup_set_checked(p, M.group[i], l.group_checked[i]);
    M.mode = mode;
}

bool can_open(APP_STATE *state)
{
    return M.built && state && state->gui;
}

// Fitting and titling come before the popup is opened, so it never appears with the entries or
// heading of the last opening. The caller must have checked can_open.
void open_titled(APP_STATE *state, Mode mode, float x, float y)
{
    fit(state, mode);
    char title[96];
    if (mode == VIEW_ONLY)
        snprintf(title, sizeof title, "Thumbnails");
    else
        title_of(title, sizeof title, chosen_now(state), ui_browser_selected_path());
    orv_gui_popup_set_title(M.popup, title);
    orv_gui_popup_open(M.popup, x, y);
}

} // namespace

extern "C" void ui_gridmenu_open(APP_STATE *state, float x, float y)
{
    if (can_open(state))
        open_titled(state, FROM_GRID, x, y);
}

extern "C" void ui_gridmenu_open_view(APP_STATE *state, float x, float y)
{
    if (can_open(state))
        open_titled(state, VIEW_ONLY, x, y);
}

// Returns 1 when the menu was opened and 0 when it was not, with a status message if the
// photograph cannot be chosen in the grid.
extern "C" int ui_gridmenu_open_loupe(APP_STATE *state, float x, float y)
{
    if (!can_open(state))
        return 0;
    const char *path = ui_develop_path();
    // The picks act on the browser's chosen frames, so the loupe's photograph is made the only
    // chosen one first. This must precede open_titled, which reads the selection for the count and
    // the title. It replaces whatever the user had selected in the grid.
    if (!path || !*path || !ui_browser_choose_only(state, path, ui_develop_version())) {
        app_state_set_status(state, "the photograph in the loupe is not in the grid; clear the filter to act on it");
        return 0;
    }
    open_titled(state, FROM_LOUPE, x, y);
    return 1;
}

/* ---- picks ----------------------------------------------------------- */
namespace {

// Receives the name picked or typed in the dialog; an empty one changes nothing. A negative result
// means failure, otherwise it is the number of frames added, as in "1 frame added to" or "3 frames
// added to".
void on_collection_name(APP_STATE *state, const char *name, void *)
{
    if (!name[0])
        return;
    char text[200];
    const int n = ui_browser_collection_add(state, name);
    if (n < 0)
        snprintf(text, sizeof text, "%.*s is a smart collection, or could not be made", orv_str_utf8_cut(name, 60),
                 name);
    else
        snprintf(text, sizeof text, "%d frame%s added to %.*s", n, n == 1 ? "" : "s", orv_str_utf8_cut(name, 60), name);
    app_state_set_status(state, text);
}

// Offers the existing names as choices beside free text. Nothing is added here; that happens in
// on_collection_name once the dialog is answered.
void ask_collection(APP_STATE *state)
{
    const int n = ui_browser_collection_names(M.collection_names, COLLECTIONS_LISTED);
    const char *items[COLLECTIONS_LISTED];
    for (int i = 0; i < n; i++)
        items[i] = M.collection_names[i];
    ui_confirm_ask_choice(state, "Add to collection",
                          n > 0 ? "Pick one, or type a new name to make a new collection."
                                : "The chosen frames go in; a new name makes a new collection.",
                          "", items, n, "Add", on_collection_name, nullptr);
}

void on_smart_name(APP_STATE *state, const char *name, void *)
{
    if (!name[0])
        return;
    app_state_set_status(state, ui_browser_save_smart(state, name) == 0
                                    ? "smart collection saved"
                                    : "that name is taken, or the catalog refused it");
}

void on_remove_collection(APP_STATE *state, void *)
{
    app_state_set_status(state, ui_browser_collection_delete(state) == 0 ? "collection removed"
                                                                         : "the collection could not be removed");
}

// Opens the folder part of the selected path and reports either outcome in the status line.
void open_folder(APP_STATE *state)
{
    const char *path = ui_browser_selected_path();
    std::string folder = path ? path : "";
    const size_t slash = folder.rfind('/');
    // The slash itself is dropped, except at the root: "/photos/a.jpg" gives "/photos", while
    // "/a.jpg" has its slash at 0 and keeps one character, "/". Without a slash, or without a
    // path, the folder is empty and the function stops below.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash ? slash : 1);
    if (folder.empty()) {
        app_state_set_status(state, "no photograph under the cursor");
        return;
    }
    char text[300];
    // One argument handed to the opener, never a shell line.
    const bool opened = orv_open_with_default(folder.c_str()) == 0;
    snprintf(text, sizeof text, "%s%.*s", opened ? "opened " : "the file manager could not be started for ",
             orv_str_utf8_cut(folder.c_str(), 200), folder.c_str());
    app_state_set_status(state, text);
}

// Carries out one entry of the ACTION table. Entries that need a name or a confirmation only open
// a dialog here, and the work is done in its callback. An id without a case is ignored.
void run_action(APP_STATE *state, int action)
{
    switch (action) {
    case OPEN_LOUPE: ui_shell_open_in_loupe(state); break;
    case COMPARE: ui_compare_open(state); break;
    case EXPORT:
        // The export module offers a toggle, so without this test picking Export while the dialog
        // is open would close it.
        if (!ui_export_is_open(state))
            ui_export_toggle(state);
        break;
    case COPY:
        if (ui_browser_copy_settings(state))
            app_state_set_status(state, "every adjustment copied");
        break;
    case COPY_SOME: ui_paste_open(state); break;
    case PASTE: ui_browser_ask_paste(state, 0); break;
    case SYNC: ui_paste_open_sync(state); break;
    case APPLY_INFO: ui_browser_ask_apply_info(state); break;
    case SHIFT_TIME: ui_browser_ask_shift_time(state); break;
    case WRITE_XMP: ui_browser_write_xmp(state); break;
    case VIRTUAL_COPY: ui_browser_duplicate(state); break;
    case COLLECTION_ADD: ask_collection(state); break;
    case COLLECTION_REMOVE: {
        int smart = 0;
        // Only a plain collection has members to take out by hand. The entry is also visible for a
        // smart one, so the check is made here and the status line explains the refusal.
        const bool plain = ui_browser_current_collection(&smart) != 0 && !smart;
        if (plain)
            ui_browser_collection_remove(state);
        app_state_set_status(state, plain ? "taken out of the collection"
                                          : "the grid is not showing a collection to take them out of");
        break;
    }
    case SAVE_SMART:
        ui_confirm_ask_text(state, "Save filter as smart collection", "Every frame of every folder the filter finds, now and later.",
                            "", "Save", on_smart_name, nullptr);
        break;
    case COLLECTION_DELETE:
        // Checked again at the time of the pick, so that the confirmation is not asked when no
        // collection is showing.
        if (ui_browser_current_collection(nullptr) == 0)
            app_state_set_status(state, "the grid is not showing a collection");
        else
            ui_confirm_ask(state, "Remove this collection?", "Its frames and their files are not touched.", "Remove",
                           on_remove_collection, nullptr, nullptr, nullptr);
        break;
    case STACK:
        app_state_set_status(state, ui_browser_stack_chosen(state) > 0 ? "stacked under the frame under the pointer"
                                                                       : "select two frames or more to stack them");
        break;
    case UNSTACK:
        app_state_set_status(state, ui_browser_unstack_chosen(state) > 0 ? "taken out of their stacks"
                                                                         : "none of them is in a stack");
        break;
    case EXTERNAL_EDIT: ui_export_edit_externally(state); break;
    case MERGE_HDR: ui_browser_merge_hdr(state); break;
    // Backing up and moving share one dialog; the last argument is 1 when the photographs are to
    // be moved.
    case BACK_UP: ui_browser_ask_archive(state, 0); break;
    case MOVE_TO: ui_browser_ask_archive(state, 1); break;
    case FIND_BURSTS: ui_cull_start(state); break;
    case DELETE: ui_browser_ask_delete(state); break;
    case OPEN_FOLDER: open_folder(state); break;
    case TIMELAPSE: ui_timelapse_open(state); break;
    case IMAGE_STACK: ui_stack_open(state); break;
    default: break;
    }
}

} // namespace

// Maps an id back to its entry by range, subtracting the range's base to get the row. Plain action
// ids lie from 0 to ACTIONS - 1 and are tested last, so the PICK_ bases must lie outside that
// range and far enough apart not to overlap. An id in no range does nothing.
void gridmenu::run_pick(APP_STATE *state, int id)
{
    const APP_SETTINGS &s = state->settings;
    // The three arguments are rating, label and flag, and a pick sets just one of them. For rating
    // and label -1 means leave alone, but for the flag -1 is Reject, so there -2 is used instead.
    // Picking "Reject" thus sends -1, -1, -1.
    if (id >= PICK_RATING && id <= PICK_RATING + 5)
        ui_browser_mark_chosen(state, id - PICK_RATING, -1, -2);
    else if (id >= PICK_LABEL && id <= PICK_LABEL + 5)
        ui_browser_mark_chosen(state, -1, id - PICK_LABEL, -2);
    else if (id >= PICK_FLAG && id <= PICK_FLAG + 2)
        ui_browser_mark_chosen(state, -1, -1, FLAG_VALUE[id - PICK_FLAG]);
    else if (id == PICK_CAPTION || id == PICK_CAPTION + 1)
        ui_browser_set_caption(state, id - PICK_CAPTION);
    else if (id == PICK_SORT || id == PICK_SORT + 1)
        ui_browser_set_order(state, id - PICK_SORT, s.grid_group, s.grid_descending);
    else if (id == PICK_DIRECTION || id == PICK_DIRECTION + 1)
        ui_browser_set_order(state, s.grid_sort, s.grid_group, id - PICK_DIRECTION);
    else if (id >= PICK_GROUP && id < PICK_GROUP + GROUPS)
        ui_browser_set_order(state, s.grid_sort, id - PICK_GROUP, s.grid_descending);
    else if (id >= 0 && id < ACTIONS)
        run_action(state, id);
}

namespace {

// The toolkit's entry point for every pick; user is the state given to orv_gui_popup_new at build
// time.
void on_pick(ORV_GUI_POPUP *popup, int id, void *user)
{
    APP_STATE *state = (APP_STATE *)user;
    (void)popup; // the toolkit has closed every level already
    if (state)
        run_pick(state, id);
}

// Presses the first item whose caption equals name exactly, case included, and returns what the
// toolkit reports, or 0 when nothing matches. items and captions must run in parallel.
int press_by_caption(const char *name, const int *items, const char *const *captions, int n)
{
    for (int i = 0; i < n; i++)
        if (strcmp(name, captions[i]) == 0)
            return orv_gui_popup_press(M.popup, items[i]);
    return 0;
}

} // namespace

/* ---- accessors ------------------------------------------------------- */
extern "C" void ui_gridmenu_close(void)
{
    if (M.built)
        orv_gui_popup_close(M.popup);
}

extern "C" int ui_gridmenu_is_open(APP_STATE *state)
{
    return M.built && state && orv_gui_popup_is_open(M.popup) ? 1 : 0;
}

// The open test is needed because the mode keeps its value after the menu closes.
extern "C" int ui_gridmenu_from_loupe(void)
{
    return M.built && orv_gui_popup_is_open(M.popup) && M.mode == FROM_LOUPE ? 1 : 0;
}

extern "C" int ui_gridmenu_hit(APP_STATE *state, float x, float y)
{
    return M.built && state && orv_gui_popup_hit(M.popup, x, y) ? 1 : 0;
}

// Gives -1 when there is no menu to ask about.
extern "C" int ui_gridmenu_window(void)
{
    return M.built ? orv_gui_popup_window(M.popup, 0) : -1;
}

// Reaches the submenus of the root only, by caption, such as "Rating" or "Files". The nested Group
// submenu is reached through ui_gridmenu_press_view.
extern "C" int ui_gridmenu_open_submenu(const char *name)
{
    if (!M.built || !name)
        return 0;
    const char *captions[SUBMENUS];
    for (int i = 0; i < SUBMENUS; i++)
        captions[i] = SUBMENU[i].caption;
    return press_by_caption(name, M.submenu, captions, SUBMENUS);
}

extern "C" int ui_gridmenu_press_view(const char *name)
{
    if (!M.built || !name)
        return 0;
    // Keep this list in step with the captions below it and with the count of 7: "By date" is the
    // fifth caption and must meet M.sort[1] in the fifth place.
    const int items[] = {M.group_submenu, M.caption[0], M.caption[1], M.sort[0],
                         M.sort[1],       M.direction[0], M.direction[1]};
    const char *const captions[] = {GROUP_ENTRY.caption,    CAPTION_ENTRY[0].caption, CAPTION_ENTRY[1].caption,
                                    SORT_ENTRY[0].caption,  SORT_ENTRY[1].caption,    DIRECTION_ENTRY[0].caption,
                                    DIRECTION_ENTRY[1].caption};
    // The group names are tried only when this gives 0, so "Group" opens the submenu and "Camera"
    // falls through to the second search.
    if (int r = press_by_caption(name, items, captions, 7))
        return r;
    return press_by_caption(name, M.group, GROUP_NAMES, GROUPS);
}

/* Start-up steps of the entry. */
#include "ui/ui_start.h"

#include <allegro5/allegro_ttf.h>
#include <math.h>
#include <stdio.h>

#include "platform/vrel_font.h"
#include "platform/vrel_paths.h"
#include "platform/vrel_platform.h"
#include "orv_gui.h"
#include "orv_log.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_folders.h"
#include "ui/standin_develop.h"
#include "app/app_state.h"
#include "app/vrel_jobs.h"
#include "ui/ui_adjust.h"
#include "app/vrel_jobs_analyse.h"
#include "model/model_denoise.h"
#include "model/model_mask.h"

namespace {

// Brings the interface up in steps that meet only in APP_STATE: scale and fonts, the first
// window's size, the catalog, then the folder or photograph to show. The enumerators below are the
// slots of `doc_faces`, which load_doc_faces fills each time apply_ui_scale settles a new font
// size. open_catalog leaves either an open catalog or a code saying why there is none;
// offer_catalog_remedy turns two of those codes into a question whose answers call open_catalog
// again, so asking and retrying can go round until the catalog opens.
enum { FACE_BOLD, FACE_OBLIQUE, FACE_BOLD_OBLIQUE, FACE_MONO, FACE_H1, FACE_H2, FACE_H3 };

// Destroys the faces that load_doc_faces made and leaves every slot null, so a second call finds
// nothing to free.
void release_doc_faces(APP_STATE *state)
{
    for (ALLEGRO_FONT *&face : state->doc_faces) {
        if (face)
            al_destroy_font(face);
        face = nullptr;
    }
    // Borrowed from `state->font`, so it is dropped here and not destroyed; apply_ui_scale frees
    // the interface font itself.
    state->doc_font = nullptr;
}

} // namespace

// Tries the program's own resources first and the system folder second. The caller owns the face
// and must destroy it; null means the name was null or too long, or neither place had a loadable
// file.
extern "C" ALLEGRO_FONT *load_doc_face(const char *name, int size)
{
    char relative[4096], path[4096];
    const int n = snprintf(relative, sizeof relative, "fonts/%s", name ? name : "");
    if (!name || n < 0 || n >= (int)sizeof relative)
        return nullptr;
    if (vrel_paths_resource(path, sizeof path, relative) == 0)
        if (ALLEGRO_FONT *face = al_load_ttf_font(path, size, 0))
            return face;
    snprintf(path, sizeof path, "/usr/share/fonts/truetype/dejavu/%s", name);
    return al_load_ttf_font(path, size, 0);
}

extern "C" void load_doc_faces(APP_STATE *state)
{
    release_doc_faces(state);
    state->doc_font = state->font;
    const int px = state->font_px;
    ALLEGRO_FONT **f = state->doc_faces;
    f[FACE_BOLD] = load_doc_face("DejaVuSans-Bold.ttf", px);
    f[FACE_OBLIQUE] = load_doc_face("DejaVuSans-Oblique.ttf", px);
    f[FACE_BOLD_OBLIQUE] = load_doc_face("DejaVuSans-BoldOblique.ttf", px);
    f[FACE_MONO] = load_doc_face("DejaVuSansMono.ttf", px);
    // Headings are 1.5, 1.2 and 1.1 times the body size, rounded to the nearest pixel in integers:
    // at 15 px they come to 23, 18 and 17.
    f[FACE_H1] = load_doc_face("DejaVuSans-Bold.ttf", (3 * px + 1) / 2);
    f[FACE_H2] = load_doc_face("DejaVuSans-Bold.ttf", (6 * px + 2) / 5);
    f[FACE_H3] = load_doc_face("DejaVuSans-Bold.ttf", (11 * px + 5) / 10);
    if (!f[FACE_BOLD])
        orv_log(LOG_WARNING, "no bold face for the documentation, is data/fonts installed next to the binary? "
                             "the manual will read without emphasis");
}

extern "C" void first_window_size(float scale, int area_w, int area_h, int *w, int *h)
{
    // Written as a negation so that a NaN scale also falls back to 1.
    if (!(scale > 0))
        scale = 1;
    // Each side is held to the area on its own, so the proportions may change: a scale of 1.25
    // asks for 1600 by 1000, and a work area of 1366 by 768 cuts both sides.
    int fw = (int)lroundf(1280 * scale), fh = (int)lroundf(800 * scale);
    if (area_w > 0 && fw > area_w)
        fw = area_w;
    if (area_h > 0 && fh > area_h)
        fh = area_h;
    if (w)
        *w = fw;
    if (h)
        *h = fh;
}

extern "C" int apply_ui_scale(APP_STATE *state, float dpi_scale)
{
    ORV_GUI_CTX *ctx = state->gui;
    if (dpi_scale <= 0)
        dpi_scale = orv_gui_detect_dpi_scale(ctx, state->display);
    // The scale is turned into dots per inch on a base of 96, so 1.5 is passed as 144.
    state->ui_scale = ui_scale_from_dpi(state->ui_size, dpi_scale * 96.0f);
    // A dense small screen: the least window at the full scale would not fit,
    // and the loupe, the panel or a window's buttons would be lost off it.
    int area_w = 0, area_h = 0;
    orv_gui_work_area(&area_w, &area_h);
    const float wanted = state->ui_scale;
    state->ui_scale = ui_scale_fit(wanted, ui_size_factor(state->ui_size), area_w, area_h);
    if (state->ui_scale < wanted)
        orv_log(LOG_NOTICE, "ui scale limited to %.2f from %.2f: the least window (%dx%d at scale 1) must fit the "
                "work area of %dx%d",
                state->ui_scale, wanted, UI_LEAST_W, UI_LEAST_H, area_w, area_h);
    state->font_px = ui_scale_font_px(state->ui_scale);
    ALLEGRO_FONT *font = vrel_font_at(state->font_px);
    if (!font) {
        orv_log(LOG_ERR, "cannot load any interface font");
        return -1;
    }
    ALLEGRO_FONT *before = state->font;
    // The new font must be in the state before load_doc_faces runs, because that function copies
    // it into `doc_font`. When no font loads, the return above leaves the earlier font and faces
    // in place.
    state->font = font;
    load_doc_faces(state);
    const float s = state->ui_scale;
    orv_gui_set_default_font(ctx, font);
    // The thumb metrics are scaled from the built-in style, not from the context's present values,
    // so applying a scale again does not multiply it into the last one.
    const ORV_GUI_STYLE built_in = orv_gui_default_style();
    ctx->style.tooltip_max_w = 520 * s;
    ctx->style.scrollbar_size = 12 * s;
    ctx->style.scrollbar_thumb_min = built_in.scrollbar_thumb_min * s;
    ctx->style.scrollbar_thumb_padding = built_in.scrollbar_thumb_padding * s;
    ctx->style.scrollbar_thumb_corner_r = built_in.scrollbar_thumb_corner_r * s;
    // The old font goes last, once the state, the documentation faces and the toolkit's default
    // have all moved to the new one.
    if (before)
        al_destroy_font(before);
    orv_log(LOG_NOTICE, "ui scale %.2f (dpi scale %.2f), font %d px", s, dpi_scale, state->font_px);
    return 0;
}

// Overwrites `state->catalog` without closing it, so it is called only while no catalog is open.
// Success resets the code to 0; a failed open keeps the code that offer_catalog_remedy reads.
extern "C" void open_catalog(APP_STATE *state)
{
    char path[4096], folder[4096];
    // The path is given even when its folder could not be made.
    if (vrel_paths_data(path, sizeof path, "catalog.db") != 0 ||
        vrel_platform_dirname(path, folder, sizeof folder) != 0 || !path_is_directory(folder)) {
        orv_log(LOG_ERR, "no usable data directory, the browser will not remember anything");
        return;
    }
    snprintf(state->catalog_path, sizeof state->catalog_path, "%s", path);
    int code = 0;
    state->catalog = catalog_open(path, &code);
    state->catalog_code = state->catalog ? 0 : code;
    if (state->catalog)
        orv_log(LOG_NOTICE, "catalog: %s", path);
    else
        orv_log(LOG_ERR, "catalog: %s (%s)", catalog_strerror(code), path);
}

namespace {

/* The folder the run would show: the one named, the named photograph's, or last time's. */
bool reopen_folder(APP_STATE *state)
{
    const char *named = state->options.open_path;
    char folder[4096] = "";
    if (named[0] && path_is_directory(named))
        snprintf(folder, sizeof folder, "%s", named);
    else if (named[0])
        vrel_platform_dirname(named, folder, sizeof folder);
    else
        snprintf(folder, sizeof folder, "%s", state->settings.last_folder);
    // Having no folder to show counts as success, since false means that a failure message now
    // stands in the status line.
    if (!folder[0])
        return true;
    if (path_is_directory(folder) && ui_browser_open_folder(state, folder) >= 0)
        return true;
    app_state_set_status(state, ui_browser_open_failure(state));
    return false;
}

// The damaged file has to be moved away before open_catalog runs, so that the same path can hold a
// new catalog. If the new one fails too, the user is asked again according to the new code.
void on_set_aside(APP_STATE *state, void *)
{
    char moved[4096];
    if (catalog_set_aside(state->catalog_path, moved, sizeof moved) != CATALOG_OK) {
        ui_confirm_tell(state, "The catalog could not be set aside",
                        "The damaged catalog stays where it is; the log says why. Vantrel runs without a catalog.",
                        nullptr, nullptr);
        return;
    }
    open_catalog(state);
    if (!state->catalog) {
        offer_catalog_remedy(state);
        return;
    }
    char text[512];
    snprintf(text, sizeof text, "a new catalog was started; the old one is kept as %.400s",
             vrel_platform_basename(moved));
    orv_log(LOG_NOTICE, "%s", text);
    // The good news is written only when the folder opened, so it does not cover the failure
    // message reopen_folder has just set.
    if (reopen_folder(state))
        app_state_set_status(state, text);
}

void on_try_again(APP_STATE *state, void *)
{
    open_catalog(state);
    if (!state->catalog) {
        offer_catalog_remedy(state);
        return;
    }
    // The status line still said the catalog was in use; a folder that
    // cannot be read now says so in its place.
    const char *text = "the catalog is free again";
    orv_log(LOG_NOTICE, "%s", text);
    app_state_set_status(state, text);
    reopen_folder(state);
}

} // namespace

extern "C" void offer_catalog_remedy(APP_STATE *state)
{
    // Any failure other than damaged or locked asks nothing. The precisions below limit the
    // inserted names to 1300 bytes at most, which leaves room in `text` for the fixed wording.
    if (!state || state->catalog || !state->gui)
        return;
    char text[2048], folder[1024] = "";
    const char *path = state->catalog_path;
    const char *name = vrel_platform_basename(path);
    // The folder on a line of its own: a path is one word the dialog cannot wrap.
    vrel_platform_dirname(path, folder, sizeof folder);
    if (state->catalog_code == CATALOG_ERR_DAMAGED) {
        snprintf(text, sizeof text,
                 "The catalog is damaged: it is not a database Vantrel can read, so no folder can be listed. It "
                 "is %.200s in\n%.900s\n\nSet it aside as %.200s.damaged-(date and time) and start a new "
                 "catalog? Edits stay in the sidecars beside the photographs; the old file is kept.",
                 name, folder, name);
        orv_log(LOG_NOTICE, "asked: the catalog is damaged; %s", path);
        ui_confirm_ask(state, "The catalog is damaged", text, "Set it aside", on_set_aside, nullptr, nullptr,
                       nullptr);
    } else if (state->catalog_code == CATALOG_ERR_LOCKED) {
        snprintf(text, sizeof text,
                 "The catalog is in use by another program, so no folder can be listed. It is %.200s in\n%.900s"
                 "\n\nClose that program, then try again.",
                 name, folder);
        orv_log(LOG_NOTICE, "asked: the catalog is in use by another program; %s", path);
        ui_confirm_ask(state, "The catalog is in use", text, "Try again", on_try_again, nullptr, nullptr, nullptr);
    }
}

extern "C" int path_is_directory(const char *path)
{
    if (!path)
        return 0;
    ALLEGRO_FS_ENTRY *entry = al_create_fs_entry(path);
    if (!entry)
        return 0;
    // An entry can be created for a path that does not exist, so existence is tested before the
    // mode. The && makes the answer exactly 0 or 1.
    const int yes = al_fs_entry_exists(entry) && (al_get_fs_entry_mode(entry) & ALLEGRO_FILEMODE_ISDIR);
    al_destroy_fs_entry(entry);
    return yes;
}

// A named folder shows the browser (view 0) and a named photograph the develop view (view 1), with
// its folder opened behind it. A photograph that fails to open leaves the view as it was. Last
// time's folder is used only when nothing was named, and a failure there is only logged, since the
// user did not ask for it in this run.
extern "C" void open_initial_path(APP_STATE *state)
{
    const char *named = state->options.open_path;
    if (named[0] && path_is_directory(named)) {
        if (ui_browser_open_folder(state, named) < 0)
            app_state_set_status(state, ui_browser_open_failure(state));
        state->view = 0;
        return;
    }
    if (named[0]) {
        if (ui_develop_open(state, named) != 0) {
            app_state_set_status(state, ui_develop_status());
            return;
        }
        ui_adjust_sync(state);
        char folder[4096];
        if (vrel_platform_dirname(named, folder, sizeof folder) == 0 && folder[0])
            ui_browser_open_folder(state, folder);
        state->view = 1;
        return;
    }
    const char *last = state->settings.last_folder;
    if (last[0] && path_is_directory(last) && ui_browser_open_folder(state, last) < 0)
        orv_log(LOG_NOTICE, "the folder from last time could not be read: %s", last);
}

extern "C" void request_mask(const char *path, int role, void *)
{
    if (jobs_submit_mask(path, role) != 0)
        orv_log(LOG_ERR, "masks: the mask for %s could not be queued", path ? path : "");
}

extern "C" const char *selftest_choice(const APP_OPTIONS *o)
{
    const SELFTEST_TEST *test = selftest_chosen(o);
    return test ? test->option : nullptr;
}

/* Widget skins and persist keys. A skin setter replaces every slot of its
   kind at once; the bitmaps stay the caller's. */
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "orv_gui_views_private.h"
#include "orv_log.h"

/* The record of a widget of a kind, or null after the setter's warning. */
static void *skin_record(ORV_GUI_CTX *ctx, int id, int kind, const char *func, const char *what)
{
    // wg stays null when ctx is null, so the test below handles a missing context and an unknown
    // id in one place; a null context logs twice, first at debug level and then as the warning.
    ORV_GUI_WIDGET *wg = NULL;
    if (!ctx)
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, __FILE__);
    else
        wg = orv_gui_get_widget(ctx, id);
    // The kind has to match before the caller casts kind_data: a checkbox id passed to the slider
    // setter would otherwise have its record written as slider data.
    if (!wg || wg->kind != kind || !wg->kind_data) {
        orv_log(LOG_WARNING, "%s: widget %d is not a %s", func, id, what);
        return NULL;
    }
    return wg->kind_data;
}

// Windows are looked up through orv_gui_get_window and not as widgets, so skin_record does not
// serve here; its handling of a null context and a missing id is repeated instead.
void orv_gui_window_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *title, int bg_mode)
{
    ORV_GUI_WINDOW *win = NULL;
    if (!ctx)
        orv_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", "ctx", __LINE__, __FILE__);
    else
        win = orv_gui_get_window(ctx, id);
    if (!win) {
        orv_log(LOG_WARNING, "orv_gui_window_set_bitmaps: window %d not found", id);
        return;
    }
    // A null argument empties its slot. The bitmaps replaced are not destroyed, so the caller
    // still has to free them.
    win->bg_bitmap = bg;
    win->title_bitmap = title;
    win->bg_mode = bg_mode;
}

// In _draw_slider a null track, fill or handle falls back to the drawn shape. A null active handle
// gives way to the hover one while the slider is hovered, and both give way to the plain handle.
void orv_gui_slider_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                                ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_active)
{
    ORV_GUI_SLIDER_DATA *d = (ORV_GUI_SLIDER_DATA *)skin_record(ctx, id, ORV_GUI_KIND_SLIDER, __func__, "slider");
    if (!d)
        return;
    // draw_skin reads the bitmap's size at each drawing, so a bitmap must exist until its slot is
    // replaced.
    d->skin_track = track, d->skin_fill = fill, d->skin_handle = handle;
    d->skin_handle_hover = handle_hover, d->skin_handle_active = handle_active;
}

void orv_gui_scrollbar_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                   ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_active)
{
    ORV_GUI_SCROLLBAR_DATA *d =
        (ORV_GUI_SCROLLBAR_DATA *)skin_record(ctx, id, ORV_GUI_KIND_SCROLLBAR, __func__, "scrollbar");
    if (!d)
        return;
    d->skin_track = track, d->skin_thumb = thumb, d->skin_thumb_hover = thumb_hover, d->skin_thumb_active = thumb_active;
}

void orv_gui_checkbox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *unchecked, ALLEGRO_BITMAP *checked,
                                  ALLEGRO_BITMAP *hover)
{
    ORV_GUI_CHECKBOX_DATA *d =
        (ORV_GUI_CHECKBOX_DATA *)skin_record(ctx, id, ORV_GUI_KIND_CHECKBOX, __func__, "checkbox");
    if (!d)
        return;
    d->skin_unchecked = unchecked, d->skin_checked = checked, d->skin_hover = hover;
}

void orv_gui_textarea_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg)
{
    ORV_GUI_TEXTAREA_DATA *d =
        (ORV_GUI_TEXTAREA_DATA *)skin_record(ctx, id, ORV_GUI_KIND_TEXTAREA, __func__, "textarea");
    if (d)
        d->skin_bg = bg;
}

void orv_gui_listbox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *row,
                                 ALLEGRO_BITMAP *selected)
{
    ORV_GUI_LISTBOX_DATA *d = (ORV_GUI_LISTBOX_DATA *)skin_record(ctx, id, ORV_GUI_KIND_LISTBOX, __func__, "listbox");
    if (!d)
        return;
    d->skin_bg = bg, d->skin_row = row, d->skin_selected = selected;
}

void orv_gui_radiolist_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                   ALLEGRO_BITMAP *selected)
{
    ORV_GUI_RADIOLIST_DATA *d =
        (ORV_GUI_RADIOLIST_DATA *)skin_record(ctx, id, ORV_GUI_KIND_RADIOLIST, __func__, "radiolist");
    if (!d)
        return;
    d->skin_bg = bg, d->skin_item = item, d->skin_selected = selected;
}

void orv_gui_combobox_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                  ALLEGRO_BITMAP *selected)
{
    ORV_GUI_COMBOBOX_DATA *d =
        (ORV_GUI_COMBOBOX_DATA *)skin_record(ctx, id, ORV_GUI_KIND_COMBOBOX, __func__, "combobox");
    if (!d)
        return;
    d->skin_bg = bg, d->skin_hover = hover, d->skin_selected = selected;
}

void orv_gui_dropmenu_set_bitmaps(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover)
{
    ORV_GUI_DROPMENU_DATA *d =
        (ORV_GUI_DROPMENU_DATA *)skin_record(ctx, id, ORV_GUI_KIND_DROPMENU, __func__, "dropmenu");
    if (!d)
        return;
    d->skin_bg = bg, d->skin_hover = hover;
}

void orv_gui_label_set_bitmap(ORV_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap)
{
    ORV_GUI_LABEL_DATA *d = (ORV_GUI_LABEL_DATA *)skin_record(ctx, id, ORV_GUI_KIND_LABEL, __func__, "label");
    if (d)
        d->bitmap = bitmap;
}

// The kind of widget does not matter here, so the call does not go through skin_record; an unknown
// id is ignored without a warning.
void orv_gui_widget_set_persist_key(ORV_GUI_CTX *ctx, int id, const char *key)
{
    ORV_ASSERT(ctx, );
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(ctx, id);
    if (!wg)
        return;
    // A key longer than the field is cut to fit, so two long keys with the same beginning can end
    // up equal. Null clears the key.
    snprintf(wg->persist_key, sizeof wg->persist_key, "%s", key ? key : "");
    // The key is stored first so that _apply_pending_widget gets a widget that already carries it;
    // a cleared key skips the call.
    if (wg->persist_key[0])
        _apply_pending_widget(ctx, wg);
}

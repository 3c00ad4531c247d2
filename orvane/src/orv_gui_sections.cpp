/* The section list. Members keep their x and size; only their tops follow
   the headers above them. */
#include "orv_gui_sections.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orv_gui_private.h"
#include "orv_log.h"
#include "orv_str.h"

// Stacks foldable sections in a window by turning stored state into widget positions. Callers
// create the list, add sections, then add widgets already placed under their headers, which
// records their distance below the header. Changes of fold, order or section visibility go through
// orv_gui_sectionlist_relayout, which walks the display order from the top and rewrites tops and
// visibility. A section keeps the index it got when added; order maps positions to those indices.
// Offsets, geometry and the showing of a hidden widget wait for a later relayout.
static ORV_GUI_SECTION *section_of(ORV_GUI_SECTIONLIST *l, int s)
{
    return l && s >= 0 && s < l->count ? &l->sections[s] : NULL;
}

static int member_index(const ORV_GUI_SECTION *sec, int widget_id)
{
    for (int k = 0; k < sec->member_count; k++)
        if (sec->members[k] == widget_id)
            return k;
    return -1;
}

static void set_header_label(ORV_GUI_SECTIONLIST *l, const ORV_GUI_SECTION *sec)
{
    char label[80];
    snprintf(label, sizeof label, "%s %s", sec->folded ? "+" : "-", sec->title);
    orv_gui_button_set_label(l->ctx, sec->header_id, label);
}

// Finds the lowest bottom edge among members not hidden one by one, measured from the top of the
// content. Offsets 0 and 30 with heights 20 and 25 give 55; an empty section gives 0. The fold
// flag plays no part.
static float shown_content_h(ORV_GUI_SECTIONLIST *l, const ORV_GUI_SECTION *sec)
{
    float h = 0;
    for (int k = 0; k < sec->member_count; k++) {
        ORV_GUI_WIDGET *wg = orv_gui_get_widget(l->ctx, sec->members[k]);
        if (wg && !sec->member_hidden[k] && sec->offsets[k] + wg->h > h)
            h = sec->offsets[k] + wg->h;
    }
    return h;
}

static void hide_section(ORV_GUI_SECTIONLIST *l, const ORV_GUI_SECTION *sec)
{
    orv_gui_set_widget_visible(l->ctx, sec->header_id, 0);
    for (int k = 0; k < sec->member_count; k++)
        orv_gui_set_widget_visible(l->ctx, sec->members[k], 0);
}

// One downward pass in which cursor holds the top of the next thing to place. With y 10, header_h
// 24, spacing 6 and content_h 100, the first header sits at 10, its content starts at 40 and the
// next header at 146, or at 40 if the first is folded.
void orv_gui_sectionlist_relayout(ORV_GUI_SECTIONLIST *l)
{
    if (!l)
        return;
    float cursor = l->y;
    int first_shown = 1;
    for (int pos = 0; pos < l->count; pos++) {
        ORV_GUI_SECTION *sec = section_of(l, l->order[pos]);
        if (!sec)
            continue;
        // A hidden section takes no room and leaves first_shown set, so the inset passes to the
        // next section that is shown.
        if (l->hidden[l->order[pos]]) {
            hide_section(l, sec);
            continue;
        }
        float inset = first_shown ? l->first_inset : 0;
        first_shown = 0;
        orv_gui_set_widget_visible(l->ctx, sec->header_id, 1);
        orv_gui_widget_set_rect(l->ctx, sec->header_id, l->x + inset, cursor, l->w - inset, l->header_h);
        cursor += l->header_h + l->spacing;
        sec->content_h = shown_content_h(l, sec);
        for (int k = 0; k < sec->member_count; k++) {
            ORV_GUI_WIDGET *wg = orv_gui_get_widget(l->ctx, sec->members[k]);
            if (!wg)
                continue;
            if (sec->folded || sec->member_hidden[k]) {
                orv_gui_set_widget_visible(l->ctx, wg->id, 0);
                continue;
            }
            orv_gui_set_widget_visible(l->ctx, wg->id, 1);
            orv_gui_widget_set_rect(l->ctx, wg->id, wg->x, cursor + sec->offsets[k], wg->w, wg->h);
        }
        if (!sec->folded)
            cursor += sec->content_h + l->spacing;
        set_header_label(l, sec);
    }
    orv_gui_mark_dirty(l->ctx);
}

static void _orv_gui_sectionlist_header_clicked(int button_id, void *user)
{
    ORV_GUI_SECTIONLIST *l = (ORV_GUI_SECTIONLIST *)user;
    for (int s = 0; s < l->count; s++) {
        if (l->sections[s].header_id != button_id)
            continue;
        l->sections[s].folded = !l->sections[s].folded;
        // The layout is brought up to date before the callback, so on_fold sees the new positions;
        // nothing in l is read after it returns.
        orv_gui_sectionlist_relayout(l);
        if (l->on_fold)
            l->on_fold(s, l->sections[s].folded, l->user);
        return;
    }
}

ORV_GUI_SECTIONLIST *orv_gui_sectionlist_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_FOLD_CB on_fold, void *user,
                                                float x, float y, float w, float header_h, float spacing)
{
    ORV_ASSERT(ctx, NULL);
    ORV_GUI_SECTIONLIST *l = NULL;
    ORV_CALLOC(l, 1, ORV_GUI_SECTIONLIST);
    if (!l)
        return NULL;
    l->ctx = ctx;
    l->window_id = window_id;
    l->on_fold = on_fold;
    l->user = user;
    l->x = x, l->y = y, l->w = w;
    l->header_h = header_h, l->spacing = spacing;
    return l;
}

int orv_gui_sectionlist_add_section(ORV_GUI_SECTIONLIST *l, const char *title, int folded, float header_top)
{
    if (!l || !title || l->count >= ORV_GUI_SECTIONS_MAX)
        return -1;
    ORV_GUI_SECTION *sec = &l->sections[l->count];
    memset(sec, 0, sizeof *sec);
    orv_str_utf8_copy(sec->title, sizeof sec->title, title);
    sec->folded = folded ? 1 : 0;
    char label[80];
    snprintf(label, sizeof label, "%s %s", sec->folded ? "+" : "-", sec->title);
    // The button keeps l as its click argument, so the record has to stay allocated while the
    // header can be clicked. header_top holds until the first relayout, and add_widget measures
    // from it until then.
    sec->header_id = orv_gui_add_button(l->ctx, l->window_id, label, ORV_GUI_BUTTON_ROUNDED,
                                        _orv_gui_sectionlist_header_clicked, l, l->x, header_top, l->w, l->header_h);
    // On failure count is not raised, so the half-filled slot is cleared and used again by the
    // next call.
    if (sec->header_id < 0)
        return -1;
    l->order[l->count] = l->count;
    l->hidden[l->count] = 0;
    return l->count++;
}

int orv_gui_sectionlist_add_widget(ORV_GUI_SECTIONLIST *l, int section, int widget_id)
{
    ORV_GUI_SECTION *sec = section_of(l, section);
    if (!sec)
        return -1;
    ORV_GUI_WIDGET *wg = orv_gui_get_widget(l->ctx, widget_id);
    ORV_GUI_WIDGET *header = orv_gui_get_widget(l->ctx, sec->header_id);
    if (!wg || !header)
        return -1;
    if (sec->member_count >= ORV_GUI_SECTION_MEMBERS) {
        orv_log(LOG_ERR, "section %s is full (%d members), widget %d not added", sec->title, ORV_GUI_SECTION_MEMBERS,
                widget_id);
        return -1;
    }
    int k = sec->member_count++;
    sec->members[k] = widget_id;
    // Measured from the header's present top, so the widget must already be placed relative to it.
    // Header at 100, header_h 24, spacing 6 and widget at 140 give an offset of 10.
    sec->offsets[k] = wg->y - (header->y + l->header_h + l->spacing);
    sec->member_hidden[k] = 0;
    if (sec->offsets[k] + wg->h > sec->content_h)
        sec->content_h = sec->offsets[k] + wg->h;
    return 0;
}

void orv_gui_sectionlist_set_widget_offset(ORV_GUI_SECTIONLIST *l, int section, int widget_id, float offset)
{
    ORV_GUI_SECTION *sec = section_of(l, section);
    int k = sec ? member_index(sec, widget_id) : -1;
    if (k >= 0)
        sec->offsets[k] = offset;
}

void orv_gui_sectionlist_set_widget_hidden(ORV_GUI_SECTIONLIST *l, int section, int widget_id, int flag)
{
    ORV_GUI_SECTION *sec = section_of(l, section);
    int k = sec ? member_index(sec, widget_id) : -1;
    if (k < 0)
        return;
    sec->member_hidden[k] = flag ? 1 : 0;
    // Hiding acts at once, but showing waits for a relayout, since the section may be folded or
    // hidden itself.
    if (flag)
        orv_gui_set_widget_visible(l->ctx, widget_id, 0);
}

void orv_gui_sectionlist_set_geometry(ORV_GUI_SECTIONLIST *l, float x, float y, float w, float header_h,
                                      float spacing)
{
    if (!l)
        return;
    l->x = x, l->y = y;
    // A width or header height of 0 or less keeps the old one; for spacing 0 is a real value, so a
    // negative number means keep.
    if (w > 0)
        l->w = w;
    if (header_h > 0)
        l->header_h = header_h;
    if (spacing >= 0)
        l->spacing = spacing;
}

void orv_gui_sectionlist_set_first_inset(ORV_GUI_SECTIONLIST *l, float inset)
{
    if (l)
        l->first_inset = inset > 0 ? inset : 0;
}

void orv_gui_sectionlist_set_order(ORV_GUI_SECTIONLIST *l, const int *indices, int count)
{
    if (!l)
        return;
    // Unknown and repeated indices are skipped, and sections left out follow in the order they
    // were added, so order stays a permutation. With four sections, {2, 2, 9, 0} gives 2, 0, 1, 3.
    // Null indices restore the order of adding.
    int placed[ORV_GUI_SECTIONS_MAX] = {0}, n = 0;
    for (int k = 0; indices && k < count && n < l->count; k++) {
        int s = indices[k];
        if (s >= 0 && s < l->count && !placed[s]) {
            placed[s] = 1;
            l->order[n++] = s;
        }
    }
    for (int s = 0; s < l->count; s++)
        if (!placed[s])
            l->order[n++] = s;
    orv_gui_sectionlist_relayout(l);
}

int orv_gui_sectionlist_get_order(ORV_GUI_SECTIONLIST *l, int position)
{
    return l && position >= 0 && position < l->count ? l->order[position] : -1;
}

void orv_gui_sectionlist_set_section_hidden(ORV_GUI_SECTIONLIST *l, int section, int flag)
{
    if (!section_of(l, section))
        return;
    l->hidden[section] = flag ? 1 : 0;
    orv_gui_sectionlist_relayout(l);
}

int orv_gui_sectionlist_is_section_hidden(ORV_GUI_SECTIONLIST *l, int section)
{
    return section_of(l, section) ? l->hidden[section] : 0;
}

void orv_gui_sectionlist_set_folded(ORV_GUI_SECTIONLIST *l, int section, int flag)
{
    ORV_GUI_SECTION *sec = section_of(l, section);
    if (!sec)
        return;
    // No on_fold call is made here; that is kept for clicks on the header.
    sec->folded = flag ? 1 : 0;
    orv_gui_sectionlist_relayout(l);
}

int orv_gui_sectionlist_is_folded(ORV_GUI_SECTIONLIST *l, int section)
{
    ORV_GUI_SECTION *sec = section_of(l, section);
    return sec ? sec->folded : 0;
}

float orv_gui_sectionlist_content_height(ORV_GUI_SECTIONLIST *l)
{
    if (!l)
        return 0;
    // Starts at y, so the result is the bottom of the list, trailing spacing included, and not a
    // bare height. The steps must match those of relayout.
    float h = l->y;
    for (int s = 0; s < l->count; s++) {
        if (l->hidden[s])
            continue;
        h += l->header_h + l->spacing;
        if (!l->sections[s].folded)
            h += l->spacing + l->sections[s].content_h;
    }
    return h;
}

int orv_gui_sectionlist_get_count(ORV_GUI_SECTIONLIST *l)
{
    return l ? l->count : 0;
}

void orv_gui_sectionlist_free(ORV_GUI_SECTIONLIST **l)
{
    if (!l || !*l)
        return;
    free(*l);
    *l = NULL;
}

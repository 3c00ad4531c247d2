/* The section list: up to 16 collapsible sections stacked in one window,
   each a header button ("-" or "+" before its title) and up to 128 member
   widgets of the caller that move, show and hide as a group. The record is
   the caller's; the widgets belong to the window. GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds the state that the section list calls share: one ORV_GUI_SECTIONLIST with its sections
   stored inside it, so one allocation covers the lot. A section's members are widget ids, looked
   up again when needed, not pointers. */
#define ORV_GUI_SECTIONS_MAX 16
#define ORV_GUI_SECTION_MEMBERS 128

/* Runs after a click on a header has folded or unfolded its section; folded is the new state, 1 or
   0. */
typedef void (*ORV_GUI_FOLD_CB)(int section, int folded, void *user);

/* members, offsets and member_hidden are parallel arrays: slot k of the three describes one
   widget, for k below member_count. */
typedef struct ORV_GUI_SECTION {
    char title[64];
    int header_id;
    int members[ORV_GUI_SECTION_MEMBERS];
    /* Distance of the member's top from the top of the content, which lies header_h + spacing
       below the header's top. */
    float offsets[ORV_GUI_SECTION_MEMBERS];
    int member_hidden[ORV_GUI_SECTION_MEMBERS];
    int member_count;
    int folded;
    /* Bottom of the lowest shown member, from the same origin; a relayout refreshes it unless the
       section is hidden. */
    float content_h;
} ORV_GUI_SECTION;

typedef struct ORV_GUI_SECTIONLIST {
    ORV_GUI_CTX *ctx;
    int window_id;
    float x, y, w;
    float header_h, spacing;
    ORV_GUI_SECTION sections[ORV_GUI_SECTIONS_MAX];
    int count;
    float first_inset;
    /* Maps display position to section index; the first count entries are a permutation of 0 to
       count - 1. */
    int order[ORV_GUI_SECTIONS_MAX];
    /* Indexed by section, not by display position. */
    int hidden[ORV_GUI_SECTIONS_MAX];
    ORV_GUI_FOLD_CB on_fold;
    void *user;
} ORV_GUI_SECTIONLIST;

ORV_GUI_SECTIONLIST *orv_gui_sectionlist_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_FOLD_CB on_fold, void *user,
                                                float x, float y, float w, float header_h, float spacing);
int orv_gui_sectionlist_add_section(ORV_GUI_SECTIONLIST *list, const char *title, int folded, float header_top);
int orv_gui_sectionlist_add_widget(ORV_GUI_SECTIONLIST *list, int section, int widget_id);
void orv_gui_sectionlist_set_widget_offset(ORV_GUI_SECTIONLIST *list, int section, int widget_id, float offset);
void orv_gui_sectionlist_set_widget_hidden(ORV_GUI_SECTIONLIST *list, int section, int widget_id, int flag);
void orv_gui_sectionlist_set_geometry(ORV_GUI_SECTIONLIST *list, float x, float y, float w, float header_h,
                                      float spacing);
void orv_gui_sectionlist_set_first_inset(ORV_GUI_SECTIONLIST *list, float inset);
void orv_gui_sectionlist_relayout(ORV_GUI_SECTIONLIST *list);
void orv_gui_sectionlist_set_order(ORV_GUI_SECTIONLIST *list, const int *indices, int count);
int orv_gui_sectionlist_get_order(ORV_GUI_SECTIONLIST *list, int position);
void orv_gui_sectionlist_set_section_hidden(ORV_GUI_SECTIONLIST *list, int section, int flag);
int orv_gui_sectionlist_is_section_hidden(ORV_GUI_SECTIONLIST *list, int section);
void orv_gui_sectionlist_set_folded(ORV_GUI_SECTIONLIST *list, int section, int flag);
int orv_gui_sectionlist_is_folded(ORV_GUI_SECTIONLIST *list, int section);
float orv_gui_sectionlist_content_height(ORV_GUI_SECTIONLIST *list);
int orv_gui_sectionlist_get_count(ORV_GUI_SECTIONLIST *list);
void orv_gui_sectionlist_free(ORV_GUI_SECTIONLIST **list);

#ifdef __cplusplus
}
#endif

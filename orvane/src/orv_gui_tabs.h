/* Two composites of ordinary widgets: a tab panel (a row of up to 16 toggle
   buttons, each showing its content window while active) and a key-value
   table (up to 128 rows of key, value and description fields with an "on"
   checkbox and buttons to add, remove, move and duplicate rows). Both
   records are the caller's; their widgets belong to the window. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_GUI_TAB_MAX 16
#define ORV_GUI_KV_MAX 128

typedef void (*ORV_GUI_TAB_CB)(int active, void *user);

typedef struct ORV_GUI_TAB_PANEL {
    ORV_GUI_CTX *ctx;
    int window_id;
    int buttons[ORV_GUI_TAB_MAX];
    int windows[ORV_GUI_TAB_MAX];
    int count;
    int active;
    float x, y, tab_w, tab_h;
    ORV_GUI_TAB_CB on_change;
    void *user;
} ORV_GUI_TAB_PANEL;

ORV_GUI_TAB_PANEL *orv_gui_tab_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_TAB_CB on_change, void *user,
                                      float x, float y, float tab_w, float tab_h);
int orv_gui_tab_add(ORV_GUI_TAB_PANEL *panel, const char *label);
void orv_gui_tab_set_content_window(ORV_GUI_TAB_PANEL *panel, int tab, int window_id);
void orv_gui_tab_set_active(ORV_GUI_TAB_PANEL *panel, int tab);
int orv_gui_tab_get_active(ORV_GUI_TAB_PANEL *panel);
void orv_gui_tab_relayout(ORV_GUI_TAB_PANEL *panel, float x, float y, float tab_w, float tab_h);
void orv_gui_tab_free(ORV_GUI_TAB_PANEL **panel);

typedef void (*ORV_GUI_KV_CB)(int row, void *user);

typedef struct ORV_GUI_KV_ROW {
    int key_id, value_id, desc_id, on_id;
    int remove_id, up_id, down_id, dup_id;
    int used;
} ORV_GUI_KV_ROW;

typedef struct ORV_GUI_KVTABLE {
    ORV_GUI_CTX *ctx;
    int window_id;
    ORV_GUI_KV_ROW rows[ORV_GUI_KV_MAX];
    int slot_count;
    int used_count;
    float row_h, margin, header_h;
    float ref_w, ref_h;
    int key_label, value_label, desc_label, on_label, add_id;
    ORV_GUI_KV_CB on_change;
    void *user;
    int show_value, show_desc, show_on;
    int row_actions;
    char *key_placeholder, *value_placeholder; /* owned */
    float top_offset;
    float frac_key, frac_value, frac_desc;
    int frac_cols;
    int split_a, split_b;
} ORV_GUI_KVTABLE;

ORV_GUI_KVTABLE *orv_gui_kvtable_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_KV_CB on_change, void *user,
                                        float row_h, float margin);
int orv_gui_kvtable_add_row(ORV_GUI_KVTABLE *table, const char *key, const char *value, const char *desc, int on);
void orv_gui_kvtable_remove_row(ORV_GUI_KVTABLE *table, int slot);
void orv_gui_kvtable_clear(ORV_GUI_KVTABLE *table);
void orv_gui_kvtable_set_columns(ORV_GUI_KVTABLE *table, int show_value, int show_desc, int show_on);
void orv_gui_kvtable_set_row_actions(ORV_GUI_KVTABLE *table, int flag);
int orv_gui_kvtable_move_row(ORV_GUI_KVTABLE *table, int slot, int direction);
int orv_gui_kvtable_duplicate_row(ORV_GUI_KVTABLE *table, int slot);
void orv_gui_kvtable_set_placeholders(ORV_GUI_KVTABLE *table, const char *key, const char *value);
void orv_gui_kvtable_set_top_offset(ORV_GUI_KVTABLE *table, float offset);
int orv_gui_kvtable_get_count(ORV_GUI_KVTABLE *table);
void orv_gui_kvtable_relayout(ORV_GUI_KVTABLE *table);
void orv_gui_kvtable_free(ORV_GUI_KVTABLE **table);

#ifdef __cplusplus
}
#endif

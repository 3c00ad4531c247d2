/* The tree view: labelled nodes shown as the rows of a list box, indented
   by depth, filled lazily through an expand callback, with its expansion,
   selection and scroll saved and re-applied by node paths. The record is
   the caller's; the list box belongs to its window. GUI thread only. */
#pragma once

#include "orv_gui.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV_GUI_TREE_MAX_NODES 2048
#define ORV_GUI_TREE_STATE_PATHS 512
/* Joins the labels of a node path. */
#define ORV_GUI_TREE_PATH_SEP '\x1f'

typedef void (*ORV_GUI_TREE_NODE_CB)(int node, void *user);
typedef void (*ORV_GUI_TREE_DROP_CB)(int dragged, int target, int zone, void *user);

typedef struct ORV_GUI_TREE_NODE {
    char label[128];
    int parent;
    int expanded;
    int depth;
    int has_children;
    void *user_data; /* the caller's */
    int expandable;
    int children_requested;
} ORV_GUI_TREE_NODE;

typedef struct ORV_GUI_TREE {
    ORV_GUI_CTX *ctx;
    int listbox_id;
    int window_id;
    ORV_GUI_TREE_NODE nodes[ORV_GUI_TREE_MAX_NODES];
    int node_count;
    int row_map[ORV_GUI_TREE_MAX_NODES];
    int row_count;
    ORV_GUI_TREE_NODE_CB on_select;
    void *select_user;
    ORV_GUI_TREE_NODE_CB on_expand;
    void *expand_user;
    ORV_GUI_TREE_DROP_CB on_drop;
    void *drop_user;
    int drag_node;
    int press_node;
    int drop_target;
    int drop_zone; /* 0 before, 1 onto, 2 after */
    int dragging;
    float press_x, press_y;
    int prev_left;
} ORV_GUI_TREE;

typedef struct ORV_GUI_TREE_STATE {
    char *expanded[ORV_GUI_TREE_STATE_PATHS];
    int expanded_count;
    char *selected;
    int first_row;
    float h_scroll;
} ORV_GUI_TREE_STATE;

ORV_GUI_TREE *orv_gui_tree_create(ORV_GUI_CTX *ctx, int window_id, ORV_GUI_TREE_NODE_CB on_select, void *user,
                                  float x, float y, float w, float h);
int orv_gui_tree_add_node(ORV_GUI_TREE *tree, const char *label, int parent, void *user_data);
void orv_gui_tree_clear(ORV_GUI_TREE *tree);
void orv_gui_tree_remove_node(ORV_GUI_TREE *tree, int node);
void orv_gui_tree_set_label(ORV_GUI_TREE *tree, int node, const char *label);
int orv_gui_tree_get_selection(ORV_GUI_TREE *tree);
void orv_gui_tree_set_selection(ORV_GUI_TREE *tree, int node);
int orv_gui_tree_find_by_user_data(ORV_GUI_TREE *tree, const void *user_data);
void orv_gui_tree_toggle_expand(ORV_GUI_TREE *tree, int node);
void orv_gui_tree_expand(ORV_GUI_TREE *tree, int node);
void orv_gui_tree_set_expand_callback(ORV_GUI_TREE *tree, ORV_GUI_TREE_NODE_CB on_expand, void *user);
void orv_gui_tree_set_expandable(ORV_GUI_TREE *tree, int node, int flag);
void orv_gui_tree_rebuild(ORV_GUI_TREE *tree);
void orv_gui_tree_free(ORV_GUI_TREE **tree);
int orv_gui_tree_node_path(ORV_GUI_TREE *tree, int node, char *buffer, int size);
int orv_gui_tree_find_by_path(ORV_GUI_TREE *tree, const char *path);
int orv_gui_tree_state_save(ORV_GUI_TREE *tree, ORV_GUI_TREE_STATE *state);
void orv_gui_tree_state_apply(ORV_GUI_TREE *tree, const ORV_GUI_TREE_STATE *state);
void orv_gui_tree_state_free(ORV_GUI_TREE_STATE *state);
void orv_gui_tree_set_on_drop(ORV_GUI_TREE *tree, ORV_GUI_TREE_DROP_CB on_drop, void *user);
void orv_gui_tree_tick(ORV_GUI_TREE *tree);
void orv_gui_tree_draw_overlay(ORV_GUI_TREE *tree);

#ifdef __cplusplus
}
#endif
